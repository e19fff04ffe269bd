// The whole window on the demo archive, offscreen with a scripted desktop: the XPR resource
// groups, the texture preview and its PNG, the loaded XPR across file opens, and every
// context-menu command reaching its command.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/demo_parts.h"
#include "core/binary_file.h"
#include "support/faulty_source.h"
#include "support/scripted_desktop.h"
#include "support/window_fixtures.h"
#include "ui/cat_tune_dialog.h"
#include "ui/main_dialog.h"
#include "ui/preview.h"
#include "ui/tree_model.h"
#include "ui/ui_support.h"
#include "ui/xpr_items.h"
#include "ui/xpr_tune_dialog.h"
#include "xpr/xpr_file.h"

using namespace quillon;
using namespace quillon::test;

namespace {

std::vector<uint8_t> DemoBytes(const std::string& name) {
    for (const tDemoFile& f : DemoXprFiles())
        if (f.name == name) return f.bytes;
    return {};
}

// The demo XPR as the reader sees it on its own, for the counts the groups must show.
struct tIntegRef {
    size_t textures = 0, vertexBuffers = 0, userData = 0;
};
tIntegRef ReferenceCounts(const std::string& name) {
    std::vector<uint8_t> bytes = DemoBytes(name);
    cXprFile xpr;
    xpr.ParseBytes(bytes.data(), uint32_t(bytes.size()), false, false);
    return {xpr.Textures().size(), xpr.VertexBuffers().size(), xpr.UserData().size()};
}

class Integration : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        cFaultInjector::Reset();
        WriteDemo(dir.Path().string());
        archive = (dir.Path() / "demo.afs").string();
        window = std::make_unique<cMainDialog>(desktop, (dir.Path() / "objects.txt").string());
        window->OpenFile(archive);
        ASSERT_TRUE(window->Document().IsArchive());
    }
    void TearDown() override {
        window.reset();
        cFaultInjector::Reset();
    }
    // The tree item whose text starts with text (objects, groups), depth first.
    tTreeNode* Item(const std::string& text) {
        tTreeNode* hit = window->Tree().Find(text);
        return hit;
    }
    tTreeNode& Group(tTreeNode& owner, const std::string& name) {
        if (owner.children.empty()) window->ExpandItem(&owner);
        for (auto& c : owner.children)
            if (c->text == name) return *c;
        ADD_FAILURE() << "no group " << name;
        return owner;
    }

    cWindowTempDir dir;
    cScriptedDesktop desktop;
    std::string archive;
    std::unique_ptr<cMainDialog> window;
};

}  // namespace

TEST_F(Integration, ResourceGroupsOfAnXprObjectShowItsCountsAndParseItOnce) {
    tTreeNode* stage = Item("stage01.xpr");
    ASSERT_NE(stage, nullptr);
    const tIntegRef ref = ReferenceCounts("stage01.xpr");
    ASSERT_GT(ref.textures, 0u);
    ASSERT_GT(ref.vertexBuffers, 0u);
    ASSERT_GT(ref.userData, 0u);

    cFaultInjector::Reset();
    tTreeNode& dds = Group(*stage, "dds");
    window->ExpandItem(&dds);
    const long readsAfterFirst = cFaultInjector::Calls(cFaultInjector::Read);
    EXPECT_GT(readsAfterFirst, 0);
    tTreeNode& vbf = Group(*stage, "vbf");
    window->ExpandItem(&vbf);
    tTreeNode& mdl = Group(*stage, "mdl");
    window->ExpandItem(&mdl);
    // The second and third group take the loaded XPR: nothing is read again.
    EXPECT_EQ(cFaultInjector::Calls(cFaultInjector::Read), readsAfterFirst);

    EXPECT_EQ(dds.children.size(), ref.textures);
    EXPECT_EQ(vbf.children.size(), ref.vertexBuffers);
    EXPECT_EQ(mdl.children.size(), ref.userData);
    EXPECT_EQ(dds.children.back()->text, std::to_string(ref.textures - 1));
    EXPECT_EQ(dds.children.front()->kind, kKindResource);
    EXPECT_TRUE(desktop.messages.empty()) << desktop.Log().front();
}

