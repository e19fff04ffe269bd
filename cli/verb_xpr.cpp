// quillon-cli export-model and rebuild-xpr: the window's "Export all xpr objects (xpression)"
// and "Import xpr objects (rebuild)", with the folders and the output file taken from the
// arguments.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/item_names.h"
#include "app/xpr_commands.h"
#include "cli/cli_document.h"
#include "cli/console_desktop.h"
#include "cli/verbs.h"
#include "core/file_path.h"

namespace quillon::cli {
namespace {

namespace fs = std::filesystem;

tRunner SetupExport(CLI::App& sub) {
    auto file = std::make_shared<std::string>();
    auto dir = std::make_shared<std::string>();
    auto object = std::make_shared<std::optional<int>>();
    sub.add_option("FILE", *file, "loose .xpr file, or an archive with --object")->required();
    sub.add_option("DIR", *dir, "folder to write the model files into")->required();
    sub.add_option("--object", *object, "index of the XPR object inside an archive");
    sub.footer("Example: quillon-cli export-model car.xpr /tmp/car-model");
    return [file, dir, object]() -> int {
        cDocument doc;
        if (!OpenDocument(doc, *file, true)) return kExitFailed;
        cConsoleDesktop desktop;
        tCommandContext ctx{.desktop = desktop, .doc = doc};
        if (object->has_value()) {
            const int i = **object;
            if (!doc.IsArchive()) {
                std::cerr << *file << " is not a valid afs file\n";
                return kExitFailed;
            }
            if (i < 0 || uint32_t(i) >= doc.Archive().Count()) {
                std::cerr << "No object " << i << " in " << *file << "\n";
                return kExitFailed;
            }
            ctx.kind = i;
            ctx.itemText = ObjectName(doc, i);
            if (ctx.itemText.find(".xpr") == std::string::npos) {
                std::cerr << "Object " << i << " (" << ctx.itemText << ") is not an xpr object\n";
                return kExitFailed;
            }
        } else {
            if (doc.IsArchive()) {
                std::cerr << *file << " is an afs file: name the XPR object with --object\n";
                return kExitUsage;
            }
            ctx.kind = kKindXprRoot;
            ctx.itemText = *file;
        }
        std::error_code ec;
        fs::create_directories(PathFromUtf8(*dir), ec);
        desktop.folders.push_back(*dir);
        ExportXprObjects(ctx);
        return desktop.failed ? kExitFailed : kExitOk;
    };
}

tRunner SetupRebuild(CLI::App& sub) {
    auto tpl = std::make_shared<std::string>();
    auto dir = std::make_shared<std::string>();
    auto base = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    sub.add_option("TEMPLATE", *tpl, "the .xpr the file set came from")->required();
    sub.add_option("DIR", *dir, "folder of the model files")->required();
    sub.add_option("BASENAME", *base, "base name of the model files")->required();
    sub.add_option("OUT", *out, "path of the XPR to write")->required();
    sub.footer("Example: quillon-cli rebuild-xpr car.xpr /tmp/car-model car car-new.xpr");
    return [tpl, dir, base, out]() -> int {
        cDocument doc;
        if (!OpenDocument(doc, *tpl, true)) return kExitFailed;
        if (doc.IsArchive()) {
            std::cerr << "XPR Import only works with xpr files, not inside afs files\n";
            return kExitFailed;
        }
        cConsoleDesktop desktop;
        desktop.folders.push_back(*dir);
        desktop.files.push_back(*out);
        // The command names the file set after the root item's text; here that is the base
        // name the arguments give, with the extension it would carry.
        tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = kKindXprRoot, .itemText = *base + ".xpr"};
        ImportXprObjects(ctx);
        return desktop.failed ? kExitFailed : kExitOk;
    };
}

cVerbRegistrar regExport("export-model", "Write an XPR's model, vertex buffers and textures into DIR", SetupExport);
cVerbRegistrar regRebuild("rebuild-xpr", "Rebuild an XPR from a model file set, TEMPLATE giving the header words",
                          SetupRebuild);

}  // namespace
}  // namespace quillon::cli
