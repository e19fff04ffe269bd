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
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/document.h"
#include "app/item_names.h"
#include "app/preview.h"
#include "core/error.h"
#include "texture/dds_decoder.h"

namespace quillon {

namespace {

constexpr int kInitialWidth = 760;
constexpr int kInitialHeight = 520;
constexpr int kMargin = 8;

constexpr const char* kDdsFilter = "DDS Files (*.dds)|*.dds|All Files (*.*)|*.*||";
constexpr const char* kDdsExt = "*.dds";

std::string Format(const char* format, int value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// A small picture beside the "&Textures" label, one per layout.
QPixmap MakeTitlePicture(bool doa3) {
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
    if (decoded.isNull()) return {};
    const uint32_t w = uint32_t(decoded.width()), h = uint32_t(decoded.height());
    QImage out(decoded.width(), decoded.height(), QImage::Format_RGB32);
    if (blend) {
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
            for (uint32_t x = 0; x < w; ++x) d[x] = s[x] | 0xFF000000u;
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- texture list model

int cXprTextureModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_xpr.Textures().size());
}

int cXprTextureModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

int cXprTextureModel::ColumnWidth(int column) {
    static const int kWidths[6] = {20, 40, 90, 100, 40, 50};
    return column >= 0 && column < 6 ? kWidths[column] : 0;
}

QVariant cXprTextureModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const auto& textures = m_xpr.Textures();
    if (index.row() < 0 || size_t(index.row()) >= textures.size()) return {};
    const cXprTexture& t = textures[size_t(index.row())];
    std::string text;
    switch (index.column()) {
        case 0: return QString::number(index.row());
        case 1: return QString::fromLatin1(t.fourCc, int(strnlen(t.fourCc, 4)));
        case 2: m_xpr.DescribeTransparency(uint32_t(index.row()), text, false); return QString::fromStdString(text);
        case 3: m_xpr.DescribeTransparency(uint32_t(index.row()), text, true); return QString::fromStdString(text);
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
        case 3: return m_doa3 ? QStringLiteral("Pad 26,29,30") : QStringLiteral("Transparent 256");
        case 4: return QStringLiteral("Width");
        case 5: return QStringLiteral("Height");
        default: return {};
    }
}

void cXprTextureModel::Refresh() {
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void cXprTextureModel::Reset() {
    beginResetModel();
    endResetModel();
}

// ---------------------------------------------------------------- preview area

void cXprPreview::SetPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

QRect cXprPreview::Target() const {
    if (m_picture.isNull()) return {};
    const tPreviewRect r = FitPreview(width(), height(), uint32_t(m_picture.width()), uint32_t(m_picture.height()));
    return QRect(r.x, r.y, r.width, r.height);
}

void cXprPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(int(kPreviewGrey), int(kPreviewGrey), int(kPreviewGrey)));
    if (m_picture.isNull()) return;
    const QRect target = Target();
    if (target.isEmpty()) return;
    p.drawImage(target, m_picture);
}

// ---------------------------------------------------------------- the window

cXPRDialog::cXPRDialog(cDesktop& desktop, bool doa3, QWidget* parent)
    : QDialog(parent), m_desktop(desktop), m_doa3(doa3) {
    setWindowTitle(QStringLiteral("XPR Tune Textures"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    m_xpr.SetLayout(doa3);
    m_xpr.SetReporter([this](const tXprMessage& m) {
        m_desktop.Message(m.text, m.caption, eButtons::Ok, m.error ? eIcon::Error : eIcon::None);
    });
    BuildControls();
    // The window may grow but not shrink below the size it opens with.
    resize(kInitialWidth, kInitialHeight);
    setMinimumSize(kInitialWidth, kInitialHeight);
    m_layoutReady = true;
    LayoutControls();
}

cXPRDialog::~cXPRDialog() {
    // The model reads the XPR; it goes first. A borrowed stream stays open.
    m_list->setModel(nullptr);
    if (m_ownsStream) m_ownStream.Close();
}

QStringList cXPRDialog::SizeTexts() {
    return {"   1", "   2", "   4", "   8", "  16", "  32", "  64", " 128", " 256", " 512", "1024", "2048", "4096"};
}

QStringList cXPRDialog::TypeTexts() { return {"DXT1", "DXT2", "DXT4"}; }

void cXPRDialog::BuildControls() {
    m_texturesLabel = new QLabel(QStringLiteral("&Textures"), this);
    m_logo = new QLabel(this);
    m_logo->setFixedSize(64, 26);
    m_name = new QLabel(this);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_name->setFrameShape(QFrame::StyledPanel);

    m_list = new QTableView(this);
    m_model = new cXprTextureModel(m_xpr, m_doa3, this);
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
        m_list->setColumnWidth(c, std::max(cXprTextureModel::ColumnWidth(c), headerFont.horizontalAdvance(header) + 12));
    }
    m_texturesLabel->setBuddy(m_list);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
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
    for (QComboBox* box : {m_width, m_height, m_type}) box->setCurrentIndex(-1);
    m_widthLabel->setBuddy(m_width);
    m_heightLabel->setBuddy(m_height);
    m_typeLabel->setBuddy(m_type);
    m_allow = new QCheckBox(m_doa3 ? QStringLiteral("Set transparency flags") : QStringLiteral("A&llow Transparency"),
                            m_editGroup);
    m_allow256 = new QCheckBox(
        m_doa3 ? QStringLiteral("And transparency flags") : QStringLiteral("Allow &256 bit Transparency"), m_editGroup);
    m_apply = new QPushButton(QStringLiteral("&Apply"), m_editGroup);
    m_apply->setEnabled(false);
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

    connect(m_width, &QComboBox::activated, this, [this](int i) {
        m_widthChoice = i + 1;
        MarkChanged();
    });
    connect(m_height, &QComboBox::activated, this, [this](int i) {
        m_heightChoice = i + 1;
        MarkChanged();
    });
    connect(m_type, &QComboBox::activated, this, [this](int i) {
        m_typeText = TypeTexts().value(i).toStdString();
        MarkChanged();
    });
    connect(m_allow, &QCheckBox::clicked, this, [this](bool on) {
        m_pendSet = on;
        m_pendClear = !on;
        MarkChanged();
    });
    connect(m_allow256, &QCheckBox::clicked, this, [this](bool on) {
        m_pendSetBit = on;
        m_pendClearBit = !on;
        MarkChanged();
    });
    connect(m_apply, &QPushButton::clicked, this, [this] { Guard([this] { Apply(); }); });

    // Export DDS, Import DDS, Alpha Blend and Done, below the preview.
    m_ddsGroup = new QWidget(this);
    auto* row = new QHBoxLayout(m_ddsGroup);
    row->setContentsMargins(0, 0, 0, 0);
    m_export = new QPushButton(QStringLiteral("&Export DDS"), m_ddsGroup);
    m_import = new QPushButton(QStringLiteral("&Import DDS"), m_ddsGroup);
    m_blend = new QCheckBox(QStringLiteral("&Alpha Blend"), m_ddsGroup);
    m_done = new QPushButton(QStringLiteral("&Done"), m_ddsGroup);
    for (QPushButton* b : {m_export, m_import, m_done}) b->setAutoDefault(false);
    m_export->setEnabled(false);
    m_import->setEnabled(false);
    m_blend->setChecked(m_desktop.Settings().GetInt("ChkTransparentOn", 0) != 0);
    row->addWidget(m_export);
    row->addWidget(m_import);
    row->addWidget(m_blend);
    row->addStretch(1);
    row->addWidget(m_done);
    connect(m_export, &QPushButton::clicked, this, [this] { Guard([this] { ExportDds(); }); });
    connect(m_import, &QPushButton::clicked, this, [this] { Guard([this] { ImportDds(); }); });
    connect(m_blend, &QCheckBox::toggled, this, [this] { Guard([this] { RebuildPreview(); }); });
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    m_logo->setPixmap(MakeTitlePicture(m_doa3));
}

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

void cXPRDialog::LoadFromArchive(cBinaryFile& stream, uint32_t offset, uint32_t size, const std::string& name) {
    if (m_ownsStream) m_ownStream.Close();
    m_ownsStream = false;
    m_path.clear();
    m_nameText = name;
    m_xpr.SetLayout(m_doa3);
    m_model->Reset();
    m_xpr.Parse(stream, offset, size, false, false);
    Opened();
}

bool cXPRDialog::LoadLooseFile(const std::string& path) {
    if (m_ownsStream) m_ownStream.Close();
    m_ownsStream = false;
    m_model->Reset();
    m_xpr.Clear();
    if (!m_ownStream.Open(path, cBinaryFile::eMode::ReadWrite)) {
        m_desktop.Message("Error opening file", "Error");
        return false;
    }
    m_ownsStream = true;
    m_path = path;
    m_nameText = path;
    m_xpr.SetLayout(m_doa3);
    m_xpr.Parse(m_ownStream, 0, 0, false, false);
    Opened();
    return true;
}

void cXPRDialog::Opened() {
    m_current = -1;
    ForgetPending();
    m_apply->setEnabled(false);
    m_export->setEnabled(false);
    m_import->setEnabled(false);
    m_model->Reset();
    m_name->setText(QString::fromLocal8Bit(m_nameText.c_str()));
    m_name->setToolTip(m_name->text());
}

void cXPRDialog::ForgetPending() {
    m_widthChoice = m_heightChoice = 0;
    m_typeText.clear();
    m_pendSet = m_pendClear = m_pendSetBit = m_pendClearBit = false;
    m_changed = false;
}

void cXPRDialog::MarkChanged() {
    m_changed = true;
    m_apply->setEnabled(true);
}

void cXPRDialog::SelectRow(int row) {
    if (row < 0 || row >= TextureCount()) return;
    m_current = row;
    ShowCurrent();
}

void cXPRDialog::ShowCurrent() {
    ForgetPending();
    m_export->setEnabled(m_current >= 0);
    m_import->setEnabled(m_current >= 0);
    m_apply->setEnabled(false);
    if (m_current < 0 || m_current >= TextureCount()) {
        m_decoded = QImage();
        m_preview->SetPicture({});
        return;
    }
    const cXprTexture& t = m_xpr.Textures()[size_t(m_current)];

    auto selectBeginning = [](QComboBox* box, const QString& text) {
        int found = -1;
        for (int i = 0; i < box->count() && found < 0; ++i)
            if (box->itemText(i).startsWith(text)) found = i;
        box->setCurrentIndex(found);  // a value with no entry leaves the list blank
    };
    selectBeginning(m_type, QString::fromLatin1(t.fourCc, int(strnlen(t.fourCc, 4))));
    selectBeginning(m_width, QString::fromStdString(Format("%4d", int(t.width))));
    selectBeginning(m_height, QString::fromStdString(Format("%4d", int(t.height))));

    std::string text;
    m_xpr.DescribeTransparency(uint32_t(m_current), text, false);
    m_allow->setChecked(text == "yes");
    m_xpr.DescribeTransparency(uint32_t(m_current), text, true);
    m_allow256->setChecked(text == "yes");

    // Decode once per change of the texture; repaints and the Alpha Blend box only draw.
    m_decoded = QImage();
    const std::string tooLarge = PreviewSizeRefusal(m_current, t.width, t.height);
    if (!tooLarge.empty()) {
        m_preview->SetPicture({});
        m_desktop.Message(tooLarge, kPreviewCaption, eButtons::Ok, eIcon::Information);
        return;
    }
    bool ok = false;
    try {
        const std::vector<uint8_t> image = t.BuildDdsImage();
        cDdsDecoder decoder;
        if (!image.empty() && decoder.Load(image) && decoder.Decode()) {
            const uint32_t w = decoder.Width(), h = decoder.Height();
            const auto pixels = decoder.Pixels();
            if (w > 0 && h > 0 && pixels.size() >= size_t(w) * h) {
                QImage img(int(w), int(h), QImage::Format_ARGB32);
                if (!img.isNull()) {
                    for (uint32_t y = 0; y < h; ++y)
                        std::memcpy(img.scanLine(int(y)), pixels.data() + size_t(y) * w, size_t(w) * 4);
                    m_decoded = img;
                    ok = true;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        m_preview->SetPicture({});
        m_desktop.Message(Format("Error processing image %d in dds decompression", m_current), "Cannot display texture",
                          eButtons::Ok, eIcon::Error);
        return;
    }
    RebuildPreview();
}

void cXPRDialog::RebuildPreview() { m_preview->SetPicture(DisplayPicture(m_decoded, m_blend->isChecked())); }

void cXPRDialog::Apply() {
    if (m_current < 0 || m_current >= TextureCount()) return;
    const int n = m_current;
    std::string log = Format("Working on image %d\r", n);
    if (!m_typeText.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Changing image type to %s\r", m_typeText.c_str());
        log += buf;
    }
    if (m_heightChoice) log += Format("Changing image height to %d\r", 1 << (m_heightChoice - 1));
    if (m_widthChoice) log += Format("Changing image width to %d\r", 1 << (m_widthChoice - 1));

    bool accepted = true;
    if (m_widthChoice || m_heightChoice || !m_typeText.empty())
        accepted = m_xpr.ApplyTextureChange(size_t(n), m_widthChoice, m_heightChoice, m_typeText);
    if (accepted) {
        const uint32_t t = uint32_t(n);
        if (m_pendClearBit) {
            log += m_doa3 ? "Clearing bit 1 of Transparency flags\r" : "Clearing 256 Transparency flag\r";
            m_xpr.SetTransparency(t, false, true);
        }
        if (m_pendClear) {
            log += m_doa3 ? "Setting Transparency flags to 0\r" : "Clearing Transparency flag\r";
            m_xpr.SetTransparency(t, false, false);
        }
        if (m_pendSetBit) {
            log += m_doa3 ? "Anding bit 1 of Transparency flags\r" : "Setting 256 Transparency flag\r";
            m_xpr.SetTransparency(t, true, true);
        }
        if (m_pendSet) {
            if (!m_doa3) log += "Setting Transparency flag\r";
            m_xpr.SetTransparency(t, true, false);
        }
        m_desktop.Message(log, "Work done");
    }
    ForgetPending();
    if (!ReloadLoose()) return;
    ShowCurrent();
    m_model->Refresh();
    m_list->viewport()->update();
}

bool cXPRDialog::ReloadLoose() {
    if (!m_ownsStream) return true;
    const int before = TextureCount();
    m_ownStream.Close();
    if (!m_ownStream.Open(m_path, cBinaryFile::eMode::ReadWrite)) {
        // Without its stream the window cannot write any further change.
        m_ownsStream = false;
        m_xpr.Clear();
        m_model->Reset();
        m_desktop.Message("Error opening file", "Error");
        done(QDialog::Rejected);
        return false;
    }
    m_xpr.Parse(m_ownStream, 0, 0, false, false);
    if (TextureCount() != before) {
        const int keep = m_current < TextureCount() ? m_current : -1;
        const bool blocked = m_list->selectionModel()->blockSignals(true);
        m_model->Reset();
        m_current = keep;
        if (keep >= 0) m_list->selectRow(keep);
        m_list->selectionModel()->blockSignals(blocked);
    }
    return true;
}

void cXPRDialog::ExportDds() {
    if (m_current < 0 || m_current >= TextureCount()) return;
    cFileRequest request;
    request.save = true;
    request.defaultExt = kDdsExt;
    request.filter = kDdsFilter;
    request.flags = kHideReadOnly | kOverwritePrompt;
    const std::optional<std::string> path = m_desktop.ChooseFile(request);
    if (!path || path->empty()) return;
    if (!m_xpr.Textures()[size_t(m_current)].SaveDds(*path))
        m_desktop.Message("Error writing file " + *path, "Error", eButtons::Ok, eIcon::Error);
}

void cXPRDialog::ImportDds() {
    if (m_current < 0 || m_current >= TextureCount()) return;
    cFileRequest request;
    request.save = false;
    request.defaultExt = kDdsExt;
    request.filter = kDdsFilter;
    request.flags = kHideReadOnly | kFileMustExist;
    const std::optional<std::string> path = m_desktop.ChooseFile(request);
    if (!path || path->empty()) return;

    cXprTexture incoming;
    const bool read = incoming.LoadDds(*path, false);
    const cXprTexture& old = m_xpr.Textures()[size_t(m_current)];
    if (!read || !incoming.HasSameShape(old) || incoming.mipCount >= 2 || incoming.Pixels().size() < old.dataSize) {
        auto letter = [](const cXprTexture& t) { return t.TypeLetter() ? t.TypeLetter() : '?'; };
        char text[512];
        std::snprintf(text, sizeof text,
                      "Old image (%dx%d)(%d)[DXT%c] m(%d)\rNew image (%dx%d)(%d)[DXT%c] m(%d)\r"
                      "Images are not the same dimensions.\rImport not done.",
                      int(old.width), int(old.height), int(old.dataSize), letter(old), int(old.mipCount),
                      int(incoming.width), int(incoming.height), int(incoming.dataSize), letter(incoming),
                      int(incoming.mipCount));
        m_desktop.Message(text, "Unable to apply changes", eButtons::Ok, eIcon::Error);
        return;
    }
    m_xpr.ReplaceTextureData(size_t(m_current), incoming.Pixels());
    if (!ReloadLoose()) return;
    ShowCurrent();
    m_model->Refresh();
    m_list->viewport()->update();
    m_preview->update();
}

void cXPRDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    LayoutControls();
}

void cXPRDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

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

    const int editHeight = m_editGroup->sizeHint().height();
    const int ddsHeight = m_ddsGroup->sizeHint().height();
    const int bottom = h - kMargin;
    m_editGroup->setGeometry(kMargin, bottom - editHeight, leftWidth, editHeight);
    m_list->setGeometry(kMargin, top, leftWidth, bottom - editHeight - kMargin - top);
    m_ddsGroup->setGeometry(rightX, bottom - ddsHeight, rightWidth, ddsHeight);
    m_preview->setGeometry(rightX, top, rightWidth, bottom - ddsHeight - kMargin - top);
}

// ---------------------------------------------------------------- launching

bool RunXprTune(QWidget* parent, cDesktop& desktop, cDocument& doc, int itemKind, bool doa3) {
    cXPRDialog dialog(desktop, doa3, parent);
    try {
        if (doc.IsArchive()) {
            if (itemKind < 0) return false;
            const cAfsFile& afs = doc.Archive();
            if (uint32_t(itemKind) >= afs.Count() || size_t(itemKind) >= afs.Table().size()) return false;
            const std::string name =
                size_t(itemKind) < afs.Directory().size() ? afs.Directory()[size_t(itemKind)].Name() : std::string();
            // Only the object's bytes that the file holds. An empty slot (offset 0) would read
            // as a loose file, the whole archive; it has no textures of its own.
            uint32_t offset = 0, size = 0;
            if (ObjectExtent(doc, itemKind, offset, size)) dialog.LoadFromArchive(doc.Stream(), offset, size, name);
        } else {
            if (!dialog.LoadLooseFile(doc.Path())) return false;
        }
    } catch (const cQuillonError& e) {
        desktop.Message(Format("Error %d", e.Code()), "Error");
        return false;
    }
    if (dialog.TextureCount() == 0) {
        desktop.Message("No recognized textures, edit cannot continue");
        return false;
    }
    dialog.exec();
    if (dialog.FailureCode() > 0) desktop.Message(Format("Error %d", dialog.FailureCode()), "Error");
    return true;
}

}  // namespace quillon
