#include "ui/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "app/command_table.h"
#include "app/desktop.h"
#include "app/item_names.h"
#include "app/object_names.h"
#include "app/texture_files.h"
#if defined(QUILLON_HAVE_MODS)
#include "app/mod_package.h"
#endif
#include "app/property_commands.h"
#include "app/undo_command.h"
#include "app/xpr_source.h"
#include "core/binary_file.h"
#include "core/byte_copier.h"
#include "core/error.h"
#include "core/file_path.h"
#include "xpr/xpr_file.h"
#include "texture/png_file.h"
#include "ui/afs_properties.h"
#include "ui/commands.h"
#include "ui/external_edit.h"
#include "ui/find_dialog.h"
#include "ui/option_sheet.h"
#include "ui/pictures.h"
#include "ui/preview.h"
#include "ui/screen_fit.h"
#include "ui/texture_gallery.h"
#include "ui/tree_model.h"
#include "ui/xpr_items.h"

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "0.1"
#endif

namespace quillon {

namespace {
constexpr int kRecentCount = 5;
constexpr int kInitialWidth = 740;   // the client area the window is designed for
constexpr int kInitialHeight = 530;

std::string RecentKey(int n) { return "RecentFile" + std::to_string(n + 1); }
}  // namespace

cMainDialog::cMainDialog(cDesktop& desktop, const std::string& descriptionsPath, QWidget* parent)
    : QMainWindow(parent), m_desktop(desktop) {
    setWindowTitle(QString::fromLatin1(kProgramTitle));
    setWindowIcon(ProgramIcon());
    setAcceptDrops(true);
    m_externalEditor = new cExternalEditor(*this);

    m_tree.SetDescriptions(LoadDescriptions(descriptionsPath));
    m_tree.SetResourceCounter([this](tTreeNode& group) { return CountResources(group); });

    m_client = new QWidget(this);
    setCentralWidget(m_client);
    m_treeView = new QTreeView(m_client);
    m_model = new cTreeModel(m_tree, this);
    m_treeView->setModel(m_model);
    m_treeView->setHeaderHidden(true);
    m_treeView->setUniformRowHeights(true);  // a group of many thousand objects scrolls smoothly
    m_treeView->setRootIsDecorated(true);
    m_treeView->setItemsExpandable(true);
    m_treeView->setExpandsOnDoubleClick(true);
    m_treeView->setAnimated(false);
    m_treeView->setIconSize(QSize(16, 16));
    m_treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_treeView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_treeView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_treeView->header()->setStretchLastSection(false);
    connect(m_treeView, &QTreeView::customContextMenuRequested, this, &cMainDialog::OnContextMenu);
    // Objects and textures are dragged out as files; files dropped on the tree go to the window.
    m_treeView->setDragDropMode(QAbstractItemView::DragOnly);
    m_model->draggable = [](const tTreeNode& n) {
        return n.kind >= 0 || (n.kind == kKindResource && n.parent && n.parent->text == "dds");
    };
    m_model->dragFiles = [this](const std::vector<const tTreeNode*>& items) { return ExportForDrag(items); };
    // The selection, not the keyboard focus item: the view moves its focus item to the root
    // on its own when it gets the focus, which must not change the information text.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                if (!selected.indexes().isEmpty()) OnSelectionChanged(m_model->Node(selected.indexes().front()));
            });
    connect(m_treeView, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (m_model->canFetchMore(index)) m_model->fetchMore(index);
    });

    m_pathBox = new QLineEdit(m_client);
    m_pathBox->setPlaceholderText(QStringLiteral("Open an .afs, .xpr or .cat file"));
    connect(m_pathBox, &QLineEdit::returnPressed, this, [this] {
        if (!m_pathBox->text().isEmpty()) OpenFile(m_pathBox->text().toStdString());
    });
    m_browse = new QPushButton(QStringLiteral("..."), m_client);
    m_browse->setToolTip(QStringLiteral("Open a file"));
    m_browse->resize(24, m_pathBox->sizeHint().height());
    connect(m_browse, &QPushButton::clicked, this, &cMainDialog::BrowseForFile);
    m_exit = new QPushButton(QStringLiteral("&Exit"), m_client);
    m_exit->resize(std::max(75, m_exit->sizeHint().width()), m_pathBox->sizeHint().height());
    connect(m_exit, &QPushButton::clicked, this, &QWidget::close);
    m_pathBox->resize(260, m_browse->height());

    m_info = new QLabel(m_client);
    m_info->setTextFormat(Qt::PlainText);
    m_info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_info->setFrameShape(QFrame::StyledPanel);
    m_info->setMargin(4);
    m_info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_info->resize(380, 44);
    m_preview = new cPreviewArea(m_client);
    ShowInformation();

    // The texture gallery, in a dock beside the tree; it lists the open file when it is shown.
    m_gallery = new cTextureGalleryView(this);
    m_galleryDock = new QDockWidget(QStringLiteral("Textures"), this);
    m_galleryDock->setObjectName(QStringLiteral("TextureGallery"));
    m_galleryDock->setWidget(m_gallery);
    addDockWidget(Qt::RightDockWidgetArea, m_galleryDock);
    m_galleryDock->hide();
    connect(m_galleryDock, &QDockWidget::visibilityChanged, this, [this](bool shown) {
        if (!shown) return;
        RefreshGallery();
        // The dock takes its room from the window's side, not from the tree and the preview:
        // the window grows by what the client area lost, as far as the screen allows.
        QTimer::singleShot(0, this, [this] {
            if (m_galleryDock->isFloating() || !m_galleryDock->isVisible()) return;
            const int lost = kInitialWidth - m_client->width();
            if (lost > 0 && !isMaximized()) resize(QSize(width() + lost, height()).boundedTo(ScreenRoom(this).expandedTo(size())));
        });
    });
    connect(m_gallery, &cTextureGalleryView::textureSelected, this, [this](int object, int position) {
        if (m_busy) return;
        m_syncingGallery = true;
        Select(TextureItem(object, position));
        m_syncingGallery = false;
    });
    connect(m_gallery, &cTextureGalleryView::textureActivated, this, &cMainDialog::OpenXprTuneOn);
    connect(m_gallery, &cTextureGalleryView::exportRequested, this, &cMainDialog::ExportGalleryTextures);
    connect(m_gallery, &cTextureGalleryView::importRequested, this, &cMainDialog::ImportGalleryTextures);
    m_gallery->Model().dragFiles = [this](const std::vector<std::pair<int, int>>& t) { return ExportTexturesForDrag(t); };

    BuildMenus();
    m_options = new cOptionSheet(m_desktop, this);
    m_itemStatus = new QLabel(this);
    m_fileStatus = new QLabel(this);
    statusBar()->addPermanentWidget(m_itemStatus);
    statusBar()->addPermanentWidget(m_fileStatus);
    statusBar()->setSizeGripEnabled(true);

    m_treeView->installEventFilter(this);  // Shift+F10
    m_treeView->viewport()->installEventFilter(this);
    m_client->installEventFilter(this);
    // The client area keeps the size it is designed for, between the menu and the status bar.
    resize(kInitialWidth, kInitialHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

cMainDialog::~cMainDialog() {
    m_contextItem = nullptr;
    m_treeView->setModel(nullptr);
}

void cMainDialog::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* open = file->addAction(QStringLiteral("&Open..."), this, &cMainDialog::BrowseForFile);
    open->setShortcut(QKeySequence::Open);
    m_recentMenu = file->addMenu(QStringLiteral("&Recent Files"));
    QAction* find = file->addAction(QStringLiteral("&Find object..."), this, [this] { FindObject(); });
    find->setShortcut(QKeySequence::Find);
    m_savePreview = file->addAction(QStringLiteral("&Save preview as PNG..."), this, &cMainDialog::SavePreview);
    m_savePreview->setEnabled(false);
#if defined(QUILLON_HAVE_MODS)
    // Mod packages of the open archive: made against a modified copy, or applied to it.
    file->addSeparator();
    file->addAction(QStringLiteral("&Make Mod..."), this, [this] { RunModCommand(&MakeModCommand); });
    file->addAction(QStringLiteral("&Apply Mod..."), this, [this] { RunModCommand(&ApplyModCommand); });
#endif
    file->addSeparator();
    file->addAction(QStringLiteral("&Options"), this, &cMainDialog::ShowOptions);
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    // Undo names the newest change of the open file; it is read again whenever it may differ.
    // Alt+E is the Exit button's: the menu takes its second letter.
    QMenu* editMenu = menuBar()->addMenu(QStringLiteral("E&dit"));
    m_undo = editMenu->addAction(QStringLiteral("Undo"), this, &cMainDialog::UndoChange);
    m_undo->setShortcut(QKeySequence::Undo);
    connect(editMenu, &QMenu::aboutToShow, this, &cMainDialog::UpdateUndoAction);
    UpdateUndoAction();
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* gallery = m_galleryDock->toggleViewAction();
    gallery->setText(QStringLiteral("Texture &gallery"));
    gallery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    view->addAction(gallery);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About Quillon..."), this, &cMainDialog::ShowAbout);
    RebuildRecentMenu();
}

