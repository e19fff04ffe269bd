/*
 * Runs the two XPR commands: writing a loaded XPR out as a set of model files, and building a new
 * XPR from such a set. Each command splits into an Ask step, which here returns empty choices, and
 * a Run step that loads the XPR, settles the base name, gets unset choices through the desktop and
 * then writes. The checks on names and target paths come before the write, so a refusal leaves the
 * disk untouched. Run ends by returning desktop.Outcome(), on success and on an early exit alike.
 * The parsed XPR may belong to the window or to a local cXprFile in Run, which must outlive the
 * pointer to it.
 */
#include "app/xpr_commands.h"
#include "app/text.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/item_names.h"
#include "app/xpr_source.h"
#include "core/error.h"
#include "core/file_path.h"
#include "core/input_files.h"
#include "xpr/xpr_file.h"
#include "xpr/xpr_rebuild.h"

namespace quillon {

namespace fs = std::filesystem;

namespace {


// Code 5 gives "Error 5"; the longest 32-bit value needs 18 bytes with its terminator, so the
// buffer is never cut short.
std::string ErrorCodeText(int code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, xprmsg::kErrorCode, code);
    return buf;
}

// Loads the item's XPR; a parse failure is shown as "Error %d" and gives nullptr.
cXprFile* LoadReported(tCommandContext& ctx, cXprFile& own) {
    try {
        // A nullptr from here means the item has no XPR and passes on without a message, unlike a
        // caught failure; callers stop quietly in both cases.
        return LoadItemXpr(ctx, own);
    } catch (const cQuillonError& e) {
        ctx.desktop.Message(ErrorCodeText(e.Code()), xprmsg::kError, eButtons::Ok, eIcon::Error);
        return nullptr;
    }
}


}  // namespace

// Callers must use the returned pointer, not `own`: with the window's loader in place `own` stays
// unfilled.
cXprFile* LoadItemXpr(tCommandContext& ctx, cXprFile& own) {
    // The window's answer is final: a nullptr from it does not fall back to parsing here.
    if (ctx.loadXprForItem) return ctx.loadXprForItem();
    const tXprSource source = ItemXpr(ctx.doc, ctx.kind, ctx.itemText);
    if (!source) return nullptr;
    // An archive object's parse tells the user as it goes, unsupported textures included.
    if (!source.loose) {
        cDesktop& desktop = ctx.desktop;
        own.SetReporter([&desktop](const tXprMessage& m) { desktop.Message(m.text, XprMessageCaption(m)); });
    }
    const tReadResult parse = ParseXpr(ctx.doc, source, own, !source.loose, false);
    // ParseXpr hands a cQuillonError back as a result, so this line is reached after a failed
    // parse too and `own` does not keep a callback that refers to the desktop.
    if (!source.loose) own.SetReporter(nullptr);
    // Raised again so that a failure here reaches LoadReported in the same form as one thrown by
    // the window's loader.
    if (!parse) throw cQuillonError(parse.code, parse.reason);
    return &own;
}

std::string ModelBaseName(const std::string& name) {
    const std::string file = FileNameOf(name);
    // Cuts by length, whatever the last four characters are: "dir/car.xpr" gives "car", while
    // ".xpr" alone, at exactly four, gives "".
    return file.size() > 4 ? file.substr(0, file.size() - 4) : std::string();
}

std::optional<tExportXprObjectsChoices> AskExportXprObjects(tCommandContext&) { return tExportXprObjectsChoices{}; }

const tOutcome& RunExportXprObjects(tCommandContext& ctx, const tExportXprObjectsChoices& choices) {
    cDocument& doc = ctx.doc;
    cDesktop& desktop = ctx.desktop;
    std::string name;
    if (ctx.kind >= 0) {
        // The item's text decides whether the object qualifies, but the files are named after the
        // directory name fetched next.
        if (!doc.IsArchive() || ctx.itemText.find(".xpr") == std::string::npos) return desktop.Outcome();
        name = ObjectName(doc, ctx.kind);
    } else if (ctx.kind == kKindXprRoot) {
        name = ctx.itemText;
    } else {
        return desktop.Outcome();
    }
    if (ctx.selectItem) ctx.selectItem();
    cXprFile own;
    cXprFile* xpr = LoadReported(ctx, own);
    if (!xpr) return desktop.Outcome();
    // An XPR without any user data passes; only two or more entries are refused.
    if (xpr->UserData().size() > 1) {
        desktop.Message(xprmsg::kSingleModel, kProgramTitle, eButtons::Ok, eIcon::Warning);
        return desktop.Outcome();
    }
    // An object's name comes from inside the archive: it must be a plain file name, and so
    // must the base name the files are named after.
    const std::string base = ModelBaseName(name);
    // A loose root's text may carry a folder, which ModelBaseName drops, so for it only the base
    // is tested.
    if ((ctx.kind >= 0 && !IsPlainName(name)) || !IsPlainName(base)) {
        desktop.Message(Format(xprmsg::kNoFileName, name.c_str()), kProgramTitle, eButtons::Ok, eIcon::Warning);
        return desktop.Outcome();
    }
    std::string folder = choices.folder.value_or(std::string());
    if (!choices.folder && !PickFolder(desktop, folder, xprmsg::kExportKey, xprmsg::kExportTitle))
        return desktop.Outcome();
    // The folder may hold the XPR itself under one of the files' names (or a link to it).
    const cInputFiles inputs{doc.Path()};
    // Every target path is checked before ExportModel starts, so a clash with the open file cannot
    // leave half a set behind.
    for (const std::string& path : ExportModelPaths(*xpr, base, folder))
        if (const std::string refusal = inputs.Refusal(path); !refusal.empty()) {
            desktop.Message(refusal, kProgramTitle, eButtons::Ok, eIcon::Error);
            return desktop.Outcome();
        }
    if (const tReadResult exported = ExportModel(*xpr, base, folder); !exported) {
        desktop.NoteItem(eItemOutcome::Failed, eReason::Other, JoinPath(folder, base), OneLine(exported.reason));
        desktop.Message(exported.reason, kProgramTitle, eButtons::Ok, eIcon::Error);
        return desktop.Outcome();
    }
    // The model export does not tell about its DDS files: check that each one is there whole.
    std::vector<std::string> missing;
    const auto& textures = xpr->Textures();
    for (size_t i = 0; i < textures.size(); ++i) {
        // Skipped textures still use up their index: if texture 1 has no pixels, the files checked
        // are .00.dds and .02.dds.
        if (!textures[i].HasPixels()) continue;
        char tail[32];
        std::snprintf(tail, sizeof tail, ".%02d.dds", int(i));
        const std::string path = JoinPath(folder, base + tail);
        std::error_code ec;
        // The error_code overload keeps an absent file from throwing; it is listed as missing like
        // one of the wrong size.
        const uintmax_t size = fs::file_size(PathFromUtf8(path), ec);
        if (ec || size != uintmax_t(kDdsHeaderSize) + textures[i].Pixels().size()) missing.push_back(path);
    }
    if (!missing.empty()) {
        desktop.Message(std::string(xprmsg::kDdsWriteFailed).append(NameList(missing)), kProgramTitle, eButtons::Ok,
                        eIcon::Error);
        return desktop.Outcome();
    }
    desktop.Message(xprmsg::kExported, kProgramTitle);
    return desktop.Outcome();
}

