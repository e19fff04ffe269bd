// quillon-cli export-model and rebuild-xpr: the window's "Export all xpr objects (xpression)"
// and "Import xpr objects (rebuild)", with the folders and the output file taken from the
// arguments.
#include <memory>
#include <optional>

#include "app/item_names.h"
#include "app/xpr_commands.h"
#include "cli/console_desktop.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"

namespace quillon::cli {
namespace {

// Binds each argument to a field of one shared tArgs and returns the runner that reads them. Setup
// runs before the command line is parsed, so the values are looked at only inside the runner.
tRunner SetupExport(CLI::App& sub) {
    struct tArgs {
        std::string file, dir;
        std::optional<uint32_t> object;
        tCommonOptions common;
    };
    // Shared ownership keeps the fields alive after this function returns: the parser writes into
    // them later, and the runner's copy of the pointer reads them.
    auto a = std::make_shared<tArgs>();
    sub.add_option("FILE", a->file, "loose .xpr file, or an archive with --object")->required();
    sub.add_option("DIR", a->dir, "folder to write the model files into (made when missing)")->required();
    AddObject(sub, a->object, "the XPR object");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    sub.footer("Example: quillon-cli export-model car.xpr /tmp/car-model");
    return [a]() -> int {
        cConsoleDesktop desktop;
        cVerbRun run("export-model", a->common, desktop);
        cDocument doc;
        if (!run.Open(doc, a->file, true)) return run.Finish(kExitFailed);
        tCommandContext ctx{.desktop = desktop, .doc = doc, .openFile = {}};
        if (a->object) {
            // The optional tells a missing --object from index 0, so "--object 0" takes this
            // branch.
            const uint32_t i = *a->object;
            if (!doc.IsArchive()) return run.Refuse(a->file + " is not an afs file");
            if (const auto refusal = PointAtXprObject(doc, i, ctx)) return run.Refuse(*refusal);
        } else {
            // Tested before the kind, since the refusal below may say "neither an afs nor an xpr
            // file" only once an archive is ruled out. A missing --object goes to Usage, not
            // Refuse: the file is fine, the arguments are incomplete.
            if (doc.IsArchive()) return run.Usage(a->file + " is an afs file: name the XPR object with --object I");
            if (doc.Kind() != cDocument::eKind::Xpr) return run.Refuse(a->file + " is neither an afs nor an xpr file");
            PointAt(ctx, kKindXprRoot, a->file);
        }
        // Comes after every check of the input, so a refused file or object does not leave a new
        // folder behind.
        if (!run.OutputFolder(a->dir)) return run.Finish(kExitFailed);
        RunExportXprObjects(ctx, {.folder = a->dir});
        return run.FinishCommand("Nothing was exported");
    };
}

tRunner SetupRebuild(CLI::App& sub) {
    struct tArgs {
        std::string tpl, dir, base, out;
        tCommonOptions common;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("TEMPLATE", a->tpl, "the .xpr the file set came from")->required();
    sub.add_option("DIR", a->dir, "folder of the model files")->required();
    sub.add_option("BASENAME", a->base, "base name of the model files")->required();
    sub.add_option("OUT", a->out, "path of the XPR to write (its folder is made when missing)")->required();
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    sub.footer("Example: quillon-cli rebuild-xpr car.xpr /tmp/car-model car car-new.xpr");
    return [a]() -> int {
        cConsoleDesktop desktop;
        cVerbRun run("rebuild-xpr", a->common, desktop);
        cDocument doc;
        // The folder is checked first; when that fails, || skips opening the template.
        if (!run.InputFolder(a->dir) || !run.Open(doc, a->tpl, true)) return run.Finish(kExitFailed);
        if (doc.IsArchive()) return run.Refuse(xprmsg::kOnlyLoose);
        if (doc.Kind() != cDocument::eKind::Xpr) return run.Refuse(a->tpl + " is not an xpr file");
        // As in the export, the output's folder waits until the template is accepted.
        if (!run.OutputFileFolder(a->out)) return run.Finish(kExitFailed);
        // The window names the file set after the root item's text; here the arguments name
        // it, with the extension the item's text would carry.
        tCommandContext ctx{.desktop = desktop, .doc = doc};
        PointAt(ctx, kKindXprRoot, a->tpl);
        // With the footer's arguments, BASENAME "car" gives the set name "car.xpr", read from
        // /tmp/car-model and written to car-new.xpr. BASENAME is therefore given without the
        // extension.
        RunImportXprObjects(ctx, {.setName = a->base + ".xpr", .folder = a->dir, .output = a->out});
        return run.FinishCommand("Nothing was written");
    };
}

// Runs during static initialisation and only stores the function pointer. The verb's name is
// looked up by the identifier, which must have an entry in the command table.
cVerbRegistrar regExport(kCmdExportAllXprObjects,
                         "Write an XPR's model, vertex buffers and textures into DIR", SetupExport);
cVerbRegistrar regRebuild(kCmdImportXprObjects,
                          "Rebuild an XPR from a model file set, TEMPLATE giving the header words",
                          SetupRebuild);

}  // namespace
}  // namespace quillon::cli
