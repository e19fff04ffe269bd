// cMainDialog: the main window. It owns the open document, the object tree and its view,
// the information box and the texture preview, turns the context item into a command, and
// rebuilds the tree when a file is opened. Everything it tells the user goes through the
// cDesktop it was given, so tests run it with a scripted desktop.
#pragma once
#include <QMainWindow>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/command_context.h"
#include "app/document.h"
#include "app/external_edit.h"
#include "app/object_tree.h"

class QAction;
class QDockWidget;
class QLabel;
class QTemporaryDir;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTreeView;

namespace quillon {

class cDesktop;
class cExternalEditor;
class cOptionSheet;
class cTextureGalleryView;
class cPreviewArea;
class cTreeModel;
struct tLoadedXpr;

// The texts of a menu's entries, each with a mnemonic of its own ('&' before a letter that
// no entry before it took; an '&' of the text itself doubled, so that it is shown).
std::vector<std::string> WithMnemonics(const std::vector<std::string>& texts);

class cMainDialog : public QMainWindow {
    Q_OBJECT
public:
    // descriptionsPath: the object descriptions, read once here ("objects.txt" of the
    // current folder for the program).
    explicit cMainDialog(cDesktop& desktop, const std::string& descriptionsPath = "objects.txt",
                         QWidget* parent = nullptr);
    ~cMainDialog() override;

    // Set-up once the window exists: minimum size, then the last file when the option asks.
    // A file named on the command line (fileArgument not empty) is opened instead. A window
    // that is shown but not yet on the screen opens the file once it is there, so that what
    // opening it reports appears over the window.
    void Setup(const std::string& fileArgument = {});
    // True while the start-up file waits for the window to reach the screen.
    bool StartupFilePending() const { return !m_startupFile.empty(); }

    // Opening a file and the "..." button.
    void OpenFile(const std::string& path);
    void BrowseForFile();

    // The context menu at a point of the tree's viewport; the entry chosen runs.
    void OnContextMenu(const QPoint& viewportPoint);
    // The menu for an item, as it is shown (separator first, entries greyed per kind).
    std::unique_ptr<QMenu> BuildContextMenu(const tTreeNode& node);
    // Makes node the context item (as a right-click on it does) and selects it.
    void SetContextItem(tTreeNode* node);
    tTreeNode* ContextItem() const { return m_contextItem; }
    // Runs a command of the context menu on the context item; prepare, when given, fills in
    // the context's given choices (dropped files, the gallery's selection) before it runs.
    void RunCommand(int id, const std::function<void(tCommandContext&)>& prepare = {});
    // The command's context from the context item.
    tCommandContext MakeContext(const tTreeNode& node);
    // Make Mod / Apply Mod of the File menu, on the open archive.
    void RunModCommand(void (*command)(tCommandContext&));

    void FindObject();
    void FindObject(const std::string& text);
    void SortTree();
    void ShowProperties();
    // After an object was renamed: the file opened again, the tree as it was, the object selected.
    void ReopenAtObject(uint32_t index);
    // The edits in other programs ("Edit in external program").
    cExternalEditor& ExternalEditor() { return *m_externalEditor; }
    // Takes a save of an edit into the open file as a command would: the window out of
    // reach meanwhile, the loaded XPR and the preview read again after a write.
    cExternalEdit::tTaken TakeExternalSave(cExternalEdit& edit);
    // True while a command runs.
    bool IsBusy() const { return m_busy; }
    void ShowOptions();
    void ShowAbout();

    // Selection: the information box and the preview follow it.
    void Select(tTreeNode* node);
    void OnSelectionChanged(tTreeNode* node);
    tTreeNode* SelectedItem() const;
    // Expands an item as a click on its button does (filling it the first time).
    void ExpandItem(tTreeNode* node);
    bool IsExpanded(const tTreeNode* node) const;

    // After a command wrote into the XPR data of the open file: a loaded XPR and a previewed
    // texture that were read from the bytes it changed are read again. object is the archive
    // object the command wrote into, or kAnyObject when it may have written anywhere (a
    // command on the archive, a loose XPR file); what was read from other objects stays.
    static constexpr int kAnyObject = -1;
    void XprDataChanged(int object = kAnyObject);
    // "Save preview as PNG...": the previewed texture's decoded pixels at its own size.
    void SavePreview();
    // Edit > Undo: takes back the newest change of the open file (Ctrl+Z).
    void UndoChange();
    void UpdateUndoAction();
    QAction* UndoAction() const { return m_undo; }
    bool SavePreviewAs(const std::string& path);
    QAction* SavePreviewAction() const { return m_savePreview; }

    // Lays the controls out for the client area's size.
    void LayoutControls();

    // The remembered item of the loaded XPR.
    bool IsRememberedXprItem(const tTreeNode& item) const;
    void RememberXprItem(const tTreeNode& item);
    void ForgetXprItem();
    std::shared_ptr<tLoadedXpr>& LoadedXpr() { return m_loadedXpr; }