std::vector<std::string> cMainDialog::RecentFiles() {
    std::vector<std::string> out;
    for (int i = 0; i < kRecentCount; ++i) {
        std::string p = m_desktop.Settings().GetText(RecentKey(i), "");
        if (!p.empty()) out.push_back(p);
    }
    return out;
}

void cMainDialog::AddRecentFile(const std::string& path) {
    std::vector<std::string> list = RecentFiles();
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    for (int i = 0; i < kRecentCount; ++i)
        m_desktop.Settings().SetText(RecentKey(i), size_t(i) < list.size() ? list[size_t(i)] : std::string());
    RebuildRecentMenu();
}

void cMainDialog::RebuildRecentMenu() {
    m_recentMenu->clear();
    const std::vector<std::string> list = RecentFiles();
    int n = 0;
    for (const std::string& p : list) {
        QString label = QStringLiteral("&%1 %2").arg(++n).arg(QString::fromStdString(p).replace('&', "&&"));
        m_recentMenu->addAction(label, this, [this, p] { OpenFile(p); });
    }
    m_recentMenu->setEnabled(!list.empty());
}

void cMainDialog::Setup(const std::string& fileArgument) {
    cSettings& s = m_desktop.Settings();
    const int w = s.GetInt("WindowWidth", 0), h = s.GetInt("WindowHeight", 0);
    // The window may not become smaller than it was designed, nor larger than its screen
    // when it opens (a remembered size included).
    const QSize designed = FitToScreen(this, size());
    if (w > 0 && h > 0) resize(QSize(std::max(w, designed.width()), std::max(h, designed.height())).boundedTo(ScreenRoom(this).expandedTo(designed)));
    m_initializing = false;
    LayoutControls();
    if (s.GetInt("GalleryShown", 0) != 0) m_galleryDock->show();
    std::string file = fileArgument;
    if (file.empty() && s.GetInt("ChkRemLastFile", 0) != 0) file = s.GetText("LastFile", "");
    if (file.empty()) return;
    // A message box shown before the window is on the screen is placed before the window
    // is: away from it, often under it. The file is opened once the window is exposed.
    QWindow* handle = windowHandle();
    if (isVisible() && handle && !handle->isExposed()) {
        m_startupFile = file;
        handle->installEventFilter(this);
        return;
    }
    OpenFile(file);
}

void cMainDialog::OpenStartupFile() {
    if (m_startupFile.empty()) return;  // another file was opened in the meantime
    const std::string file = std::move(m_startupFile);
    m_startupFile.clear();
    OpenFile(file);
}

void cMainDialog::LayoutControls() {
    if (m_initializing) return;
    const int W = m_client->width(), H = m_client->height();
    const int half = W / 2;
    const int exitW = m_exit->width(), exitH = m_exit->height();
    const int browseW = m_browse->width(), browseH = m_browse->height();
    const int infoH = m_info->height();
    m_treeView->setGeometry(6, 12, std::max(0, half - 24), std::max(0, H - 24));
    m_exit->move(W - exitW - 12, 12);
    m_browse->move(W - exitW - browseW - 24, 12);
    m_pathBox->setGeometry(half - 3, 12, std::max(0, half - browseW - exitW - 36), browseH);
    m_info->setGeometry(half - 3, exitH + 24, std::max(0, half - 6), 48);
    const int py = infoH + exitH + 36;
    m_preview->setGeometry(half - 3, py, std::max(0, half - 6), std::max(0, H - py - 12));
    m_client->update();
}

void cMainDialog::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    LayoutControls();
}