TEST_F(Integration, SelectingATexturePreviewsItAndSavesItAsPng) {
    tTreeNode* xpr = Item("textures_dxt4.xpr");
    ASSERT_NE(xpr, nullptr);
    tTreeNode& dds = Group(*xpr, "dds");
    window->ExpandItem(&dds);
    ASSERT_EQ(dds.children.size(), 4u);
    EXPECT_FALSE(window->SavePreviewAction()->isEnabled());  // nothing previewed yet

    window->Select(dds.children[1].get());  // 64 x 32
    ASSERT_EQ(window->Preview().State(), cPreviewArea::eState::Picture);
    EXPECT_EQ(window->Preview().PictureWidth(), 64);
    EXPECT_EQ(window->Preview().PictureHeight(), 32);
    const std::vector<uint8_t>& px = window->Preview().PicturePixels();
    ASSERT_EQ(px.size(), 64u * 32u * 4u);
    EXPECT_NE(std::count(px.begin(), px.end(), uint8_t(0)), std::ptrdiff_t(px.size()));
    EXPECT_TRUE(window->SavePreviewAction()->isEnabled());
    EXPECT_TRUE(desktop.messages.empty());

    // Saved through the menu's chooser at the texture's own size, pixels and alpha as decoded.
    const std::string png = (dir.Path() / "preview.png").string();
    desktop.files.push_back(png);
    window->SavePreviewAction()->trigger();
    ASSERT_EQ(desktop.fileRequests.size(), 1u);
    EXPECT_TRUE(desktop.fileRequests[0].save);
    EXPECT_EQ(desktop.fileRequests[0].proposedName, "textures_dxt4.01.png");  // the texture's name
    QImage saved(QString::fromStdString(png));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(64, 32));
    saved = saved.convertToFormat(QImage::Format_ARGB32);
    for (int i : {0, 777, 64 * 32 - 1}) {
        const QRgb p = saved.pixel(i % 64, i / 64);
        const size_t k = size_t(i) * 4;
        EXPECT_EQ(qBlue(p), px[k]);
        EXPECT_EQ(qGreen(p), px[k + 1]);
        EXPECT_EQ(qRed(p), px[k + 2]);
        EXPECT_EQ(qAlpha(p), px[k + 3]);
    }
    // A folder that does not exist: reported, nothing else happens.
    desktop.files.push_back((dir.Path() / "no such folder" / "p.png").string());
    window->SavePreviewAction()->trigger();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].caption, "Error");
}

TEST_F(Integration, UnsupportedTextureIsReportedForTheArchiveObjectButNotForTheLooseFile) {
    tTreeNode* mixed = Item("mixed_unsupported.xpr");
    ASSERT_NE(mixed, nullptr);
    tTreeNode& dds = Group(*mixed, "dds");
    window->ExpandItem(&dds);
    EXPECT_EQ(dds.children.size(), 2u);  // the unsupported texture is not listed
    ASSERT_FALSE(desktop.messages.empty());
    const size_t archiveMessages = desktop.messages.size();
    // The loose copy: its root's groups, parsed without the report.
    window->OpenFile((dir.Path() / "mixed_unsupported.xpr").string());
    ASSERT_EQ(window->Document().Kind(), cDocument::eKind::Xpr);
    tTreeNode& root = *window->Tree().Roots().at(0);
    EXPECT_EQ(root.kind, kKindXprRoot);
    tTreeNode& looseDds = Group(root, "dds");
    window->ExpandItem(&looseDds);
    EXPECT_EQ(looseDds.children.size(), 2u);
    EXPECT_EQ(desktop.messages.size(), archiveMessages);
    window->Select(looseDds.children[1].get());
    EXPECT_EQ(window->Preview().State(), cPreviewArea::eState::Picture);
    EXPECT_EQ(window->Preview().PictureWidth(), 32);
}

