// Object verbs: export-object, import-object, export-objects, import-objects. Each runs the
// window's command with the choices its arguments make, on a console desktop.
#include <filesystem>
#include <memory>

#include "app/object_commands.h"
#include "cli/console_desktop.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"
#include "core/file_path.h"

namespace quillon::cli {
namespace {

namespace fs = std::filesystem;

// Turns the arguments of four verbs into the choices a window command would ask its user for, then
// runs that command. A runner opens the archive through OpenArchive, checks the paths, builds a
// command context aimed at one object or at the archive root, and calls the matching Run function.
// The exports open the archive for reading only; the imports open it for writing, except
// import-objects with --output. The four verbs share this struct, and a verb leaves the fields it
// has no option for at their defaults.
struct tArgs {
    std::string archive, file, dir, output;
    uint32_t index = 0;
    bool withCat = false, allowSmaller = false;
    tCommonOptions common;
};

// Opens ARCHIVE as the document: false (reason reported) when it is missing, damaged or no
// archive, or has no object index (when one is asked for).
bool OpenArchive(cVerbRun& run, cDocument& doc, const tArgs& a, bool readOnly, bool withIndex) {
    if (!run.Open(doc, a.archive, readOnly)) return false;
    if (!doc.IsArchive()) {
        // Reported through the desktop rather than run.Refuse, because this helper returns a bool
        // and the caller ends the verb with Finish.
        run.Desktop().Error(a.archive + " is not an afs file");
        return false;
    }
    // withIndex is false for the verbs that take a whole folder. Their index stays 0, and testing
    // it would refuse an archive with no objects. The archive test above has to come first, as the
    // count belongs to the archive.
    if (withIndex && a.index >= doc.Archive().Count()) {
        run.Desktop().Error(NoObjectText(a.index, doc.Archive().Count()));
        return false;
    }
    // Reached only when the checks above have passed, so a refused file never gets this far.
    run.NameRangesAfter(doc);
    return true;
}

// kind is an object index for the single-object verbs and kKindArchiveRoot for the folder verbs.
// An index must have passed OpenArchive first, which also keeps the callers' conversion to int
// within the archive's count.
tCommandContext Context(cConsoleDesktop& desktop, cDocument& doc, int kind) {
    tCommandContext ctx{.desktop = desktop, .doc = doc};
    PointAt(ctx, kind, {});
    return ctx;
}

tRunner SetupExportObject(CLI::App& sub) {
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the AFS archive")->required();
    sub.add_option("INDEX", a->index, "object index, from 0")->required();
    sub.add_option("FILE", a->file, "file to write (its folder is made when missing)")->required();
    sub.add_flag("--with-cat", a->withCat,
                 "for an XPR object, also export its CAT file beside FILE (the window's \"Export cat file also ?\")");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    sub.footer("Example: quillon-cli export-object demo.afs 3 object3.xpr --with-cat");
    return [a] {
        cConsoleDesktop desktop;
        cVerbRun run("export-object", a->common, desktop);
        cDocument doc;
        // The archive and the index are checked before the output folder, so a wrong index leaves
        // no new folder behind.
        if (!OpenArchive(run, doc, *a, true, true) || !run.OutputFileFolder(a->file)) return run.Finish(kExitFailed);
        tExportObjectChoices choices{.file = a->file, .withCat = a->withCat};
        if (a->withCat) {
            // The CAT companion goes beside FILE under its own name.
            const fs::path parent = PathFromUtf8(a->file).parent_path();
            // A bare file name has an empty parent, which becomes the current folder:
            // "object3.xpr" gives ".", "out/object3.xpr" gives "out".
            choices.catFolder = parent.empty() ? "." : Utf8FromPath(parent);
        }
        auto ctx = Context(desktop, doc, int(a->index));
        // Set alongside choices.withCat: the context carries the state of the window's check box,
        // and the two have to agree.
        ctx.chkCatXpr = a->withCat;
        RunExportObject(ctx, choices);
        return run.FinishCommand("Nothing was exported");
    };
}

tRunner SetupImportObject(CLI::App& sub) {
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the AFS archive (changed in place)")->required();
    sub.add_option("INDEX", a->index, "object index, from 0")->required();
    sub.add_option("FILE", a->file, "file of exactly the object's size")->required();
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddDryRun(sub, a->common);
    sub.footer("Example: quillon-cli import-object demo.afs 3 object3.xpr --dry-run");
    return [a] {
        cConsoleDesktop desktop;
        cVerbRun run("import-object", a->common, desktop);
        cDocument doc;
        // Opened for writing, since the object's bytes are replaced inside ARCHIVE.
        if (!OpenArchive(run, doc, *a, false, true) || !run.Input(a->file)) return run.Finish(kExitFailed);
        auto ctx = Context(desktop, doc, int(a->index));
        RunImportObject(ctx, {.file = a->file});
        // Tied to the NeedsRebuild message and given after the command has run. It names another
        // verb because this one has no option for a new archive.
        run.Hint(eSaid::NeedsRebuild,
                 "import-objects ARCHIVE DIR --output NEW.afs imports files of other sizes into a new archive");
        return run.FinishCommand("Nothing was imported");
    };
}

tRunner SetupExportObjects(CLI::App& sub) {
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the AFS archive")->required();
    sub.add_option("DIR", a->dir, "folder to write every object into (made when missing)")->required();
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    sub.footer("Example: quillon-cli export-objects demo.afs /tmp/demo-objects");
    return [a] {
        cConsoleDesktop desktop;
        cVerbRun run("export-objects", a->common, desktop);
        cDocument doc;
        // OutputFolder, not OutputFileFolder: DIR is itself the folder to write into, not a file
        // whose parent is needed.
        if (!OpenArchive(run, doc, *a, true, false) || !run.OutputFolder(a->dir)) return run.Finish(kExitFailed);
        auto ctx = Context(desktop, doc, kKindArchiveRoot);
        RunExportObjects(ctx, {.folder = a->dir});
        return run.FinishCommand("Nothing was exported");
    };
}

tRunner SetupImportObjects(CLI::App& sub) {
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the AFS archive (changed in place, unless --output is given)")->required();
    sub.add_option("DIR", a->dir, "folder of object files, named as `list ARCHIVE` names the objects")->required();
    sub.add_flag("--allow-smaller", a->allowSmaller, "write smaller files in place (the option ChkImportSmall)");
    sub.add_option("--output,--rebuild-to", a->output,
                   "write a new, rebuilt archive NEW.afs and leave ARCHIVE as it is (answers the window's "
                   "\"AFS File must be resized\")")
        ->type_name("NEW.afs");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    AddDryRun(sub, a->common);
    sub.footer("Example: quillon-cli import-objects demo.afs /tmp/demo-objects --output demo-new.afs");
    return [a] {
        cConsoleDesktop desktop;
        cVerbRun run("import-objects", a->common, desktop);
        cDocument doc;
        // One flag drives the whole runner: how the archive is opened, which choices are set, and
        // whether the closing hint is given.
        const bool toNew = !a->output.empty();
        // With --output the archive is only read: it cannot change.
        if (!run.InputFolder(a->dir) || !OpenArchive(run, doc, *a, toNew, false)) return run.Finish(kExitFailed);
        std::string unread;
        // Counted before the command runs, so an empty import can be refused with a helpful
        // reason. A folder that could not be read is reported through unread and has to be tested
        // first; otherwise it would look like one without matching files.
        const int found = CountImportFiles(doc, a->dir, &unread);
        if (!unread.empty()) return run.Refuse(std::string(objmsg::kFolderNotRead) + "\r" + unread);
        if (found == 0) {
            const auto names = ObjectFileNames(doc.Archive());
            // Picks the first object that has a name, to show the user what a file should be
            // called. If no object has one, the message goes without an example.
            std::string example;
            for (const auto& n : names)
                if (!n.empty()) {
                    example = n;
                    break;
                }
            return run.Refuse("Nothing to import: no file of " + a->dir + " is named as an object of " + a->archive +
                              (example.empty() ? std::string() : " (such as " + example + ")"));
        }
        // Left until something is known to be there to import, so a refusal above does not create
        // the output folder.
        if (toNew && !run.OutputFileFolder(a->output)) return run.Finish(kExitFailed);
        // The designated initialisers follow the declaration order of the struct, as C++20
        // requires. The remaining answers depend on toNew and are filled in below.
        tImportObjectsChoices choices{.folder = a->dir, .allowSmaller = a->allowSmaller, .toNewArchive = toNew};
        if (toNew) {
            choices.newArchive = a->output;
            choices.useNewArchive = false;  // there is no window to open the new archive in
        } else {
            choices.rebuild = false;  // a rebuild goes only into the new archive --output names
        }
        auto ctx = Context(desktop, doc, kKindArchiveRoot);
        RunImportObjects(ctx, choices);
        // The rebuild declined: what a script can do about it.
        if (!toNew)
            run.Hint(eSaid::NeedsRebuild, "--output NEW.afs writes the rebuilt archive as a new file and leaves " +
                                              a->archive + " as it is" +
                                              (a->allowSmaller ? "." : "; --allow-smaller writes smaller files in place."));
        // Called after the hint, since it ends the verb and gives its exit code.
        return run.FinishCommand("Nothing was imported");
    };
}

// The registered name comes from a kCmd constant, while the runners pass cVerbRun a literal.
// Changing one does not change the other.
cVerbRegistrar regExportObject(kCmdExportObject, "Write object INDEX of ARCHIVE to FILE", SetupExportObject);
cVerbRegistrar regImportObject(kCmdImportObject, "Overwrite object INDEX of ARCHIVE with FILE (same size)",
                               SetupImportObject);
cVerbRegistrar regExportObjects(kCmdExportObjects, "Write every object of ARCHIVE into DIR", SetupExportObjects);
cVerbRegistrar regImportObjects(kCmdImportObjects,
                                "Import the object files of DIR into ARCHIVE in place, or into a new archive",
                                SetupImportObjects);

}  // namespace
}  // namespace quillon::cli
