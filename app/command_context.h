// tCommandContext: what a command of the window's context menu works on. The window (or
// quillon-cli) fills it from the context item and hands it to the command function.
#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop.h"
#include "app/document.h"

namespace quillon {

class cXprFile;

// Command identifiers of the context menu.
enum eCommandId : int {
    kCmdImportObject = 32775,
    kCmdImportObjects = 32780,
    kCmdExportObject = 32781,
    kCmdFindObject = 32782,
    kCmdExportObjects = 32783,
    kCmdProperties = 32787,
    kCmdCatBlockProperties = 32788,
    kCmdExportAllXprObjects = 32789,
    kCmdImportXprObjects = 32790,
    kCmdExportAllTextures = 32791,
    kCmdExportAllTexturesAllXpr = 32792,
    kCmdImportTextures = 32793,
    kCmdImportTexturesSame = 32794,
    kCmdDoa3Textures = 32795,
    kCmdApplyPatch = 32798,
    kCmdGeneratePatch = 32799,
    kCmdGenerateMultiplePatches = 32803,
    kCmdApplyMultiplePatches = 32805,
    kCmdSortTree = 32810,
    kCmdTexturesAndTransparencies = 32811,
    // The edit in another program, and the numbered texture items' own entries.
    kCmdEditExternal = 32900,
    kCmdExportTexturePng = 32901,
    kCmdExportTextureDds = 32902,
    kCmdImportTexture = 32903,
};

// Tree item kinds (the signed 32-bit data value of a tree item); 0 or more is an object index.
enum eItemKind : int {
    kKindArchiveRoot = -10,
    kKindExtensionGroup = -11,
    kKindObjectGroupBase = -20,
    kKindObjectDds = -21,
    kKindObjectVbf = -22,
    kKindObjectMdl = -23,
    kKindXprRoot = -30,
    kKindXprDds = -31,
    kKindXprVbf = -32,
    kKindXprMdl = -33,
    kKindCatRoot = -40,
    kKindResource = -50,
};

// Built with designated initializers naming only what differs from the defaults below;
// every member but the desktop and the document has one, so nothing is left unset.
struct tCommandContext {
    cDesktop& desktop;
    cDocument& doc;
    // The window's OpenFile: opens the file again and rebuilds the tree. Commands that
    // rewrite the open file, or close its stream, call it at their end.
    std::function<void(const std::string& path)> openFile{};
    // The context item.
    int kind = 0;
    std::string itemText{};
    // For a resource item (-50): its number and the kind of its group; for a group, its kind.
    int resourceNumber = -1;
    int groupKind = 0;
    // For items under an XPR object of the archive: the object's index, else -1.
    int objectIndex = -1;
    // "ChkCatXpr" as the options sheet currently holds it.
    bool chkCatXpr = false;
    // The window's tree, for the CAT companion of "Export object": selects the first item
    // (depth first from the root) whose upper-cased text contains the given upper-cased
    // text and returns its kind, or nullopt when there is none; selectFirstItem selects the
    // first item again. Unset (quillon-cli, tests without a tree): the directory's object
    // stands in for the tree item.
    std::function<std::optional<int>(const std::string& upperText)> selectItemContaining{};
    std::function<void()> selectFirstItem{};

    // The window's LoadXprForItem for the context item: makes the window's loaded XPR the one
    // the item stands for and returns it, or nullptr when it cannot be loaded; a parse failure
    // is raised as cQuillonError. Unset (quillon-cli, tests): the XPR commands parse the
    // item's XPR into an object of their own the same way (LoadItemXpr, app/xpr_commands.h).
    std::function<cXprFile*()> loadXprForItem{};
    // Makes the context item the tree's selected item (the selection handling runs). Unset:
    // nothing to select.
    std::function<void()> selectItem{};
    // Called after a command wrote texture data into the open file in place, so the window
    // can forget its loaded XPR and refresh the preview (they hold the old pixels).
    std::function<void()> xprDataChanged{};

    // Choices made before the command runs (files dropped onto the tree): the command takes
    // them in place of its chooser and asks everything else as it always does.
    // Import object: the file to import.
    std::optional<std::string> givenFile{};
    // Import objects, Import textures: the folder; with givenNames not empty, only the files
    // of these names directly in it are looked at (its subfolders are not).
    std::optional<std::string> givenFolder{};
    std::vector<std::string> givenNames{};
    // Import textures into xpr objects: only the textures of this archive object take files
    // (-1: every XPR object). The others are still named, so the names stay the export's.
    int givenXprObject = -1;
    // Export all textures, Import textures: with it not empty, only these textures, each
    // (object index, or -1 for the loose file; its position in its XPR).
    std::set<std::pair<int, int>> givenTextures{};
};

}  // namespace quillon