TEST_F(Integration, TexturePastTheListAndAFailingParseAreReportedNotFatal) {
    tTreeNode* xpr = Item("textures_dxt1.xpr");
    ASSERT_NE(xpr, nullptr);
    ASSERT_TRUE(LoadXprForItem(*window, *xpr));
    ShowTexturePreview(*window, 4);  // the XPR holds textures 0 to 3
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "Error processing image 4 in dds decompression");
    EXPECT_EQ(desktop.messages[0].caption, "Cannot display texture");
    EXPECT_EQ(desktop.messages[0].icon, eIcon::Error);
    EXPECT_EQ(window->Preview().State(), cPreviewArea::eState::Failed);

    // Positioning fails while another XPR object's group is expanded, then while one of its
    // textures is selected: each is reported and the window goes on.
    tTreeNode* other = Item("textures_dxt2.xpr");
    ASSERT_NE(other, nullptr);
    tTreeNode& dds = Group(*other, "dds");
    cFaultInjector::FailNth(cFaultInjector::Seek, 1);
    window->ExpandItem(&dds);
    EXPECT_TRUE(dds.children.empty());
    ASSERT_EQ(desktop.messages.size(), 2u);
    EXPECT_EQ(desktop.messages[1].caption, "Error");
    EXPECT_EQ(desktop.messages[1].text.rfind("Error reading the xpr object", 0), 0u);
    EXPECT_FALSE(window->IsRememberedXprItem(*other));  // read again next time

    tTreeNode& stageDds = Group(*Item("stage01.xpr"), "dds");
    window->ExpandItem(&stageDds);
    ASSERT_FALSE(stageDds.children.empty());
    window->Select(xpr);  // the loaded XPR is now another one
    tTreeNode& ownDds = Group(*xpr, "dds");
    window->ExpandItem(&ownDds);
    ASSERT_EQ(ownDds.children.size(), 4u);
    window->Select(stageDds.children[0].get());
    EXPECT_EQ(window->Preview().State(), cPreviewArea::eState::Picture);
    cFaultInjector::FailNth(cFaultInjector::Seek, 1);
    window->Select(ownDds.children[0].get());
    ASSERT_EQ(desktop.messages.size(), 3u);
    EXPECT_EQ(desktop.messages[2].text.rfind("Error reading the xpr object", 0), 0u);
}

TEST_F(Integration, NoItemOfANewTreeIsTakenForTheLoadedOne) {
    tTreeNode* stage = Item("stage01.xpr");
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(LoadXprForItem(*window, *stage));
    EXPECT_TRUE(window->IsRememberedXprItem(*stage));

    // The same file again: the item of the same object is a new item, and is read anew.
    for (int round = 0; round < 3; ++round) {
        window->OpenFile(archive);
        tTreeNode* again = Item("stage01.xpr");
        ASSERT_NE(again, nullptr);
        EXPECT_FALSE(window->IsRememberedXprItem(*again));
        cFaultInjector::Reset();
        ASSERT_TRUE(LoadXprForItem(*window, *again));
        EXPECT_GT(cFaultInjector::Calls(cFaultInjector::Read), 0);
        EXPECT_TRUE(window->IsRememberedXprItem(*again));
    }
    // A loose XPR's root after the archive.
    window->OpenFile((dir.Path() / "stage01.xpr").string());
    tTreeNode& root = *window->Tree().Roots().at(0);
    EXPECT_FALSE(window->IsRememberedXprItem(root));
    tTreeNode& dds = Group(root, "dds");
    window->ExpandItem(&dds);
    EXPECT_EQ(dds.children.size(), ReferenceCounts("stage01.xpr").textures);
    // Items that stand for no XPR load nothing.
    window->OpenFile(archive);
    EXPECT_FALSE(LoadXprForItem(*window, *Item("readme.txt")));
    EXPECT_FALSE(LoadXprForItem(*window, *window->Tree().Roots().at(0)));
}

