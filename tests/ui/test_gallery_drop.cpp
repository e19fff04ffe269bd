// The texture gallery (its list, filter and decode queue, and the view beside the tree) and
// drag and drop on the tree: dropped files imported by the tree's commands without their
// choosers, objects and textures dragged out as files.
#include <gtest/gtest.h>

#include <condition_variable>

#include <QApplication>
#include <QDockWidget>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "app/object_commands.h"
#include "app/texture_commands.h"
#include "app/texture_gallery.h"
#include "support/scripted_desktop.h"
#include "support/texcmd_fixtures.h"
#include "ui/main_dialog.h"
#include "ui/preview.h"
#include "ui/texture_gallery.h"
#include "ui/tree_model.h"
#include "ui/xpr_tune_dialog.h"
#include "ui/ui_support.h"

using namespace quillon;
using namespace quillon::test;
namespace fs = std::filesystem;

namespace {

// Two XPR objects (x.xpr with two DXT1 textures, y.xpr with one), a plain object and a
// second plain object of the same size.
std::vector<tAfsObject> GalleryObjects() {
    return {{"x.xpr", MakeXpr({{0x0C, 8, 8, 1, 1}, {0x0C, 16, 8, 1, 2}})},
            {"a.bin", std::vector<uint8_t>(100, 0x11)},
            {"y.xpr", MakeXpr({{0x0C, 8, 8, 1, 3}})},
            {"b.bin", std::vector<uint8_t>(100, 0x22)},
            {"z.bin", std::vector<uint8_t>(100, 0x33)}};  // the last object's room runs up to the directory
}

std::vector<uint8_t> EditedDds(uint32_t width, uint32_t height, uint32_t seed) {
    return DdsBytes("DXT1", width, height, 1, TexPixels({0x0C, width, height, 1, seed, 0x5A}));
}

// The bytes of an archive object as the file holds them now.
std::vector<uint8_t> ObjectBytes(cDocument& doc, uint32_t i) {
    if (!doc.IsArchive() || i >= doc.Archive().Count()) return {};
    const AfsTableEntry e = doc.Archive().Table()[i];
    std::vector<uint8_t> out(e.size);
    doc.Stream().Seek(e.offset);
    doc.Stream().Read(out.data(), out.size());
    return out;
}

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class GalleryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        root = fs::temp_directory_path() / ("quillon-gallery-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        path = (root / "t.afs").string();
        WriteAll(path, BuildAfs(GalleryObjects()));
        window = std::make_unique<cMainDialog>(desktop, (root / "objects.txt").string());
        window->Setup();
        window->show();  // the tree laid out, so that drops land on its items
        window->OpenFile(path);
        ASSERT_TRUE(window->Document().IsArchive());
    }
    void TearDown() override {
        window.reset();
        fs::remove_all(root);
    }
    std::string Folder(const std::string& name) {
        const fs::path p = root / name;
        fs::create_directories(p);
        return p.string();
    }
    std::string Write(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string p = (fs::path(folder) / name).string();
        WriteAll(p, bytes);
        return p;
    }
    tTreeNode* Item(const std::string& text) { return window->Tree().Find(text); }
    // Drops the files onto the tree item as a file manager does: the events at its place.
    void Drop(tTreeNode* target, const std::vector<std::string>& files) {
        QTreeView& view = window->TreeView();
        const QModelIndex index = window->Model().IndexOf(target);
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) view.expand(p);
        view.scrollTo(index);
        QApplication::processEvents();
        const QRect rect = view.visualRect(index);
        const QPoint inView(rect.left() + 8, rect.center().y());  // on the item's text
        const QPoint at = view.viewport()->mapTo(window.get(), inView);
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
        mime.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        ASSERT_TRUE(window->Document().IsArchive()) << "the drop opened a file";
    }
    cDocument& Doc() { return window->Document(); }
    // The gallery shown with the listed file, its thumbnails decoded.
    cTextureGalleryView& ShownGallery() {
        window->resize(1200, 700);
        window->show();
        window->GalleryDock().show();
        cTextureGalleryView& g = window->Gallery();
        for (int i = 0; i < 400 && !(g.Queue() && g.Queue()->Idle()); ++i) QTest::qWait(5);
        QApplication::processEvents();
        return g;
    }

    fs::path root;
    std::string path;
    cScriptedDesktop desktop;
    std::unique_ptr<cMainDialog> window;
};

}  // namespace