bool cMainDialog::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_client && e->type() == QEvent::Resize) LayoutControls();
    if (e->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        // After this expose has been handled: the window is drawn before the file is opened.
        QTimer::singleShot(0, this, &cMainDialog::OpenStartupFile);
    }
    if (watched == m_treeView && e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            // The keyboard's other way to the context menu: the same request the Menu key
            // makes, at the view's current item.
            const QPoint at = m_treeView->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
            QContextMenuEvent request(QContextMenuEvent::Keyboard, at, m_treeView->mapToGlobal(at), key->modifiers());
            QApplication::sendEvent(m_treeView, &request);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void cMainDialog::closeEvent(QCloseEvent* e) {
    if (m_busy) {
        // A command is still working on the open file: it ends first (Cancel on its
        // progress window), then the window can close.
        e->ignore();
        return;
    }
    if (!isMaximized() && !isMinimized()) {
        m_desktop.Settings().SetInt("WindowWidth", width());
        m_desktop.Settings().SetInt("WindowHeight", height());
    }
    m_desktop.Settings().SetInt("GalleryShown", m_galleryDock->isVisible() ? 1 : 0);
    QMainWindow::closeEvent(e);
}

void cMainDialog::dragEnterEvent(QDragEnterEvent* e) {
    // Items dragged out of the tree or the gallery are not taken back in: a slip of the
    // mouse would import one object's bytes over another's.
    if (m_busy || !e->mimeData()->hasUrls() || e->source()) return;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) {
            e->acceptProposedAction();
            return;
        }
}

void cMainDialog::dropEvent(QDropEvent* e) {
    if (m_busy || e->source()) return;
    // Onto a tree item: the files are imported there; anywhere else the first file is opened.
    const QPoint at = m_treeView->viewport()->mapFrom(this, e->position().toPoint());
    if (m_treeView->viewport()->rect().contains(at))
        if (tTreeNode* target = m_model->Node(m_treeView->indexAt(at))) {
            std::vector<std::string> paths;
            for (const QUrl& u : e->mimeData()->urls())
                if (u.isLocalFile()) paths.push_back(QDir::toNativeSeparators(u.toLocalFile()).toStdString());
            if (DropFiles(target, paths)) {
                e->acceptProposedAction();
                return;
            }
        }
    for (const QUrl& u : e->mimeData()->urls()) {
        if (!u.isLocalFile()) continue;
        e->acceptProposedAction();
        OpenFile(QDir::toNativeSeparators(u.toLocalFile()).toStdString());
        return;
    }
}

void cMainDialog::UpdateTitle() {
    const std::string& path = m_doc.Path();
    if (path.empty() || m_doc.Kind() == cDocument::eKind::None) {
        setWindowTitle(QString::fromLatin1(kProgramTitle));
        return;
    }
    setWindowTitle(QStringLiteral("%1 - %2").arg(QFileInfo(QString::fromStdString(path)).fileName(),
                                                 QString::fromLatin1(kProgramTitle)));
}

void cMainDialog::BrowseForFile() {
    if (m_busy) return;
    tFileRequest request;
    request.filter = "AFS/Xpr/Cat Files (*.afs;*.xpr;*.cat)|*.afs;*.xpr;*.cat|All Files (*.*)|*.*||";
    request.defaultExt = "*.afs";
    request.proposedName = m_pathBox->text().toStdString();
    request.initialDir = m_desktop.Settings().GetText("WorkDir", "");
    request.flags = kFileMustExist | kHideReadOnly;
    std::optional<std::string> chosen = m_desktop.ChooseFile(request);
    if (!chosen) return;
    OpenFile(*chosen);
    m_desktop.Settings().SetText("LastFile", *chosen);
}

void cMainDialog::OpenFile(const std::string& path) {
    m_startupFile.clear();
    m_contextItem = nullptr;
    m_model->BeginReset();
    m_tree.Clear();
    m_desktop.BeginWait();
    const tReadResult result = m_doc.Open(path);
    if (result) {
        if (m_doc.IsArchive())
            m_tree.BuildArchive(m_doc.Archive(), m_doc.Path());
        else if (m_doc.Kind() == cDocument::eKind::Xpr)
            m_tree.BuildXpr(m_doc.Path());
        else
            m_tree.BuildCat(m_doc.Path());
    }
    m_model->EndReset();
    m_galleryStale = true;
    RefreshGallery();
    m_pathBox->setText(QString::fromStdString(result.cause == eCause::NotThisFormat ? std::string() : path));
    UpdateTitle();
    UpdateUndoAction();
    UpdateStatus();
    // Edits in other programs belong to the file they began on.
    m_externalEditor->EndOtherFiles(m_doc.Path());
    m_desktop.EndWait();

    const std::string& detail = result.reason;
    switch (result.cause) {
        case eCause::None: AddRecentFile(path); break;
        case eCause::NotThisFormat:
            m_desktop.Message(path + " is not a valid xpr, cat or afs file", "Error", eButtons::Ok, eIcon::Error);
            break;
        case eCause::Damaged:
            // Starts like an archive but its records do not fit the file: nothing of it is
            // shown, so nothing can be written through a wrong table.
            m_desktop.Message(path + " is a damaged afs file and cannot be opened\r" + detail, "Error", eButtons::Ok,
                              eIcon::Error);
            break;
        default:
            // The file cannot be opened: the message, then the file and the system's reason.
            m_desktop.Message("Error opening file\r" + path + (detail.empty() ? std::string() : ": " + detail), "Error",
                              eButtons::Ok, eIcon::None);
            break;
    }
}

int cMainDialog::CountResources(tTreeNode& group) {
    try {
        return FillResourceGroup(*this, group);
    } catch (const cQuillonError& e) {
        m_desktop.Message(std::string("Error reading the xpr object\r") + e.what(), "Error", eButtons::Ok, eIcon::Error);
    } catch (const std::exception& e) {
        m_desktop.Message(std::string("Error reading the xpr object\r") + e.what(), "Error", eButtons::Ok, eIcon::Error);
    }
    return 0;
}

bool cMainDialog::IsRememberedXprItem(const tTreeNode& item) const {
    return m_xprItem == &item && m_xprGeneration == m_tree.Generation();
}

void cMainDialog::RememberXprItem(const tTreeNode& item) {
    m_xprItem = &item;
    m_xprGeneration = m_tree.Generation();
}

void cMainDialog::ForgetXprItem() {
    m_xprItem = nullptr;
    m_xprGeneration = 0;
}

void cMainDialog::ShowInformation() { m_info->setText(QString::fromStdString(m_infoText).replace('\r', '\n')); }

tTreeNode* cMainDialog::SelectedItem() const {
    const QModelIndexList selected = m_treeView->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : m_model->Node(selected.front());
}

