/*
 * Shows the textures of a document as a grid of thumbnails that worker threads decode in the
 * background. Reload builds the list, starts a queue and runs ApplyFilter, which resets the model
 * to the rows that pass and lets RequestVisible tell the queue what to decode. A finished
 * thumbnail comes back as a queued call to the model's Ready, and the list then asks data for the
 * picture again. The model borrows the gallery and the queue from the view, so it must be reset to
 * null before either goes away. Item numbers index the whole list, rows the filtered one.
 */
#include "ui/texture_gallery.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "app/document.h"
#include "ui/tree_model.h"

namespace quillon {

namespace {
constexpr int kThumbSide = 96;         // logical pixels
constexpr size_t kCacheBytes = size_t(64) << 20;  // the thumbnails kept, at any pixel ratio
const QString kAllFormats = QStringLiteral("All formats");

QPixmap PixmapOf(const tThumbnail& t) {
    // The QImage only wraps the thumbnail's buffer; the copy gives the pixmap pixels of its own,
    // which do not depend on how long t lives.
    QImage image(reinterpret_cast<const uchar*>(t.pixels.data()), int(t.width), int(t.height), int(t.width) * 4,
                 QImage::Format_ARGB32);
    return QPixmap::fromImage(image.copy());
}
}  // namespace

// Must run after each change of the filter, since rowCount and ItemOf read the gallery's Shown
// directly while RowOf relies on the table built here. Null pointers detach the model and leave it
// with no rows.
void cGalleryModel::Reset(cTextureGallery* gallery, cThumbnailQueue* queue, uint32_t side) {
    beginResetModel();
    m_gallery = gallery;
    m_queue = queue;
    m_side = side;
    // The inverse of Shown: with five items of which 1 and 4 are shown, the table is -1, 0, -1,
    // -1, 1.
    m_rowOf.assign(gallery ? gallery->Items().size() : 0, -1);
    if (gallery)
        for (size_t r = 0; r < gallery->Shown().size(); ++r) m_rowOf[gallery->Shown()[r]] = int(r);
    // Thumbnails are decoded at the screen's pixels (side) and shown at the icon size.
    m_ratio = std::max(1.0, double(side) / kThumbSide);
    // A side of 144 pixels gives a ratio of 1.5, so the placeholder still covers 96 logical
    // pixels.
    m_placeholder = QPixmap(int(side), int(side));
    m_placeholder.fill(QColor(90, 90, 90));
    m_placeholder.setDevicePixelRatio(m_ratio);
    endResetModel();
}

void cGalleryModel::Ready(size_t item) {
    const int row = RowOf(item);
    // An item can finish decoding while the filter hides it; it has no row to draw then.
    if (row < 0) return;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::DecorationRole});
}

// An invalid index has row -1 and gives -1 here too, so callers can pass i.row() without checking
// the index first.
int cGalleryModel::ItemOf(int row) const {
    if (!m_gallery || row < 0 || size_t(row) >= m_gallery->Shown().size()) return -1;
    return int(m_gallery->Shown()[size_t(row)]);
}

int cGalleryModel::RowOf(size_t item) const { return item < m_rowOf.size() ? m_rowOf[item] : -1; }

int cGalleryModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is an item, and items have no children.
    return parent.isValid() || !m_gallery ? 0 : int(m_gallery->Shown().size());
}