// What the scripted desktop was asked, as one line per question, in the order asked.
struct tIntegAsked {
    size_t messages, files, folders, ddsTypes, batch, subobjects;
};
tIntegAsked Asked(const cScriptedDesktop& d) {
    return {d.messages.size(),       d.fileRequests.size(), d.folderTitles.size(),
            d.ddsTypeSizeCheckDisabled.size(), size_t(d.batchOptionAsks), d.subobjectLabels.size()};
}

TEST_F(Integration, EveryMenuCommandReachesItsCommand) {
    struct tCase {
        int id;
        const char* item;  // the start of the context item's text; "" the archive root
        const char* asked;  // "file:<title>", "folder:<title>", "dds", "batch", "modal:<title>"
    };
    const tCase cases[] = {
        {kCmdImportObject, "readme.txt", "file:"},
        {kCmdExportObject, "readme.txt", "file:"},
        {kCmdExportObjects, "", "folder:Select directory for afs export"},
        {kCmdImportObjects, "", "folder:Select directory for afs import"},
        {kCmdCatBlockProperties, "suit01.cat", "modal:suit01.cat"},
        {kCmdExportAllXprObjects, "stage01.xpr", "folder:Select directory for XPR export"},
        {kCmdExportAllTextures, "textures_dxt1.xpr", "dds"},
        {kCmdExportAllTexturesAllXpr, "", "dds"},
        {kCmdImportTextures, "", "dds"},
        {kCmdDoa3Textures, "stage01.xpr", "modal:XPR Tune Textures"},
        {kCmdTexturesAndTransparencies, "textures_dxt1.xpr", "modal:XPR Tune Textures"},
        {kCmdApplyPatch, "readme.txt", "file:"},
        {kCmdGeneratePatch, "readme.txt", "subobject"},
        {kCmdGenerateMultiplePatches, "", "batch"},
        {kCmdApplyMultiplePatches, "", "folder:Directory with patches"},
    };
    const std::vector<uint8_t> before = WindowReadAll(archive);
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.id);
        tTreeNode* node = *c.item ? Item(c.item) : window->Tree().Roots().at(0).get();
        ASSERT_NE(node, nullptr);
        window->SetContextItem(node);
        const tIntegAsked a = Asked(desktop);
        const std::string asked = c.asked;
        std::string modalTitle;
        if (asked.rfind("modal:", 0) == 0)
            WhenModal([&modalTitle](QWidget* w) {
                modalTitle = w->windowTitle().toStdString();
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            });
        window->RunCommand(c.id);
        const tIntegAsked b = Asked(desktop);
        for (size_t i = a.messages; i < b.messages; ++i)
            EXPECT_NE(desktop.messages[i].text, "Not Implemented");
        if (asked.rfind("file:", 0) == 0) {
            EXPECT_EQ(b.files, a.files + 1);
        } else if (asked.rfind("folder:", 0) == 0) {
            ASSERT_EQ(b.folders, a.folders + 1);
            EXPECT_EQ(desktop.folderTitles.back(), asked.substr(7));
        } else if (asked == "dds") {
            EXPECT_EQ(b.ddsTypes, a.ddsTypes + 1);
        } else if (asked == "batch") {
            EXPECT_EQ(b.batch, a.batch + 1);
        } else if (asked == "subobject") {
            EXPECT_EQ(b.subobjects + b.files, a.subobjects + a.files + 1);
        } else {
            EXPECT_EQ(modalTitle.find(asked.substr(6)) != std::string::npos, true) << modalTitle;
        }
        EXPECT_TRUE(window->centralWidget()->isEnabled());
    }
    // Every command was cancelled at its first question: the archive is as it was.
    EXPECT_EQ(WindowReadAll(archive), before);

    // The loose XPR file's own commands.
    window->OpenFile((dir.Path() / "stage01.xpr").string());
    window->SetContextItem(window->Tree().Roots().at(0).get());
    const tIntegAsked a = Asked(desktop);
    window->RunCommand(kCmdImportXprObjects);
    ASSERT_EQ(Asked(desktop).folders, a.folders + 1);
    EXPECT_EQ(desktop.folderTitles.back(), "Select directory for XPR import");
    window->RunCommand(kCmdImportTexturesSame);
    EXPECT_EQ(Asked(desktop).ddsTypes, a.ddsTypes + 1);
}