void cMainDialog::Select(tTreeNode* node) {
    if (!node) return;
    const QModelIndex index = m_model->IndexOf(node);
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) m_treeView->expand(p);
    if (m_treeView->selectionModel()->isSelected(index))
        OnSelectionChanged(node);  // selecting it again still refreshes what it shows
    else
        m_treeView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_treeView->scrollTo(index);
}

void cMainDialog::ExpandItem(tTreeNode* node) {
    if (!node) return;
    const QModelIndex index = m_model->IndexOf(node);
    if (m_model->canFetchMore(index)) m_model->fetchMore(index);
    m_treeView->expand(index);
}

bool cMainDialog::IsExpanded(const tTreeNode* node) const { return m_treeView->isExpanded(m_model->IndexOf(node)); }

void cMainDialog::OnSelectionChanged(tTreeNode* node) {
    if (!node) return;
    const int kind = node->kind;
    if (kind >= 0) {
        if (m_doc.IsArchive() && uint32_t(kind) < m_doc.Archive().Count())
            m_infoText = quillon::InformationText(m_doc.Archive(), uint32_t(kind));
        else
            m_infoText.clear();
    } else if (kind == kKindResource) {
        tTreeNode* group = node->parent;
        tTreeNode* owner = group ? group->parent : nullptr;
        if (group && owner && group->text == "dds") {
            try {
                if (LoadXprForItem(*this, *owner)) {
                    ShowTexturePreview(*this, std::atoi(node->text.c_str()));
                    m_previewItem = node;
                    m_previewGeneration = m_tree.Generation();
                    if (!m_syncingGallery && m_galleryDock->isVisible()) {
                        const QSignalBlocker block(m_gallery);
                        m_gallery->SelectTexture(owner->kind >= 0 ? owner->kind : -1, std::atoi(node->text.c_str()));
                    }
                }
            } catch (const std::exception& e) {
                m_desktop.Message(std::string("Error reading the xpr object\r") + e.what(), "Error", eButtons::Ok,
                                  eIcon::Error);
            }
        }
        UpdatePreviewActions();
        UpdateStatus();
        return;  // the information text stays as it was
    } else {
        m_infoText.clear();
    }
    ShowInformation();
    UpdateStatus();
}

void cMainDialog::SetContextItem(tTreeNode* node) {
    m_contextItem = node;
    if (node) Select(node);
}

std::vector<std::string> WithMnemonics(const std::vector<std::string>& texts) {
    // Each entry takes the first letter or digit of its text that no entry before it took,
    // so every entry of a menu has a key of its own where its letters allow.
    std::set<char> taken;
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        std::string shown;
        bool marked = false;
        for (char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '&') {
                shown += "&&";
                continue;
            }
            if (!marked && u < 0x80 && std::isalnum(u) && !taken.count(char(std::tolower(u)))) {
                taken.insert(char(std::tolower(u)));
                shown += '&';
                marked = true;
            }
            shown += c;
        }
        out.push_back(std::move(shown));
    }
    return out;
}

std::unique_ptr<QMenu> cMainDialog::BuildContextMenu(const tTreeNode& node) {
    const std::vector<tMenuEntry> entries = ContextMenuEntries(node.kind, node.text, node.parent ? node.parent->kind : 0);
    if (entries.empty()) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    menu->setSeparatorsCollapsible(false);  // every menu begins with its separator line
    std::vector<std::string> texts;
    for (const tMenuEntry& e : entries)
        if (e.id != 0) texts.push_back(e.text);
    const std::vector<std::string> shown = WithMnemonics(texts);
    size_t next = 0;
    for (const tMenuEntry& e : entries) {
        if (e.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromStdString(shown[next++]));
        a->setData(e.id);
        a->setEnabled(e.enabled);
    }
    return menu;
}

void cMainDialog::OnContextMenu(const QPoint& viewportPoint) {
    if (m_busy) return;
    const QModelIndex index = m_treeView->indexAt(viewportPoint);
    SetContextItem(m_model->Node(index));
    if (!m_contextItem) return;
    std::unique_ptr<QMenu> menu = BuildContextMenu(*m_contextItem);
    if (!menu) return;
    QAction* chosen = menu->exec(m_treeView->viewport()->mapToGlobal(viewportPoint));
    if (chosen && chosen->isEnabled()) RunCommand(chosen->data().toInt());
}

tCommandContext cMainDialog::MakeContext(const tTreeNode& node) {
    tCommandContext ctx = quillon::MakeContext(m_desktop, m_doc, node);
    ctx.openFile = [this](const std::string& p) { OpenFile(p); };
    ctx.chkCatXpr = m_options->ChkCatXpr();

    // The item is reached only while its tree stands: a command that opens the file again
    // rebuilds the tree, and an item of the old tree is then gone.
    tTreeNode* item = const_cast<tTreeNode*>(&node);
    const uint64_t generation = m_tree.Generation();
    auto alive = [this, generation] { return m_tree.Generation() == generation; };
    ctx.selectItem = [this, item, alive] {
        if (alive()) Select(item);
    };
    ctx.loadXprForItem = [this, item, alive]() -> cXprFile* {
        if (!alive() || !LoadXprForItem(*this, *item)) return nullptr;
        return LoadedXprFile(*this);
    };
    // A command run on an object of the archive writes into that object only.
    const int changedObject = node.kind >= 0 ? node.kind : kAnyObject;
    ctx.xprDataChanged = [this, changedObject] { XprDataChanged(changedObject); };
    ctx.selectItemContaining = [this](const std::string& upperText) -> std::optional<int> {
        tTreeNode* hit = m_tree.Find(upperText);
        if (!hit) return std::nullopt;
        Select(hit);
        return hit->kind;
    };
    ctx.selectFirstItem = [this] {
        if (tTreeNode* first = m_tree.FirstRoot()) Select(first);
    };
    return ctx;
}

void cMainDialog::XprDataChanged(int object) {
    const uint64_t generation = m_tree.Generation();
    // Whether what was read for an item (an archive object, or the root of a loose XPR file,
    // which is the whole file) may hold bytes from before the change.
    auto changed = [object](const tTreeNode* item) { return object < 0 || !item || item->kind < 0 || item->kind == object; };
    // The loaded XPR holds the bytes from before the change: read it again when next asked.
    // An item of an older tree is gone, and no item of this tree is taken for it.
    if (m_xprGeneration != generation || changed(m_xprItem)) {
        ForgetXprItem();
        m_loadedXpr.reset();
    }
    // The previewed texture is decoded again from the file as it is now, when its item is
    // still one of the tree's (a command that reopened the file made a new tree). A texture
    // of another object is left as it is: reading that XPR again would only repeat what it
    // reported when it was first shown.
    if (m_previewItem && m_previewGeneration == generation) {
        const tTreeNode* group = m_previewItem->parent;
        if (changed(group ? group->parent : nullptr)) OnSelectionChanged(m_previewItem);
    }
    // The gallery's thumbnails were decoded from the old bytes.
    m_galleryStale = true;
    RefreshGallery();
    UpdatePreviewActions();
}

