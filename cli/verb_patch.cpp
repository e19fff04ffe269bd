// Patch verbs: make-patch, apply-patch, make-patches, apply-patches. Each runs the window's
// patch command with the choices its arguments give.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/command_context.h"
#include "app/document.h"
#include "app/object_names.h"
#include "app/patch_commands.h"
#include "cli/console_desktop.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "core/file_path.h"
#include "core/input_files.h"
#include "patch/patch_format.h"

namespace quillon::cli {
namespace {

namespace fs = std::filesystem;

// Runs the patch commands from the command line, for one file, one object or a whole folder of
// patches. This struct bundles what a runner needs: a console desktop, the document and the verb's
// run. A runner checks its paths, opens the target through Open, checks the object index, builds a
// context with Ctx and calls the command. Two verbs also work on a plain file: without --object
// they skip the archive checks and pass the path to a command made for files. The folder verbs
// look for work first, so an empty selection is refused with a reason.
struct tRun {
    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. run is given the desktop in the constructor, so the desktop has to exist before it
    // and go after it.
    cConsoleDesktop desktop;
    cDocument doc;
    cVerbRun run;

    tRun(const char* verb, const tCommonOptions& options) : run(verb, options, desktop) {}

    // Opens path as the window would; archiveNeeded refuses a file that is not an archive.
    bool Open(const std::string& path, bool archiveNeeded) {
        // The false asks for a document that can be written to, unlike the read-only opening the
        // export verbs use.
        if (!run.Open(doc, path, false)) return false;
        if (archiveNeeded && !doc.IsArchive()) {
            desktop.Error(path + " is not an afs file");
            return false;
        }
        run.NameRangesAfter(doc);
        return true;
    }
    // Needs a document that is an archive, so call Open with archiveNeeded first. With 12 objects,
    // index 11 passes and 12 is reported.
    bool CheckObject(uint32_t index) {
        if (index >= doc.Archive().Count()) {
            desktop.Error(NoObjectText(index, doc.Archive().Count()));
            return false;
        }
        return true;
    }
    // The openFile callback captures this, so the context must not be used after the tRun it came
    // from is gone. Through it a command can open another file in the same document. kind is an
    // object index, kKindArchiveRoot or kKindXprRoot.
    tCommandContext Ctx(int kind) {
        tCommandContext ctx{.desktop = desktop, .doc = doc, .openFile = [this](const std::string& p) { doc.Open(p); }};
        PointAt(ctx, kind, {});
        return ctx;
    }
};

// The original archive of an object patch, checked before the command runs: the window ends
// without a word when the chosen original is not an archive, and refuses an object it does
// not hold with a bare "Patch NOT Generated". A file that cannot be opened or read is left to
// the command, which reports it.
bool CheckOriginalArchive(cConsoleDesktop& desktop, const std::string& path, uint32_t index) {
    cBinaryFile f(path, cBinaryFile::eMode::Read);
    // True means that the command may run, not that the original has been found good.
    if (!f.IsOpen()) return true;
    cAfsFile afs;
    // A damaged archive matches neither test below and returns true, so it too is left for the
    // command to report.
    eReadStatus rc = eReadStatus::Damaged;
    // Load can throw instead of returning a status, for instance when positioning in the file
    // fails. Catching it here leaves the report to the command, which meets the same file again.
    try {
        rc = afs.Load(f).status;
    } catch (const cQuillonError&) {
        return true;
    }
    if (rc == eReadStatus::NotThisFormat) {
        desktop.Error(path + " is not an AFS archive; no patch was written");
        return false;
    }
    if (rc == eReadStatus::Ok && index >= afs.Count()) {
        desktop.Error("The original archive " + path + " has no object " + std::to_string(index) +
                      "; no patch was written");
        return false;
    }
    return true;
}

// Whether path starts as a .tol patch does (its magic).
bool LooksLikePatch(const std::string& path) {
    // A file that cannot be opened, or is shorter than the magic, counts as no patch. The length
    // read is compared before the bytes, so a short file is never matched on the zeros the buffer
    // starts with.
    cBinaryFile f(path, cBinaryFile::eMode::Read);
    uint8_t magic[PatchHeader::kMagicBytes] = {};
    return f.IsOpen() && f.Read(magic, sizeof magic) == sizeof magic &&
           std::memcmp(magic, "TOLVPATC", sizeof magic) == 0;
}

tRunner SetupMakePatch(CLI::App& sub) {
    struct tArgs {
        std::string original, modified, out;
        // Optionals, because 0 is a valid index and must differ from an option that was not given.
        std::optional<uint32_t> object, originalObject;
        tCommonOptions common;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("ORIGINAL", a->original, "the original file or archive")->required();
    sub.add_option("MODIFIED", a->modified, "the modified file or archive")->required();
    sub.add_option("OUT", a->out, "the patch file to write (.tol; its folder is made when missing)")->required();
    // The description set here replaces the text given to AddObject and names the archive the
    // index belongs to.
    AddObject(sub, a->object, "the object to patch")->description("patch object I of archive MODIFIED");
    sub.add_option("--original-object", a->originalObject,
                   "against object J of archive ORIGINAL (default I; the window's \"Select Object within Afs file\")")
        ->type_name("J");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    sub.footer("Example: quillon-cli make-patch original.afs modified.afs car.tol --object 12");
    return [a] {
        tRun r("make-patch", a->common);
        if (!r.run.Input(a->original) || !r.run.Input(a->modified)) return r.run.Finish(kExitFailed);
        // Tested before the output folder is prepared, so a wrong call changes nothing on disk.
        if (!a->object && a->originalObject) return r.run.Usage("--original-object needs --object");
        if (!r.run.OutputFileFolder(a->out)) return r.run.Finish(kExitFailed);
        tGeneratePatchChoices choices{.original = a->original, .patch = a->out};
        // Without --object the two files are compared whole and need not be archives. The document
        // is opened directly, without the archive test, and the command is also given the path
        // itself.
        if (!a->object) {
            r.doc.Open(a->modified);
            auto ctx = r.Ctx(kKindXprRoot);
            RunGeneratePatchForFile(ctx, a->modified, choices);
            return r.run.FinishCommand("Nothing was done");
        }
        if (!r.Open(a->modified, true) || !r.CheckObject(*a->object)) return r.run.Finish(kExitFailed);
        // With --object 12 alone, object 12 of both archives is compared. Adding --original-object
        // 3 sets object 12 of MODIFIED against object 3 of ORIGINAL.
        const uint32_t j = a->originalObject.value_or(*a->object);
        // Runs while nothing has been generated yet, and gets j rather than the modified object's
        // index, as the two archives may number the object differently.
        if (!CheckOriginalArchive(r.desktop, a->original, j)) return r.run.Finish(kExitFailed);
        choices.originalObject = int(j);
        auto ctx = r.Ctx(int(*a->object));
        RunGeneratePatch(ctx, choices);
        return r.run.FinishCommand("Nothing was done");
    };
}

tRunner SetupApplyPatch(CLI::App& sub) {
    struct tArgs {
        std::string target, patch;
        std::optional<uint32_t> object;
        tCommonOptions common;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("TARGET", a->target, "the file or archive to patch in place")->required();
    sub.add_option("PATCH", a->patch, "the patch file (.tol)")->required();
    AddObject(sub, a->object, "the object to patch")->description("apply to object I of archive TARGET");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddDryRun(sub, a->common);
    sub.footer("Example: quillon-cli apply-patch game.afs car.tol --object 12\n"
               "The order PATCH TARGET of earlier releases still works in this one, with a warning.");
    return [a] {
        tRun r("apply-patch", a->common);
        if (!r.run.Input(a->target) || !r.run.Input(a->patch)) return r.run.Finish(kExitFailed);
        // The order of earlier releases, PATCH TARGET, told by which file is a patch.
        if (LooksLikePatch(a->target) && !LooksLikePatch(a->patch)) {
            const std::string warning =
                "the patch comes second now (apply-patch TARGET PATCH); the order PATCH TARGET works in this release only";
            // A warning in the report; the patch is still applied, so the verb does not fail for it.
            r.desktop.UsageNote(eSaid::OldUsage, warning);
            // Has to happen before choices is built and the target is opened, as both read these
            // fields.
            std::swap(a->target, a->patch);
        }
        const tApplyPatchChoices choices{.patch = a->patch};
        // Without --object the patch goes to TARGET as one whole file, even if that file is an
        // archive.
        if (!a->object) {
            r.doc.Open(a->target);
            auto ctx = r.Ctx(kKindXprRoot);
            RunApplyPatchToFile(ctx, a->target, choices);
            return r.run.FinishCommand("Nothing was done");
        }
        if (!r.Open(a->target, true) || !r.CheckObject(*a->object)) return r.run.Finish(kExitFailed);
        // Safe to convert to int here because CheckObject has just bounded the index by the
        // archive's count.
        auto ctx = r.Ctx(int(*a->object));
        RunApplyPatch(ctx, choices);
        return r.run.FinishCommand("Nothing was done");
    };
}

tRunner SetupMakePatches(CLI::App& sub) {
    struct tArgs {
        std::string original, modified, dir, contains;
        bool all = false, xpr = false, cat = false, itm = false;
        tCommonOptions common;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("ORIGINAL", a->original, "the original archive")->required();
    sub.add_option("MODIFIED", a->modified, "the modified archive")->required();
    sub.add_option("DIR", a->dir, "folder to write the patches into (made when missing)")->required();
    sub.add_flag("--all", a->all, "every object takes part");
    sub.add_flag("--xpr", a->xpr, "objects whose name contains .xpr (any case)");
    sub.add_flag("--cat", a->cat, "objects whose name contains .cat (any case)");
    sub.add_flag("--itm", a->itm, "objects whose name contains .itm (any case)");
    sub.add_option("--contains", a->contains, "only objects whose name contains TEXT (any case)")->type_name("TEXT");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    sub.footer("Example: quillon-cli make-patches original.afs modified.afs /tmp/patches --xpr");
    // sub is captured by reference to ask later whether --contains was given, so the parser's
    // subcommand has to outlive the runner.
    return [a, &sub] {
        tRun r("make-patches", a->common);
        if (!r.run.Input(a->original) || !r.Open(a->modified, true)) return r.run.Finish(kExitFailed);
        tBatchPatchOptionsAnswer o;
        o.all = a->all;
        // --all overrides the three kinds: they are switched off here, which also keeps them out
        // of the message built below.
        o.xpr = a->xpr && !a->all;
        o.cat = a->cat && !a->all;
        o.itm = a->itm && !a->all;
        // Goes by the presence of the option, not by its text, so --contains with an empty text
        // still counts as given.
        o.onlyWithString = sub.count("--contains") > 0;
        o.searchText = a->contains;
        // Nothing selected is a refusal that says what was looked for.
        bool any = false;
        // Asks the same question for each object in turn and stops at the first that takes part.
        // At this point one match is enough to let the command run.
        for (uint32_t i = 0; i < r.doc.Archive().Count() && !any; ++i)
            any = BatchPatchSelects(o, r.doc.Archive().Directory()[i].Name());
        if (!any) {
            std::string what = o.all ? "any object" : std::string();
            // Joins the chosen kinds into one phrase: --xpr with --cat gives "an object whose name
            // contains .xpr or .cat". The first one adds the opening words, the later ones add "
            // or ".
            auto add = [&what](bool on, const char* ext) {
                if (!on) return;
                what += what.empty() ? "an object whose name contains " : " or ";
                what += ext;
            };
            add(o.xpr, ".xpr");
            add(o.cat, ".cat");
            add(o.itm, ".itm");
            // Still empty when neither --all nor a kind was chosen. That is a wrong call rather
            // than a search without a result, so it gets the usage message, even if --contains was
            // given.
            if (what.empty()) return r.run.Usage("choose the objects: --all, --xpr, --cat or --itm");
            if (o.onlyWithString) what += " and \"" + o.searchText + "\"";
            return r.run.Refuse("No object of " + a->modified + " takes part: looked for " + what);
        }
        // Comes after the selection test, so a refusal does not leave an empty folder behind.
        if (!r.run.OutputFolder(a->dir)) return r.run.Finish(kExitFailed);
        auto ctx = r.Ctx(kKindArchiveRoot);
        RunGenerateMultiplePatches(ctx, {.options = o, .folder = a->dir, .original = a->original});
        return r.run.FinishCommand("Nothing was done");
    };
}

tRunner SetupApplyPatches(CLI::App& sub) {
    struct tArgs {
        std::string archive, dir;
        tCommonOptions common;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the archive to patch in place")->required();
    sub.add_option("DIR", a->dir, "folder holding NAME.INDEX.tol patches")->required();
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddDryRun(sub, a->common);
    sub.footer("Example: quillon-cli apply-patches game.afs /tmp/patches");
    return [a] {
        tRun r("apply-patches", a->common);
        // The patch folder is checked before the archive is opened for writing.
        if (!r.run.InputFolder(a->dir) || !r.Open(a->archive, true)) return r.run.Finish(kExitFailed);
        bool any = false;
        std::vector<tListedEntry> entries;
        // A folder that cannot be listed gets its own refusal, so it is not mistaken for one
        // without patches.
        if (const tReadResult listed = ListFolderEntries(a->dir, entries); !listed)
            return r.run.Refuse(std::string(patchmsg::kFolderNotRead) + "\r" + listed.reason);
        for (const auto& e : entries) {
            // Skips names that do not have the NAME.INDEX.tol form, and the rest of the list once
            // one patch is found.
            if (any || !PatchFileIndex(e.name)) continue;
            // What the name leads to: a link to a patch is named as skipped by the command.
            std::error_code fileEc;
            // A link counts only if it leads to a regular file. The overload with an error code is
            // used so that a link to nothing gives false instead of throwing. Folders named like a
            // patch do not count.
            any = e.kind == eFolderEntry::File ||
                  (e.kind == eFolderEntry::Link && fs::is_regular_file(PathFromUtf8(a->dir) / PathFromUtf8(e.name), fileEc));
        }
        if (!any) return r.run.Refuse("No patch to apply: no file of " + a->dir + " is named NAME.INDEX.tol");
        // Aimed at the archive root because each patch file carries the index of its object in its
        // own name.
        auto ctx = r.Ctx(kKindArchiveRoot);
        RunApplyMultiplePatches(ctx, {.folder = a->dir});
        return r.run.FinishCommand("Nothing was done");
    };
}

// Four registrations in one unnamed namespace, so the object names must differ. Each hands out a
// setup function that cannot be reached by name from other files.
cVerbRegistrar regMake(kCmdGeneratePatch, "Write a patch turning ORIGINAL (or one of its objects) into MODIFIED",
                       SetupMakePatch);
cVerbRegistrar regApply(kCmdApplyPatch, "Apply PATCH to TARGET, a file or one object of an archive", SetupApplyPatch);
cVerbRegistrar regMakeMany(kCmdGenerateMultiplePatches, "Write one patch per changed object of MODIFIED.afs into DIR",
                           SetupMakePatches);
cVerbRegistrar regApplyMany(kCmdApplyMultiplePatches,
                            "Apply every NAME.INDEX.tol patch of DIR to ARCHIVE", SetupApplyPatches);

}  // namespace
}  // namespace quillon::cli
