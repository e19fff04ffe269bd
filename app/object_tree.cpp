/*
 * Turns an open archive, an XPR or a CAT into a tree of nodes for display, and makes the texts and
 * pictures of its items. Building starts with Clear, so one tree exists at a time; an archive's
 * groups and objects are made at once, while the content of an XPR waits until its node is
 * expanded. MakeChildren then returns the new nodes detached and Attach hangs them under their
 * parent. A node's kind is the object's index when it is 0 or more, otherwise one of the negative
 * constants, and its row is its place among its siblings.
 */
#include "app/object_tree.h"
#include "app/text.h"
#include "core/file_path.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace quillon {

namespace {

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }


// A node's row must equal its place in the list, so this has to run after anything that reorders
// one.
void Renumber(std::vector<std::unique_ptr<tTreeNode>>& list) {
    for (size_t i = 0; i < list.size(); ++i) list[i]->row = int(i);
}

}  // namespace

// "a.xpr Face one" with CR LF gives the key "a.xpr" and the text "Face one". Blanks before the key
// are skipped, and of two lines with the same key the later one counts.
tDescriptions ParseDescriptions(const std::string& content) {
    tDescriptions out;
    constexpr size_t kLine = 254;  // characters per line; a longer line goes on as the next
    size_t pos = 0;
    while (pos < content.size()) {
        // One line as a bounded line reader returns it: up to 254 characters, or through
        // the line feed, whichever comes first.
        size_t end = pos;
        // The line feed counts towards the limit. A line of 300 bytes gives a piece of 254 and one
        // of 46, whose first word is read as a key; after exactly 254 characters the line feed is
        // left as a piece of its own, which has no key and is skipped.
        while (end < content.size() && end - pos < kLine) {
            if (content[end++] == '\n') break;
        }
        std::string line = content.substr(pos, end - pos);
        pos = end;

        size_t i = 0;
        while (i < line.size() && line[i] == ' ') ++i;
        size_t keyStart = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\n') ++i;
        if (i == keyStart) continue;
        std::string key = line.substr(keyStart, i - keyStart);
        // An empty line of a CR LF file arrives here as a key of one CR; without this it would
        // pass for a name.
        if (!key.empty() && key.back() == '\r') key.pop_back();
        if (key.empty() || i >= line.size() || line[i] != ' ') continue;  // no blank after the key
        ++i;
        if (i >= line.size()) continue;  // nothing at all after the blank: the end of the file
        std::string desc = line.substr(i);
        // The line feed goes first because the CR stands in front of it. What is left may be empty
        // ("a.xpr " and a line feed), and is stored so: the item then shows " []".
        if (!desc.empty() && desc.back() == '\n') desc.pop_back();
        if (!desc.empty() && desc.back() == '\r') desc.pop_back();  // files written with CR LF
        out[key] = desc;
    }
    return out;
}

tDescriptions LoadDescriptions(const std::string& path) {
    // Binary, so that the parser's count of 254 and its handling of CR LF see the same bytes on
    // every system. A file that cannot be opened gives no descriptions, not an error.
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ParseDescriptions(ss.str());
}

namespace {
// "face.xpr" with length 2048 and the description "Face" gives "face.xpr (2048) [Face]"; without a
// description the brackets are left out.
std::string ItemText(const std::string& name, uint32_t length, const tDescriptions& descriptions) {
    // Room for the longest case: two characters in front, 11 for "-2147483648" and the closing
    // parenthesis make 14 of 16. The limit given to to_chars keeps one byte back for that
    // parenthesis.
    char number[16] = {' ', '('};
    char* end = std::to_chars(number + 2, number + sizeof number - 1, int32_t(length)).ptr;
    *end++ = ')';
    const int n = int(end - number);
    std::string text;
    auto it = descriptions.empty() ? descriptions.end() : descriptions.find(name);
    text.reserve(name.size() + size_t(n) + (it != descriptions.end() ? it->second.size() + 3 : 0));
    text.append(name).append(number, size_t(n));
    if (it != descriptions.end()) text.append(" [").append(it->second).append("]");
    return text;
}

// The extension may stand anywhere in the name and letter case counts. ".xpr" is tested first, so
// "a.cat.xpr" gets the XPR picture.
int ObjectPicture(const std::string& name) {
    if (name.find(".xpr") != std::string::npos) return kPicXpr;
    if (name.find(".cat") != std::string::npos) return kPicCat;
    return kPicOther;
}
}  // namespace

