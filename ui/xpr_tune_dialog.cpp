/*
 * Runs a modal window that lists the textures of one XPR and lets the user change, export, import
 * and preview them. The list model, the controls and the preview draw on one shared tool object,
 * which holds the XPR and the current texture. Selecting a row makes it current in the tool, then
 * the controls are filled and the texture is decoded once for the preview. Choices in the controls
 * stay pending in the tool until Apply, and whatever writes a change ends in one common step that
 * brings list, controls and preview up to date, or closes the window when the tool has lost its
 * file. The XPR has to be opened before the external editor is attached, and the editor detached
 * before the window goes.
 */
#include "ui/xpr_tune_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QTableView>
#include <algorithm>
#include <cstring>
#include <exception>

#include "app/preview.h"
#include "app/text.h"
#include "core/error.h"
#include "ui/external_edit.h"
#include "ui/screen_fit.h"

namespace quillon {

namespace {

constexpr int kInitialWidth = 760;
constexpr int kInitialHeight = 520;
// The gap in pixels at the window edges and between controls; LayoutControls also uses half of it
// on each side of the middle line.
constexpr int kMargin = 8;

// A small picture beside the "&Textures" label, one per layout.
QPixmap MakeTitlePicture(bool doa3) {
    // The size equals the fixed size of m_logo in BuildControls, and the height equals the 26
    // pixel top row of LayoutControls; change them together.
    QPixmap pixmap(64, 26);
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, 64, 26);
    g.setColorAt(0, doa3 ? QColor(150, 20, 30) : QColor(20, 60, 140));
    g.setColorAt(1, doa3 ? QColor(240, 140, 40) : QColor(60, 170, 200));
    p.fillRect(pixmap.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(14);
    p.setFont(f);
    p.drawText(pixmap.rect(), Qt::AlignCenter, doa3 ? "DOA3" : "XPR");
    return pixmap;
}

// The decoded pixels as they are drawn: opaque, or blended over the grey background.
QImage DisplayPicture(const QImage& decoded, bool blend) {
    // A null picture stays null, which cXprPreview shows as plain grey.
    if (decoded.isNull()) return {};
    const uint32_t w = uint32_t(decoded.width()), h = uint32_t(decoded.height());
    QImage out(decoded.width(), decoded.height(), QImage::Format_RGB32);
    if (blend) {
        // BlendOverGrey takes one packed array of w * h pixels, so the rows are copied singly
        // through their scan lines and nothing depends on the row stride of QImage. Both copies
        // assume 4 bytes per pixel, which holds for the ARGB32 image that ShowCurrent builds.
        std::vector<uint32_t> src(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&src[size_t(y) * w], decoded.constScanLine(int(y)), size_t(w) * 4);
        const std::vector<uint32_t> blended = BlendOverGrey(src, w, h);
        for (uint32_t y = 0; y < h; ++y) std::memcpy(out.scanLine(int(y)), &blended[size_t(y) * w], size_t(w) * 4);
    } else {
        // Stretched as it is: the colour channels, the alpha left out.
        for (uint32_t y = 0; y < h; ++y) {
            const auto* s = reinterpret_cast<const uint32_t*>(decoded.constScanLine(int(y)));
            auto* d = reinterpret_cast<uint32_t*>(out.scanLine(int(y)));
            // Format_RGB32 expects the top byte to be 0xFF. A pixel 0x00102030 becomes 0xFF102030,
            // so a fully transparent pixel still shows its colour.
            for (uint32_t x = 0; x < w; ++x) d[x] = s[x] | 0xFF000000u;
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- texture list model

int cXprTextureModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_tool.TextureCount(); }

// The list is flat, so a valid parent has no columns. The 6 has to agree with kWidths, the cases
// in data and headerData, and the column loop in BuildControls.
int cXprTextureModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

int cXprTextureModel::ColumnWidth(int column) {
    static const int kWidths[6] = {20, 40, 90, 100, 40, 50};
    return column >= 0 && column < 6 ? kWidths[column] : 0;
}

// Nothing is cached: each call reads the tool. The row is checked against the tool's present count
// because the tool can read its XPR anew before Reset tells the view, which may then still ask for
// a row that is gone.
QVariant cXprTextureModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const int row = index.row();
    if (row < 0 || row >= m_tool.TextureCount()) return {};
    const cXprTexture& t = m_tool.Xpr().Textures()[size_t(row)];
    switch (index.column()) {
        case 0: return QString::number(row);
        case 1: return QString::fromStdString(t.FormatName());
        case 2: return QString::fromStdString(m_tool.Transparency(row, false).Text());
        case 3: return QString::fromStdString(m_tool.Transparency(row, true).Text());
        case 4: return QString::number(t.width);
        case 5: return QString::number(t.height);
        default: return {};
    }
}

QVariant cXprTextureModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case 0: return QStringLiteral("#");
        case 1: return QStringLiteral("Type");
        case 2: return QStringLiteral("Transparent");
        // Only the heading depends on the layout; data fills this column by the same Transparency
        // call for both.
        case 3: return m_tool.IsDoa3() ? QStringLiteral("Pad 26,29,30") : QStringLiteral("Transparent 256");
        case 4: return QStringLiteral("Width");
        case 5: return QStringLiteral("Height");
        default: return {};
    }
}

void cXprTextureModel::Refresh() {
    // Covers the full range of cells, with 3 textures from (0, 0) to (2, 5). An empty list is
    // skipped because it has no valid last index. This suits an unchanged row count and keeps the
    // selection; after a change in the count Reset is needed.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void cXprTextureModel::Reset() {
    // The model holds no rows itself, so nothing happens between the two calls. They make the view
    // drop its selection and ask for the row count again, which is why Written selects the current
    // row anew afterwards.
    beginResetModel();
    endResetModel();
}

// ---------------------------------------------------------------- preview area

void cXprPreview::SetPicture(const QImage& picture) {
    // QImage shares its pixels implicitly, so keeping a copy is cheap. The drawing itself happens
    // later, in paintEvent.
    m_picture = picture;
    update();
}

// Worked out from the present widget size at each call, so a resize needs no stored rectangle to
// be brought up to date.
QRect cXprPreview::Target() const {
    if (m_picture.isNull()) return {};
    const tPreviewRect r = FitPreview(width(), height(), uint32_t(m_picture.width()), uint32_t(m_picture.height()));
    return QRect(r.x, r.y, r.width, r.height);
}

void cXprPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The whole area is filled first, since the fitted picture may leave strips uncovered.
    p.fillRect(rect(), QColor(int(kPreviewGrey), int(kPreviewGrey), int(kPreviewGrey)));
    if (m_picture.isNull()) return;
    const QRect target = Target();
    if (target.isEmpty()) return;
    p.drawImage(target, m_picture);
}