void cMainDialog::UpdatePreviewActions() {
    if (m_savePreview) m_savePreview->setEnabled(m_preview->State() == cPreviewArea::eState::Picture);
}

bool cMainDialog::SavePreviewAs(const std::string& path) {
    if (m_preview->State() != cPreviewArea::eState::Picture) return false;
    const int w = m_preview->PictureWidth(), h = m_preview->PictureHeight();
    const std::vector<uint8_t>& bgra = m_preview->PicturePixels();
    if (w <= 0 || h <= 0 || bgra.size() < size_t(w) * size_t(h) * 4) return false;
    std::vector<uint32_t> argb(size_t(w) * size_t(h));
    for (size_t i = 0; i < argb.size(); ++i)
        argb[i] = uint32_t(bgra[i * 4]) | uint32_t(bgra[i * 4 + 1]) << 8 | uint32_t(bgra[i * 4 + 2]) << 16 |
                  uint32_t(bgra[i * 4 + 3]) << 24;
    return WritePng(path, argb, uint32_t(w), uint32_t(h));
}

void cMainDialog::SavePreview() {
    if (m_busy || m_preview->State() != cPreviewArea::eState::Picture) return;
    tFileRequest request;
    request.save = true;
    request.title = "Save preview as PNG";
    request.filter = "PNG Files (*.png)|*.png||";
    request.defaultExt = "*.png";
    // The previewed texture's name: its XPR's name without the extension, and its number.
    if (m_previewItem && m_previewGeneration == m_tree.Generation() && m_previewItem->parent &&
        m_previewItem->parent->parent) {
        std::string stem = FileNameOf(m_previewItem->parent->parent->text);
        if (const size_t cut = stem.find(" ("); cut != std::string::npos) stem.resize(cut);  // "name (index)"
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
        char number[16];
        std::snprintf(number, sizeof number, ".%02d.png", std::atoi(m_previewItem->text.c_str()));
        request.proposedName = stem + number;
    }
    request.initialDir = m_desktop.Settings().GetText("ExportDir", "");
    request.flags = kOverwritePrompt | kHideReadOnly;
    const std::optional<std::string> chosen = m_desktop.ChooseFile(request);
    if (!chosen) return;
    if (!SavePreviewAs(*chosen))
        m_desktop.Message("Unable to write " + *chosen, "Error", eButtons::Ok, eIcon::Error);
}

void cMainDialog::UpdateUndoAction() {
    if (!m_undo) return;
    bool available = false;
    const std::string text = UndoItemText(m_desktop, m_doc.Path(), &available);
    // An ampersand of a change's name is shown, not taken as the item's mnemonic.
    m_undo->setText(QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_undo->setEnabled(available && !m_busy);
}

void cMainDialog::RunModCommand(void (*command)(tCommandContext&)) {
    if (m_busy) return;
    tCommandContext ctx{.desktop = m_desktop, .doc = m_doc, .openFile = [this](const std::string& p) { OpenFile(p); }};
    command(ctx);
    UpdateUndoAction();
}

void cMainDialog::UndoChange() {
    if (m_busy || m_doc.Path().empty()) return;
    // The file is opened again from the restored bytes; the tree then shows the items that
    // were expanded and selected before, and the selection's information and preview are
    // drawn from the restored bytes.
    const tTreePlace place = SaveTreePlace();
    tCommandContext ctx{.desktop = m_desktop, .doc = m_doc, .openFile = [this, &place](const std::string& p) {
                            OpenFile(p);
                            RestoreTreePlace(place);
                        }};
    const tUndoResult result = ::quillon::UndoLastChange(ctx);
    if (result.done) ShowResult("Undid " + result.name);
    UpdateUndoAction();
}

QString cMainDialog::StatusMessage() const { return statusBar()->currentMessage(); }
QString cMainDialog::ItemStatus() const { return m_itemStatus->text(); }
QString cMainDialog::FileStatus() const { return m_fileStatus->text(); }

void cMainDialog::ShowResult(const std::string& text) { statusBar()->showMessage(QString::fromStdString(text)); }

namespace {
std::vector<std::pair<int, std::string>> PathOf(const tTreeNode* node) {
    std::vector<std::pair<int, std::string>> path;
    for (; node; node = node->parent) path.emplace_back(node->kind, node->text);
    std::reverse(path.begin(), path.end());
    return path;
}
}  // namespace

cMainDialog::tTreePlace cMainDialog::SaveTreePlace() const {
    tTreePlace place;
    // Pre-order over the items that exist: a parent's path comes before its children's.
    std::vector<const tTreeNode*> todo;
    for (auto it = m_tree.Roots().rbegin(); it != m_tree.Roots().rend(); ++it) todo.push_back(it->get());
    while (!todo.empty()) {
        const tTreeNode* node = todo.back();
        todo.pop_back();
        if (!IsExpanded(node)) continue;
        place.expanded.push_back(PathOf(node));
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) todo.push_back(it->get());
    }
    if (const tTreeNode* selected = SelectedItem()) place.selected = PathOf(selected);
    return place;
}

tTreeNode* cMainDialog::FindByPath(const std::vector<std::pair<int, std::string>>& path) {
    tTreeNode* node = nullptr;
    for (size_t i = 0; i < path.size(); ++i) {
        // The children of an item are made at its first expansion: made here for the way down.
        if (node) {
            const QModelIndex index = m_model->IndexOf(node);
            if (m_model->canFetchMore(index)) m_model->fetchMore(index);
        }
        const auto& level = node ? node->children : m_tree.Roots();
        tTreeNode* next = nullptr;
        for (const auto& child : level)
            if (child->kind == path[i].first && child->text == path[i].second) {
                next = child.get();
                break;
            }
        if (!next) return nullptr;
        node = next;
    }
    return node;
}

void cMainDialog::RestoreTreePlace(const tTreePlace& place) {
    for (const auto& path : place.expanded)
        if (tTreeNode* node = FindByPath(path)) ExpandItem(node);
    if (!place.selected.empty())
        if (tTreeNode* node = FindByPath(place.selected)) Select(node);
}