std::string ObjectItemText(const cAfsFile& archive, uint32_t index, const tDescriptions& descriptions) {
    // The index is not checked: it must be below the directory's size.
    const AfsDirEntry& e = archive.Directory()[index];
    return ItemText(e.Name(), e.length, descriptions);
}

std::string InformationText(const cAfsFile& archive, uint32_t index) {
    const AfsDirEntry& e = archive.Directory()[index];
    const AfsTableEntry& t = archive.Table()[index];
    std::string name = e.Name();
    // The 160 bytes cover all but the name: the fixed characters and the numbers at their widest
    // take less than 120, the closing zero included.
    std::vector<char> buf(name.size() + 160);
    // An archive without a directory has no dates: none is shown rather than a made-up one.
    if (!archive.HasDirectory()) {
        std::snprintf(buf.data(), buf.size(), "[%s] l%d 0x%08x Max %d", name.c_str(), int32_t(e.length), t.offset,
                      int32_t(archive.MaxSizes()[index]));
        return buf.data();
    }
    std::snprintf(buf.data(), buf.size(), "[%s] l%d 0x%08x Max %d\r[%04u/%02u/%02u]-[%02u:%02u:%02u]", name.c_str(),
                  int32_t(e.length), t.offset, int32_t(archive.MaxSizes()[index]), unsigned(e.year),
                  unsigned(e.month), unsigned(e.day), unsigned(e.hour), unsigned(e.minute), unsigned(e.second));
    return buf.data();
}

// Destroys the nodes, so pointers and references to them end here; the raised m_generation marks
// that. The descriptions stay for the next tree.
void cObjectTree::Clear() {
    m_roots.clear();
    m_archive = nullptr;
    ++m_generation;
}

tTreeNode& cObjectTree::AddRoot(const std::string& text, int kind) {
    auto node = std::make_unique<tTreeNode>();
    node->kind = kind;
    node->text = text;
    node->picture = kPicRoot;  // roots are inserted without a picture of their own
    node->row = int(m_roots.size());
    // The list holds pointers to the nodes, so the returned reference stays good when further
    // roots are added.
    m_roots.push_back(std::move(node));
    return *m_roots.back();
}

namespace {

// The extension groups of an archive and the lengths their texts have.
struct tGroupIndex {
    // The nodes belong to the root's children; these pointers hold only as long as the root does.
    std::unordered_map<std::string, tTreeNode*> groups;
    std::vector<size_t> lengths;  // ascending, each once
};

// Adds the groups under root, in the order their first member appears: the text after an
// object's first dot. Objects without a dot belong to no group.
tGroupIndex AddExtensionGroups(tTreeNode& root, const std::vector<std::string>& names) {
    tGroupIndex index;
    for (const std::string& name : names) {
        size_t dot = name.find('.');
        if (dot == std::string::npos) continue;
        // "b.tar.xpr" founds the group "tar.xpr", not "xpr". A name whose first dot is its last
        // character founds a group with an empty text, which lists every name with a dot.
        std::string g = name.substr(dot + 1);
        if (index.groups.count(g)) continue;
        auto node = std::make_unique<tTreeNode>();
        node->kind = kKindExtensionGroup;
        node->text = g;
        node->picture = kPicRoot;
        node->parent = &root;
        node->row = int(root.children.size());
        node->filled = true;
        index.groups.emplace(g, node.get());
        index.lengths.push_back(g.size());
        root.children.push_back(std::move(node));
    }
    // Sorted for two reasons: unique drops only neighbours that are equal, and GroupsListing stops
    // at the first length that is too long.
    std::sort(index.lengths.begin(), index.lengths.end());
    index.lengths.erase(std::unique(index.lengths.begin(), index.lengths.end()), index.lengths.end());
    return index;
}

// The groups that list the object of this name, each once, into hit: a group lists every
// object whose name contains "." followed by the group's text. Rather than testing every
// object against every group, each object looks up the texts that follow each of its dots:
// a name has at most 32 bytes, so this stays linear in the number of objects whatever the
// number of groups. key is a buffer kept between calls.
void GroupsListing(const std::string& name, const tGroupIndex& index, std::vector<tTreeNode*>& hit,
                   std::string& key) {
    hit.clear();
    // With the groups "xpr" and "tar.xpr" the lengths are 3 and 7. For "b.tar.xpr" the first dot
    // tries "tar" (no group) and "tar.xpr" (found), the second finds "xpr". As only the start of
    // the rest is compared, "a.xpr2" is listed under "xpr" too.
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        const size_t rest = name.size() - dot - 1;
        for (size_t len : index.lengths) {
            if (len > rest) break;
            key.assign(name, dot + 1, len);
            auto it = index.groups.find(key);
            if (it == index.groups.end()) continue;
            // "a.x.x" meets the group "x" at both dots but must be listed once.
            if (std::find(hit.begin(), hit.end(), it->second) == hit.end()) hit.push_back(it->second);
        }
    }
}

}  // namespace