// ---- drops ----

TEST_F(GalleryWindow, AFileDroppedOntoAnObjectIsImportedAsImportObjectDoesAndUndone) {
    const std::string folder = Folder("in");
    const std::vector<uint8_t> before = ObjectBytes(Doc(), 1);
    struct tCase {
        std::vector<uint8_t> bytes;
        std::string message;
        bool changed;
    };
    const std::vector<tCase> cases = {
        {std::vector<uint8_t>(90, 0x33), objmsg::kResizeNotImplemented, false},  // the size check holds
        {std::vector<uint8_t>(100, 0x33), "Object a.bin (100) [", true},
    };
    for (const tCase& c : cases) {
        desktop.messages.clear();
        const std::string file = Write(folder, "a.bin", c.bytes);
        Drop(Item("a.bin"), {file});
        ASSERT_FALSE(desktop.messages.empty());
        EXPECT_EQ(desktop.messages.back().text.rfind(c.message, 0), 0u) << desktop.messages.back().text;
        EXPECT_EQ(ObjectBytes(Doc(), 1) == c.bytes, c.changed);
    }
    EXPECT_TRUE(desktop.fileRequests.empty());  // no chooser: the dropped file is the choice
    window->UndoChange();
    EXPECT_EQ(ObjectBytes(Doc(), 1), before);
}

TEST_F(GalleryWindow, FilesDroppedOntoTheRootImportOnlyThoseObjectsAndAFolderImportsAll) {
    const std::string folder = Folder("objs");
    const std::string a = Write(folder, "a.bin", std::vector<uint8_t>(100, 0x44));
    Write(folder, "b.bin", std::vector<uint8_t>(100, 0x55));
    Drop(window->Tree().FirstRoot(), {a});
    EXPECT_EQ(ObjectBytes(Doc(), 1), std::vector<uint8_t>(100, 0x44));
    EXPECT_EQ(ObjectBytes(Doc(), 3), std::vector<uint8_t>(100, 0x22));  // not dropped: left as it was
    EXPECT_EQ(desktop.messages.back().text, "1 objects imported");
    Drop(window->Tree().FirstRoot(), {folder});
    EXPECT_EQ(ObjectBytes(Doc(), 3), std::vector<uint8_t>(100, 0x55)) << desktop.Log().back();
    EXPECT_TRUE(desktop.folderTitles.empty());
}

TEST_F(GalleryWindow, DdsFilesDroppedOntoAnXprObjectImportOnlyItsTextures) {
    const std::string folder = Folder("dds");
    const std::vector<uint8_t> x1 = EditedDds(16, 8, 2), y0 = EditedDds(8, 8, 3);
    const std::string fx = Write(folder, "x.01.dds", x1), fy = Write(folder, "y.00.dds", y0);
    const std::vector<uint8_t> yBefore = ObjectBytes(Doc(), 2);
    desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false});  // the format question is still asked
    tTreeNode* x = Item("x.xpr");
    ASSERT_NE(x, nullptr);
    Drop(x, {fx, fy});
    EXPECT_TRUE(Contains(ObjectBytes(Doc(), 0), std::vector<uint8_t>(x1.begin() + 128, x1.end())));
    EXPECT_EQ(ObjectBytes(Doc(), 2), yBefore);  // another XPR's file is left
    EXPECT_EQ(desktop.messages.back().text, "1 dds files imported");
    EXPECT_TRUE(desktop.folderTitles.empty());
    window->UndoChange();
    EXPECT_FALSE(Contains(ObjectBytes(Doc(), 0), std::vector<uint8_t>(x1.begin() + 128, x1.end())));
}