void ExportXprObjects(tCommandContext& ctx) {
    if (const auto choices = AskExportXprObjects(ctx)) RunExportXprObjects(ctx, *choices);
}

std::optional<tImportXprObjectsChoices> AskImportXprObjects(tCommandContext&) { return tImportXprObjectsChoices{}; }

const tOutcome& RunImportXprObjects(tCommandContext& ctx, const tImportXprObjectsChoices& choices) {
    cDesktop& desktop = ctx.desktop;
    // Tested before loading, so an archive object gets this message without being parsed.
    if (ctx.kind != kKindXprRoot) {
        desktop.Message(xprmsg::kOnlyLoose, kProgramTitle, eButtons::Ok, eIcon::Warning);
        return desktop.Outcome();
    }
    if (ctx.selectItem) ctx.selectItem();
    cXprFile own;
    cXprFile* templateXpr = LoadReported(ctx, own);
    if (!templateXpr) return desktop.Outcome();
    // Only the file names follow setName; the template is still the XPR of the context item.
    const std::string& setName = choices.setName ? *choices.setName : ctx.itemText;
    const std::string base = ModelBaseName(setName);
    if (!IsPlainName(base)) {
        desktop.Message(Format(xprmsg::kNoFileName, setName.c_str()), kProgramTitle, eButtons::Ok, eIcon::Warning);
        return desktop.Outcome();
    }
    std::string folder = choices.folder.value_or(std::string());
    if (!choices.folder && !PickFolder(desktop, folder, xprmsg::kImportKey, xprmsg::kImportTitle))
        return desktop.Outcome();
    std::optional<std::string> output = choices.output;
    if (!output) {
        tFileRequest request;
        request.save = true;
        // With the set name "car.xpr" the proposal is "car_rebuilt.xpr", which differs from the
        // template's own name.
        request.proposedName = base + "_rebuilt.xpr";
        request.filter = xprmsg::kFilter;
        request.defaultExt = std::string(xprmsg::kDefaultExt);
        request.initialDir = desktop.Settings().GetText(xprmsg::kImportKey, "");
        request.flags = kHideReadOnly;
        output = desktop.ChooseFile(request);
    }
    // Still unset here means the save chooser gave no file, and the command ends without a
    // message.
    if (!output) return desktop.Outcome();
    // The open file stays open for in-place edits of the parse it was loaded with; writing a
    // new XPR over it would leave those pointing into a different file.
    if (cInputFiles{ctx.doc.Path()}.Holds(*output)) {
        desktop.Message(xprmsg::kTargetIsOpenFile, xprmsg::kImportFailed, eButtons::Ok, eIcon::Error);
        return desktop.Outcome();
    }
    // Nor may it be one of the model files the rebuild reads.
    cInputFiles modelFiles;
    std::vector<std::string> found;
    for (const char* extension : {"mdl", "vtf", "dds"}) {
        FindNumberedFiles(folder, base, extension, found);
        for (const auto& path : found) modelFiles.Add(path);
    }
    // Has to come before RebuildXpr, which would otherwise write over a file it needs as input.
    if (const std::string refusal = modelFiles.Refusal(*output); !refusal.empty()) {
        desktop.Message(refusal, xprmsg::kImportFailed, eButtons::Ok, eIcon::Error);
        return desktop.Outcome();
    }
    if (const tReadResult made = RebuildXpr(base, *templateXpr, folder, *output); !made) {
        // The failure goes two ways: a one-line reason recorded against the output path, and the
        // full text shown to the user.
        desktop.NoteItem(eItemOutcome::Failed, eReason::Other, *output, OneLine(made.reason));
        desktop.Message(made.reason, xprmsg::kImportFailed, eButtons::Ok, eIcon::Error);
        return desktop.Outcome();
    }
    desktop.Message(xprmsg::kRebuilt, kProgramTitle);
    return desktop.Outcome();
}

void ImportXprObjects(tCommandContext& ctx) {
    if (const auto choices = AskImportXprObjects(ctx)) RunImportXprObjects(ctx, *choices);
}

}  // namespace quillon