tTreeNode& cObjectTree::BuildArchive(const cAfsFile& archive, const std::string& path) {
    Clear();
    // Only the address is kept, and PictureFor reads through it later: the archive must outlive
    // this tree or the next Clear.
    m_archive = &archive;
    tTreeNode& root = AddRoot(path, kKindArchiveRoot);
    root.filled = true;

    const auto& dir = archive.Directory();
    std::vector<std::string> names(dir.size());
    for (uint32_t i = 0; i < dir.size(); ++i) names[i] = dir[i].Name();
    // All groups must exist before any object is listed: "a.xpr2" at 0 also belongs to the group
    // "xpr" that "b.xpr" at 1 founds.
    const tGroupIndex index = AddExtensionGroups(root, names);

    std::vector<tTreeNode*> hit;
    std::string key;
    for (uint32_t i = 0; i < dir.size(); ++i) {
        const std::string& name = names[i];
        GroupsListing(name, index, hit, key);
        if (hit.empty()) continue;
        // One text and one picture per object, however many groups list it.
        const std::string text = ItemText(name, dir[i].length, m_descriptions);
        const int picture = ObjectPicture(name);
        for (tTreeNode* g : hit) {
            auto item = std::make_unique<tTreeNode>();
            // The index ties the node to its object; an object listed by several groups has
            // several nodes of the same kind.
            item->kind = int(i);
            item->text = text;
            item->picture = picture;
            item->parent = g;
            item->row = int(g->children.size());
            g->children.push_back(std::move(item));
        }
    }
    return root;
}

tTreeNode& cObjectTree::BuildXpr(const std::string& path) {
    Clear();
    tTreeNode& root = AddRoot(path, kKindXprRoot);
    // The three groups are there from the start; their numbered items come when a group is
    // expanded.
    Attach(root, ResourceGroups(root, kKindXprRoot));
    return root;
}

tTreeNode& cObjectTree::BuildCat(const std::string& path) {
    Clear();
    tTreeNode& root = AddRoot(path, kKindCatRoot);
    root.filled = true;
    return root;
}

bool cObjectTree::HasChildren(const tTreeNode& node) const {
    // Known for a filled node, a forecast for others: a dds group answers true until it is
    // expanded, even if its count then proves to be 0.
    if (node.filled) return !node.children.empty();
    if (node.kind < 0) return node.kind != kKindCatRoot && node.kind != kKindResource;
    return Contains(node.text, "xpr");
}

std::vector<std::unique_ptr<tTreeNode>> cObjectTree::ResourceGroups(tTreeNode& parent, int baseKind) {
    std::vector<std::unique_ptr<tTreeNode>> out;
    if (!parent.children.empty()) return out;
    const char* names[3] = {"dds", "vbf", "mdl"};
    for (int k = 0; k < 3; ++k) {
        auto node = std::make_unique<tTreeNode>();
        // Counts downwards: dds is the base less 1, vbf less 2, mdl less 3. The ranges in
        // MakeChildren and the cases in PictureFor depend on the kind constants keeping this
        // order.
        node->kind = baseKind - 1 - k;
        node->text = names[k];
        node->parent = &parent;
        node->picture = k == 0 ? kPicDds : k == 1 ? kPicVbf : kPicMdl;
        out.push_back(std::move(node));
    }
    return out;
}

std::vector<std::unique_ptr<tTreeNode>> cObjectTree::NumberedItems(tTreeNode& group, int count) {
    std::vector<std::unique_ptr<tTreeNode>> out;
    if (!group.children.empty() || count <= 0) return out;
    out.reserve(size_t(count));
    for (int n = 0; n < count; ++n) {
        auto node = std::make_unique<tTreeNode>();
        node->kind = kKindResource;
        node->text = std::to_string(n);
        node->parent = &group;
        node->picture = group.picture;
        // A numbered item is a leaf; being filled without children, it is never offered for
        // expansion.
        node->filled = true;
        out.push_back(std::move(node));
    }
    return out;
}

