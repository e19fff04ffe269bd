/*
 * Holds the commands as one table and works out from it what the context menu of an item offers.
 * ContextMenuEntries chooses, by the kind of the item, which of a row's places counts, gathers the
 * rows where that place is not 0 and sorts them by it, so a command joins a menu or moves within
 * it by a change to its row. Apart from the table, PointAt turns a tree item and its parents into
 * the item fields of a tCommandContext.
 */
#include "app/command_table.h"

#include <algorithm>
#include <cstdlib>

#include "app/object_commands.h"
#include "app/object_tree.h"
#include "app/patch_commands.h"
#include "app/texture_commands.h"
#include "app/texture_item_commands.h"
#include "app/xpr_commands.h"

namespace quillon {

const std::vector<tCommandRow>& CommandTable() {
    using enum eHandler;
    // Built on the first call and constant from then on, so the row pointers handed out by
    // FindCommand stay valid while the program runs. Rows are told apart by identifier only:
    // "export-textures" and "tune-texture" each stand in two rows, and some functions do as well.
    static const std::vector<tCommandRow> table = {
        {kCmdImportObject, "Import object", {.object = 12, .resource = 2}, Command, ImportObject, "import-object",
         true},
        {kCmdImportObjects, "Import objects", {.archiveRoot = 2, .group = 2}, Command, ImportObjects, "import-objects",
         true},
        {kCmdExportObject, "Export object", {.object = 11, .resource = 1}, Command, ExportObject, "export-object"},
        {kCmdFindObject, "Find object", {.archiveRoot = 4}, Window, nullptr, nullptr},
        {kCmdExportObjects, "Export objects", {.archiveRoot = 1, .group = 1}, Command, ExportObjects, "export-objects"},
        {kCmdProperties, "Properties", {.object = 13, .archiveRoot = 3, .xprRoot = 9, .group = 3, .resource = 3},
         Window, nullptr, nullptr},
        {kCmdCatBlockProperties, "Cat block properties (DivUvir)", {.catObject = 1, .catRoot = 1}, Editor, nullptr,
         "set-material"},
        {kCmdExportAllXprObjects, "Export all xpr objects (xpression)", {.xprObject = 3, .xprRoot = 5}, Command,
         ExportXprObjects, "export-model"},
        {kCmdImportXprObjects, "Import xpr objects (rebuild)", {.xprRoot = 8}, Command, ImportXprObjects,
         "rebuild-xpr"},
        {kCmdExportAllTextures, "Export all textures", {.xprObject = 4, .xprRoot = 6}, Command, ExportAllTextures,
         "export-textures"},
        {kCmdExportAllTexturesAllXpr, "Export all textures for all xpr objects", {.archiveRoot = 5}, Command,
         ExportAllTextures, "export-textures"},
        {kCmdImportTextures, "Import textures", {.archiveRoot = 6, .xprRoot = 7}, Command, ImportTextures,
         "import-textures", false, "Import textures into xpr objects"},
        // The same import under an identifier of its own, on no menu.
        {kCmdImportTexturesSame, "", {}, Command, ImportTextures, nullptr},
        {kCmdDoa3Textures, "DOA3 Textures and Transparencies (DOA3 DUVIvez)", {.xprObject = 2, .xprRoot = 4}, Editor,
         nullptr, "tune-texture"},
        {kCmdApplyPatch, "Apply Patch", {.object = 14, .xprRoot = 1, .catRoot = 2}, Command, ApplyPatch, "apply-patch",
         true},
        {kCmdGeneratePatch, "Generate Patch", {.object = 15, .xprRoot = 2, .catRoot = 3}, Command, GeneratePatch,
         "make-patch"},
        {kCmdGenerateMultiplePatches, "Generate Multiple Patches", {.archiveRoot = 8}, Command,
         GenerateMultiplePatches, "make-patches"},
        {kCmdApplyMultiplePatches, "Apply Multiple Patches", {.archiveRoot = 7}, Command, ApplyMultiplePatches,
         "apply-patches", true},
        {kCmdSortTree, "Sort Tree control by name", {.archiveRoot = 9}, Window, nullptr, nullptr},
        {kCmdTexturesAndTransparencies, "Textures and Transparencies (DUVIvez)", {.xprObject = 1, .xprRoot = 3},
         Editor, nullptr, "tune-texture"},
        // The window exports the item, opens it in the user's program and imports each save.
        {kCmdEditExternal, "Edit in external program", {.object = 16, .texture = 1}, Window, nullptr, nullptr},
        {kCmdExportTexturePng, "Export PNG", {.texture = 2}, Command, ExportTexturePng, nullptr},
        {kCmdExportTextureDds, "Export DDS", {.texture = 3}, Command, ExportTextureDds, nullptr},
        {kCmdImportTexture, "Import", {.texture = 4}, Command, ImportTexture, nullptr, true},
    };
    return table;
}

// Returns the first row with the identifier, so a later row that reused one would never be found.
// An unknown identifier gives nullptr, which the caller has to test for.
const tCommandRow* FindCommand(int id) {
    for (const tCommandRow& row : CommandTable())
        if (row.id == id) return &row;
    return nullptr;
}

std::string CommandText(int id) {
    const tCommandRow* row = FindCommand(id);
    // A row with an empty menu text gives the same result as an unknown identifier, so an empty
    // string does not prove that the command is missing.
    return row ? row->menuText : std::string();
}

std::vector<tMenuEntry> ContextMenuEntries(int kind, const std::string& text, int groupKind) {
    // The place of a row in this item's menu: 0 when the menu does not offer it.
    int8_t (*place)(const tMenuPlaces&, const std::string&) = nullptr;
    // Cleared for groups and resources, whose commands are listed but greyed.
    bool enabled = true;
    if (kind >= 0) {
        // Object places start at 11, the .xpr and .cat ones at 1, so the entries for the special
        // type come first: an .xpr object gets places 1 to 4 and then 11 to 16. The test on the
        // text is case-sensitive, and .xpr wins when both endings occur in it.
        place = [](const tMenuPlaces& p, const std::string& t) -> int8_t {
            if (p.object) return p.object;
            if (t.find(".xpr") != std::string::npos) return p.xprObject;
            if (t.find(".cat") != std::string::npos) return p.catObject;
            return 0;
        };
    } else if (kind == kKindArchiveRoot) {
        place = [](const tMenuPlaces& p, const std::string&) { return p.archiveRoot; };
    } else if (kind == kKindXprRoot) {
        place = [](const tMenuPlaces& p, const std::string&) { return p.xprRoot; };
    } else if (kind == kKindCatRoot) {
        place = [](const tMenuPlaces& p, const std::string&) { return p.catRoot; };
    } else if ((kind <= kKindObjectDds && kind >= kKindObjectMdl) || (kind <= kKindXprDds && kind >= kKindXprMdl)) {
        place = [](const tMenuPlaces& p, const std::string&) { return p.group; };
        enabled = false;
    } else if (kind == kKindResource) {
        place = [](const tMenuPlaces& p, const std::string&) { return p.resource; };
        enabled = false;
    } else {
        // Any other kind, such as kKindExtensionGroup, gets an empty list, without even the
        // leading entry added below.
        return {};
    }
    std::vector<std::pair<int8_t, const tCommandRow*>> offered;
    for (const tCommandRow& row : CommandTable())
        if (const int8_t at = place(row.places, text)) offered.emplace_back(at, &row);
    // A stable sort, so rows that shared a place would keep their table order.
    std::stable_sort(offered.begin(), offered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<tMenuEntry> menu;
    menu.push_back({0, {}, true});
    // A texture's numbered item: its own entries, enabled, in front of the greyed ones.
    if (kind == kKindResource && (groupKind == kKindObjectDds || groupKind == kKindXprDds)) {
        // Gathered apart because the texture places 1 to 4 would mix with the resource places 1 to
        // 3 in one sorted list. A texture item shows external edit, PNG, DDS and import first,
        // then the greyed export, import and properties.
        std::vector<std::pair<int8_t, const tCommandRow*>> own;
        for (const tCommandRow& row : CommandTable())
            if (row.places.texture) own.emplace_back(row.places.texture, &row);
        std::stable_sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [at, row] : own) menu.push_back({row->id, row->menuText, true});
    }
    for (const auto& [at, row] : offered) {
        // The second wording counts on the archive root alone, where "Import textures" reads
        // "Import textures into xpr objects"; a row without one keeps its menu text there.
        const char* t = kind == kKindArchiveRoot && row->archiveRootText ? row->archiveRootText : row->menuText;
        menu.push_back({row->id, t, enabled});
    }
    return menu;
}

tCommandContext MakeContext(cDesktop& desktop, cDocument& doc, const tTreeNode& node) {
    // Only the two references have no default and must be given here; PointAt then fills in the
    // item.
    tCommandContext ctx{.desktop = desktop, .doc = doc};
    PointAt(ctx, node);
    return ctx;
}

// Wraps the pair in a local node so that both overloads follow the same rules. The context copies
// what it needs and keeps no reference to that node.
void PointAt(tCommandContext& ctx, int kind, const std::string& text) {
    tTreeNode node;
    node.kind = kind;
    node.text = text;
    PointAt(ctx, node);
}

void PointAt(tCommandContext& ctx, const tTreeNode& node) {
    ctx.kind = node.kind;
    ctx.itemText = node.text;
    // Reset before the branches, which set only what their kind has; otherwise a context pointed
    // at a second item would carry over values of the first. Callbacks and choices made beforehand
    // are left alone.
    ctx.objectIndex = -1;
    ctx.resourceNumber = -1;
    ctx.groupKind = 0;
    const tTreeNode* parent = node.parent;
    if (node.kind >= 0) {
        ctx.objectIndex = node.kind;
    } else if (node.kind == kKindResource) {
        // atoi reads the leading number and stops at the first other character. A text that starts
        // with no number gives 0, not the -1 that stands for no resource.
        ctx.resourceNumber = std::atoi(node.text.c_str());
        if (parent) {
            ctx.groupKind = parent->kind;
            // The XPR object is two levels up, above the group. A grandparent of kind 3 gives
            // object index 3, while one with a negative kind, such as kKindXprRoot, leaves the
            // index at -1.
            if (parent->parent && parent->parent->kind >= 0) ctx.objectIndex = parent->parent->kind;
        }
    } else if (node.kind <= kKindObjectDds && node.kind >= kKindXprMdl) {
        ctx.groupKind = node.kind;
        if (parent && parent->kind >= 0) ctx.objectIndex = parent->kind;
    }
}

}  // namespace quillon
