// The object tree's rules without a window: groups, lazy filling, expand buttons, pictures,
// descriptions, information text, search, sort and the context menu.
#include <gtest/gtest.h>

#include "app/desktop.h"
#include "app/object_tree.h"
#include "support/scripted_desktop.h"
#include "support/window_fixtures.h"

using namespace quillon;
using namespace quillon::test;

namespace {

// Keeps an archive usable for as long as a test needs it. The members are destroyed in reverse
// order, so the archive goes before the stream it was loaded from, and the stream before the
// folder object its file was written through. Keep that order when adding members.
struct tOpenArchive {
    cWindowTempDir dir;
    cBinaryFile stream;
    cAfsFile archive;
    // A constructor cannot use the ASSERT macros, since they return from the function, so a failed
    // load is noted with EXPECT and the test body still runs on whatever was loaded.
    explicit tOpenArchive(const std::vector<tWindowObject>& objects) {
        std::string path = dir.Write("t.afs", BuildAfs(objects));
        stream.Open(path, cBinaryFile::eMode::ReadWrite);
        EXPECT_TRUE(archive.Load(stream).IsOk());
    }
};

// Takes the direct children in their stored order, without the text of n itself and without deeper
// levels. One comparison with a list therefore checks count, order and wording together; a leaf
// gives an empty list.
std::vector<std::string> Texts(const tTreeNode& n) {
    std::vector<std::string> out;
    for (auto& c : n.children) out.push_back(c->text);
    return out;
}

}  // namespace

TEST(ObjectTree, ArchiveGroupsByFirstDotAndListsEveryObjectContainingTheGroup) {
    // "b.x.xpr" is the telling name: cut at its first dot it founds the group "x.xpr", yet it also
    // contains "xpr" and so appears in that group as well. "model.XPR" differs from the first
    // group in case alone.
    tOpenArchive a(NamedObjects({"a.xpr", "data", "b.x.xpr", "c.cat", "model.XPR", "d.xpr"}));
    cObjectTree tree;
    tTreeNode& root = tree.BuildArchive(a.archive, "t.afs");
    EXPECT_EQ(root.kind, kKindArchiveRoot);
    EXPECT_EQ(root.text, "t.afs");
    // Groups in order of first appearance; "data" has no dot and is in no group.
    EXPECT_EQ(Texts(root), (std::vector<std::string>{"xpr", "x.xpr", "cat", "XPR"}));
    for (auto& g : root.children) EXPECT_EQ(g->kind, kKindExtensionGroup);
    // Every group is filled at open; the group xpr lists both a.xpr and b.x.xpr.
    EXPECT_EQ(Texts(*root.children[0]), (std::vector<std::string>{"a.xpr (5)", "b.x.xpr (7)", "d.xpr (5)"}));
    EXPECT_EQ(Texts(*root.children[1]), (std::vector<std::string>{"b.x.xpr (7)"}));
    // The kind of an object item is its index in the archive, not its place in the group: b.x.xpr
    // is the first child here but the third object, hence 2. Groups and roots use the named kinds
    // instead.
    EXPECT_EQ(root.children[1]->children[0]->kind, 2);
    // Membership is case-sensitive in both directions: this group leaves out a.xpr and its like,
    // and the group xpr above leaves out model.XPR.
    EXPECT_EQ(Texts(*root.children[3]), (std::vector<std::string>{"model.XPR (9)"}));
}

TEST(ObjectTree, ObjectTextCarriesLengthAndDescription) {
    std::vector<tWindowObject> objs = NamedObjects({"a.bin", "b.bin"});
    // The cast wraps to 4294967291, which read as a signed 32-bit number is -5 again.
    objs[0].length = uint32_t(-5);  // shown as a signed number
    tOpenArchive a(objs);
    cObjectTree tree;
    // The key "a.bi" is a mere beginning of "a.bin". That a.bin ends up without brackets shows
    // that the lookup needs the whole name.
    tree.SetDescriptions({{"b.bin", "second"}, {"a.bi", "not a whole name"}});
    tTreeNode& root = tree.BuildArchive(a.archive, "p");
    EXPECT_EQ(Texts(*root.children[0]), (std::vector<std::string>{"a.bin (-5)", "b.bin (5) [second]"}));
}