TEST_F(Integration, TextureImportInPlaceDropsTheLoadedXprAndPreviewsTheNewPixels) {
    // Export every texture of one object, change one DDS file's pixels, import them back:
    // the previewed texture shows the new pixels without reopening the file.
    tTreeNode* xpr = Item("textures_dxt1.xpr");
    ASSERT_NE(xpr, nullptr);
    tTreeNode& dds = Group(*xpr, "dds");
    window->ExpandItem(&dds);
    window->Select(dds.children[0].get());
    ASSERT_EQ(window->Preview().State(), cPreviewArea::eState::Picture);
    const std::vector<uint8_t> old = window->Preview().PicturePixels();

    const std::filesystem::path out = dir.Path() / "dds";
    std::filesystem::create_directories(out);
    desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false});
    desktop.folders.push_back(out.string());
    window->SetContextItem(xpr);
    window->RunCommand(kCmdExportAllTextures);
    std::vector<std::filesystem::path> written;
    for (auto& e : std::filesystem::directory_iterator(out)) written.push_back(e.path());
    ASSERT_EQ(written.size(), 4u) << desktop.Log().back();
    std::sort(written.begin(), written.end());
    // Texture 0's file: flip every byte of its blocks after the 128-byte header.
    std::filesystem::path first;
    for (auto& p : written)
        if (std::filesystem::file_size(p) == 128 + 128 * 128 / 2) first = p;
    ASSERT_FALSE(first.empty());
    std::vector<uint8_t> bytes = WindowReadAll(first.string());
    for (size_t i = 128; i < bytes.size(); ++i) bytes[i] = uint8_t(~bytes[i]);
    for (auto& p : written)
        if (p != first) std::filesystem::remove(p);
    dir.Write(std::filesystem::relative(first, dir.Path()).string(), bytes);

    desktop.ddsTypes.push_back(tDdsTypeAnswer{0, false});
    desktop.folders.push_back(out.string());
    window->SetContextItem(window->Tree().Roots().at(0).get());
    window->RunCommand(kCmdImportTextures);
    ASSERT_FALSE(desktop.messages.empty());
    EXPECT_EQ(desktop.messages.back().caption, "Success") << desktop.Log().back();
    // The preview was decoded again from the file as it is now.
    tTreeNode* selected = window->SelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(window->Preview().State(), cPreviewArea::eState::Picture);
    EXPECT_NE(window->Preview().PicturePixels(), old);
}

TEST_F(Integration, ObjectImportedInPlaceIsReadAgainForThePreview) {
    tTreeNode* xpr = Item("textures_dxt1.xpr");
    ASSERT_NE(xpr, nullptr);
    tTreeNode& dds = Group(*xpr, "dds");
    window->ExpandItem(&dds);
    window->Select(dds.children[0].get());
    ASSERT_EQ(window->Preview().State(), cPreviewArea::eState::Picture);
    const std::vector<uint8_t> old = window->Preview().PicturePixels();

    // The same XPR with every data byte after its headers inverted: same size, new pixels.
    std::vector<uint8_t> bytes = DemoBytes("textures_dxt1.xpr");
    ASSERT_GT(bytes.size(), 12u);
    const uint32_t headers = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 |
                             uint32_t(bytes[11]) << 24;
    ASSERT_LT(headers, bytes.size());
    for (size_t i = headers; i < bytes.size(); ++i) bytes[i] = uint8_t(~bytes[i]);
    desktop.files.push_back(dir.Write("new_dxt1.xpr", bytes));
    window->SetContextItem(xpr);
    window->RunCommand(kCmdImportObject);
    ASSERT_FALSE(desktop.messages.empty());
    EXPECT_EQ(desktop.messages.back().text.rfind("Object textures_dxt1.xpr", 0), 0u) << desktop.Log().back();
    EXPECT_EQ(window->Preview().State(), cPreviewArea::eState::Picture);
    EXPECT_NE(window->Preview().PicturePixels(), old);
}