void cMainDialog::UpdateStatus() {
    QString file;
    if (m_doc.IsArchive()) {
        const cAfsFile& archive = m_doc.Archive();
        // XPR objects as the commands take them: names that hold ".xpr".
        size_t xpr = 0;
        for (const AfsDirEntry& e : archive.Directory())
            if (e.Name().find(".xpr") != std::string::npos) ++xpr;
        file = QStringLiteral("%1 objects, %2 XPR").arg(archive.Count()).arg(xpr);
    } else if (m_doc.Kind() == cDocument::eKind::Xpr) {
        file = QStringLiteral("XPR file");
    } else if (m_doc.Kind() == cDocument::eKind::Cat) {
        file = QStringLiteral("CAT file");
    }
    m_fileStatus->setText(file);

    QString item;
    if (const tTreeNode* node = SelectedItem()) {
        const int kind = node->kind;
        if (kind >= 0 && m_doc.IsArchive() && uint32_t(kind) < m_doc.Archive().Count()) {
            const AfsTableEntry& e = m_doc.Archive().Table()[uint32_t(kind)];
            item = QStringLiteral("Object %1: %2 bytes at 0x%3")
                       .arg(kind)
                       .arg(QLocale::system().toString(qulonglong(e.size)))
                       .arg(QString::number(e.offset, 16));
        } else if (kind == kKindResource && node->parent) {
            const std::string& group = node->parent->text;
            const QString what = group == "dds" ? QStringLiteral("Texture") : group == "vbf" ? QStringLiteral("Vertex buffer")
                                                                                            : QStringLiteral("Model");
            item = QStringLiteral("%1 %2").arg(what, QString::fromStdString(node->text));
            if (node->parent->parent && node->parent->parent->kind >= 0)
                item += QStringLiteral(" of object %1").arg(node->parent->parent->kind);
        } else if (kind == kKindArchiveRoot) {
            item = QStringLiteral("Archive");
        }
    }
    m_itemStatus->setText(item);
}

void cMainDialog::RunCommand(int id, const std::function<void(tCommandContext&)>& prepare) {
    tTreeNode* node = m_contextItem;
    if (!node || m_busy) return;
    // Only entries the item's menu offers, and offers enabled, run.
    bool offered = false;
    for (const tMenuEntry& e : ContextMenuEntries(node->kind, node->text, node->parent ? node->parent->kind : 0))
        if (e.id == id || (id == kCmdImportTexturesSame && e.id == kCmdImportTextures)) offered = e.enabled;
    if (!offered) return;
    if (id == kCmdFindObject) return FindObject();
    if (id == kCmdSortTree) return SortTree();
    if (id == kCmdProperties) return ShowProperties();
    if (id == kCmdEditExternal) {
        const tCommandContext ctx = MakeContext(*node);
        if (const std::optional<tEditTarget> target = EditTargetOf(ctx)) m_externalEditor->Edit(*target);
        return;
    }

    tCommandContext ctx = MakeContext(*node);
    if (prepare) prepare(ctx);
    // Each command's outcome is its own; the window keeps none of an earlier one.
    m_desktop.Outcome() = tOutcome{};
    // The newest in-place change before the command: one after it is the command's, and the
    // status bar says that Undo takes it back.
    const std::optional<tUndoEntry> changeBefore =
        m_doc.Path().empty() ? std::nullopt : HistoryOf(m_desktop).Newest(m_doc.Path());
    // While the command runs it may pump events; the tree, the path box and the menus stay
    // out of reach so the open file cannot change under it. The command itself reopens the
    // file through ctx.openFile when it needs to.
    m_busy = true;
    m_client->setEnabled(false);
    menuBar()->setEnabled(false);
    const bool wasVisible = isVisible();
    const uint64_t generation = m_tree.Generation();
    const int changedObject = node->kind >= 0 ? node->kind : kAnyObject;
    bool handled = false;
    try {
        handled = DispatchCommand(id, ctx, this);
    } catch (const std::exception& e) {
        handled = true;
        m_desktop.Message(std::string("The command failed\r") + e.what(), "Error", eButtons::Ok, eIcon::Error);
    }
    m_busy = false;
    m_client->setEnabled(true);
    menuBar()->setEnabled(true);
    // A command that hid the window and ended early still gives it back.
    if (wasVisible && !isVisible()) m_desktop.ShowMainWindowNormal();
    // Commands that write object bytes into the open file in place leave the loaded XPR
    // and the preview with the old bytes; a command that opened the file again made a new
    // tree, which holds neither.
    const tCommandRow* row = FindCommand(id);
    const bool writesInPlace = row && row->writesInPlace;
    if (writesInPlace && m_tree.Generation() == generation) XprDataChanged(changedObject);
    UpdatePreviewActions();
    UpdateUndoAction();
    if (!handled) m_desktop.Message("Not Implemented", kProgramTitle);
    if (!m_doc.Path().empty()) {
        const std::optional<tUndoEntry> changeAfter = HistoryOf(m_desktop).Newest(m_doc.Path());
        if (changeAfter && (!changeBefore || changeBefore->id != changeAfter->id))
            ShowResult(changeAfter->name + " \u2014 Ctrl+Z undoes it");
        else if (handled)
            ShowResult(CommandText(id) + " finished");
    }
}

void cMainDialog::FindObject() {
    if (m_busy) return;
    cFindStringDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    FindObject(dialog.Text().toStdString());
}

void cMainDialog::FindObject(const std::string& text) {
    if (text.empty()) return;
    if (tTreeNode* hit = m_tree.Find(text)) Select(hit);
}

void cMainDialog::SortTree() { m_model->SortTree(); }