TEST(ObjectTree, LazyFillingAndExpandButtons) {
    // The order of the names fixes the groups as xpr, dat, XPR, and puts c.dat second in the group
    // dat. The indices used below depend on it.
    std::vector<tWindowObject> objs = NamedObjects({"a.xpr", "b.dat", "model.XPR", "c.dat"});
    tOpenArchive a(objs);
    cObjectTree tree;
    tree.SetDescriptions({{"c.dat", "holds a .xpr inside"}});
    int asked = 0;
    // Stands in for the reading of an XPR: it counts how often it is asked and reports three
    // textures and nothing else, so one test sees both a filled and an empty group.
    tree.SetResourceCounter([&](tTreeNode& g) {
        ++asked;
        return g.kind == kKindObjectDds ? 3 : 0;
    });
    tTreeNode& root = tree.BuildArchive(a.archive, "p");
    tTreeNode& xprObj = *root.children[0]->children[0];
    tTreeNode& datObj = *root.children[1]->children[0];
    tTreeNode& upperXpr = *root.children[2]->children[0];
    tTreeNode& described = *root.children[1]->children[1];
    // The expand button has to be decided before anything is filled in, so HasChildren answers
    // true here while the list of children is still empty.
    EXPECT_TRUE(tree.HasChildren(xprObj));
    EXPECT_FALSE(tree.HasChildren(datObj));
    EXPECT_FALSE(tree.HasChildren(upperXpr));  // the XPR tests are case-sensitive
    EXPECT_TRUE(tree.HasChildren(described));  // the test looks at the whole item text
    EXPECT_TRUE(xprObj.children.empty());

    tree.Expand(xprObj);
    ASSERT_EQ(Texts(xprObj), (std::vector<std::string>{"dds", "vbf", "mdl"}));
    EXPECT_EQ(xprObj.children[0]->kind, kKindObjectDds);
    EXPECT_EQ(xprObj.children[1]->kind, kKindObjectVbf);
    EXPECT_EQ(xprObj.children[2]->kind, kKindObjectMdl);
    EXPECT_EQ(asked, 0);  // groups ask for their resources only when they are expanded
    tree.Expand(*xprObj.children[0]);
    tree.Expand(*xprObj.children[1]);
    // One question for each of the two groups expanded. The mdl group was not expanded and has
    // cost nothing.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Texts(*xprObj.children[0]), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(xprObj.children[0]->children[2]->kind, kKindResource);
    EXPECT_TRUE(xprObj.children[1]->children.empty());  // no vertex buffers: an empty group
    // Once the expansion has found nothing, the button goes away too.
    EXPECT_FALSE(tree.HasChildren(*xprObj.children[1]));
    tree.Expand(*xprObj.children[0]);  // a second expansion adds nothing
    EXPECT_EQ(xprObj.children[0]->children.size(), 3u);
    EXPECT_EQ(asked, 2);
    // Expanding an item that has no button is allowed and leaves it empty.
    tree.Expand(upperXpr);
    EXPECT_TRUE(upperXpr.children.empty());
}

TEST(ObjectTree, LooseXprAndCatRoots) {
    cObjectTree tree;
    tTreeNode& x = tree.BuildXpr("/d/f.xpr");
    EXPECT_EQ(x.kind, kKindXprRoot);
    EXPECT_EQ(Texts(x), (std::vector<std::string>{"dds", "vbf", "mdl"}));
    EXPECT_EQ(x.children[0]->kind, kKindXprDds);
    EXPECT_EQ(x.children[2]->kind, kKindXprMdl);
    EXPECT_EQ(tree.PictureFor(x), kPicXpr);
    EXPECT_EQ(x.picture, kPicRoot);  // roots are inserted without a picture of their own
    // Building a tree replaces the one before it, as the single root at the end shows. The
    // reference x belongs to the earlier tree and must not be used from here on.
    tTreeNode& c = tree.BuildCat("/d/f.cat");
    EXPECT_EQ(c.kind, kKindCatRoot);
    EXPECT_TRUE(c.children.empty());
    EXPECT_FALSE(tree.HasChildren(c));
    EXPECT_EQ(tree.Roots().size(), 1u);
}