TEST_F(GalleryWindow, ADropBesideTheItemsStillOpensTheFile) {
    const std::string other = (root / "u.afs").string();
    WriteAll(other, BuildAfs({{"only.bin", {1, 2, 3}}}));
    QTreeView& view = window->TreeView();
    const QPoint at = view.viewport()->mapTo(window.get(), QPoint(view.viewport()->width() - 2, view.viewport()->height() - 2));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(other))});
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_EQ(window->Document().Path(), other) << (desktop.messages.empty() ? "" : desktop.Log().back());
}

// ---- drag out ----

TEST_F(GalleryWindow, DraggedObjectsAndTexturesBecomeFilesOfTheirOwn) {
    tTreeNode* x = Item("x.xpr");
    window->ExpandItem(x);
    tTreeNode* texture = window->TextureItem(0, 1);
    ASSERT_NE(texture, nullptr);
    cTreeModel& model = window->Model();
    EXPECT_TRUE(model.flags(model.IndexOf(Item("a.bin"))) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(model.flags(model.IndexOf(texture)) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(model.flags(model.IndexOf(window->Tree().FirstRoot())) & Qt::ItemIsDragEnabled);

    std::unique_ptr<QMimeData> mime(model.mimeData({model.IndexOf(Item("a.bin")), model.IndexOf(texture)}));
    ASSERT_NE(mime, nullptr);
    const QList<QUrl> urls = mime->urls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].fileName(), "a.bin");
    EXPECT_EQ(ReadAll(urls[0].toLocalFile().toStdString()), std::vector<uint8_t>(100, 0x11));
    EXPECT_EQ(urls[1].fileName(), "x.01.png");
    const QImage png(urls[1].toLocalFile());
    EXPECT_EQ(png.size(), QSize(16, 8));
    // A second drag gets a folder of its own: the first drag's files stay as they were.
    std::unique_ptr<QMimeData> again(model.mimeData({model.IndexOf(Item("a.bin"))}));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->urls().at(0).toLocalFile(), urls[0].toLocalFile());
    // The window's temporary folder goes with it.
    const std::string first = urls[0].toLocalFile().toStdString();
    window.reset();
    EXPECT_FALSE(fs::exists(first));
}

// ---- the gallery's list and queue ----

TEST(TextureGallery, ListsEveryTextureOfEveryXprObjectAndFilters) {
    cCmdFixture f;
    std::vector<tAfsObject> objects = GalleryObjects();
    objects.push_back({"bad.xpr", {'X', 'P', 'R', '0', 0xFF, 0xFF, 0xFF, 0x7F}});  // damaged: no textures
    f.Open("g.afs", BuildAfs(objects));
    cTextureGallery g;
    g.Build(f.doc);
    ASSERT_EQ(g.Items().size(), 3u);
    const tGalleryItem& second = g.Items()[1];
    EXPECT_EQ(second.object, 0);
    EXPECT_EQ(second.position, 1);
    EXPECT_EQ(second.name, "x.01");
    EXPECT_EQ(second.format, "DXT1");
    EXPECT_EQ(second.width, 16u);
    EXPECT_EQ(second.height, 8u);
    EXPECT_EQ(g.Items()[2].name, "y.00");
    EXPECT_EQ(g.Find(2, 0), 2);
    EXPECT_EQ(g.Find(1, 0), -1);
    EXPECT_EQ(g.Formats(), std::vector<std::string>{"DXT1"});

    struct tCase {
        std::string text, format;
        std::vector<size_t> shown;
    };
    for (const tCase& c : std::vector<tCase>{{"", "", {0, 1, 2}},
                                             {"Y.", "", {2}},       // letter case ignored
                                             {"x.xpr", "", {0, 1}},  // the XPR's name
                                             {"", "DXT5", {}},
                                             {"01", "DXT1", {1}}}) {
        g.SetFilter(c.text, c.format);
        EXPECT_EQ(g.Shown(), c.shown) << c.text << " " << c.format;
    }
}

