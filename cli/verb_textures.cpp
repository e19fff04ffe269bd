// quillon-cli export-textures and import-textures: the texture commands of the window, with
// the naming scheme, the size check and the folder taken from the flags.
#include <memory>
#include <optional>

#include "app/document.h"
#include "app/item_names.h"
#include "app/object_names.h"
#include "app/text.h"
#include "app/texture_commands.h"
#include "cli/console_desktop.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"
#include "core/file_path.h"

namespace quillon::cli {
namespace {

// Two verbs move textures between an XPR and a folder by running the same commands as the window.
// Each runner opens the file, builds a command context on a console desktop, points that context
// at the archive, the loose file or one object, and then runs the command with the parsed flags.
// The context must be pointed at something before the command runs. What the command reports in
// its outcome then decides whether the runner adds or rewords a message. One options struct serves
// both verbs, though each binds only a part of it.
struct tOptions {
    std::string file, dir;
    std::optional<uint32_t> object;
    // Read only to refuse the flag for a loose XPR file. For an archive, leaving object unset
    // already means every object.
    bool all = false;
    int scheme = 0;
    bool checkSizes = false;
    bool png = false;
    bool mipmaps = false;
    tCommonOptions common;
};

// The new context has no target yet; PointAt or PointAtXprObject sets it, and RunExport later
// reads ctx.kind back to choose its wording.
tCommandContext Context(cConsoleDesktop& desktop, cDocument& doc) {
    return tCommandContext{.desktop = desktop, .doc = doc, .openFile = {}};
}

// Opens FILE: an archive or a loose XPR file; false (reason reported) for anything else.
bool OpenXprOrArchive(cVerbRun& run, cDocument& doc, const std::string& file, bool readOnly) {
    if (!run.Open(doc, file, readOnly)) return false;
    // A file can open well and still be of another kind, such as a loose .cat, so the kind is
    // tested apart from Open.
    if (doc.IsArchive() || doc.Kind() == cDocument::eKind::Xpr) {
        run.NameRangesAfter(doc);
        return true;
    }
    run.Desktop().Error(file + " is neither an afs nor an xpr file");
    return false;
}

int RunExport(const tOptions& o) {
    cConsoleDesktop desktop;
    cVerbRun run("export-textures", o.common, desktop);
    cDocument doc;
    if (!OpenXprOrArchive(run, doc, o.file, true)) return run.Finish(kExitFailed);
    auto ctx = Context(desktop, doc);
    if (doc.IsArchive()) {
        if (o.object) {
            const uint32_t i = *o.object;
            // A value here is the reason the object cannot be used, such as an index past the end;
            // no value means ctx now points at the object.
            if (const auto refusal = PointAtXprObject(doc, i, ctx)) return run.Refuse(*refusal);
        } else {
            PointAt(ctx, kKindArchiveRoot, o.file);
        }
    } else {
        // The parser cannot know what kind of file FILE is, so this misuse of the flags shows only
        // after opening, and is still reported as a usage error.
        if (o.object || o.all) return run.Usage("--object and --all need an afs file; " + o.file + " is an xpr file");
        PointAt(ctx, kKindXprRoot, o.file);
    }
    // Comes after the object and flag checks, so a wrong index or flag ends the verb before DIR is
    // dealt with.
    if (!run.OutputFolder(o.dir)) return run.Finish(kExitFailed);
    const tOutcome& outcome =
        RunExportAllTextures(ctx, {.scheme = o.scheme, .png = o.png, .mipmaps = o.mipmaps, .folder = o.dir});
    // The command counts whatever it wrote, also before a failure; without a count and a
    // failure there was no texture it could export, which the window leaves unsaid.
    if (!outcome.Failed() && !outcome.CountOf("texturesExported"))
        return run.Refuse("Nothing was exported: " + o.file + " holds no texture that can be exported" +
                          (ctx.kind == kKindArchiveRoot ? " in an object whose name contains .xpr" : ""));
    return run.Finish(kExitOk);
}

// A name the export would give texture 0 of the first XPR of the file under the scheme: what
// the import looks for.
std::string ExampleName(cDocument& doc, const std::string& file, int scheme) {
    std::string name;
    if (doc.IsArchive()) {
        // The loop ends at the first match because name is then no longer empty: of "a.cat",
        // "b.xpr" and "c.xpr" it takes "b.xpr" and never asks for the third.
        for (uint32_t i = 0; i < doc.Archive().Count() && name.empty(); ++i) {
            const std::string n = ObjectName(doc, int(i));
            if (n.find(".xpr") != std::string::npos) name = n;
        }
    } else {
        name = FileNameOf(file);
    }
    // An archive without a matching name gives an empty result, and RunImport then leaves out the
    // "(such as ...)" part.
    if (name.empty()) return {};
    cTextureNamer namer([scheme](const std::string& base, size_t p) { return DdsExportName(scheme, base, int(p)); },
                        {name});
    const tTextureFiles files = namer.Next(name, 0, 1);
    // front() on an empty vector is undefined, so an empty list becomes an empty string.
    return files.files.empty() ? std::string() : files.files.front();
}

int RunImport(const tOptions& o) {
    cConsoleDesktop desktop;
    cVerbRun run("import-textures", o.common, desktop);
    cDocument doc;
    // The folder is checked first, so a wrong DIR ends the verb before FILE is opened for writing.
    if (!run.InputFolder(o.dir) || !OpenXprOrArchive(run, doc, o.file, false)) return run.Finish(kExitFailed);
    auto ctx = Context(desktop, doc);
    // Import has no --object flag: an archive is always taken as a whole.
    PointAt(ctx, doc.IsArchive() ? kKindArchiveRoot : kKindXprRoot, o.file);
    RunImportTextures(ctx, {.scheme = o.scheme, .checkSizes = o.checkSizes, .mipmaps = o.mipmaps, .folder = o.dir});
    // No file of the folder is meant for a texture of the file: said as what was looked for.
    if (desktop.Outcome().Find(eSaid::NothingFound)) {
        const std::string example = ExampleName(doc, o.file, o.scheme);
        // Replaces the command's own wording. Without an example, scheme 0 reads "... under scheme
        // 0; --scheme chooses another naming".
        run.Retell(eSaid::NothingFound, "Nothing to import: no DDS file of " + o.dir + " is named for a texture of " +
                                            o.file + " under scheme " + std::to_string(o.scheme) +
                                            (example.empty() ? std::string() : " (such as " + example + ")") +
                                            "; --scheme chooses another naming");
    }
    // Called on every run, whatever the flags; the eSaid key is what ties the hint to a failed
    // size check.
    run.Hint(eSaid::CheckFailed, "Nothing was written (--check-sizes)");
    return run.Finish(kExitOk);
}

tRunner SetupExport(CLI::App& sub) {
    auto o = std::make_shared<tOptions>();
    sub.add_option("FILE", o->file, "afs archive or loose .xpr file")->required();
    sub.add_option("DIR", o->dir, "folder to write the DDS (or PNG) files into (made when missing)")->required();
    // The option is kept so that --all can exclude it: the parser rejects the two together, and
    // RunExport need not decide between them.
    auto* object = AddObject(sub, o->object, "one XPR object");
    sub.add_flag("--all", o->all, "every XPR object of the archive (the default for an archive)")->excludes(object);
    AddScheme(sub, o->scheme);
    auto* png = sub.add_flag("--png", o->png,
                             "PNG files of the pixels as the preview shows them (32-bit RGBA), named as the DDS files");
    // PNG output and mip-map levels are mutually exclusive, again settled by the parser.
    sub.add_flag("--mipmaps", o->mipmaps, "DDS files with every mip-map level the XPR holds")->excludes(png);
    AddQuiet(sub, o->common);
    AddJson(sub, o->common);
    AddForce(sub, o->common);
    sub.footer("Example: quillon-cli export-textures demo.afs /tmp/textures --object 2");
    return [o] { return RunExport(*o); };
}

tRunner SetupImport(CLI::App& sub) {
    auto o = std::make_shared<tOptions>();
    sub.add_option("FILE", o->file, "afs archive or loose .xpr file, changed in place")->required();
    sub.add_option("DIR", o->dir, "folder of the DDS and PNG files")->required();
    AddScheme(sub, o->scheme);
    sub.add_flag("--check-sizes", o->checkSizes,
                 "write nothing when any DDS or PNG file does not fit (the window's \"Check dds file sizes ?\")");
    sub.add_flag("--mipmaps", o->mipmaps,
                 "take DDS files whose mip-map count is the texture's own, with every level they hold");
    AddQuiet(sub, o->common);
    AddJson(sub, o->common);
    // Import changes FILE in place, so it offers a dry run where the export, which writes new
    // files, offers force.
    AddDryRun(sub, o->common);
    sub.footer("Example: quillon-cli import-textures demo.afs /tmp/textures --check-sizes");
    return [o] { return RunImport(*o); };
}

// The registered name is a constant, while RunExport and the footer spell the verb out; a rename
// has to reach all three.
cVerbRegistrar regExport(kCmdExportAllTextures,
                         "Write every texture of an XPR, or of every XPR object, as DDS (or PNG) files",
                         SetupExport);
cVerbRegistrar regImport(kCmdImportTextures, "Write DDS or PNG files back over the textures they were exported from",
                         SetupImport);

}  // namespace
}  // namespace quillon::cli