QVariant cGalleryModel::data(const QModelIndex& index, int role) const {
    const int item = ItemOf(index.row());
    if (item < 0) return {};
    const tGalleryItem& t = m_gallery->Items()[size_t(item)];
    switch (role) {
        case Qt::DisplayRole:
            return QStringLiteral("%1\n%2 %3 x %4")
                .arg(QString::fromStdString(t.name), QString::fromStdString(t.format))
                .arg(t.width)
                .arg(t.height);
        case Qt::ToolTipRole: {
            QString tip = QStringLiteral("Texture %1 of %2").arg(t.position).arg(QString::fromStdString(t.xprName));
            if (m_queue)
                if (const auto thumb = m_queue->Get(size_t(item)); thumb && !thumb->failed.empty())
                    tip += QStringLiteral("\n") + QString::fromStdString(thumb->failed);
            return tip;
        }
        case Qt::DecorationRole: {
            // Only what the cache holds: a thumbnail not yet decoded shows the placeholder.
            if (!m_queue) return m_placeholder;
            const auto thumb = m_queue->Get(size_t(item));
            // A cached entry of width 0 has no pixels to draw, so its cell stays grey.
            if (!thumb || thumb->width == 0) return m_placeholder;
            QPixmap pixmap = PixmapOf(*thumb);
            // Drawn on the preview's grey, in a square of the thumbnail side, so the rows line up.
            QPixmap square{int(m_side), int(m_side)};
            square.fill(QColor(90, 90, 90));
            QPainter painter(&square);
            // Centred in device pixels: a 96 x 48 thumbnail in a square of 96 goes to (0, 24).
            painter.drawPixmap((int(m_side) - pixmap.width()) / 2, (int(m_side) - pixmap.height()) / 2, pixmap);
            painter.end();
            // The ratio is set after painting. Set before, it would make the painter scale the
            // offsets and the picture, which are already in device pixels.
            square.setDevicePixelRatio(m_ratio);
            return square;
        }
        default: return {};
    }
}

Qt::ItemFlags cGalleryModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList cGalleryModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* cGalleryModel::mimeData(const QModelIndexList& indexes) const {
    // A null result means that the list starts no drag.
    if (!dragFiles || !m_gallery) return nullptr;
    std::vector<std::pair<int, int>> textures;
    for (const QModelIndex& i : indexes)
        if (const int item = ItemOf(i.row()); item >= 0)
            textures.emplace_back(m_gallery->Items()[size_t(item)].object, m_gallery->Items()[size_t(item)].position);
    return FilesMimeData(dragFiles(textures));
}

cTextureGalleryView::cTextureGalleryView(QWidget* parent) : QWidget(parent) {
    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(QStringLiteral("Filter by name"));
    m_filter->setClearButtonEnabled(true);
    m_format = new QComboBox(this);
    m_format->addItem(kAllFormats);
    m_count = new QLabel(this);
    m_list = new QListView(this);
    m_model = new cGalleryModel(this);
    m_list->setModel(m_model);
    m_list->setViewMode(QListView::IconMode);
    m_list->setMovement(QListView::Static);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(true);  // the layout of 10,000 items needs no size of each
    // Items are laid out in batches with the event loop running in between, so 10,000 items take
    // 20 passes of 500 and the window stays responsive.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(500);
    m_list->setWordWrap(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setDragEnabled(true);
    m_list->setDragDropMode(QAbstractItemView::DragOnly);
    m_list->setIconSize(QSize(kThumbSide, kThumbSide));
    // Room for the two lines data returns as the display text: the name, then the format and size.
    // A change of that text needs a change here.
    const int textHeight = 2 * fontMetrics().lineSpacing();
    m_list->setGridSize(QSize(std::max(kThumbSide + 24, fontMetrics().horizontalAdvance(QStringLiteral("LIN_A8R8G8B8 1024 x 1024")) + 8),
                              kThumbSide + textHeight + 12));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);

    // The name filter on a row of its own, so it keeps its width in a narrow dock.
    auto* row = new QHBoxLayout;
    row->addWidget(m_format, 1);
    row->addWidget(m_count);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_filter);
    layout->addLayout(row);
    layout->addWidget(m_list, 1);

    // With an interval of 0 the timer fires once the event loop is reached again, so a burst of
    // scroll and resize events ends in a single RequestVisible, made after they have been handled.
    m_requestTimer = new QTimer(this);
    m_requestTimer->setSingleShot(true);
    m_requestTimer->setInterval(0);
    connect(m_requestTimer, &QTimer::timeout, this, &cTextureGalleryView::RequestVisible);
    auto schedule = [this] { m_requestTimer->start(); };
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, schedule);
    // The range also changes as the batches are laid out, after ApplyFilter has returned, so the
    // request is made again for rows that have only now found their place.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, schedule);
    connect(m_filter, &QLineEdit::textChanged, this, &cTextureGalleryView::ApplyFilter);
    connect(m_format, &QComboBox::currentTextChanged, this, &cTextureGalleryView::ApplyFilter);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        const int item = m_model->ItemOf(i.row());
        if (item >= 0) emit textureSelected(m_gallery.Items()[size_t(item)].object, m_gallery.Items()[size_t(item)].position);
    });
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& i) {
        const int item = m_model->ItemOf(i.row());
        if (item >= 0) emit textureActivated(m_gallery.Items()[size_t(item)].object, m_gallery.Items()[size_t(item)].position);
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, &cTextureGalleryView::ShowMenu);
    // A larger view shows more thumbnails: they are asked for as it grows.
    m_list->viewport()->installEventFilter(this);
}