void cMainDialog::ShowProperties() {
    tTreeNode* node = m_contextItem;
    if (!node) return;
    Select(node);
    const int kind = node->kind;
    if (kind >= 0 && m_doc.IsArchive() && uint32_t(kind) < m_doc.Archive().Count()) {
        const uint32_t i = uint32_t(kind);
        cPropertySheet sheet(QStringLiteral("AFS Object properties"), this);
        auto* page1 = new cProp_AFS_Obj_1(m_doc.Archive(), i, &m_desktop);
        auto* page2 = new cProp_AFS_Obj_2(m_doc.Archive(), i, m_desktop);
        sheet.AddPage(page1);
        sheet.AddPage(page2);
        if (sheet.exec() != QDialog::Accepted) return;
        const std::string path = m_doc.Path();
        // A file that changed on disk since is opened again when the user asks for it.
        auto reopen = [this, path] { OpenFile(path); };
        bool written = !page2->IsModified() || WriteEntry(m_desktop, m_doc, i, reopen);
        if (written && m_doc.Path() == path && m_doc.IsArchive() && i < m_doc.Archive().Count() &&
            page1->NewName() != m_doc.Archive().Directory()[i].Name() &&
            RenameObject(m_desktop, m_doc, i, page1->NewName(), reopen)) {
            const std::string name = page1->NewName();
            ReopenAtObject(i);
            ShowResult("Renamed object " + std::to_string(i) + " to " + name + " \u2014 Ctrl+Z undoes it");
        }
        UpdateUndoAction();
    } else if (kind == kKindArchiveRoot && m_doc.IsArchive()) {
        cPropertySheet sheet(QStringLiteral("AFS File properties"), this);
        sheet.AddPage(new cProp_AFS_Page1(m_doc.Path(), m_doc.Archive()));
        sheet.exec();
    }
}

void cMainDialog::ReopenAtObject(uint32_t index) {
    // The object's item has a new text, and may belong in another extension group: the tree
    // is built anew, keeping what else was expanded, and the object's item is selected.
    const tTreePlace place = SaveTreePlace();
    OpenFile(m_doc.Path());
    RestoreTreePlace(place);
    for (const auto& root : m_tree.Roots())
        for (const auto& group : root->children) {
            const QModelIndex at = m_model->IndexOf(group.get());
            if (m_model->canFetchMore(at)) m_model->fetchMore(at);
            for (const auto& item : group->children)
                if (item->kind == int(index)) {
                    m_treeView->expand(m_model->IndexOf(root.get()));
                    m_treeView->expand(at);
                    Select(item.get());
                    return;
                }
        }
}

cExternalEdit::tTaken cMainDialog::TakeExternalSave(cExternalEdit& edit) {
    const int object = edit.Target().object >= 0 ? edit.Target().object : kAnyObject;
    const tTreePlace place = SaveTreePlace();
    tCommandContext ctx{.desktop = m_desktop, .doc = m_doc, .openFile = [this, &place](const std::string& p) {
                            OpenFile(p);
                            RestoreTreePlace(place);
                        }};
    ctx.kind = edit.Target().object;
    ctx.objectIndex = edit.Target().object;
    const uint64_t generation = m_tree.Generation();
    m_busy = true;
    m_client->setEnabled(false);
    menuBar()->setEnabled(false);
    cExternalEdit::tTaken taken;
    try {
        taken = edit.Take(ctx);
    } catch (const std::exception& e) {
        m_desktop.Message(std::string("The command failed\r") + e.what(), "Error", eButtons::Ok, eIcon::Error);
    }
    m_busy = false;
    m_client->setEnabled(true);
    menuBar()->setEnabled(true);
    if (taken.written && m_tree.Generation() == generation) XprDataChanged(object);
    UpdatePreviewActions();
    UpdateUndoAction();
    return taken;
}

void cMainDialog::ShowOptions() {
    if (m_busy) return;
    m_options->Run();
}