// Edit > Undo (Ctrl+Z) names the import and takes it back: the archive's bytes as before and
// the old pixels in the preview.
TEST_F(Integration, EditUndoTakesBackAnImportInPlace) {
    const std::vector<uint8_t> original = WindowReadAll(archive);
    QAction* undo = window->UndoAction();
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));

    auto firstTexturePixels = [this] {
        tTreeNode* item = Item("textures_dxt1.xpr");
        if (!item) return std::vector<uint8_t>{};
        tTreeNode& dds = Group(*item, "dds");
        window->ExpandItem(&dds);
        window->Select(dds.children[0].get());
        return window->Preview().PicturePixels();
    };
    const std::vector<uint8_t> oldPixels = firstTexturePixels();
    ASSERT_FALSE(oldPixels.empty());
    tTreeNode* xpr = Item("textures_dxt1.xpr");
    ASSERT_NE(xpr, nullptr);
    std::vector<uint8_t> bytes = DemoBytes("textures_dxt1.xpr");
    const uint32_t headers = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 |
                             uint32_t(bytes[11]) << 24;
    for (size_t i = headers; i < bytes.size(); ++i) bytes[i] = uint8_t(~bytes[i]);
    desktop.files.push_back(dir.Write("new_dxt1.xpr", bytes));
    window->SetContextItem(xpr);
    window->RunCommand(kCmdImportObject);
    ASSERT_NE(WindowReadAll(archive), original);
    ASSERT_NE(firstTexturePixels(), oldPixels);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Import object textures_dxt1.xpr"));
    EXPECT_EQ(window->StatusMessage().toStdString(), "Import object textures_dxt1.xpr \u2014 Ctrl+Z undoes it");

    // The texture stays selected (firstTexturePixels selected it) through the undo.
    desktop.messages.clear();
    undo->trigger();
    EXPECT_TRUE(desktop.messages.empty()) << desktop.Log().front();
    EXPECT_EQ(WindowReadAll(archive), original);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
    EXPECT_EQ(window->StatusMessage().toStdString(), "Undid Import object textures_dxt1.xpr");
    // The tree was read again from the restored file, with the same items expanded and the
    // same one selected, whose preview is drawn from the restored bytes.
    tTreeNode* selected = window->SelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->text, "0");
    ASSERT_NE(selected->parent, nullptr);
    EXPECT_TRUE(window->IsExpanded(selected->parent));
    EXPECT_TRUE(window->IsExpanded(Item("textures_dxt1.xpr")));
    EXPECT_EQ(window->Preview().PicturePixels(), oldPixels);
    EXPECT_EQ(window->ItemStatus().toStdString(), "Texture 0 of object " + std::to_string(Item("textures_dxt1.xpr")->kind));
    EXPECT_EQ(firstTexturePixels(), oldPixels);
}