TEST(ObjectTree, PicturesByKind) {
    tOpenArchive a(NamedObjects({"a.xpr", "b.cat", "c.xpr.cat", "d.bin", "e.CAT"}));
    cObjectTree tree;
    // One resource for each group gives each group exactly one numbered item, which the loop below
    // relies on.
    tree.SetResourceCounter([](tTreeNode&) { return 1; });
    tTreeNode& root = tree.BuildArchive(a.archive, "p");
    // Takes a group and a place within it. Each name founds a group of its own in this archive, so
    // (g, 0) is the object that founded group g, except that containment also puts c.xpr.cat
    // behind a.xpr and b.cat.
    auto pic = [&](size_t g, size_t i) { return root.children[g]->children[i]->picture; };
    EXPECT_EQ(pic(0, 0), kPicXpr);
    EXPECT_EQ(pic(1, 0), kPicCat);
    EXPECT_EQ(pic(2, 0), kPicXpr);  // ".xpr" wins over ".cat"
    EXPECT_EQ(pic(3, 0), kPicOther);
    EXPECT_EQ(pic(4, 0), kPicOther);  // case-sensitive
    EXPECT_EQ(root.picture, kPicRoot);
    EXPECT_EQ(root.children[0]->picture, kPicRoot);
    tTreeNode& xpr = *root.children[0]->children[0];
    tree.Expand(xpr);
    // In the order in which an XPR object lists its groups: dds, vbf, mdl.
    const int expected[3] = {kPicDds, kPicVbf, kPicMdl};
    for (int k = 0; k < 3; ++k) {
        tTreeNode& g = *xpr.children[size_t(k)];
        EXPECT_EQ(g.picture, expected[k]);
        tree.Expand(g);
        ASSERT_EQ(g.children.size(), 1u);
        EXPECT_EQ(g.children[0]->picture, expected[k]);  // a numbered item takes its group's picture
        EXPECT_EQ(tree.PictureFor(*g.children[0]), expected[k]);
    }
    // A node with an unknown kind, no text and no parent must still get a picture.
    tTreeNode probe;
    probe.kind = -99;
    EXPECT_EQ(tree.PictureFor(probe), kPicOther);
}

TEST(ObjectTree, DescriptionsParsingRules) {
    // The rule the lines probe: blanks before the key are skipped, the key runs to the next blank,
    // that one blank is dropped and the rest is the description. So "b.xpr  two spaces" keeps its
    // second blank, and a line without a blank after its key gives no entry. For a repeated key
    // the last line counts.
    const tDescriptions d = ParseDescriptions(
        "a.afs first text\n"
        "   b.xpr  two spaces\n"
        "onlykey\n"
        "empty \n"
        "dup one\n"
        "dup two\n"
        "crlf.bin windows line\r\n" +
        std::string(300, 'k') + " long\n"
        "last.bin no line end");
    EXPECT_EQ(d.at("a.afs"), "first text");
    EXPECT_EQ(d.at("b.xpr"), " two spaces");
    EXPECT_EQ(d.count("onlykey"), 0u);
    EXPECT_EQ(d.at("empty"), "");  // the item then ends in "[]"
    EXPECT_EQ(d.at("dup"), "two");
    EXPECT_EQ(d.at("crlf.bin"), "windows line");
    EXPECT_EQ(d.at("last.bin"), "no line end");
    // A line longer than 254 characters goes on as the next line: its key is cut, and the
    // rest begins a line of its own.
    EXPECT_EQ(d.count(std::string(300, 'k')), 0u);
    // 300 letters less the 254 of the first piece leave 46, which become the key of the second
    // piece.
    EXPECT_EQ(d.at(std::string(46, 'k')), "long");
    // A key and a blank at the very end of the file give nothing.
    EXPECT_EQ(ParseDescriptions("x.bin ").count("x.bin"), 0u);
    // A missing file counts as no descriptions, not as an error.
    EXPECT_TRUE(LoadDescriptions("/nonexistent/objects.txt").empty());
}

TEST(ObjectTree, InformationTextOfAnObject) {
    std::vector<tWindowObject> objs = NamedObjects({"obj.xpr", "tail.bin"});
    objs[0].length = 1234;
    tOpenArchive a(objs);
    const std::string text = InformationText(a.archive, 0);
    // The lines are separated by a carriage return alone. The length is the 1234 set above, and
    // the hexadecimal number is the offset that the next check reads from the table.
    EXPECT_EQ(text, "[obj.xpr] l1234 0x00000800 Max 2048\r[2004/05/13]-[18:56:30]");
    EXPECT_EQ(a.archive.Table()[0].offset, 0x800u);
}

