// Object verbs: export-object, import-object, export-objects, import-objects. Each runs the
// window's command through a console desktop whose answers come from the arguments.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/object_commands.h"
#include "cli/console_desktop.h"
#include "cli/verbs.h"
#include "core/file_path.h"

namespace quillon::cli {
namespace {

namespace fs = std::filesystem;

// The console desktop with the few answers these verbs need beyond prepared ones.
class cObjectsDesktop : public cConsoleDesktop {
public:
    bool allowRebuild = false;  // --rebuild-to given
    bool refused = false;       // the rebuild was needed but not allowed
    std::string catFolder;      // --with-cat: the CAT goes beside FILE under its own name

    cObjectsDesktop() {
        answers[eQuestion::AfsResize] = eAnswer::Ok;
        // The new archive stays on disk; there is no window to open it in.
        answers[eQuestion::UseNewAfs] = eAnswer::Cancel;
    }
    eAnswer Ask(eQuestion question, const std::string& text, const std::string& caption, eButtons buttons) override {
        if (question == eQuestion::AfsResize && !allowRebuild) {
            // Without a target for the new archive the question is the reason for refusing.
            refused = true;
            failed = true;
            std::cerr << caption << ": " << ConsoleText(text) << "\n";
            return eAnswer::Cancel;
        }
        return cConsoleDesktop::Ask(question, text, caption, buttons);
    }
    std::optional<std::string> ChooseFile(const tFileRequest& request) override {
        if (!files.empty()) return cConsoleDesktop::ChooseFile(request);
        // The proposed name comes from inside the archive: only a plain name is used.
        if (!catFolder.empty() && IsPlainName(request.proposedName))
            return JoinPath(catFolder, request.proposedName);
        return std::nullopt;
    }
};

// Opens ARCHIVE as the document; false (reason printed) when it is not an archive.
bool OpenArchive(cDocument& doc, const std::string& path) {
    std::string detail;
    switch (doc.Open(path, &detail)) {
        case cDocument::eOpen::CannotOpen:
            std::cerr << "Error: Error opening file\n";
            return false;
        case cDocument::eOpen::Damaged:
            std::cerr << "Error: " << path << ": " << detail << "\n";
            return false;
        case cDocument::eOpen::NotValid:
            std::cerr << "Error: " << path << " is not a valid xpr, cat or afs file\n";
            return false;
        case cDocument::eOpen::Ok: break;
    }
    if (!doc.IsArchive()) {
        std::cerr << "Error: " << path << " is not an afs file\n";
        return false;
    }
    return true;
}

struct tArgs {
    std::string archive, file, dir, rebuildTo;
    int index = -1;
    bool withCat = false, allowSmaller = false, quiet = false;
};

int RunCommand(const std::shared_ptr<tArgs>& a, void (*command)(tCommandContext&), int kind,
               const std::function<void(cObjectsDesktop&)>& prepare) {
    cDocument doc;
    if (!OpenArchive(doc, a->archive)) return kExitFailed;
    cObjectsDesktop desktop;
    desktop.quiet = a->quiet;
    prepare(desktop);
    tCommandContext ctx{.desktop = desktop, .doc = doc, .kind = kind, .chkCatXpr = a->withCat};
    command(ctx);
    return desktop.failed || desktop.refused ? kExitFailed : kExitOk;
}

tRunner SetupExportObject(CLI::App& sub) {
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the AFS archive")->required();
    sub.add_option("INDEX", a->index, "object index, from 0")->required();
    sub.add_option("FILE", a->file, "file to write")->required();
    sub.add_flag("--with-cat", a->withCat, "for an XPR object, also export its CAT file beside FILE");
    sub.footer("Example: quillon-cli export-object demo.afs 3 object3.xpr --with-cat");
    sub.add_flag("-q,--quiet", a->quiet, "print only errors");
    return [a] {
        return RunCommand(a, ExportObject, a->index, [a](cObjectsDesktop& d) {
            d.files.push_back(a->file);
            if (a->withCat) {
                fs::path parent = PathFromUtf8(a->file).parent_path();
                d.catFolder = parent.empty() ? "." : Utf8FromPath(parent);
            }
        });
    };
}

tRunner SetupImportObject(CLI::App& sub) {
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the AFS archive (changed in place)")->required();
    sub.add_option("INDEX", a->index, "object index, from 0")->required();
    sub.add_option("FILE", a->file, "file of exactly the object's size")->required();
    sub.footer("Example: quillon-cli import-object demo.afs 3 object3.xpr");
    sub.add_flag("-q,--quiet", a->quiet, "print only errors");
    return [a] {
        return RunCommand(a, ImportObject, a->index, [a](cObjectsDesktop& d) { d.files.push_back(a->file); });
    };
}

tRunner SetupExportObjects(CLI::App& sub) {
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the AFS archive")->required();
    sub.add_option("DIR", a->dir, "folder to write every object into")->required();
    sub.footer("Example: quillon-cli export-objects demo.afs /tmp/demo-objects");
    sub.add_flag("-q,--quiet", a->quiet, "print only errors");
    return [a] {
        std::error_code ec;
        fs::create_directories(PathFromUtf8(a->dir), ec);
        if (!fs::is_directory(PathFromUtf8(a->dir), ec)) {
            std::cerr << "Error: " << a->dir << " is not a folder\n";
            return kExitFailed;
        }
        return RunCommand(a, ExportObjects, kKindArchiveRoot,
                          [a](cObjectsDesktop& d) { d.folders.push_back(a->dir); });
    };
}

tRunner SetupImportObjects(CLI::App& sub) {
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the AFS archive")->required();
    sub.add_option("DIR", a->dir, "folder of object files")->required();
    sub.footer("Example: quillon-cli import-objects demo.afs /tmp/demo-objects --rebuild-to demo-new.afs");
    sub.add_flag("--allow-smaller", a->allowSmaller, "write smaller files in place (ChkImportSmall)");
    sub.add_option("--rebuild-to", a->rebuildTo, "write a rebuilt archive here when a file does not fit");
    sub.add_flag("-q,--quiet", a->quiet, "print only errors");
    return [a] {
        std::error_code ec;
        if (!fs::is_directory(PathFromUtf8(a->dir), ec)) {
            std::cerr << "Error: " << a->dir << " is not a folder\n";
            return kExitFailed;
        }
        return RunCommand(a, ImportObjects, kKindArchiveRoot, [a](cObjectsDesktop& d) {
            d.folders.push_back(a->dir);
            d.settings.SetInt("ChkImportSmall", a->allowSmaller ? 1 : 0);
            if (!a->rebuildTo.empty()) {
                d.allowRebuild = true;
                d.files.push_back(a->rebuildTo);
            }
        });
    };
}

cVerbRegistrar regExportObject("export-object", "Write object INDEX of ARCHIVE to FILE", SetupExportObject);
cVerbRegistrar regImportObject("import-object", "Overwrite object INDEX of ARCHIVE with FILE (same size)",
                               SetupImportObject);
cVerbRegistrar regExportObjects("export-objects", "Write every object of ARCHIVE into DIR", SetupExportObjects);
cVerbRegistrar regImportObjects("import-objects", "Import the object files of DIR into ARCHIVE", SetupImportObjects);

}  // namespace
}  // namespace quillon::cli