bool cTextureGalleryView::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_list->viewport() && (e->type() == QEvent::Resize || e->type() == QEvent::Show))
        m_requestTimer->start();
    // The event is only watched, and goes on to the list as usual.
    return QWidget::eventFilter(watched, e);
}

cTextureGalleryView::~cTextureGalleryView() {
    // The threads end before the model and the list they report to.
    if (m_queue) m_queue->Stop();
    // The gallery and the queue are members and are destroyed before QWidget's destructor deletes
    // the child model and list, so the model must let go of both here.
    m_model->Reset(nullptr, nullptr, m_side);
}

QSize cTextureGalleryView::sizeHint() const {
    // Up to three columns of thumbnails, taking no more than a third of the window, so the
    // tree, the information and the preview keep their room.
    const QSize grid = m_list->gridSize();
    const int extra = m_list->verticalScrollBar()->sizeHint().width() + 12;
    int columns = 3;
    // In a window 1200 wide, with cells of 150 and an extra of 30, (400 - 30) / 150 gives 2
    // columns and a width of 330. A very narrow window still gets one column.
    if (const QWidget* w = window(); w && w != this)
        columns = std::clamp((w->width() / 3 - extra) / std::max(1, grid.width()), 1, 3);
    return {columns * grid.width() + extra, 3 * grid.height()};
}

void cTextureGalleryView::Clear() {
    // The order matters: the workers stop first, then the model drops its pointers, and only then
    // are the queue and the list emptied.
    if (m_queue) m_queue->Stop();
    m_model->Reset(nullptr, nullptr, m_side);
    m_queue.reset();
    m_gallery.Clear();
    // Calls to Ready that are still waiting in the event loop now carry an old number and are
    // ignored.
    ++m_generation;
    m_count->clear();
}

void cTextureGalleryView::Reload(cDocument& doc) {
    Clear();
    m_gallery.Build(doc);
    m_side = uint32_t(kThumbSide * std::max(1.0, devicePixelRatioF()));
    const uint64_t generation = m_generation;
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one
    // thread, and 16 becomes 4.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // The cache limit is the byte budget divided by the size of a full square thumbnail: 1820 of
    // them at a side of 96, 455 at a side of 192.
    m_queue = std::make_unique<cThumbnailQueue>(
        m_gallery.Items(), doc.Path(), m_side, kCacheBytes / (size_t(m_side) * m_side * 4), threads, [this, generation](size_t item) {
            // On a worker thread: the row is drawn again on the window's thread.
            QMetaObject::invokeMethod(
                this,
                [this, generation, item] {
                    // Compared on the window's thread, so m_generation needs no lock. Without the
                    // test, an item number of the old list would redraw an unrelated row of the
                    // new one.
                    if (generation == m_generation) m_model->Ready(item);
                },
                Qt::QueuedConnection);
        });
    // The format list of this file, keeping the chosen format when it still has textures.
    const QString chosen = m_format->currentText();
    {
        // Clearing and refilling the box would otherwise run ApplyFilter on half-built lists; it
        // runs once, at the end.
        const QSignalBlocker block(m_format);
        m_format->clear();
        m_format->addItem(kAllFormats);
        for (const std::string& f : m_gallery.Formats()) m_format->addItem(QString::fromStdString(f));
        const int at = m_format->findText(chosen);
        m_format->setCurrentIndex(at < 0 ? 0 : at);
    }
    ApplyFilter();
}