TEST(TextureGallery, ThumbnailsAreDecodedSmallerWithTheTexturesAspect) {
    cCmdFixture f;
    f.Open("g.afs", BuildAfs(GalleryObjects()));
    cTextureGallery g;
    g.Build(f.doc);
    const tThumbnail wide = cThumbnailQueue::Decode(f.Path(), g.Items()[1], 4);
    ASSERT_TRUE(wide.failed.empty()) << wide.failed;
    EXPECT_EQ(wide.width, 4u);
    EXPECT_EQ(wide.height, 2u);
    // Each pixel is the mean of the 4 x 4 texels under it.
    const tThumbnail full = cThumbnailQueue::Decode(f.Path(), g.Items()[1], 16);
    ASSERT_EQ(full.width, 16u);
    uint64_t red = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) red += (full.pixels[size_t(y) * 16 + size_t(x)] >> 16) & 0xFF;
    EXPECT_EQ((wide.pixels[0] >> 16) & 0xFF, red / 16);
    tGalleryItem huge = g.Items()[0];
    huge.width = 8192;
    EXPECT_FALSE(cThumbnailQueue::Decode(f.Path(), huge, 4).failed.empty());
}

TEST(TextureGallery, TheQueueDecodesTheNewestRequestAndKeepsABoundedCache) {
    cCmdFixture f;
    std::vector<tAfsObject> objects;
    std::vector<tTex> many;
    for (uint32_t s = 0; s < 40; ++s) many.push_back({0x0C, 64, 64, 1, s});
    objects.push_back({"m.xpr", MakeXpr(many)});
    f.Open("q.afs", BuildAfs(objects));
    cTextureGallery g;
    g.Build(f.doc);
    ASSERT_EQ(g.Items().size(), 40u);
    std::mutex m;
    std::condition_variable turned;
    bool released = false;  // the second request is in: the thread may go on
    std::vector<size_t> decoded;
    cThumbnailQueue queue(g.Items(), f.Path(), 16, 8, 1, [&](size_t item) {
        std::unique_lock lock(m);
        decoded.push_back(item);
        // The thread waits after its first thumbnail until the test has scrolled, so how far
        // it got before does not depend on how the two threads are scheduled.
        turned.wait(lock, [&] { return released; });
    });
    std::vector<size_t> all(40);
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    queue.Request(all);
    queue.Request({39, 38});  // scrolled to the end: the first screen's requests are dropped
    {
        std::lock_guard lock(m);
        released = true;
    }
    turned.notify_all();
    for (int i = 0; i < 2000 && !queue.Idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(queue.Idle());
    {
        std::lock_guard lock(m);
        // At most the one texture the thread had taken before the second request, then those asked for.
        ASSERT_GE(decoded.size(), 2u);
        ASSERT_LE(decoded.size(), 3u);
        EXPECT_EQ(std::vector<size_t>(decoded.end() - 2, decoded.end()), (std::vector<size_t>{39, 38}));
    }
    EXPECT_NE(queue.Get(39), nullptr);
    queue.Request(all);
    for (int i = 0; i < 5000 && !queue.Idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int cached = 0;
    for (size_t i = 0; i < 40; ++i) cached += queue.Get(i) != nullptr;
    EXPECT_EQ(cached, 8);
}

// ---- the gallery in the window ----

TEST_F(GalleryWindow, TheGalleryFollowsTheTreeAndTheTreeTheGallery) {
    cTextureGalleryView& g = ShownGallery();
    ASSERT_EQ(g.Model().rowCount(), 3);
    EXPECT_TRUE(g.Queue()->Get(0) && g.Queue()->Get(2));  // the screen's thumbnails are decoded
    EXPECT_EQ(g.Model().data(g.Model().index(1), Qt::DisplayRole).toString(), "x.01\nDXT1 16 x 8");

    // A thumbnail selected: its tree item is selected and previewed.
    ASSERT_TRUE(g.SelectTexture(2, 0));
    tTreeNode* selected = window->SelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected, window->TextureItem(2, 0));
    EXPECT_EQ(window->Preview().State(), cPreviewArea::eState::Picture);
    // A texture selected in the tree: the gallery selects its thumbnail.
    window->Select(window->TextureItem(0, 1));
    EXPECT_EQ(g.SelectedTextures(), (std::vector<std::pair<int, int>>{{0, 1}}));

    // A thumbnail dragged out is its texture's PNG.
    std::unique_ptr<QMimeData> mime(g.Model().mimeData({g.Model().index(2)}));
    ASSERT_NE(mime, nullptr);
    ASSERT_EQ(mime->urls().size(), 1);
    EXPECT_EQ(mime->urls()[0].fileName(), "y.00.png");
    EXPECT_EQ(QImage(mime->urls()[0].toLocalFile()).size(), QSize(8, 8));

    // The format filter and the name filter.
    g.FilterBox().setText("y");
    EXPECT_EQ(g.Model().rowCount(), 1);
    g.FilterBox().clear();
    EXPECT_EQ(g.Model().rowCount(), 3);
}

TEST_F(GalleryWindow, TheGallerysSelectionIsExportedAndImportedByTheTextureCommands) {
    ShownGallery();
    struct tCase {
        std::set<std::pair<int, int>> selected;
        std::vector<std::string> files;
    };
    int n = 0;
    for (const tCase& c : std::vector<tCase>{{{{0, 1}, {2, 0}}, {"x.01.png", "y.00.png"}},
                                             {{{2, 0}}, {"y.00.png"}}}) {
        const std::string out = Folder("out" + std::to_string(n++));
        desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false, true});  // PNG files
        desktop.folders.push_back(out);
        window->ExportGalleryTextures(c.selected);
        EXPECT_EQ(FolderNames(out), c.files) << desktop.Log().back();
        EXPECT_EQ(desktop.messages.back().text, "Exported " + std::to_string(c.files.size()) + " png textures");
    }

    const std::string in = Folder("in");
    const std::vector<uint8_t> x0 = EditedDds(8, 8, 1), y0 = EditedDds(8, 8, 3);
    Write(in, "x.00.dds", x0);
    Write(in, "y.00.dds", y0);
    desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false});
    desktop.folders.push_back(in);
    window->ImportGalleryTextures({{2, 0}});
    EXPECT_EQ(desktop.messages.back().text, "1 dds files imported");
    EXPECT_TRUE(Contains(ObjectBytes(Doc(), 2), std::vector<uint8_t>(y0.begin() + 128, y0.end())));
    EXPECT_FALSE(Contains(ObjectBytes(Doc(), 0), std::vector<uint8_t>(x0.begin() + 128, x0.end())));
    // The gallery lists the file again and decodes the new pixels.
    cTextureGalleryView& g = window->Gallery();
    for (int i = 0; i < 400 && !(g.Queue() && g.Queue()->Idle()); ++i) QTest::qWait(5);
    EXPECT_EQ(g.Model().rowCount(), 3);
}

TEST_F(GalleryWindow, ActivatingAThumbnailOpensXprTuneOnItsXpr) {
    cTextureGalleryView& g = ShownGallery();
    bool tuneOpened = false;
    WhenModal([&](QWidget* w) {
        tuneOpened = qobject_cast<cXPRDialog*>(w) != nullptr;
        w->close();
    });
    const int row = g.Model().RowOf(size_t(g.Gallery().Find(2, 0)));
    ASSERT_GE(row, 0);
    emit g.List().activated(g.Model().index(row));  // a double-click, or Enter
    EXPECT_TRUE(tuneOpened);
    EXPECT_EQ(window->SelectedItem(), window->TextureItem(2, 0));
}