void cMainDialog::ShowAbout() {
    QDialog about(this);
    about.setWindowTitle(QStringLiteral("About Quillon"));
    auto* layout = new QVBoxLayout(&about);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(&about);
    icon->setPixmap(ProgramIcon().pixmap(48, 48));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QLabel(QStringLiteral("<b>Quillon %1</b><br>Browse and edit AFS archives, XPR packed resources "
                                           "and CAT material files:<br>export and import objects and textures, "
                                           "preview textures, make and apply patches.")
                                .arg(QStringLiteral(QUILLON_VERSION)),
                            &about);
    text->setWordWrap(true);
    text->setMinimumWidth(300);
    row->addWidget(text, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
    connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(buttons);
    about.exec();
}

// ---- drag and drop, and the texture gallery ----

bool cMainDialog::DropFiles(tTreeNode* target, const std::vector<std::string>& paths) {
    if (m_busy || paths.empty() || m_doc.Path().empty()) return false;
    // The item the files go to: an object, the archive root or a loose XPR's root, or the
    // one of them that holds the item dropped on.
    tTreeNode* node = target;
    while (node && !(node->kind >= 0 || node->kind == kKindArchiveRoot || node->kind == kKindXprRoot))
        node = node->parent;
    if (!node) return false;
    namespace fs = std::filesystem;
    // The dropped files by their folders; a dropped folder is taken whole.
    std::map<std::string, std::vector<std::string>> byFolder;
    std::vector<std::string> folders;
    for (const std::string& p : paths) {
        std::error_code ec;
        const fs::path path = PathFromUtf8(p);
        if (fs::is_directory(fs::symlink_status(path, ec)))
            folders.push_back(p);
        else
            byFolder[Utf8FromPath(path.parent_path())].push_back(Utf8FromPath(path.filename()));
    }
    auto eachFolder = [&](tTreeNode* item, int id, int xprObject) {
        auto run = [&](const std::string& folder, const std::vector<std::string>& names) {
            SetContextItem(item);
            RunCommand(id, [&](tCommandContext& ctx) {
                ctx.givenFolder = folder;
                ctx.givenNames = names;
                ctx.givenXprObject = xprObject;
            });
        };
        for (const std::string& f : folders) run(f, {});
        for (const auto& [folder, names] : byFolder) run(folder, names);
    };
    tTreeNode* root = node;
    while (root->parent) root = root->parent;
    if (node->kind >= 0 && node->text.find(".xpr") != std::string::npos) {
        // The textures of this object that the files are named for, as "Import textures" on
        // the archive names them.
        eachFolder(root, kCmdImportTextures, node->kind);
    } else if (node->kind >= 0) {
        if (paths.size() != 1 || !folders.empty()) {
            m_desktop.Message("Drop one file onto an object: its bytes take the object's place.", "Import object",
                              eButtons::Ok, eIcon::Warning);
            return true;
        }
        SetContextItem(node);
        RunCommand(kCmdImportObject, [&](tCommandContext& ctx) { ctx.givenFile = paths.front(); });
    } else if (node->kind == kKindArchiveRoot) {
        eachFolder(node, kCmdImportObjects, -1);
    } else {
        eachFolder(node, kCmdImportTextures, -1);
    }
    return true;
}

std::string cMainDialog::NewDragFolder() {
    if (!m_dragDir) m_dragDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillon-drag-XXXXXX"));
    if (!m_dragDir->isValid()) return {};
    // A folder of its own for every drag, so a file of an earlier drag is never overwritten
    // while a file manager may still be copying it.
    const QString folder = m_dragDir->filePath(QString::number(++m_drags));
    if (!QDir().mkpath(folder)) return {};
    return QDir::toNativeSeparators(folder).toStdString();
}

std::vector<std::string> cMainDialog::ExportForDrag(const std::vector<const tTreeNode*>& items) {
    std::vector<std::string> files;
    if (m_busy || items.empty() || !m_doc.Stream().IsOpen()) return files;
    std::vector<std::pair<int, int>> textures;
    std::vector<uint32_t> objects;
    for (const tTreeNode* n : items) {
        if (n->kind >= 0 && m_doc.IsArchive() && uint32_t(n->kind) < m_doc.Archive().Count())
            objects.push_back(uint32_t(n->kind));
        else if (n->kind == kKindResource && n->parent && n->parent->text == "dds" && n->parent->parent)
            textures.emplace_back(n->parent->parent->kind >= 0 ? n->parent->parent->kind : -1, std::atoi(n->text.c_str()));
    }
    if (!objects.empty()) {
        const std::string folder = NewDragFolder();
        if (folder.empty()) return files;
        cAfsFile& archive = m_doc.Archive();
        const std::vector<std::string> names = ObjectFileNames(archive);
        for (uint32_t i : objects) {
            // An object whose name is no plain file name is not dragged.
            if (names[i].empty()) continue;
            const std::string path = JoinPath(folder, Utf8FromPath(PathFromUtf8(names[i]).filename()));
            const AfsTableEntry& e = archive.Table()[i];
            cBinaryFile out;
            cCopier copier;
            const bool ok = out.Open(path, cBinaryFile::eMode::CreateNew) && m_doc.Stream().Seek(e.offset) &&
                            copier.Copy(m_doc.Stream(), out, e.size) == cCopier::eResult::Ok && out.Flush();
            if (ok) files.push_back(path);
        }
    }
    if (!textures.empty()) {
        const std::vector<std::string> more = ExportTexturesForDrag(textures);
        files.insert(files.end(), more.begin(), more.end());
    }
    return files;
}

std::vector<std::string> cMainDialog::ExportTexturesForDrag(const std::vector<std::pair<int, int>>& textures) {
    std::vector<std::string> files;
    if (m_busy || textures.empty() || !m_doc.Stream().IsOpen()) return files;
    const std::string folder = NewDragFolder();
    if (folder.empty()) return files;
    // The XPR of each texture is parsed once, for all its textures.
    std::map<int, std::vector<int>> byXpr;
    for (const auto& [object, position] : textures) byXpr[object].push_back(position);
    for (const auto& [object, positions] : byXpr) {
        const tXprSource source = object >= 0 ? ObjectXpr(m_doc, object) : LooseXpr(m_doc, m_doc.Path());
        cXprFile xpr;
        if (!ParseXpr(m_doc, source, xpr, false, true)) continue;
        std::string stem = FileNameOf(source.name);
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
        if (!cTextureNamer::Usable(stem + ".xpr")) continue;
        for (int p : positions) {
            if (p < 0 || size_t(p) >= xpr.Textures().size()) continue;
            char number[16];
            std::snprintf(number, sizeof number, ".%02d.png", p);
            const std::string path = JoinPath(folder, Utf8FromPath(PathFromUtf8(stem + number).filename()));
            std::string why;
            if (SaveTexturePng(xpr.Textures()[size_t(p)], path, why)) files.push_back(path);
        }
    }
    return files;
}

tTreeNode* cMainDialog::ObjectItem(int object) {
    // Depth first through the root and the extension groups, which are filled on the way;
    // objects are not opened.
    std::vector<tTreeNode*> todo;
    for (auto it = m_tree.Roots().rbegin(); it != m_tree.Roots().rend(); ++it) todo.push_back(it->get());
    while (!todo.empty()) {
        tTreeNode* node = todo.back();
        todo.pop_back();
        if (object < 0 && node->kind == kKindXprRoot) return node;
        if (node->kind == object) return node;
        if (node->kind != kKindArchiveRoot && node->kind != kKindExtensionGroup) continue;
        const QModelIndex index = m_model->IndexOf(node);
        if (m_model->canFetchMore(index)) m_model->fetchMore(index);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) todo.push_back(it->get());
    }
    return nullptr;
}

tTreeNode* cMainDialog::TextureItem(int object, int position) {
    tTreeNode* owner = ObjectItem(object);
    if (!owner) return nullptr;
    auto fill = [this](tTreeNode* n) {
        const QModelIndex index = m_model->IndexOf(n);
        if (m_model->canFetchMore(index)) m_model->fetchMore(index);
    };
    fill(owner);
    for (const auto& group : owner->children) {
        if (group->text != "dds") continue;
        fill(group.get());
        for (const auto& item : group->children)
            if (item->kind == kKindResource && std::atoi(item->text.c_str()) == position) return item.get();
    }
    return nullptr;
}

void cMainDialog::RefreshGallery() {
    if (!m_galleryStale || !m_galleryDock->isVisible()) return;
    m_galleryStale = false;
    m_desktop.BeginWait();
    m_gallery->Reload(m_doc);
    m_desktop.EndWait();
}

void cMainDialog::ExportGalleryTextures(const std::set<std::pair<int, int>>& textures) {
    tTreeNode* root = m_tree.FirstRoot();
    if (!root || textures.empty()) return;
    SetContextItem(root);
    RunCommand(root->kind == kKindArchiveRoot ? kCmdExportAllTexturesAllXpr : kCmdExportAllTextures,
               [&](tCommandContext& ctx) { ctx.givenTextures = textures; });
}

void cMainDialog::ImportGalleryTextures(const std::set<std::pair<int, int>>& textures) {
    tTreeNode* root = m_tree.FirstRoot();
    if (!root || textures.empty()) return;
    SetContextItem(root);
    RunCommand(kCmdImportTextures, [&](tCommandContext& ctx) { ctx.givenTextures = textures; });
}

void cMainDialog::OpenXprTuneOn(int object, int position) {
    if (m_busy) return;
    tTreeNode* owner = ObjectItem(object);
    if (!owner) return;
    if (tTreeNode* item = TextureItem(object, position)) Select(item);
    m_contextItem = owner;
    RunCommand(kCmdTexturesAndTransparencies);
}

}  // namespace quillon
