// The window's commands in one table: identifier, menu text, the tree items whose context
// menu offers it (and where), what runs it, and the quillon-cli verb that runs it from a
// script. The context menu, its greying, the window's dispatch and the command line's verb
// names are all read from here. A new command with a menu item is its own files and one row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_context.h"

namespace quillon {

struct tTreeNode;

// Where a command stands in the context menu of each class of tree item: 0 not there,
// otherwise its place (the menu lists the commands in the order of their places).
struct tMenuPlaces {
    int8_t xprObject = 0;  // an archive object whose name holds ".xpr", before the ones of every object
    int8_t catObject = 0;  // an archive object whose name holds ".cat", likewise
    int8_t object = 0;     // every archive object
    int8_t archiveRoot = 0;
    int8_t xprRoot = 0;
    int8_t catRoot = 0;
    int8_t group = 0;      // a resource group (textures, vertex buffers, models): greyed
    int8_t resource = 0;   // one resource of a group: greyed
    int8_t texture = 0;    // a numbered texture item: enabled, before the greyed entries of a resource
};

// What runs a command.
enum class eHandler {
    Command,  // run, a command of app/ that works on a tCommandContext alone
    Editor,   // one of the window's editors (ui/), which runs its own dialog
    Window,   // the window itself (find, sort, properties)
};

struct tCommandRow {
    eCommandId id;
    const char* menuText;
    tMenuPlaces places;
    eHandler handler;
    void (*run)(tCommandContext&);  // for eHandler::Command
    const char* verb;                // the quillon-cli verb, or nullptr when there is none
    // Writes object bytes into the open file in place: the window forgets its loaded XPR.
    bool writesInPlace = false;
    // The menu text on the archive's root item, where it differs.
    const char* archiveRootText = nullptr;
};

const std::vector<tCommandRow>& CommandTable();
// The row of id, or nullptr.
const tCommandRow* FindCommand(int id);

// The context of a command run on a tree item: the item's kind and text, the object and the
// resource it stands for (from the items above it). The callbacks of a window are the
// caller's to add.
tCommandContext MakeContext(cDesktop& desktop, cDocument& doc, const tTreeNode& node);
// Points ctx at node as MakeContext does (quillon-cli names its item without a tree).
void PointAt(tCommandContext& ctx, const tTreeNode& node);
void PointAt(tCommandContext& ctx, int kind, const std::string& text);

}  // namespace quillon
