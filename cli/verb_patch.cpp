// Patch verbs: make-patch, apply-patch, make-patches, apply-patches. Each runs the window's
// patch command with the answers prepared from its arguments.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/command_context.h"
#include "app/document.h"
#include "app/patch_commands.h"
#include "cli/console_desktop.h"
#include "cli/verbs.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "core/file_path.h"

namespace quillon::cli {
namespace {

struct tRun {
    cConsoleDesktop desktop;
    cDocument doc;

    // Opens path as the window would; archiveNeeded refuses a file that is not an archive.
    bool Open(const std::string& path, bool archiveNeeded) {
        std::string detail;
        auto rc = doc.Open(path, &detail);
        if (rc == cDocument::eOpen::CannotOpen) {
            std::cerr << "Error: Error opening file\n";
            return false;
        }
        if (archiveNeeded && !doc.IsArchive()) {
            std::cerr << "Error: " << path << " is not a usable AFS archive" << (detail.empty() ? "" : ": ")
                      << detail << "\n";
            return false;
        }
        return true;
    }
    bool CheckObject(long long index) {
        if (index < 0 || uint64_t(index) >= doc.Archive().Count()) {
            std::cerr << "Error: the archive has no object " << index << "\n";
            return false;
        }
        return true;
    }
    tCommandContext Ctx(int kind) {
        return {.desktop = desktop,
                .doc = doc,
                .openFile = [this](const std::string& p) { doc.Open(p); },
                .kind = kind};
    }
    // A command that ended without a word did nothing (the window's silent ends): here that
    // is a failure, and said.
    int Exit() const {
        if (desktop.shownCaptions.empty()) {
            std::cerr << "Error: nothing was done\n";
            return kExitFailed;
        }
        return desktop.failed ? kExitFailed : kExitOk;
    }
};

// The original archive of an object patch, checked before the command runs: the window ends
// without a word when the chosen original is not an archive, and refuses an object it does
// not hold with a bare "Patch NOT Generated". A file that cannot be opened or read is left to
// the command, which reports it.
bool CheckOriginalArchive(const std::string& path, long long index) {
    cBinaryFile f(path, cBinaryFile::eMode::Read);
    if (!f.IsOpen()) return true;
    cAfsFile afs;
    int rc = cAfsFile::kDamaged;
    try {
        rc = afs.Load(f);
    } catch (const cQuillonError&) {
        return true;
    }
    if (rc == cAfsFile::kNotAfs) {
        std::cerr << "Error: " << path << " is not an AFS archive; no patch was written\n";
        return false;
    }
    if (rc == cAfsFile::kOk && (index < 0 || uint64_t(index) >= afs.Count())) {
        std::cerr << "Error: the original archive " << path << " has no object " << index
                  << "; no patch was written\n";
        return false;
    }
    return true;
}

tRunner SetupMakePatch(CLI::App& sub) {
    struct tArgs {
        std::string original, modified, out;
        long long object = -1, originalObject = -1;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("ORIGINAL", a->original, "the original file or archive")->required();
    sub.add_option("MODIFIED", a->modified, "the modified file or archive")->required();
    sub.add_option("OUT", a->out, "the patch file to write (.tol)")->required();
    sub.add_option("--object", a->object, "patch object I of archive MODIFIED");
    sub.add_option("--original-object", a->originalObject, "against object J of archive ORIGINAL (default I)");
    sub.footer("Example: quillon-cli make-patch original.afs modified.afs car.tol --object 12");
    return [a] {
        tRun run;
        run.desktop.files = {a->original, a->out};
        if (a->object < 0) {
            if (a->originalObject >= 0) {
                std::cerr << "quillon-cli: --original-object needs --object\n";
                return kExitUsage;
            }
            run.doc.Open(a->modified);
            auto ctx = run.Ctx(kKindXprRoot);
            GeneratePatchForFile(ctx, a->modified, a->modified);
            return run.Exit();
        }
        if (!run.Open(a->modified, true) || !run.CheckObject(a->object)) return kExitFailed;
        const long long j = a->originalObject >= 0 ? a->originalObject : a->object;
        if (!CheckOriginalArchive(a->original, j)) return kExitFailed;
        run.desktop.subobject = int(j);
        auto ctx = run.Ctx(int(a->object));
        GeneratePatch(ctx);
        return run.Exit();
    };
}

tRunner SetupApplyPatch(CLI::App& sub) {
    struct tArgs {
        std::string patch, target;
        long long object = -1;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("PATCH", a->patch, "the patch file (.tol)")->required();
    sub.add_option("TARGET", a->target, "the file or archive to patch in place")->required();
    sub.add_option("--object", a->object, "apply to object I of archive TARGET");
    sub.footer("Example: quillon-cli apply-patch car.tol game.afs --object 12");
    return [a] {
        tRun run;
        run.desktop.files = {a->patch};
        if (a->object < 0) {
            run.doc.Open(a->target);
            auto ctx = run.Ctx(kKindXprRoot);
            ApplyPatchToFile(ctx, a->target);
            return run.Exit();
        }
        if (!run.Open(a->target, true) || !run.CheckObject(a->object)) return kExitFailed;
        auto ctx = run.Ctx(int(a->object));
        ApplyPatch(ctx);
        return run.Exit();
    };
}

tRunner SetupMakePatches(CLI::App& sub) {
    struct tArgs {
        std::string original, modified, dir, contains;
        bool all = false, xpr = false, cat = false, itm = false;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("ORIGINAL", a->original, "the original archive")->required();
    sub.add_option("MODIFIED", a->modified, "the modified archive")->required();
    sub.add_option("DIR", a->dir, "folder to write the patches into")->required();
    sub.add_flag("--all", a->all, "every object takes part");
    sub.add_flag("--xpr", a->xpr, "objects whose name contains .xpr (any case)");
    sub.add_flag("--cat", a->cat, "objects whose name contains .cat (any case)");
    sub.add_flag("--itm", a->itm, "objects whose name contains .itm (any case)");
    sub.add_option("--contains", a->contains, "only objects whose name contains TEXT (any case)");
    sub.footer("Example: quillon-cli make-patches original.afs modified.afs /tmp/patches --xpr");
    return [a, &sub] {
        tRun run;
        if (!run.Open(a->modified, true)) return kExitFailed;
        tBatchPatchOptionsAnswer o;
        o.all = a->all;
        o.xpr = a->xpr && !a->all;
        o.cat = a->cat && !a->all;
        o.itm = a->itm && !a->all;
        o.onlyWithString = sub.count("--contains") > 0;
        o.searchText = a->contains;
        run.desktop.batchOptions = o;
        std::error_code ec;
        std::filesystem::create_directories(PathFromUtf8(a->dir), ec);
        run.desktop.folders = {a->dir};
        run.desktop.files = {a->original};
        auto ctx = run.Ctx(kKindArchiveRoot);
        GenerateMultiplePatches(ctx);
        return run.Exit();
    };
}

tRunner SetupApplyPatches(CLI::App& sub) {
    struct tArgs {
        std::string archive, dir;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the archive to patch in place")->required();
    sub.add_option("DIR", a->dir, "folder holding NAME.INDEX.tol patches")->required()->check(CLI::ExistingDirectory);
    sub.footer("Example: quillon-cli apply-patches game.afs /tmp/patches");
    return [a] {
        tRun run;
        if (!run.Open(a->archive, true)) return kExitFailed;
        run.desktop.folders = {a->dir};
        auto ctx = run.Ctx(kKindArchiveRoot);
        ApplyMultiplePatches(ctx);
        return run.Exit();
    };
}

cVerbRegistrar regMake("make-patch", "Write a patch turning ORIGINAL (or one of its objects) into MODIFIED",
                       SetupMakePatch);
cVerbRegistrar regApply("apply-patch", "Apply a patch to a file, or to one object of an archive", SetupApplyPatch);
cVerbRegistrar regMakeMany("make-patches", "Write one patch per changed object of MODIFIED.afs into DIR",
                           SetupMakePatches);
cVerbRegistrar regApplyMany("apply-patches", "Apply every NAME.INDEX.tol patch of DIR to ARCHIVE", SetupApplyPatches);

}  // namespace
}  // namespace quillon::cli
