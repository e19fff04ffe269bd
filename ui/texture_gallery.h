// cTextureGalleryView: a thumbnail of every texture of the open file, with its name, format
// and size under it, a filter by name and by format, and a context menu to export the
// selected textures or import them from a folder. The list and the decoding are the app's
// (cTextureGallery, cThumbnailQueue): this view only shows them and asks for the thumbnails
// that are on the screen, which the queue decodes first; painting never waits for a decode.
#pragma once
#include <QAbstractListModel>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/texture_gallery.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMimeData;
class QTimer;

namespace quillon {

class cDocument;

// The list model of the shown textures.
class cGalleryModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit cGalleryModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void Reset(cTextureGallery* gallery, cThumbnailQueue* queue, uint32_t side);
    // A thumbnail came into the cache: its row is drawn again.
    void Ready(size_t item);
    // The gallery item of a row, or -1.
    int ItemOf(int row) const;
    int RowOf(size_t item) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // Dragging textures out: the files they were exported to (set by the window).
    std::function<std::vector<std::string>(const std::vector<std::pair<int, int>>&)> dragFiles;

private:
    cTextureGallery* m_gallery = nullptr;
    cThumbnailQueue* m_queue = nullptr;
    uint32_t m_side = 96;
    double m_ratio = 1.0;
    std::vector<int> m_rowOf;  // by gallery item, -1 when filtered out
    QPixmap m_placeholder;
};

class cTextureGalleryView : public QWidget {
    Q_OBJECT
public:
    explicit cTextureGalleryView(QWidget* parent = nullptr);
    ~cTextureGalleryView() override;
    QSize sizeHint() const override;

    // Lists the textures of the document again (after a file was opened or changed) and
    // starts decoding those on the screen. path is the file the threads read.
    void Reload(cDocument& doc);
    void Clear();

    cTextureGallery& Gallery() { return m_gallery; }
    cThumbnailQueue* Queue() { return m_queue.get(); }
    cGalleryModel& Model() { return *m_model; }
    QListView& List() { return *m_list; }
    QLineEdit& FilterBox() { return *m_filter; }
    QComboBox& FormatBox() { return *m_format; }

    // The selected textures: (object index or -1, position).
    std::vector<std::pair<int, int>> SelectedTextures() const;
    // Selects the thumbnail of a texture (as a click on it does), false when it is not shown.
    bool SelectTexture(int object, int position);
    // Asks the queue for the thumbnails on the screen, then those of a screen before and after.
    void RequestVisible();

signals:
    void textureSelected(int object, int position);
    void textureActivated(int object, int position);
    void exportRequested(std::set<std::pair<int, int>> textures);
    void importRequested(std::set<std::pair<int, int>> textures);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ApplyFilter();
    void ShowMenu(const QPoint& at);

    cTextureGallery m_gallery;
    std::unique_ptr<cThumbnailQueue> m_queue;
    uint64_t m_generation = 0;  // of the list; thumbnails of an older list are dropped
    cGalleryModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QLineEdit* m_filter = nullptr;
    QComboBox* m_format = nullptr;
    QLabel* m_count = nullptr;
    QTimer* m_requestTimer = nullptr;
    uint32_t m_side = 96;
};

}  // namespace quillon