    cDesktop& Desktop() { return m_desktop; }
    cDocument& Document() { return m_doc; }
    cObjectTree& Tree() { return m_tree; }
    cTreeModel& Model() { return *m_model; }
    QTreeView& TreeView() { return *m_treeView; }
    cPreviewArea& Preview() { return *m_preview; }
    cOptionSheet& Options() { return *m_options; }
    QLineEdit& PathBox() { return *m_pathBox; }
    QLabel& InfoBox() { return *m_info; }
    QPushButton& BrowseButton() { return *m_browse; }
    QPushButton& ExitButton() { return *m_exit; }
    const std::string& InformationText() const { return m_infoText; }
    // The status bar: the last command's result on its left (Message()), the selected item
    // (its kind, index, size and offset) and the open file (its counts) on its right.
    QString StatusMessage() const;
    QString ItemStatus() const;
    QString FileStatus() const;
    // Shows a command's result in the status bar until the next one.
    void ShowResult(const std::string& text);
    // The expanded items and the selection of the tree, by the kinds and texts of their
    // items from the root, so that they can be found again in a tree built anew from the
    // same file (after Undo, which opens the file again).
    struct tTreePlace {
        std::vector<std::vector<std::pair<int, std::string>>> expanded;  // parents before children
        std::vector<std::pair<int, std::string>> selected;
    };
    tTreePlace SaveTreePlace() const;
    void RestoreTreePlace(const tTreePlace& place);
    std::vector<std::string> RecentFiles();

    // Files dropped onto a tree item import them with the tree's commands: onto an object
    // as "Import object" (one file), onto an XPR object (or one of its items) and onto a
    // loose XPR's root as "Import textures" of those files into that XPR, onto the archive
    // root as "Import objects" of those files. A dropped folder stands for all its files.
    // False, nothing done, for an item that takes no files (the caller opens the file then).
    bool DropFiles(tTreeNode* target, const std::vector<std::string>& paths);
    // Dragging out: the dragged objects and textures exported into a new folder of the
    // window's temporary folder (objects as their files, textures as PNG); their paths.
    std::vector<std::string> ExportForDrag(const std::vector<const tTreeNode*>& items);
    std::vector<std::string> ExportTexturesForDrag(const std::vector<std::pair<int, int>>& textures);

    // The texture gallery beside the tree, and the item of a texture (object index or -1
    // for the loose file, position), filled on the way down; nullptr when there is none.
    cTextureGalleryView& Gallery() { return *m_gallery; }
    QDockWidget& GalleryDock() { return *m_galleryDock; }
    tTreeNode* TextureItem(int object, int position);
    // The gallery's commands: the selected textures exported (the texture export's choices)
    // or imported from a folder (the texture import's), and XPR Tune on a texture's XPR.
    void ExportGalleryTextures(const std::set<std::pair<int, int>>& textures);
    void ImportGalleryTextures(const std::set<std::pair<int, int>>& textures);
    void OpenXprTuneOn(int object, int position);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildMenus();
    void RebuildRecentMenu();
    void AddRecentFile(const std::string& path);
    void ShowInformation();
    void UpdateTitle();
    int CountResources(tTreeNode& group);
    void UpdatePreviewActions();
    void OpenStartupFile();
    void UpdateStatus();
    tTreeNode* FindByPath(const std::vector<std::pair<int, std::string>>& path);
    tTreeNode* ObjectItem(int object);
    void RefreshGallery();
    std::string NewDragFolder();

    cDesktop& m_desktop;
    cDocument m_doc;
    cObjectTree m_tree;
    cTreeModel* m_model = nullptr;
    QWidget* m_client = nullptr;
    QTreeView* m_treeView = nullptr;
    QLineEdit* m_pathBox = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_exit = nullptr;
    QLabel* m_info = nullptr;
    QLabel* m_itemStatus = nullptr;
    QLabel* m_fileStatus = nullptr;
    cPreviewArea* m_preview = nullptr;
    QMenu* m_recentMenu = nullptr;
    QAction* m_savePreview = nullptr;
    QAction* m_undo = nullptr;
    cOptionSheet* m_options = nullptr;
    cExternalEditor* m_externalEditor = nullptr;  // a child of the window
    std::string m_infoText = "Object Information Goes here";
    tTreeNode* m_contextItem = nullptr;
    bool m_initializing = true;
    std::string m_startupFile;  // waits for the window to be exposed
    bool m_busy = false;
    // The loaded XPR and the item it was loaded for (with the tree's generation, so an
    // item of a later tree at the same address is never taken for it).
    std::shared_ptr<tLoadedXpr> m_loadedXpr;
    const tTreeNode* m_xprItem = nullptr;
    uint64_t m_xprGeneration = 0;
    // The numbered item of the texture last previewed, with its tree's generation.
    tTreeNode* m_previewItem = nullptr;
    uint64_t m_previewGeneration = 0;
    cTextureGalleryView* m_gallery = nullptr;
    QDockWidget* m_galleryDock = nullptr;
    bool m_galleryStale = true;  // the open file changed since the gallery listed it
    bool m_syncingGallery = false;  // a selection that came from the gallery
    std::unique_ptr<QTemporaryDir> m_dragDir;  // the files dragged out, until the window goes
    int m_drags = 0;
};

}  // namespace quillon