TEST(ObjectTree, FindVisitsInPreOrderAndOnlyExistingChildren) {
    tOpenArchive a(NamedObjects({"a.xpr", "b.bin"}));
    cObjectTree tree;
    // Twelve items are numbered 0 to 11, so "11" occurs in exactly one text of a group.
    tree.SetResourceCounter([](tTreeNode&) { return 12; });
    tTreeNode& root = tree.BuildArchive(a.archive, "/games/disc/Data.afs");
    // The group xpr comes before its object.
    EXPECT_EQ(tree.Find("xpr"), root.children[0].get());
    // The search ignores case and accepts a part of the text; "disc/data" below is found inside
    // the path that is the root's text.
    EXPECT_EQ(tree.Find("A.XPR"), root.children[0]->children[0].get());
    EXPECT_EQ(tree.Find("disc/data"), &root);
    EXPECT_EQ(tree.Find("(3)"), nullptr);
    // Resource items are found only once their group was expanded.
    tTreeNode& obj = *root.children[0]->children[0];
    tree.Expand(obj);
    EXPECT_EQ(tree.Find("mdl"), obj.children[2].get());
    // The vbf group exists by now but has not been filled, and the search does not fill it.
    EXPECT_EQ(tree.Find("11"), nullptr);
    tree.Expand(*obj.children[1]);
    EXPECT_EQ(tree.Find("11"), obj.children[1]->children[11].get());
}

TEST(ObjectTree, SortOrdersEveryLevelByText) {
    tOpenArchive a(NamedObjects({"z.xpr", "b.bin", "a.xpr", "B.xpr"}));
    cObjectTree tree;
    tree.SetResourceCounter([](tTreeNode&) { return 11; });
    tTreeNode& root = tree.BuildArchive(a.archive, "p");
    // This is z.xpr, the first of its group before sorting. The reference stays good afterwards,
    // although the item moves to the third place.
    tTreeNode& obj = *root.children[0]->children[0];
    tree.Expand(obj);
    tree.Expand(*obj.children[0]);
    tree.Sort();
    EXPECT_EQ(Texts(root), (std::vector<std::string>{"bin", "xpr"}));
    // Letter case is ignored: by character code B.xpr would come before a.xpr. The group itself
    // has moved from index 0 to 1.
    EXPECT_EQ(Texts(*root.children[1]), (std::vector<std::string>{"a.xpr (5)", "B.xpr (5)", "z.xpr (5)"}));
    EXPECT_EQ(Texts(obj), (std::vector<std::string>{"dds", "mdl", "vbf"}));
    const std::vector<std::string> numbers = Texts(*obj.children[0]);
    EXPECT_EQ(numbers[0], "0");
    EXPECT_EQ(numbers[1], "1");
    EXPECT_EQ(numbers[2], "10");  // numbered items sort as text
    EXPECT_EQ(numbers[3], "2");
    // Sorting also has to renumber the rows, so that each item's row agrees with its new position.
    for (size_t i = 0; i < root.children.size(); ++i) EXPECT_EQ(root.children[i]->row, int(i));
}

