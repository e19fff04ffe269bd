// quillon-cli tune-texture and set-material: the Apply of XPR Tune on one texture, and the
// write of one material record of Cat Tune, through the same tools the window uses.
#include <iostream>
#include <memory>
#include <optional>

#include "app/cat_tune_tool.h"
#include "app/command_context.h"
#include "app/document.h"
#include "app/item_names.h"
#include "app/xpr_tune_tool.h"
#include "cli/listing.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"
#include "core/error.h"

namespace quillon::cli {
namespace {

// The archive object or loose file a tune verb works on: kind is the object index, or the
// root kind of a loose file. False (reason reported, or a usage error in usage) otherwise.
bool ItemKind(cVerbRun& run, cDocument& doc, const std::string& file, const std::optional<uint32_t>& object,
              cDocument::eKind looseKind, const char* extension, int rootKind, int& kind, bool& usage) {
    // Cleared first so that a false return can be told apart: callers turn usage into kExitUsage
    // and any other failure into kExitFailed. Each path that sets it also calls run.Usage.
    usage = false;
    // Skips the leading dot, so ".xpr" gives "xpr" for the messages; extension must therefore
    // start with a dot.
    const std::string kindName = std::string(extension + 1);
    if (doc.IsArchive()) {
        if (!object) {
            usage = true;
            run.Usage(file + " is an afs file: name the " + kindName + " object with --object I");
            return false;
        }
        // Must come before ObjectName is asked for the index: with 5 objects, 4 passes and 5 is
        // refused.
        if (*object >= doc.Archive().Count()) {
            run.Desktop().Error(NoObjectText(*object, doc.Archive().Count()));
            return false;
        }
        const std::string name = ObjectName(doc, int(*object));
        // The name decides, not the content, and the extension may stand anywhere in it:
        // "car.xpr.old" passes as an xpr object.
        if (name.find(extension) == std::string::npos) {
            run.Desktop().Error("Object " + std::to_string(*object) + " (" + name + ") is not a " + kindName +
                                " object");
            return false;
        }
        // The same int carries an object index here and a root kind for a loose file, which is how
        // the tools learn what to open.
        kind = int(*object);
        return true;
    }
    if (object) {
        usage = true;
        run.Usage("--object needs an afs file; " + file + " is not one");
        return false;
    }
    if (doc.Kind() != looseKind) {
        run.Desktop().Error(file + " is neither an afs nor a " + kindName + " file");
        return false;
    }
    kind = rootKind;
    return true;
}

// ---------------------------------------------------------------- tune-texture

struct tTuneArgs {
    std::string file;
    int number = 0;
    std::optional<uint32_t> object;
    // Unset means the flag was not given and the texture keeps its value, so no number has to be
    // reserved for "unchanged".
    std::optional<uint32_t> width, height;
    // The two transparency texts have three states: unset leaves the setting alone, while "yes"
    // and "no" both change it.
    std::optional<std::string> type, transparency, transparency256;
    bool doa3 = false;
    tCommonOptions common;
};

int RunTune(const tTuneArgs& a) {
    cConsoleDesktop desktop;
    cVerbRun run("tune-texture", a.common, desktop);
    // Asked before the file is opened. --doa3 does not count, since it picks the layout to work
    // with and changes nothing by itself.
    if (!a.width && !a.height && !a.type && !a.transparency && !a.transparency256)
        return run.Usage("nothing to change: give --width, --height, --type, --transparency or --transparency-256");
    cXprTuneTool tool(desktop, a.doa3);
    // A loose file is opened again by the tool, for reading and writing; the document only
    // tells what the file is.
    cDocument doc;
    if (!run.Open(doc, a.file, true)) return run.Finish(kExitFailed);
    int kind = 0;
    bool usage = false;
    // Judged on the read-only opening, so a wrong object or file kind is refused before an archive
    // is opened for writing.
    if (!ItemKind(run, doc, a.file, a.object, cDocument::eKind::Xpr, ".xpr", kKindXprRoot, kind, usage))
        return run.Finish(usage ? kExitUsage : kExitFailed);
    if (doc.IsArchive()) {
        // Changes of an archive object go through the document's stream.
        const std::string path = doc.Path();
        if (!run.Open(doc, path, false)) return run.Finish(kExitFailed);
        run.NameRangesAfter(doc);
    }
    try {
        if (!tool.Open(doc, kind)) return run.Finish(kExitFailed);
        // The last valid number comes from the tool's own count: with 4 textures the message says
        // 0 to 3.
        if (!tool.Select(a.number))
            return run.Refuse("No texture " + std::to_string(a.number) + ": the xpr has textures 0 to " +
                              std::to_string(tool.TextureCount() - 1));
        // Shared by both sizes; the member pointer picks ChooseWidth or ChooseHeight. An absent
        // flag counts as success. For --width 100, which is no power of two, the choice fails, the
        // right side of || reports the usage error, and the comma operator makes the result false.
        auto size = [&](const char* flag, const std::optional<uint32_t>& v, bool (cXprTuneTool::*choose)(int)) {
            if (!v) return true;
            return (tool.*choose)(cXprTuneTool::SizeChoice(*v)) ||
                   (run.Usage(std::string(flag) + " takes a power of two from 1 to 4096"), false);
        };
        // Stops at the first bad size, so a wrong width is reported without the height being
        // looked at. Both are settled before Apply, so a usage error writes nothing.
        if (!size("--width", a.width, &cXprTuneTool::ChooseWidth) ||
            !size("--height", a.height, &cXprTuneTool::ChooseHeight))
            return run.Finish(kExitUsage);
        if (a.type) tool.ChooseType(*a.type);
        // The parser lets only "yes" or "no" through, so anything but "yes" here is "no".
        if (a.transparency) tool.SetTransparency(*a.transparency == "yes");
        if (a.transparency256) tool.SetTransparency256(*a.transparency256 == "yes");
        // Has to be read before Apply, because the "after" row comes from the same tool.Xpr() and
        // would otherwise be all there is to see.
        const nlohmann::json before = TextureRow(tool.Xpr(), size_t(a.number));
        const std::vector<std::string> lines = tool.Apply();
        run.Extra()["workDone"] = lines;
        run.Extra()["before"] = before;
        // Checked again because Apply may leave the tool closed or with fewer textures; the row is
        // then not read, and "after" is left out of the extra data.
        if (tool.IsOpen() && a.number < tool.TextureCount()) {
            const nlohmann::json after = TextureRow(tool.Xpr(), size_t(a.number));
            run.Extra()["after"] = after;
            // Prints the messages gathered up to here first, so that the texture row follows them.
            run.PrintMessagesSoFar();
            // The row is printed only after a real change, and kept back under --quiet and --json,
            // where loose text would not belong.
            if (!lines.empty() && !a.common.quiet && !a.common.json) PrintTextureRow(after, a.doa3);
        }
        // Empty: the size change was refused (its message shown) and nothing was written.
        return run.Finish(lines.empty() ? kExitFailed : kExitOk);
    } catch (const cQuillonError& e) {
        // Catches errors thrown while opening, choosing or applying; the ones before the try are
        // reported by their own calls.
        return run.Refuse("Error " + std::to_string(e.Code()));
    }
}

tRunner SetupTune(CLI::App& sub) {
    auto a = std::make_shared<tTuneArgs>();
    sub.add_option("FILE", a->file, "loose .xpr file, or an archive with --object (changed in place)")->required();
    sub.add_option("NUMBER", a->number, "texture number, from 0 (the row of XPR Tune's list)")->required();
    AddObject(sub, a->object, "the XPR object");
    sub.add_option("--width", a->width, "\"Image Width\": 1, 2, 4 ... 4096")->type_name("W");
    sub.add_option("--height", a->height, "\"Image Height\": 1, 2, 4 ... 4096")->type_name("H");
    sub.add_option("--type", a->type,
                   "\"Texture Type\": one of the DXT types, which keep the data size (a texture of another format "
                   "keeps its type and size)")->check(CLI::IsMember({"DXT1", "DXT2", "DXT4"}));
    sub.add_option("--transparency", a->transparency,
                   "\"Allow Transparency\" (\"Set transparency flags\" with --doa3)")
        ->check(CLI::IsMember({"yes", "no"}));
    sub.add_option("--transparency-256", a->transparency256,
                   "\"Allow 256 bit Transparency\" (\"And transparency flags\" with --doa3)")
        ->check(CLI::IsMember({"yes", "no"}));
    sub.add_flag("--doa3", a->doa3, "the DOA3 layout of the material blocks (\"DOA3 Textures and Transparencies\")");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddDryRun(sub, a->common);
    sub.footer("Example: quillon-cli tune-texture demo.afs 0 --object 2 --height 128 --type DXT4");
    return [a] { return RunTune(*a); };
}

// ---------------------------------------------------------------- set-material

struct tMaterialArgs {
    std::string cat;
    uint32_t number = 0;
    std::optional<uint32_t> object;
    // Indexed by the field number of cCatTuneTool. The values stay text so that the tool does the
    // number parsing; an unset slot leaves the stored field as it is.
    std::array<std::optional<std::string>, cCatTuneTool::kFieldCount> fields;
    tCommonOptions common;
};

// The flag of a field: its name as the page names it, a space made a hyphen.
std::string FieldFlag(int field) {
    // "Diffuse r" becomes "--Diffuse-r". SetupMaterial declares the flags with this function and
    // RunMaterial names them with it in errors, so the two cannot drift apart.
    std::string name = cCatTuneTool::FieldName(field);
    for (auto& c : name)
        if (c == ' ') c = '-';
    return "--" + name;
}

int RunMaterial(const tMaterialArgs& a) {
    cConsoleDesktop desktop;
    cVerbRun run("set-material", a.common, desktop);
    bool any = false;
    // Looks through every slot before the file is opened, so a call without fields ends as a usage
    // error with FILE untouched.
    for (const auto& f : a.fields) any = any || f.has_value();
    if (!any) return run.Usage("nothing to change: give one or more fields, such as --Power 5 or --Diffuse-r 0.5");
    cDocument doc;
    // Opened for writing at once, so there is no second Open as in RunTune.
    if (!run.Open(doc, a.cat, false)) return run.Finish(kExitFailed);
    int kind = 0;
    bool usage = false;
    if (!ItemKind(run, doc, a.cat, a.object, cDocument::eKind::Cat, ".cat", kKindCatRoot, kind, usage))
        return run.Finish(usage ? kExitUsage : kExitFailed);
    run.NameRangesAfter(doc);
    cCatTuneTool tool(desktop);
    if (!tool.Load(doc, kind)) return run.Finish(kExitFailed);
    // The number is unsigned, so only the upper bound needs a test: with 3 records, 2 passes and 3
    // is refused.
    if (a.number >= tool.RecordCount())
        return run.Refuse("No material " + std::to_string(a.number) + ": the cat has materials 0 to " +
                          std::to_string(tool.RecordCount() - 1));
    // Only the given fields are edited. A text that is no number is not refused here but by
    // WriteChanged, through show.
    for (int f = 0; f < cCatTuneTool::kFieldCount; ++f)
        if (a.fields[size_t(f)]) tool.Edit(a.number, f, *a.fields[size_t(f)]);
    // Must stand before WriteChanged, as "after" is read from the same tool.Cat().
    const nlohmann::json before = MaterialJson(tool.Cat(), a.number);
    // Names the field by its flag, as it was typed on the command line: "--Power abc: not a
    // number".
    const auto show = [&](const cCatTuneTool::tRefusal& r) {
        desktop.Error(FieldFlag(r.field) + " " + tool.Text(r.record, r.field) + ": not a number");
    };
    // On failure the verb ends before "before" and "after" are set, so no change is reported that
    // did not happen.
    if (!tool.WriteChanged(show)) return run.Finish(kExitFailed);
    run.Extra()["before"] = before;
    run.Extra()["after"] = MaterialJson(tool.Cat(), a.number);
    run.PrintMessagesSoFar();
    if (!a.common.quiet && !a.common.json) PrintMaterial(tool.Cat(), a.number);
    return run.Finish(kExitOk);
}

tRunner SetupMaterial(CLI::App& sub) {
    auto a = std::make_shared<tMaterialArgs>();
    sub.add_option("CAT", a->cat, "loose .cat file, or an archive with --object (changed in place)")->required();
    sub.add_option("NUMBER", a->number, "material record, from 0 (the tab Mat NUMBER of Cat Tune)")->required();
    AddObject(sub, a->object, "the CAT object");
    // One flag for each field the tool knows, bound to the slot of the same number, so RunMaterial
    // can pass the index straight to Edit.
    for (int f = 0; f < cCatTuneTool::kFieldCount; ++f) {
        // Only worded for the help text; no check is attached to the option, and the value is
        // judged when it is written.
        const char* what = f == cCatTuneTool::kColour ? "hexadecimal, as \"color\" reads it (0x optional)"
                           : f == cCatTuneTool::kId || f == cCatTuneTool::kA ? "an unsigned integer"
                                                                                : "a number";
        // With ignore_case, --power works like --Power, so no two field names may differ in case
        // alone.
        sub.add_option(FieldFlag(f), a->fields[size_t(f)],
                       "\"" + cCatTuneTool::FieldName(f) + "\": " + what)
            ->type_name("VALUE")
            ->ignore_case();
    }
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddDryRun(sub, a->common);
    sub.footer("Example: quillon-cli set-material suit.cat 1 --Power 12 --Diffuse-r 0.5 --color 0xff808080\n"
               "Fields not given keep their exact stored values.");
    return [a] { return RunMaterial(*a); };
}

cVerbRegistrar regTune(kCmdTexturesAndTransparencies,
                       "Change the width, height, DXT type or transparency flags of one texture",
                       SetupTune);
// Constructed during static initialisation, which is what registers the verb; nothing else here
// refers to the object.
cVerbRegistrar regMaterial(kCmdCatBlockProperties, "Write fields of one material record of a CAT file", SetupMaterial);

}  // namespace
}  // namespace quillon::cli
