// The XPR Tune window (cXPRDialog, "XPR Tune Textures"): lists the textures of one XPR with
// the controls that change a texture's width, height and DXT type, switch the transparency
// flags of the material blocks that use it, export it to a DDS file, import a DDS file over
// it, and a preview of it. The work itself is done by its cXprTuneTool (app/xpr_tune_tool.h):
// the window connects its widgets to the tool and shows what the tool holds.
//
// The window asks and reports only through the cDesktop it is given.
#pragma once
#include <QAbstractTableModel>
#include <QDialog>
#include <QImage>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/desktop.h"
#include "app/external_edit.h"
#include "app/xpr_tune_tool.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace quillon {

class cDocument;
class cExternalEditor;

// Opens the XPR Tune window for the context item and runs it modally. The item's XPR is
// chosen by cXprTuneTool::Open (itemKind: the object index of an archive document, or the
// root of a loose XPR file), which reports why the window does not open. A failure raised
// while the window was open is reported as "Error %d" through desktop.
// Returns true when the XPR file may have been changed (the window was shown), so the
// caller can drop what it had loaded from that XPR. reopen runs after the window closed
// when the user asked for the document to be opened again (its file changed on disk).
// editor: the window's edits in other programs; the window then offers "Edit in external
// program" for its current texture and takes the saves of its XPR's textures while it is open.
bool RunXprTune(QWidget* parent, cDesktop& desktop, cDocument& doc, int itemKind, bool doa3,
                const std::function<void()>& reopen = {}, cExternalEditor* editor = nullptr);

// The six columns of the texture list; rows are produced from the tool when the view asks,
// so a repaint shows the XPR as it is now.
class cXprTextureModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit cXprTextureModel(const cXprTuneTool& tool, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_tool(tool) {}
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
    const cXprTuneTool& m_tool;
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

    // Loading, before the window is shown (cXprTuneTool::Open and OpenLooseFile); the lists
    // are filled afterwards.
    bool Open(cDocument& doc, int itemKind);
    // Raises cQuillonError 1 when positioning fails.
    bool LoadLooseFile(const std::string& path);
    // Offers "Edit in external program" for the current texture through editor, and takes
    // the saves of this XPR's textures while the window is open (until it goes).
    void SetExternalEditor(cExternalEditor* editor);
    QPushButton* EditExternalButton() const { return m_editExternal; }
    int TextureCount() const { return m_tool.TextureCount(); }

    // The code of a failure that ended the window (cQuillonError raised while it was open),
    // 0 when it was closed with Done.
    int FailureCode() const { return m_failure; }

    // The parts, for the launcher's callers and for tests.
    cXprTuneTool& Tool() { return m_tool; }
    const cXprFile& Xpr() const { return m_tool.Xpr(); }
    int CurrentTexture() const { return m_tool.Current(); }
    bool IsDoa3() const { return m_tool.IsDoa3(); }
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
    QPushButton* ExportPngButton() const { return m_exportPng; }
    QPushButton* ImportPngButton() const { return m_importPng; }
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
    void Chose(bool accepted);   // a control made a choice: Apply is enabled
    void RebuildPreview();
    void Apply();
    void ImportDds();
    void ImportPng();
    void EditExternally();
    std::optional<cExternalEdit::tTaken> TakeExternalSave(cExternalEdit& edit);
    void UndoLast();  // Ctrl+Z: the tool's last change taken back, the list and preview drawn again
    // After the tool wrote a change (and read a loose file again): the list and the controls
    // show the XPR as it is now; the window closes when the tool lost its file.
    void Written(int textureCountBefore);
    void LayoutControls();
    // Runs an action of the open window; a cQuillonError ends the window with its code.
    template <class F>
    void Guard(F&& action);

    cDesktop& m_desktop;
    cXprTuneTool m_tool;
    int m_failure = 0;
    bool m_layoutReady = false;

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
    QPushButton* m_exportPng = nullptr;
    QPushButton* m_importPng = nullptr;
    QCheckBox* m_blend = nullptr;
    QPushButton* m_done = nullptr;
    QPushButton* m_editExternal = nullptr;
    cExternalEditor* m_editor = nullptr;
    cDocument* m_doc = nullptr;
    int m_itemKind = 0;
};

}  // namespace quillon