TEST(ObjectTree, ContextMenuEntriesOrderAndGreying) {
    struct tCase {
        int kind;
        std::string text;
        std::vector<int> ids;
        bool enabled;
    };
    // The entries that end the menu of an archive object, whatever its name. An object that is
    // neither XPR nor CAT has just these.
    const std::vector<int> tail = {32781, 32775, 32787, 32798, 32799, 32900};
    auto with = [&](std::vector<int> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // For an object the item text picks the head of the menu: ".xpr" wins over ".cat", and a
    // description that contains ".xpr" counts as well. For the other items the kind decides.
    const std::vector<tCase> cases = {
        {3, "a.xpr (5)", with({32811, 32795, 32789, 32791}), true},
        {3, "a.cat.xpr (5)", with({32811, 32795, 32789, 32791}), true},
        {3, "a.cat (5)", with({32788}), true},
        {3, "a.bin (5)", tail, true},
        {3, "a.bin (5) [my .xpr]", with({32811, 32795, 32789, 32791}), true},
        {-10, "p.afs", {32783, 32780, 32787, 32782, 32792, 32793, 32805, 32803, 32810}, true},
        {-30, "p.xpr", {32798, 32799, 32811, 32795, 32789, 32791, 32793, 32790, 32787}, true},
        {-40, "p.cat", {32788, 32798, 32799}, true},
        {-21, "dds", {32783, 32780, 32787}, false},
        {-33, "mdl", {32783, 32780, 32787}, false},
        {-50, "4", {32781, 32775, 32787}, false},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<tMenuEntry> menu = ContextMenuEntries(c.kind, c.text);
        ASSERT_EQ(menu.size(), c.ids.size() + 1);
        EXPECT_EQ(menu[0].id, 0);  // every menu begins with a separator
        for (size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(menu[i + 1].id, c.ids[i]);
            EXPECT_EQ(menu[i + 1].enabled, c.enabled);
            EXPECT_FALSE(menu[i + 1].text.empty());
        }
    }
    // An extension group and an unknown kind have no menu at all, not even the separator.
    EXPECT_TRUE(ContextMenuEntries(-11, "xpr").empty());
    EXPECT_TRUE(ContextMenuEntries(-77, "x").empty());
    // Position 0 is the separator, so [6] is the sixth id of the -10 case and [7] the seventh of
    // the -30 case. Both are 32793: one command whose wording depends on the item.
    EXPECT_EQ(ContextMenuEntries(-10, "p")[6].text, "Import textures into xpr objects");
    EXPECT_EQ(ContextMenuEntries(-30, "p")[7].text, "Import textures");
    EXPECT_EQ(ContextMenuEntries(3, "a.cat")[1].text, "Cat block properties (DivUvir)");

    // A numbered texture item (in the texture group of an XPR object or of a loose XPR file)
    // has its own entries in front of the greyed ones; the other numbered items have not.
    for (const int group : {-21, -31}) {
        const std::vector<tMenuEntry> menu = ContextMenuEntries(-50, "2", group);
        std::vector<std::pair<int, bool>> got;
        for (const tMenuEntry& e : menu) got.emplace_back(e.id, e.enabled);
        EXPECT_EQ(got, (std::vector<std::pair<int, bool>>{{0, true},
                                                          {32900, true},
                                                          {32901, true},
                                                          {32902, true},
                                                          {32903, true},
                                                          {32781, false},
                                                          {32775, false},
                                                          {32787, false}}));
        EXPECT_EQ(menu[1].text, "Edit in external program");
        EXPECT_EQ(menu[4].text, "Import");
    }
    // The separator and the three greyed entries; a group of another kind adds nothing.
    EXPECT_EQ(ContextMenuEntries(-50, "2", -22).size(), 4u);
}

TEST(ObjectTree, ClearStartsANewGeneration) {
    cObjectTree tree;
    tree.BuildCat("a.cat");
    // Copied before the second build. The same path is built again, so a changed number can come
    // from the rebuild alone and not from different contents.
    const uint64_t g = tree.Generation();
    tree.BuildCat("a.cat");
    EXPECT_NE(tree.Generation(), g);
}

TEST(PickFolder, DirRememberDecidesWhetherTheChoiceIsKept) {
    for (int remember : {0, 1}) {
        cScriptedDesktop d;
        d.settings.SetText("ExportDir", "/old");
        d.settings.SetInt("DirRemember", remember);
        // One answer is queued for two calls, so the second chooser finds none and counts as
        // cancelled.
        d.folders.push_back(std::string("/new"));
        std::string folder;
        EXPECT_TRUE(PickFolder(d, folder, "ExportDir", "DDS file Export location"));
        EXPECT_EQ(folder, "/new");
        EXPECT_EQ(d.folderInitials.at(0), "/old");
        EXPECT_EQ(d.settings.GetText("ExportDir"), remember ? "/new" : "/old");
        EXPECT_EQ(d.settings.GetInt("DirRemember"), remember);
        // Cancel leaves the folder at the stored value.
        std::string again;
        // Even on a cancel the output string is filled, with whatever the setting holds by then:
        // "/new" if the first choice was remembered, otherwise "/old".
        EXPECT_FALSE(PickFolder(d, again, "ExportDir", "t"));
        EXPECT_EQ(again, remember ? "/new" : "/old");
    }
}