// Screenshots of the Edit menu for a person to look at, written to the folder named by
// QUILLON_UNDO_SHOTS (the window with its open menu drawn over it); skipped otherwise.
TEST_F(Integration, EditMenuScreenshots) {
    const char* folder = std::getenv("QUILLON_UNDO_SHOTS");
    if (!folder || !*folder) GTEST_SKIP() << "QUILLON_UNDO_SHOTS not set";
    window->show();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    QMenu* edit = nullptr;
    for (QAction* a : window->menuBar()->actions())
        if (a->text() == QStringLiteral("E&dit")) edit = a->menu();
    ASSERT_NE(edit, nullptr);
    auto shoot = [&](const std::string& name) {
        const QRect item = window->menuBar()->actionGeometry(edit->menuAction());
        const QPoint at = window->menuBar()->mapTo(window.get(), item.bottomLeft());
        edit->popup(window->mapToGlobal(at));
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        QImage shot = window->grab().toImage();
        QPainter painter(&shot);
        painter.drawPixmap(at, edit->grab());
        painter.end();
        EXPECT_TRUE(shot.save(QString::fromStdString(std::string(folder) + "/" + name + ".png")));
        edit->hide();
        QApplication::processEvents();
    };
    shoot("edit_menu_nothing_to_undo");
    tTreeNode* xpr = Item("textures_dxt1.xpr");
    ASSERT_NE(xpr, nullptr);
    std::vector<uint8_t> bytes = DemoBytes("textures_dxt1.xpr");
    for (size_t i = 64; i < bytes.size(); ++i) bytes[i] = uint8_t(~bytes[i]);
    desktop.files.push_back(dir.Write("new_dxt1.xpr", bytes));
    window->SetContextItem(xpr);
    window->RunCommand(kCmdImportObject);
    window->Select(xpr);
    shoot("edit_menu_undo_import");
    // The Options sheet with the undo history's settings.
    WhenModal([folder](QWidget* w) {
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(QString::fromStdString(std::string(folder) + "/options_undo.png")));
        qobject_cast<QDialog*>(w)->reject();
    });
    window->ShowOptions();
}

// The tune windows write into the open archive in place: when another program changed it since
// it was opened, a write is refused, the user asked whether to open it again, and on OK the
// tune window closes and the window opens the file again; the next tune run then writes.
TEST_F(Integration, TuneWindowsOnAFileChangedOnDiskWriteNothingAndOpenItAgain) {
    auto changeOnDisk = [&] {
        namespace fs = std::filesystem;
        fs::last_write_time(archive, fs::last_write_time(archive) + std::chrono::seconds(3));
    };
    auto reopenQuestions = [&] {
        return std::count_if(desktop.messages.begin(), desktop.messages.end(), [](const tMessage& m) {
            return m.question == eQuestion::ReopenChanged &&
                   m.text.rfind("The file changed on disk since it was opened\r", 0) == 0;
        });
    };
    // XPR Tune: texture 0 of textures_dxt1.xpr to 256 x 64 (the same data size).
    auto tune = [&](bool expectClosedByRefusal) {
        window->SetContextItem(Item("textures_dxt1.xpr"));
        WhenModal([expectClosedByRefusal](QWidget* w) {
            auto* d = qobject_cast<cXPRDialog*>(w);
            ASSERT_NE(d, nullptr);
            d->TextureList()->selectRow(0);
            for (auto [box, text] : {std::pair{d->WidthList(), QStringLiteral(" 256")},
                                     std::pair{d->HeightList(), QStringLiteral("  64")}}) {
                const int i = box->findText(text);
                box->setCurrentIndex(i);
                emit box->activated(i);
            }
            d->ApplyButton()->click();
            EXPECT_EQ(d->isVisible(), !expectClosedByRefusal);
            if (d->isVisible()) d->DoneButton()->click();
        });
        window->RunCommand(kCmdTexturesAndTransparencies);
    };
    const auto before = WindowReadAll(archive);
    uint64_t generation = window->Tree().Generation();
    changeOnDisk();
    tune(true);
    EXPECT_EQ(WindowReadAll(archive), before);
    EXPECT_EQ(reopenQuestions(), 1);
    EXPECT_NE(window->Tree().Generation(), generation);  // opened again
    tune(false);
    EXPECT_NE(WindowReadAll(archive), before);
    EXPECT_EQ(reopenQuestions(), 1);

    // Cat Tune: the power of the first material; OK is refused and closes the sheet.
    const auto tuned = WindowReadAll(archive);
    generation = window->Tree().Generation();
    changeOnDisk();
    window->SetContextItem(Item("suit01.cat"));
    bool closed = false;
    WhenModal([&closed](QWidget* w) {
        auto* sheet = qobject_cast<cCatMaterialsSheet*>(w);
        ASSERT_NE(sheet, nullptr);
        sheet->Tool().Edit(0, cCatTuneTool::kPower, "12.5");
        sheet->OkButton()->click();
        closed = !sheet->isVisible() && sheet->result() == QDialog::Rejected;
        if (!closed) sheet->reject();
    });
    window->RunCommand(kCmdCatBlockProperties);
    EXPECT_TRUE(closed);
    EXPECT_EQ(WindowReadAll(archive), tuned);
    EXPECT_EQ(reopenQuestions(), 2);
    EXPECT_NE(window->Tree().Generation(), generation);
}

