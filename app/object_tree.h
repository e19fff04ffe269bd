// cObjectTree: the window's object tree without widgets. It holds the items (kind, text,
// picture, children), the rules that turn an archive's objects into items, the lazy filling
// of items when they are first expanded, the search and the sort. The Qt window shows it
// through a model (ui/tree_model.h); tests drive it directly.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command_context.h"
#include "core/afs_file.h"

namespace quillon {

// Picture indices of the ten 16 x 16 tree pictures.
enum ePicture : int {
    kPicRoot = 0,      // white blocks under a blue bar: roots and extension groups
    kPicXpr = 1,       // white blocks under a red bar: XPR objects
    kPicDds = 2,       // red and green shapes: texture groups and items
    kPicMdl = 3,       // green stick figure: model groups and items
    kPicVbf = 4,       // green gem: vertex buffer groups and items
    kPicCat = 5,       // cat's face: CAT objects and CAT roots
    kPicOther = 6,     // yellow question mark: every other object
    kPictureCount = 10
};

struct tTreeNode {
    int kind = 0;
    std::string text;
    int picture = kPicRoot;
    tTreeNode* parent = nullptr;
    int row = 0;          // position among the parent's children (or among the roots)
    bool filled = false;  // the first expansion has run
    std::vector<std::unique_ptr<tTreeNode>> children;
};

// One entry of the context menu; id 0 is a separator.
struct tMenuEntry {
    int id = 0;
    std::string text;
    bool enabled = true;
};

// object name -> description, from "objects.txt".
using tDescriptions = std::map<std::string, std::string>;

// Parses the text of "objects.txt": lines of at most 254 characters (a longer line goes on
// as the next line), a key of non-blank characters after any leading blanks, one blank, and
// the description up to the line end. A later key replaces an earlier one.
tDescriptions ParseDescriptions(const std::string& content);
// Reads "objects.txt" (or the given file); no file gives no descriptions.
tDescriptions LoadDescriptions(const std::string& path = "objects.txt");

// "%s (%d)" or "%s (%d) [%s]" for object index of the archive.
std::string ObjectItemText(const cAfsFile& archive, uint32_t index, const tDescriptions& descriptions);
// The information text of object index: two lines split by a carriage return.
std::string InformationText(const cAfsFile& archive, uint32_t index);
// The context menu for an item of the given kind and text; empty when the kind has none.
// Read from the command table (app/command_table.h). groupKind: the kind of a numbered item's
// group (a texture's item has entries of its own, before the greyed ones).
std::vector<tMenuEntry> ContextMenuEntries(int kind, const std::string& text, int groupKind = 0);
// The menu text of a command identifier ("" for none).
std::string CommandText(int id);

class cObjectTree {
public:
    // Returns the number of numbered items a resource group (kinds -21..-23, -31..-33)
    // gets on its first expansion; unset means none.
    using tResourceCounter = std::function<int(tTreeNode& group)>;

    void SetResourceCounter(tResourceCounter counter) { m_counter = std::move(counter); }
    void SetDescriptions(tDescriptions d) { m_descriptions = std::move(d); }
    const tDescriptions& Descriptions() const { return m_descriptions; }

    // Removes every item. Every Clear starts a new generation: an item of an earlier tree
    // never stands for an item of the new one, even when it has the same address.
    void Clear();
    uint64_t Generation() const { return m_generation; }

    // The whole tree of an archive: the root (collapsed), its extension groups, each
    // already holding its objects.
    tTreeNode& BuildArchive(const cAfsFile& archive, const std::string& path);
    // A loose XPR file: its root with the three resource groups.
    tTreeNode& BuildXpr(const std::string& path);
    // A loose CAT file: its root alone.
    tTreeNode& BuildCat(const std::string& path);

    const std::vector<std::unique_ptr<tTreeNode>>& Roots() const { return m_roots; }
    tTreeNode* FirstRoot() const { return m_roots.empty() ? nullptr : m_roots.front().get(); }
    const cAfsFile* Archive() const { return m_archive; }

    // Whether the item shows an expand button before it was filled.
    bool HasChildren(const tTreeNode& node) const;
    // The first expansion: returns the new children (not yet attached) so a view can
    // announce them before they appear. Marks the node filled. Attach with Attach().
    std::vector<std::unique_ptr<tTreeNode>> MakeChildren(tTreeNode& node);
    void Attach(tTreeNode& node, std::vector<std::unique_ptr<tTreeNode>> children);
    // MakeChildren + Attach, for callers without a view.
    void Expand(tTreeNode& node);

    // The picture for an item from its kind (and, for objects, its directory name).
    int PictureFor(const tTreeNode& node) const;

    // First item in pre-order whose text, upper-cased, contains text upper-cased. Only
    // children that exist are visited.
    tTreeNode* Find(const std::string& text) const;
    // Sorts every item's existing children by text.
    void Sort();

    // Resource groups "dds", "vbf", "mdl" with kinds base-1, -2, -3 (nothing when the item
    // has children already).
    static std::vector<std::unique_ptr<tTreeNode>> ResourceGroups(tTreeNode& parent, int baseKind);
    // Numbered items "0".."count-1" of kind -50.
    static std::vector<std::unique_ptr<tTreeNode>> NumberedItems(tTreeNode& group, int count);

private:
    tTreeNode& AddRoot(const std::string& text, int kind);

    std::vector<std::unique_ptr<tTreeNode>> m_roots;
    const cAfsFile* m_archive = nullptr;
    tDescriptions m_descriptions;
    tResourceCounter m_counter;
    uint64_t m_generation = 1;
};

}  // namespace quillon