std::vector<std::unique_ptr<tTreeNode>> cObjectTree::MakeChildren(tTreeNode& node) {
    std::vector<std::unique_ptr<tTreeNode>> out;
    if (node.filled) return out;
    // Set before the children are known, so the counter is asked at most once for a node, even
    // when it gives 0. The caller must therefore pass the result to Attach: a second call returns
    // nothing.
    node.filled = true;
    if (!node.children.empty()) return out;
    const int k = node.kind;
    if (k >= 0) {
        if (Contains(node.text, ".xpr")) out = ResourceGroups(node, kKindObjectGroupBase);
    } else if ((k <= kKindObjectDds && k >= kKindObjectMdl) || (k <= kKindXprDds && k >= kKindXprMdl)) {
        // The counter gets the group's node and can reach the object through its parent. Without a
        // counter the group stays empty.
        int count = m_counter ? m_counter(node) : 0;
        out = NumberedItems(node, count);
    }
    return out;
}

void cObjectTree::Attach(tTreeNode& node, std::vector<std::unique_ptr<tTreeNode>> children) {
    node.filled = true;
    for (auto& c : children) {
        c->parent = &node;
        // Rows go on from the children already there: after two of them the next gets row 2.
        c->row = int(node.children.size());
        node.children.push_back(std::move(c));
    }
}

void cObjectTree::Expand(tTreeNode& node) { Attach(node, MakeChildren(node)); }

int cObjectTree::PictureFor(const tTreeNode& node) const {
    int kind = node.kind;
    // A numbered item has no picture of its own kind and takes that of the group above it.
    if (kind == kKindResource) kind = node.parent ? node.parent->kind : 0;
    if (kind >= 0) {
        // Without an archive, or with an index past its directory, the name is empty and the
        // picture is kPicOther.
        std::string name = m_archive && uint32_t(kind) < m_archive->Directory().size()
                               ? m_archive->Directory()[uint32_t(kind)].Name()
                               : std::string();
        return ObjectPicture(name);
    }
    switch (kind) {
        case kKindCatRoot: return kPicCat;
        case kKindObjectMdl: case kKindXprMdl: return kPicMdl;
        case kKindObjectVbf: case kKindXprVbf: return kPicVbf;
        case kKindObjectDds: case kKindXprDds: return kPicDds;
        case kKindXprRoot: case kKindObjectGroupBase: return kPicXpr;
        case kKindExtensionGroup: case kKindArchiveRoot: return kPicRoot;
        default: return kPicOther;
    }
}

namespace {
tTreeNode* FindIn(const tTreeNode& node, const std::string& needle, const cObjectTree& tree) {
    // The needle must be in upper case already. A node is tested before its children, so the
    // topmost match on a branch wins, and an empty needle matches the first root.
    if (Upper(node.text).find(needle) != std::string::npos) return const_cast<tTreeNode*>(&node);
    if (!tree.HasChildren(node)) return nullptr;
    // Only nodes that exist are searched; nothing is expanded, so the groups of an XPR not yet
    // opened are not found.
    for (auto& c : node.children)
        if (tTreeNode* hit = FindIn(*c, needle, tree)) return hit;
    return nullptr;
}

// The comparison of item texts: case-insensitive, byte by byte, as a desktop tree sorts.
bool TextLess(const std::unique_ptr<tTreeNode>& a, const std::unique_ptr<tTreeNode>& b) {
    const std::string& x = a->text;
    const std::string& y = b->text;
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast matters: tolower is undefined for the negative values a plain char can have for
        // bytes from 128 on.
        int cx = std::tolower((unsigned char)x[i]);
        int cy = std::tolower((unsigned char)y[i]);
        if (cx != cy) return cx < cy;
    }
    // A text that begins another goes before it, and equal texts are not less either way, as the
    // sort requires. Digits are compared as characters, so item "10" comes before "2".
    return x.size() < y.size();
}

void SortIn(tTreeNode& node, const cObjectTree& tree) {
    // Stable, so equal texts keep their order. Only the owning pointers move: node addresses and
    // parent links stay valid.
    std::stable_sort(node.children.begin(), node.children.end(), TextLess);
    Renumber(node.children);
    if (!tree.HasChildren(node)) return;
    for (auto& c : node.children) SortIn(*c, tree);
}
}  // namespace

tTreeNode* cObjectTree::Find(const std::string& text) const {
    const std::string needle = Upper(text);
    for (auto& r : m_roots)
        if (tTreeNode* hit = FindIn(*r, needle, *this)) return hit;
    return nullptr;
}

void cObjectTree::Sort() {
    // The roots keep their own order; only what lies below them is sorted. Children attached later
    // are appended unsorted until the next call.
    for (auto& r : m_roots) SortIn(*r, *this);
}

}  // namespace quillon