void cTextureGalleryView::ApplyFilter() {
    // Entry 0 is the "All formats" line and no real format name, so it is told by its index and
    // passed on as empty text.
    const QString format = m_format->currentIndex() <= 0 ? QString() : m_format->currentText();
    m_gallery.SetFilter(m_filter->text().toStdString(), format.toStdString());
    m_model->Reset(&m_gallery, m_queue.get(), m_side);
    m_count->setText(QStringLiteral("%1 of %2").arg(m_gallery.Shown().size()).arg(m_gallery.Items().size()));
    RequestVisible();
}

void cTextureGalleryView::RequestVisible() {
    if (!m_queue) return;
    const int rows = m_model->rowCount();
    if (rows == 0) {
        m_queue->Request({});
        return;
    }
    // The rows of the screen: from the first item at its top to the last at its bottom
    // (the grid is uniform, so the screen holds whole rows of the grid).
    const QSize grid = m_list->gridSize();
    const QRect view = m_list->viewport()->rect();
    // The points are in viewport coordinates, so they hit the topmost visible cell however far the
    // list is scrolled. If the first falls into a gap, the second tries half a cell lower; if both
    // miss, row 0 is taken.
    int first = m_list->indexAt(QPoint(grid.width() / 2, grid.height() / 2)).row();
    if (first < 0) first = m_list->indexAt(QPoint(grid.width() / 2, grid.height())).row();
    if (first < 0) first = 0;
    const int columns = std::max(1, view.width() / std::max(1, grid.width()));
    // The 2 extra rows cover those cut off at the top and bottom. A view of 500 x 400 with cells
    // of 150 x 140 has 3 columns and 3 * (2 + 2) = 12 items to a screen; from row 30 the requests
    // are 30 to 41, 42 to 53 and 18 to 29.
    const int screen = columns * (view.height() / std::max(1, grid.height()) + 2);
    std::vector<size_t> wanted;
    auto add = [&](int from, int to) {
        // Clipped to the existing rows, so ItemOf cannot return -1 here, which the cast would turn
        // into a huge item number.
        for (int r = std::max(0, from); r < std::min(rows, to); ++r) wanted.push_back(size_t(m_model->ItemOf(r)));
    };
    add(first, first + screen);           // on the screen first
    add(first + screen, first + 2 * screen);  // then the screen below
    add(first - screen, first);           // and the one above
    m_queue->Request(wanted);
}

std::vector<std::pair<int, int>> cTextureGalleryView::SelectedTextures() const {
    std::vector<std::pair<int, int>> out;
    for (const QModelIndex& i : m_list->selectionModel()->selectedIndexes())
        if (const int item = m_model->ItemOf(i.row()); item >= 0)
            out.emplace_back(m_gallery.Items()[size_t(item)].object, m_gallery.Items()[size_t(item)].position);
    // Sorted by object and then position, so the order of the clicks does not show in the result.
    std::sort(out.begin(), out.end());
    return out;
}

// Leaves the filter alone: a texture that it hides gives false and the selection stays as it was.
// When the current item changes, textureSelected is emitted just as for a click.
bool cTextureGalleryView::SelectTexture(int object, int position) {
    const int item = m_gallery.Find(object, position);
    const int row = item < 0 ? -1 : m_model->RowOf(size_t(item));
    if (row < 0) return false;
    const QModelIndex i = m_model->index(row);
    m_list->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    m_list->scrollTo(i);
    return true;
}

void cTextureGalleryView::ShowMenu(const QPoint& at) {
    const auto selected = SelectedTextures();
    if (selected.empty()) return;
    const std::set<std::pair<int, int>> textures(selected.begin(), selected.end());
    QMenu menu(this);
    // The actions hold their own copy of the selection as it was when the menu opened.
    menu.addAction(QStringLiteral("&Export selected textures..."), this, [this, textures] { emit exportRequested(textures); });
    menu.addAction(QStringLiteral("&Import selected textures from a folder..."), this,
                   [this, textures] { emit importRequested(textures); });
    // The list reports the position relative to its viewport, not to its outer frame.
    menu.exec(m_list->viewport()->mapToGlobal(at));
}

}  // namespace quillon
