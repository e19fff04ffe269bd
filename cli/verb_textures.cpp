// quillon-cli export-textures and import-textures: the texture commands of the window, with
// the naming scheme, the size check and the folder taken from the flags.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/document.h"
#include "app/item_names.h"
#include "app/texture_commands.h"
#include "cli/cli_document.h"
#include "cli/console_desktop.h"
#include "cli/verbs.h"
#include "core/file_path.h"

namespace quillon::cli {
namespace {

namespace fs = std::filesystem;

struct tOptions {
    std::string file, dir;
    std::optional<int> object;
    bool all = false;
    int scheme = 0;
    bool checkSizes = false;
    bool png = false;
    bool mipmaps = false;
};

int RunExport(const tOptions& o) {
    cDocument doc;
    if (!OpenDocument(doc, o.file, true)) return kExitFailed;
    cConsoleDesktop desktop;
    desktop.ddsType = tDdsTypeAnswer{o.scheme, false, o.png, o.mipmaps};
    std::error_code ec;
    fs::create_directories(PathFromUtf8(o.dir), ec);
    if (!fs::is_directory(PathFromUtf8(o.dir), ec)) {
        std::cerr << "Unable to use the folder " << o.dir << "\n";
        return kExitFailed;
    }
    desktop.folders.push_back(o.dir);
    tCommandContext ctx{.desktop = desktop, .doc = doc};
    if (doc.IsArchive()) {
        if (o.object) {
            const int i = *o.object;
            if (i < 0 || uint32_t(i) >= doc.Archive().Count()) {
                std::cerr << "No object " << i << " in " << o.file << "\n";
                return kExitFailed;
            }
            ctx.kind = i;
            ctx.itemText = ObjectName(doc, i);
            if (ctx.itemText.find(".xpr") == std::string::npos) {
                std::cerr << "Object " << i << " (" << ctx.itemText << ") is not an xpr object\n";
                return kExitFailed;
            }
        } else {
            ctx.kind = kKindArchiveRoot;
            ctx.itemText = o.file;
        }
    } else {
        if (o.object || o.all) {
            std::cerr << "--object and --all need an afs file; " << o.file << " is an xpr file\n";
            return kExitUsage;
        }
        ctx.kind = kKindXprRoot;
        ctx.itemText = o.file;
    }
    ExportAllTextures(ctx);
    if (desktop.failed) return kExitFailed;
    // The command reports under its caption whatever it wrote or failed to write; without
    // such a message there was no texture it could export, which the window leaves unsaid.
    if (std::find(desktop.shownCaptions.begin(), desktop.shownCaptions.end(), texmsg::kExportCaption) ==
        desktop.shownCaptions.end()) {
        std::cerr << "Error: nothing was exported: " << o.file << " holds no DXT1, DXT2 or DXT4 texture"
                  << (ctx.kind == kKindArchiveRoot ? " in an object whose name contains .xpr" : "") << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

int RunImport(const tOptions& o) {
    cDocument doc;
    if (!OpenDocument(doc, o.file, false)) return kExitFailed;
    std::error_code ec;
    if (!fs::is_directory(PathFromUtf8(o.dir), ec)) {
        std::cerr << "No folder " << o.dir << "\n";
        return kExitFailed;
    }
    cConsoleDesktop desktop;
    desktop.ddsType = tDdsTypeAnswer{o.scheme, o.checkSizes, false, o.mipmaps};
    desktop.folders.push_back(o.dir);
    tCommandContext ctx{.desktop = desktop, .doc = doc};
    ctx.kind = doc.IsArchive() ? kKindArchiveRoot : kKindXprRoot;
    ctx.itemText = o.file;
    ImportTextures(ctx);
    return desktop.failed ? kExitFailed : kExitOk;
}

void AddScheme(CLI::App& sub, tOptions& o) {
    sub.add_option("--scheme", o.scheme,
                   "DDS file names: 0 FILE.##.dds (0 based), 1 FILE.XPR-#.dds (1 based), 2 FILE##.dds (0 based)")
        ->check(CLI::Range(0, kDdsSchemeCount - 1));
}

tRunner SetupExport(CLI::App& sub) {
    auto o = std::make_shared<tOptions>();
    sub.add_option("FILE", o->file, "afs archive or loose .xpr file")->required();
    sub.add_option("DIR", o->dir, "folder to write the DDS (or PNG) files into")->required();
    auto* object = sub.add_option("--object", o->object, "index of one XPR object of the archive");
    sub.add_flag("--all", o->all, "every XPR object of the archive (the default for an archive)")->excludes(object);
    AddScheme(sub, *o);
    auto* png = sub.add_flag("--png", o->png,
                             "PNG files of the pixels as the preview shows them (32-bit RGBA), named as the DDS files");
    sub.add_flag("--mipmaps", o->mipmaps, "DDS files with every mip-map level the XPR holds")->excludes(png);
    sub.footer("Example: quillon-cli export-textures demo.afs /tmp/textures --object 2");
    return [o] { return RunExport(*o); };
}

tRunner SetupImport(CLI::App& sub) {
    auto o = std::make_shared<tOptions>();
    sub.add_option("FILE", o->file, "afs archive or loose .xpr file, changed in place")->required();
    sub.add_option("DIR", o->dir, "folder of the DDS and PNG files")->required();
    AddScheme(sub, *o);
    sub.add_flag("--check-sizes", o->checkSizes, "abort before writing anything when any DDS or PNG file does not fit");
    sub.add_flag("--mipmaps", o->mipmaps,
                 "take DDS files whose mip-map count is the texture's own, with every level they hold");
    sub.footer("Example: quillon-cli import-textures demo.afs /tmp/textures --check-sizes");
    return [o] { return RunImport(*o); };
}

cVerbRegistrar regExport("export-textures",
                         "Write every texture of an XPR, or of every XPR object, as DDS (or PNG) files",
                         SetupExport);
cVerbRegistrar regImport("import-textures",
                         "Write DDS or PNG files back over the textures they were exported from",
                         SetupImport);

}  // namespace
}  // namespace quillon::cli