// ---------------------------------------------------------------- the window

cXPRDialog::cXPRDialog(cDesktop& desktop, bool doa3, QWidget* parent)
    : QDialog(parent), m_desktop(desktop), m_tool(desktop, doa3) {
    setWindowTitle(QStringLiteral("XPR Tune Textures"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    BuildControls();
    // Set after BuildControls because the handler uses m_model. As the list is reset here when the
    // tool drops its XPR, Written can close the window without touching the list.
    m_tool.SetDroppedHandler([this] { m_model->Reset(); });
    // The window may grow but not shrink below the size it opens with, which is cut to
    // the screen where the screen is smaller.
    FitToScreen(this, QSize(kInitialWidth, kInitialHeight));
    // LayoutControls does nothing until this is set, so a resize event that comes during
    // construction cannot reach controls that do not exist yet. The first layout is therefore
    // asked for explicitly.
    m_layoutReady = true;
    LayoutControls();
}

// The child widgets are deleted by the QWidget base destructor, after the member m_tool is already
// gone. Without the steps here the list would for that time keep a model that refers to a
// destroyed tool.
cXPRDialog::~cXPRDialog() {
    // Saves of edits in other programs no longer come here.
    if (m_editor) m_editor->SetTaker({});
    // The model reads the tool; it goes first. The tool closes a stream it owns.
    m_list->setModel(nullptr);
}

// Entry i is 2 to the power i, padded to four characters: index 3 is "   8" and index 10 is
// "1024". The padding matters to ShowCurrent, which compares beginnings: "   1" does not match "
// 16", as an unpadded "1" would.
QStringList cXPRDialog::SizeTexts() {
    QStringList out;
    for (int i = 0; i < cXprTuneTool::kSizeChoices; ++i) out << QString::fromStdString(Format("%4d", 1 << i));
    return out;
}

// Keeps the order of kTypes, so a list index can be turned back into its type text when the user
// picks an entry.
QStringList cXPRDialog::TypeTexts() {
    QStringList out;
    for (const char* type : cXprTuneTool::kTypes) out << QString::fromLatin1(type);
    return out;
}

// Creates the widgets and connects them, once, from the constructor. The two groups arrange their
// own contents by grids, while LayoutControls places the groups, the list and the preview. Slots
// that write, decode or open files run through Guard.
void cXPRDialog::BuildControls() {
    m_texturesLabel = new QLabel(QStringLiteral("&Textures"), this);
    m_logo = new QLabel(this);
    m_logo->setFixedSize(64, 26);
    m_name = new QLabel(this);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_name->setFrameShape(QFrame::StyledPanel);

    m_list = new QTableView(this);
    m_model = new cXprTextureModel(m_tool, this);
    // Has to come before the connection to selectionModel() below, because setModel gives the view
    // a new selection model.
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setMinimumSectionSize(16);
    // The given widths, widened where this font needs more room for the header text.
    const QFontMetrics headerFont(m_list->horizontalHeader()->font());
    for (int c = 0; c < 6; ++c) {
        const QString header = m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // With a heading 35 pixels wide, column 1 gets max(40, 35 + 12) = 47 pixels.
        m_list->setColumnWidth(c, std::max(cXprTextureModel::ColumnWidth(c), headerFont.horizontalAdvance(header) + 12));
    }
    m_texturesLabel->setBuddy(m_list);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                // A change that only deselects carries no selected cells; the controls then stay
                // on the texture they show.
                if (selected.indexes().isEmpty()) return;
                const int row = selected.indexes().first().row();
                Guard([&] { SelectRow(row); });
            });

    m_preview = new cXprPreview(this);

    // Width, height, type and the two transparency boxes, below the list.
    m_editGroup = new QWidget(this);
    auto* grid = new QGridLayout(m_editGroup);
    grid->setContentsMargins(0, 0, 0, 0);
    m_widthLabel = new QLabel(QStringLiteral("Image &Width"), m_editGroup);
    m_heightLabel = new QLabel(QStringLiteral("Image &Height"), m_editGroup);
    m_typeLabel = new QLabel(QStringLiteral("&Texture Type"), m_editGroup);
    m_width = new QComboBox(m_editGroup);
    m_height = new QComboBox(m_editGroup);
    m_type = new QComboBox(m_editGroup);
    m_width->addItems(SizeTexts());
    m_height->addItems(SizeTexts());
    m_type->addItems(TypeTexts());
    m_type->setToolTip(QStringLiteral("A change among the DXT types, which keep the data size. A texture of an "
                                      "uncompressed format keeps its type and size."));
    // A combo box selects its first entry when entries are added, so this has to follow addItems.
    // The lists stay blank until a texture is shown.
    for (QComboBox* box : {m_width, m_height, m_type}) box->setCurrentIndex(-1);
    m_widthLabel->setBuddy(m_width);
    m_heightLabel->setBuddy(m_height);
    m_typeLabel->setBuddy(m_type);
    const bool doa3 = m_tool.IsDoa3();
    m_allow = new QCheckBox(doa3 ? QStringLiteral("Set transparency flags") : QStringLiteral("A&llow Transparency"),
                            m_editGroup);
    m_allow256 = new QCheckBox(
        doa3 ? QStringLiteral("And transparency flags") : QStringLiteral("Allow &256 bit Transparency"), m_editGroup);
    m_apply = new QPushButton(QStringLiteral("&Apply"), m_editGroup);
    m_apply->setEnabled(false);
    // In a QDialog push buttons are auto-default, so Enter in another control could press this one
    // and write to the XPR. The buttons below are treated likewise.
    m_apply->setAutoDefault(false);
    grid->addWidget(m_widthLabel, 0, 0);
    grid->addWidget(m_width, 0, 1);
    grid->addWidget(m_heightLabel, 0, 2);
    grid->addWidget(m_height, 0, 3);
    grid->addWidget(m_typeLabel, 1, 0);
    grid->addWidget(m_type, 1, 1);
    grid->addWidget(m_apply, 1, 3);
    grid->addWidget(m_allow, 2, 0, 1, 2);
    grid->addWidget(m_allow256, 2, 2, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // The signal activated comes only from the user, so ShowCurrent can set the lists without
    // making a choice. The tool receives the index plus one: "   8", at index 3, is passed as 4.
    connect(m_width, &QComboBox::activated, this, [this](int i) { Chose(m_tool.ChooseWidth(i + 1)); });
    connect(m_height, &QComboBox::activated, this, [this](int i) { Chose(m_tool.ChooseHeight(i + 1)); });
    connect(m_type, &QComboBox::activated, this,
            [this](int i) { Chose(m_tool.ChooseType(TypeTexts().value(i).toStdString())); });
    // The signal clicked is not sent by setChecked, so filling the boxes in ShowCurrent does not
    // call the tool. A click always counts as a choice and enables Apply.
    connect(m_allow, &QCheckBox::clicked, this, [this](bool on) {
        m_tool.SetTransparency(on);
        Chose(true);
    });
    connect(m_allow256, &QCheckBox::clicked, this, [this](bool on) {
        m_tool.SetTransparency256(on);
        Chose(true);
    });
    connect(m_apply, &QPushButton::clicked, this, [this] { Guard([this] { Apply(); }); });

    // Export DDS, Import DDS, Alpha Blend and Done below the preview, Export PNG and Import
    // PNG beneath the DDS buttons.
    m_ddsGroup = new QWidget(this);
    auto* buttons = new QGridLayout(m_ddsGroup);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_export = new QPushButton(QStringLiteral("&Export DDS"), m_ddsGroup);
    m_import = new QPushButton(QStringLiteral("&Import DDS"), m_ddsGroup);
    m_exportPng = new QPushButton(QStringLiteral("Export &PNG"), m_ddsGroup);
    m_importPng = new QPushButton(QStringLiteral("Import P&NG"), m_ddsGroup);
    m_exportPng->setObjectName("exportPng");
    m_importPng->setObjectName("importPng");
    m_blend = new QCheckBox(QStringLiteral("&Alpha Blend"), m_ddsGroup);
    m_done = new QPushButton(QStringLiteral("&Done"), m_ddsGroup);
    for (QPushButton* b : {m_export, m_import, m_exportPng, m_importPng, m_done}) b->setAutoDefault(false);
    for (QPushButton* b : {m_export, m_import, m_exportPng, m_importPng}) b->setEnabled(false);
    // Set before toggled is connected further down, so the stored state does not start a rebuild
    // of the preview.
    m_blend->setChecked(m_desktop.Settings().GetInt("ChkTransparentOn", 0) != 0);
    buttons->addWidget(m_export, 0, 0);
    buttons->addWidget(m_import, 0, 1);
    buttons->addWidget(m_blend, 0, 2);
    buttons->setColumnStretch(3, 1);
    buttons->addWidget(m_done, 0, 4);
    buttons->addWidget(m_exportPng, 1, 0);
    buttons->addWidget(m_importPng, 1, 1);
    // Shown only when the window has the main window's edits in other programs.
    m_editExternal = new QPushButton(QStringLiteral("Edit in e&xternal program"), m_ddsGroup);
    m_editExternal->setAutoDefault(false);
    m_editExternal->setEnabled(false);
    m_editExternal->hide();
    buttons->addWidget(m_editExternal, 1, 2, 1, 3);
    connect(m_editExternal, &QPushButton::clicked, this, [this] { Guard([this] { EditExternally(); }); });
    connect(m_export, &QPushButton::clicked, this, [this] { Guard([this] { m_tool.ExportDds(); }); });
    connect(m_import, &QPushButton::clicked, this, [this] { Guard([this] { ImportDds(); }); });
    connect(m_exportPng, &QPushButton::clicked, this, [this] { Guard([this] { m_tool.ExportPng(); }); });
    connect(m_importPng, &QPushButton::clicked, this, [this] { Guard([this] { ImportPng(); }); });
    // Ctrl+Z takes back this window's last Apply or import.
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    connect(undo, &QShortcut::activated, this, [this] { Guard([this] { UndoLast(); }); });
    // Uses toggled, unlike the transparency boxes, so that a change made by code redraws the
    // preview as well.
    connect(m_blend, &QCheckBox::toggled, this, [this] { Guard([this] { RebuildPreview(); }); });
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    m_logo->setPixmap(MakeTitlePicture(doa3));
}

// Once a failure is recorded, later actions are skipped and the first code is kept. A
// cQuillonError with code 5 stores 5; one with code 0 stores -1, so that m_failure still differs
// from 0. Other standard exceptions are shown here at once and stored as -1, which RunXprTune does
// not report a second time because it reports only codes above 0.
template <class F>
void cXPRDialog::Guard(F&& action) {
    // Nothing may leave a slot by an exception: the window ends, and the launcher reports
    // the code.
    if (m_failure) return;
    try {
        action();
    } catch (const cQuillonError& e) {
        m_failure = e.Code() ? e.Code() : -1;
        done(QDialog::Rejected);
    } catch (const std::exception& e) {
        m_desktop.Message(e.what(), "Error", eButtons::Ok, eIcon::Error);
        m_failure = -1;
        done(QDialog::Rejected);
    }
}

// The first Reset clears the selection before the tool turns to another XPR; the one in Opened
// shows the new rows, and also runs when opening failed. The document is kept as a pointer, so it
// must outlive the window's use of it. Exceptions pass to the caller, as Guard is not used here.
bool cXPRDialog::Open(cDocument& doc, int itemKind) {
    m_model->Reset();
    m_doc = &doc;
    m_itemKind = itemKind;
    const bool opened = m_tool.Open(doc, itemKind);
    Opened();
    return opened;
}

// Leaves m_doc as it is. In a window that never had a document this keeps the external editing
// button hidden.
bool cXPRDialog::LoadLooseFile(const std::string& path) {
    m_model->Reset();
    if (!m_tool.OpenLooseFile(path)) return false;
    Opened();
    return true;
}

// After the reset no row is selected, so the buttons that act on a texture stay off until
// SelectRow.
void cXPRDialog::Opened() {
    m_apply->setEnabled(false);
    for (QPushButton* b : {m_export, m_import, m_exportPng, m_importPng}) b->setEnabled(false);
    m_model->Reset();
    m_name->setText(QString::fromUtf8(m_tool.Name().c_str()));
    m_name->setToolTip(m_name->text());
}

// A refused choice does not disable Apply, since an earlier accepted one may still be pending.
void cXPRDialog::Chose(bool accepted) {
    if (accepted) m_apply->setEnabled(true);
}

// When the tool does not take the row, the controls go on showing the texture they had.
void cXPRDialog::SelectRow(int row) {
    if (!m_tool.Select(row)) return;
    ShowCurrent();
}

void cXPRDialog::ShowCurrent() {
    // The controls are about to show the stored values, so pending choices must go first;
    // otherwise a later Apply could write choices that are no longer visible.
    m_tool.ForgetPending();
    const int current = m_tool.Current();
    for (QPushButton* b : {m_export, m_import, m_exportPng, m_importPng}) b->setEnabled(current >= 0);
    m_editExternal->setEnabled(current >= 0);
    m_apply->setEnabled(false);
    if (current < 0 || current >= TextureCount()) {
        // The decoded pixels are cleared too, or a click on Alpha Blend would bring the old
        // picture back.
        m_decoded = QImage();
        m_preview->SetPicture({});
        return;
    }
    const tXprTuneRow row = m_tool.Row(current);

    // Selects the first entry that begins with the text. Width 256 gives " 256" and index 8;
    // height 100 gives " 100", which no entry begins with, so the list goes blank.
    auto selectBeginning = [](QComboBox* box, const QString& text) {
        int found = -1;
        for (int i = 0; i < box->count() && found < 0; ++i)
            if (box->itemText(i).startsWith(text)) found = i;
        box->setCurrentIndex(found);  // a value with no entry leaves the list blank
    };
    selectBeginning(m_type, QString::fromStdString(row.type));
    selectBeginning(m_width, QString::fromStdString(Format("%4d", int(row.width))));
    selectBeginning(m_height, QString::fromStdString(Format("%4d", int(row.height))));

    const tXprTuneFlags flags = m_tool.Flags(current);
    m_allow->setChecked(flags.transparent);
    m_allow256->setChecked(flags.transparent256);

    // Decode once per change of the texture; repaints and the Alpha Blend box only draw. The
    // preview is grey while a failure is reported.
    m_decoded = QImage();
    m_preview->SetPicture({});
    const std::optional<tXprTunePicture> picture = m_tool.DecodeCurrent();
    if (picture) {
        // QImage is null when its size is not valid or its memory cannot be had. That case is
        // reported through the tool, and the preview stays grey.
        QImage img(int(picture->width), int(picture->height), QImage::Format_ARGB32);
        if (!img.isNull()) {
            // The source rows are packed without padding: row 2 of a picture 64 wide starts at
            // element 128.
            for (uint32_t y = 0; y < picture->height; ++y)
                std::memcpy(img.scanLine(int(y)), picture->pixels.data() + size_t(y) * picture->width,
                            size_t(picture->width) * 4);
            m_decoded = img;
        } else {
            m_tool.ReportUndisplayable();
        }
    }
    if (!m_decoded.isNull()) RebuildPreview();
}

// Works from the kept pixels without decoding again. With no pixels it passes on a null image,
// which leaves the preview grey.
void cXPRDialog::RebuildPreview() { m_preview->SetPicture(DisplayPicture(m_decoded, m_blend->isChecked())); }

void cXPRDialog::Apply() {
    if (!m_tool.HasCurrent()) return;
    // Taken before the tool writes, because the tool may read the file again; Written compares it
    // with the new count to decide whether the list must be reset.
    const int before = TextureCount();
    m_tool.Apply();
    Written(before);
}

void cXPRDialog::ImportDds() {
    if (!m_tool.HasCurrent()) return;
    const int before = TextureCount();
    // False alone is not enough to stop here: if the tool has also lost its file, Written must
    // still run, since it closes the window.
    if (!m_tool.ImportDds() && m_tool.IsOpen()) return;  // cancelled or refused
    Written(before);
    if (m_tool.IsOpen()) m_preview->update();
}

// Follows the same order and the same test as ImportDds.
void cXPRDialog::ImportPng() {
    if (!m_tool.HasCurrent()) return;
    const int before = TextureCount();
    if (!m_tool.ImportPng() && m_tool.IsOpen()) return;  // cancelled or refused
    Written(before);
    if (m_tool.IsOpen()) m_preview->update();
}

// Detaches the former editor first, so it no longer calls into this window. The taker captures
// this, so it has to be removed before the window is destroyed. Call it after Open: without a
// document the button stays hidden and no taker is set.
void cXPRDialog::SetExternalEditor(cExternalEditor* editor) {
    if (m_editor) m_editor->SetTaker({});
    m_editor = editor;
    m_editExternal->setVisible(editor != nullptr && m_doc != nullptr);
    if (m_editor && m_doc) m_editor->SetTaker([this](cExternalEdit& edit) { return TakeExternalSave(edit); });
}

void cXPRDialog::EditExternally() {
    if (!m_editor || !m_doc || !m_tool.HasCurrent()) return;
    // Texture 3 of the archive object 12 becomes {12, 3}, and texture 3 of a loose file {-1, 3}.
    // TakeExternalSave derives the object number by the same rule to recognise its own edits.
    m_editor->Edit(tEditTarget{m_doc->IsArchive() ? m_itemKind : -1, m_tool.Current()});
}

// Returning nullopt means the edit does not belong to this window. Otherwise the tool takes the
// save and the window is brought up to date as after an import.
std::optional<cExternalEdit::tTaken> cXPRDialog::TakeExternalSave(cExternalEdit& edit) {
    // Only the textures of this window's XPR; another edit waits until the window is closed.
    const int object = m_doc && m_doc->IsArchive() ? m_itemKind : -1;
    if (!m_tool.IsOpen() || !edit.Target().IsTexture() || edit.Target().object != object) return std::nullopt;
    std::optional<cExternalEdit::tTaken> taken;
    Guard([&] {
        const int before = TextureCount();
        taken = edit.TakeWith(m_tool);
        // The row follows the tool's current texture. Signals are blocked so that this does not
        // run SelectRow; Written shows the texture afterwards.
        const bool blocked = m_list->selectionModel()->blockSignals(true);
        if (m_tool.Current() >= 0) m_list->selectRow(m_tool.Current());
        m_list->selectionModel()->blockSignals(blocked);
        Written(before);
        if (m_tool.IsOpen()) m_preview->update();
    });
    // Nothing was taken if Guard caught a failure or skipped the action. An empty result is
    // returned then, because nullopt would say that the edit is not for this window.
    return taken ? taken : cExternalEdit::tTaken{};
}

// Unlike Apply and the imports, this needs no current texture.
void cXPRDialog::UndoLast() {
    const int before = TextureCount();
    if (!m_tool.UndoLast() && m_tool.IsOpen()) return;  // nothing to undo, or refused
    Written(before);
    if (m_tool.IsOpen()) m_preview->update();
}

// The common end of Apply, the imports, undo and external saves. With an unchanged texture count
// the list is not reset, which keeps its selection and scroll position.
void cXPRDialog::Written(int textureCountBefore) {
    if (!m_tool.IsOpen()) {
        done(QDialog::Rejected);  // the tool lost its file; the list let go of it already
        return;
    }
    if (TextureCount() != textureCountBefore) {
        // The list was read anew: the view is reset, the current row kept when it still exists.
        const bool blocked = m_list->selectionModel()->blockSignals(true);
        m_model->Reset();
        if (m_tool.Current() >= 0) m_list->selectRow(m_tool.Current());
        m_list->selectionModel()->blockSignals(blocked);
    }
    // Also discards what was pending and disables Apply, so the controls start again from the
    // values now stored.
    ShowCurrent();
    m_model->Refresh();
    // While signals were blocked the view was not told of the new selection, so it is repainted as
    // a whole.
    m_list->viewport()->update();
}

void cXPRDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Size hints can change when the widgets are polished for showing, so the layout is worked out
    // again.
    LayoutControls();
}

void cXPRDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

// At a width of 760 half is 380: the left side runs from 8 for 368 pixels to 376, and the right
// side starts at 384 and is also 368 wide, leaving 8 between them and at each edge.
void cXPRDialog::LayoutControls() {
    if (!m_layoutReady) return;
    // The client area is split at half its width: the list and its edit controls on the
    // left, the name line, the preview and the DDS controls on the right.
    const int w = width(), h = height();
    const int half = w / 2;
    const int leftWidth = half - 2 * kMargin + kMargin / 2;
    const int rightX = half + kMargin / 2;
    const int rightWidth = w - rightX - kMargin;
    const int top = kMargin + 26 + 4;  // below the label row with the title picture

    m_texturesLabel->setGeometry(kMargin, kMargin, m_texturesLabel->sizeHint().width(), 26);
    m_logo->move(kMargin + m_texturesLabel->sizeHint().width() + kMargin, kMargin);
    m_name->setGeometry(rightX, kMargin, rightWidth, 26);

    // The two groups take their preferred height at the bottom, and the list and preview get what
    // is left. At a height of 520 bottom is 512 and top is 38, so an edit group 80 high leaves the
    // list 512 - 80 - 8 - 38 = 386.
    const int editHeight = m_editGroup->sizeHint().height();
    const int ddsHeight = m_ddsGroup->sizeHint().height();
    const int bottom = h - kMargin;
    m_editGroup->setGeometry(kMargin, bottom - editHeight, leftWidth, editHeight);
    m_list->setGeometry(kMargin, top, leftWidth, bottom - editHeight - kMargin - top);
    m_ddsGroup->setGeometry(rightX, bottom - ddsHeight, rightWidth, ddsHeight);
    m_preview->setGeometry(rightX, top, rightWidth, bottom - ddsHeight - kMargin - top);
}

// ---------------------------------------------------------------- launching

bool RunXprTune(QWidget* parent, cDesktop& desktop, cDocument& doc, int itemKind, bool doa3,
                const std::function<void()>& reopen, cExternalEditor* editor) {
    cXPRDialog dialog(desktop, doa3, parent);
    if (!dialog.Open(doc, itemKind)) return false;
    // Comes after Open because the window needs its document to offer external editing.
    dialog.SetExternalEditor(editor);
    dialog.exec();
    // Ends the taking of saves before the message and reopen below, while the dialog object still
    // exists.
    dialog.SetExternalEditor(nullptr);
    // A code of -1 is left out: it stands for an exception already shown by Guard or for an error
    // without a code.
    if (dialog.FailureCode() > 0) desktop.Message(Format("Error %d", dialog.FailureCode()), "Error");
    // The dialog and its tool are still alive while reopen runs; they are destroyed on return.
    if (dialog.Tool().ReopenWanted() && reopen) reopen();
    return true;
}

}  // namespace quillon
