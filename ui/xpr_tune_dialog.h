// The XPR Tune window (cXPRDialog, "XPR Tune Textures"): lists the textures of one XPR and
// changes a texture's width, height and DXT type in place, switches the transparency flags
// of the material blocks that use it, exports it to a DDS file, imports a DDS file over it
// and previews it. Every change is written into the XPR at once through the stream the XPR
// was parsed from.
//
// Streams: for an XPR object of an archive the window borrows the document's stream (it
// stays open when the window closes); for a loose XPR file the window opens the file for
// reading and writing itself and closes it when it closes.
//
// The window asks and reports only through the cDesktop it is given.
#pragma once
#include <QAbstractTableModel>
#include <QDialog>
#include <QImage>
#include <QWidget>
#include <memory>
#include <string>

#include "app/desktop.h"
#include "core/binary_file.h"
#include "xpr/xpr_file.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace quillon {

class cDocument;

// Opens the XPR Tune window for the context item and runs it modally.
//  - For an archive document, itemKind is the item's data value, the object index (a
//    negative value does nothing); the window borrows the document's stream.
//  - Otherwise the document is a loose XPR file (its root item); the window opens
//    doc.Path() for reading and writing itself.
// Reports "Error opening file", "No recognized textures, edit cannot continue" and
// "Error %d" (a failure raised while loading or while the window was open) through desktop.
// Returns true when the XPR file may have been changed (the window was shown), so the
// caller can drop what it had loaded from that XPR.
bool RunXprTune(QWidget* parent, cDesktop& desktop, cDocument& doc, int itemKind, bool doa3);

// The six columns of the texture list; rows are produced when the view asks, so a repaint
// shows the XPR as it is now.
class cXprTextureModel : public QAbstractTableModel {
    Q_OBJECT
public:
    cXprTextureModel(const cXprFile& xpr, bool doa3, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_xpr(xpr), m_doa3(doa3) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Tells the view that every row may have changed, or that the list was read anew.
    void Refresh();
    void Reset();
    // Column widths in pixels.
    static int ColumnWidth(int column);

private:
    const cXprFile& m_xpr;
    bool m_doa3;
};

// The preview area: grey 90, 90, 90 with the picture fitted and centred.
class cXprPreview : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // picture: the pixels to draw (already blended when the blend is on); null: grey only.
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return m_picture; }
    // Where the picture goes in the current area.
    QRect Target() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_picture;
};

class cXPRDialog : public QDialog {
    Q_OBJECT
public:
    cXPRDialog(cDesktop& desktop, bool doa3, QWidget* parent = nullptr);
    ~cXPRDialog() override;

    // Loading, before the window is shown. They raise cQuillonError 1 when positioning fails.
    // An XPR object of an archive, read through the borrowed stream.
    void LoadFromArchive(cBinaryFile& stream, uint32_t offset, uint32_t size, const std::string& name);
    // A loose file opened by the window itself; false (after "Error opening file") when it
    // cannot be opened.
    bool LoadLooseFile(const std::string& path);
    int TextureCount() const { return int(m_xpr.Textures().size()); }

    // The code of a failure that ended the window (cQuillonError raised while it was open),
    // 0 when it was closed with Done.
    int FailureCode() const { return m_failure; }

    // The parts, for the launcher's callers and for tests.
    const cXprFile& Xpr() const { return m_xpr; }
    int CurrentTexture() const { return m_current; }
    bool IsDoa3() const { return m_doa3; }
    QTableView* TextureList() const { return m_list; }
    cXprTextureModel* TextureModel() const { return m_model; }
    QComboBox* WidthList() const { return m_width; }
    QComboBox* HeightList() const { return m_height; }
    QComboBox* TypeList() const { return m_type; }
    QCheckBox* TransparencyBox() const { return m_allow; }
    QCheckBox* Transparency256Box() const { return m_allow256; }
    QCheckBox* AlphaBlendBox() const { return m_blend; }
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* ExportButton() const { return m_export; }
    QPushButton* ImportButton() const { return m_import; }
    QPushButton* DoneButton() const { return m_done; }
    QLabel* NameLine() const { return m_name; }
    QLabel* TitlePicture() const { return m_logo; }
    cXprPreview* Preview() const { return m_preview; }

    // Size texts "   1" ... "4096" and type texts, in list order.
    static QStringList SizeTexts();
    static QStringList TypeTexts();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void Opened();               // fills the lists once the XPR is loaded
    void SelectRow(int row);     // a row became the current texture
    void ShowCurrent();          // the controls and the preview show the current texture
    void ForgetPending();
    void MarkChanged();
    void RebuildPreview();
    void Apply();
    void ExportDds();
    void ImportDds();
    bool ReloadLoose();          // for a loose file, reads the XPR again from its path
    void LayoutControls();
    // Runs an action of the open window; a cQuillonError ends the window with its code.
    template <class F>
    void Guard(F&& action);

    cDesktop& m_desktop;
    bool m_doa3;
    cXprFile m_xpr;
    cBinaryFile m_ownStream;     // a loose file's stream, owned and closed here
    bool m_ownsStream = false;
    std::string m_path;          // the loose file's path
    std::string m_nameText;      // name or path shown at the top
    int m_current = -1;
    int m_failure = 0;
    bool m_layoutReady = false;

    // Pending changes.
    int m_widthChoice = 0;
    int m_heightChoice = 0;
    std::string m_typeText;
    bool m_pendSet = false, m_pendClear = false, m_pendSetBit = false, m_pendClearBit = false;
    bool m_changed = false;

    // Last decoded pixels of the current texture (unblended).
    QImage m_decoded;

    QLabel* m_texturesLabel = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_name = nullptr;
    QTableView* m_list = nullptr;
    cXprTextureModel* m_model = nullptr;
    cXprPreview* m_preview = nullptr;
    QWidget* m_editGroup = nullptr;
    QLabel* m_widthLabel = nullptr;
    QLabel* m_heightLabel = nullptr;
    QLabel* m_typeLabel = nullptr;
    QComboBox* m_width = nullptr;
    QComboBox* m_height = nullptr;
    QComboBox* m_type = nullptr;
    QCheckBox* m_allow = nullptr;
    QCheckBox* m_allow256 = nullptr;
    QPushButton* m_apply = nullptr;
    QWidget* m_ddsGroup = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_import = nullptr;
    QCheckBox* m_blend = nullptr;
    QPushButton* m_done = nullptr;
};

}  // namespace quillon