TEST_F(Integration, XprTuneRereadsOnlyTheObjectItChanged) {
    // Runs XPR Tune on item and closes it with Done; texture 0 is first given the width and
    // height (the lists' texts) when they are given.
    auto tune = [&](tTreeNode* item, const QString& width, const QString& height) {
        window->SetContextItem(item);
        WhenModal([width, height](QWidget* w) {
            auto* d = qobject_cast<cXPRDialog*>(w);
            ASSERT_NE(d, nullptr);
            if (!height.isEmpty()) {
                d->TextureList()->selectRow(0);
                for (auto [box, text] : {std::pair{d->WidthList(), width}, std::pair{d->HeightList(), height}}) {
                    const int i = box->findText(text);
                    box->setCurrentIndex(i);
                    emit box->activated(i);
                }
                d->ApplyButton()->click();
            }
            d->DoneButton()->click();
        });
        window->RunCommand(kCmdTexturesAndTransparencies);
    };
    auto unknownTextureBoxes = [&] {
        return std::count_if(desktop.messages.begin(), desktop.messages.end(),
                             [](const tMessage& m) { return m.caption == "Unknown Texture"; });
    };

    // A texture of the XPR with an unsupported texture is previewed: reported once.
    tTreeNode& mixed = Group(*Item("mixed_unsupported.xpr"), "dds");
    window->ExpandItem(&mixed);
    window->Select(mixed.children[0].get());
    ASSERT_EQ(window->Preview().State(), cPreviewArea::eState::Picture);
    ASSERT_EQ(unknownTextureBoxes(), 1);
    const std::vector<uint8_t> mixedPixels = window->Preview().PicturePixels();

    // Another XPR is loaded, then changed and closed with Done: the preview of the first one
    // stays as it is, and that XPR is neither read again nor reported again.
    tTreeNode* dxt1 = Item("textures_dxt1.xpr");
    tTreeNode& dxt1Dds = Group(*dxt1, "dds");
    window->ExpandItem(&dxt1Dds);
    ASSERT_EQ(dxt1Dds.children.size(), 4u);
    tune(dxt1, QStringLiteral(" 256"), QStringLiteral("  64"));  // same data size
    EXPECT_EQ(unknownTextureBoxes(), 1) << desktop.Log().back();
    EXPECT_EQ(window->Preview().PicturePixels(), mixedPixels);
    tune(dxt1, {}, {});
    EXPECT_EQ(unknownTextureBoxes(), 1);

    // The changed XPR was dropped: its texture is read again as it is now.
    window->Select(dxt1Dds.children[0].get());
    EXPECT_EQ(window->Preview().PictureWidth(), 256);
    EXPECT_EQ(window->Preview().PictureHeight(), 64);
    // Changed while its own texture is previewed: the preview follows at once.
    tune(dxt1, QStringLiteral(" 512"), QStringLiteral("  32"));
    EXPECT_EQ(window->Preview().PictureWidth(), 512);
    EXPECT_EQ(window->Preview().PictureHeight(), 32);
    EXPECT_EQ(unknownTextureBoxes(), 1);
}
