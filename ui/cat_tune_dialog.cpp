#include "ui/cat_tune_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "app/command_context.h"
#include "app/desktop.h"

namespace quillon {

uint32_t ParseColourText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    uint64_t v = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
        v = v * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
        if (v > 0xffffffffu) return 0xffffffffu;
    }
    return uint32_t(v);
}

namespace {

QString ColourText(uint32_t v) { return QString::asprintf("0x%08x", v); }
QString FloatText(float v) { return QString::number(double(v), 'g', 6); }

bool ParseUnsigned(const QString& text, uint32_t& out) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    uint64_t v = 0;
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        v = v * 10 + uint64_t(c.unicode() - '0');
        if (v > 0xffffffffu) return false;
    }
    out = uint32_t(v);
    return true;
}

bool ParseFloat(const QString& text, float& out) {
    bool ok = false;
    out = QLocale::c().toFloat(text.trimmed(), &ok);
    return ok;
}

const char* const kRows[4] = {"Diffuse", "Ambient", "Specular", "Emissive"};
const char* const kColumns[4] = {"r", "g", "b", "Alpha"};

}  // namespace

cCatMaterialsPage::cCatMaterialsPage(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Mat"));
    auto* grid = new QGridLayout(this);
    for (auto& e : m_edits) e = new QLineEdit(this);
    const char* names[4] = {"ID", "color", "a", "Power"};
    for (int f = 0; f < 4; ++f) {
        grid->addWidget(new QLabel(QString::fromLatin1(names[f]), this), f, 0);
        grid->addWidget(m_edits[size_t(f)], f, 1, 1, 2);
    }
    for (int c = 0; c < 4; ++c) grid->addWidget(new QLabel(QString::fromLatin1(kColumns[c]), this), 4, c + 1);
    for (int r = 0; r < 4; ++r) {
        grid->addWidget(new QLabel(QString::fromLatin1(kRows[r]), this), 5 + r, 0);
        for (int c = 0; c < 4; ++c) grid->addWidget(m_edits[size_t(kChannel0 + 4 * r + c)], 5 + r, c + 1);
    }
    grid->setRowStretch(9, 1);
    for (int f = 0; f < kFieldCount; ++f) {
        QLineEdit* e = m_edits[size_t(f)];
        e->setObjectName(f == kColour ? QStringLiteral("color") : QStringLiteral("field%1").arg(f));
        // Only the user's typing counts as a change; filling the fields does not.
        if (f != kColour) connect(e, &QLineEdit::textEdited, this, [this] { MarkModified(); });
    }
    m_edits[kColour]->installEventFilter(this);
}

void cCatMaterialsPage::Setup(uint32_t recordIndex, const CatMaterial& record) {
    m_index = recordIndex;
    m_record = record;
    m_colour = record.Colour();
    m_modified = false;
    ShowRecord();
}

void cCatMaterialsPage::ShowRecord() {
    m_shown[kId] = QString::number(m_record.Tag());
    m_shown[kColour] = ColourText(m_colour);
    m_shown[kA] = QString::number(m_record.A());
    m_shown[kPower] = FloatText(m_record.Power());
    for (int c = 0; c < 16; ++c) m_shown[size_t(kChannel0 + c)] = FloatText(m_record.Channel(c));
    for (int f = 0; f < kFieldCount; ++f) m_edits[size_t(f)]->setText(m_shown[size_t(f)]);
}

void cCatMaterialsPage::MarkModified() {
    m_modified = true;
    emit Changed();
}

void cCatMaterialsPage::CommitColour() {
    const uint32_t v = ParseColourText(m_edits[kColour]->text().toStdString());
    if (v != m_colour) {
        m_colour = v;
        MarkModified();
    }
    m_shown[kColour] = ColourText(m_colour);
    m_edits[kColour]->setText(m_shown[kColour]);
}

bool cCatMaterialsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edits[kColour] && event->type() == QEvent::FocusOut) CommitColour();
    return QWidget::eventFilter(watched, event);
}

bool cCatMaterialsPage::BuildRecord(CatMaterial& out, int* badField) const {
    out = m_record;
    out.SetColour(m_colour);
    auto changed = [this](int f) { return m_edits[size_t(f)]->text() != m_shown[size_t(f)]; };
    auto bad = [badField](int f) {
        if (badField) *badField = f;
        return false;
    };
    uint32_t u = 0;
    float x = 0;
    if (changed(kId)) {
        if (!ParseUnsigned(m_edits[kId]->text(), u)) return bad(kId);
        out.SetTag(u);
    }
    if (changed(kA)) {
        if (!ParseUnsigned(m_edits[kA]->text(), u)) return bad(kA);
        out.SetA(u);
    }
    if (changed(kPower)) {
        if (!ParseFloat(m_edits[kPower]->text(), x)) return bad(kPower);
        out.SetPower(x);
    }
    for (int c = 0; c < 16; ++c) {
        if (!changed(kChannel0 + c)) continue;
        if (!ParseFloat(m_edits[size_t(kChannel0 + c)]->text(), x)) return bad(kChannel0 + c);
        out.SetChannel(c, x);
    }
    return true;
}

void cCatMaterialsPage::MarkApplied(const CatMaterial& written) {
    m_record = written;
    m_colour = written.Colour();
    m_modified = false;
    ShowRecord();
}

cCatMaterialsSheet::cCatMaterialsSheet(const QString& caption, const cCatFile& cat, cDesktop& desktop,
                                       QWidget* parent)
    : QDialog(parent), m_cat(cat), m_desktop(desktop) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    layout->addWidget(buttons);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    m_apply = buttons->button(QDialogButtonBox::Apply);
    for (uint32_t k = 0; k < m_cat.Materials().size(); ++k) {
        auto* page = new cCatMaterialsPage(m_tabs);
        page->Setup(k, m_cat.Materials()[k]);
        m_tabs->addTab(page, QStringLiteral("Mat %1").arg(k));
        connect(page, &cCatMaterialsPage::Changed, this, [this] { UpdateApply(); });
        m_pages.push_back(page);
    }
    UpdateApply();
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (ApplyAll()) accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] { ApplyAll(); });
    // Leaving a page takes over its colour and refuses a field that holds no number.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int now) {
        if (m_switching || m_lastTab < 0 || m_lastTab >= PageCount()) {
            m_lastTab = now;
            return;
        }
        cCatMaterialsPage* left = m_pages[size_t(m_lastTab)];
        left->CommitColour();
        CatMaterial probe;
        int bad = -1;
        if (!left->BuildRecord(probe, &bad)) {
            m_switching = true;
            m_tabs->setCurrentIndex(m_lastTab);
            m_switching = false;
            m_desktop.Message("Please enter a number.", {}, eButtons::Ok, eIcon::Warning);
            left->Field(bad)->setFocus();
            left->Field(bad)->selectAll();
            return;
        }
        m_lastTab = now;
    });
}

void cCatMaterialsSheet::UpdateApply() {
    bool any = false;
    for (auto* p : m_pages) any = any || p->IsModified();
    m_apply->setEnabled(any);
}

bool cCatMaterialsSheet::ApplyAll() {
    // A colour typed into a field that still has the focus is taken over, not lost.
    for (auto* p : m_pages) p->CommitColour();
    bool ok = true;
    for (cCatMaterialsPage* p : m_pages) {
        if (!p->IsModified()) continue;
        CatMaterial record;
        int bad = -1;
        if (!p->BuildRecord(record, &bad)) {
            m_switching = true;
            m_tabs->setCurrentWidget(p);
            m_lastTab = m_tabs->currentIndex();
            m_switching = false;
            m_desktop.Message("Please enter a number.", {}, eButtons::Ok, eIcon::Warning);
            p->Field(bad)->setFocus();
            p->Field(bad)->selectAll();
            ok = false;
            break;
        }
        const uint32_t k = p->RecordIndex();
        if (!m_cat.WriteMaterial(k, record)) {
            m_desktop.Message("Could not write material " + std::to_string(k) + " into the file", "Error",
                              eButtons::Ok, eIcon::Error);
            ok = false;
            break;
        }
        m_cat.Materials()[k] = record;
        p->MarkApplied(record);
    }
    UpdateApply();
    return ok;
}

void RunCatTune(QWidget* parent, const std::string& caption, cCatFile& cat, cDesktop& desktop) {
    if (cat.Materials().empty()) {
        desktop.Message("Suit contains no cat materials", "Woops");
        return;
    }
    cCatMaterialsSheet sheet(QString::fromLocal8Bit(caption.c_str()), cat, desktop, parent);
    sheet.exec();
}

void RunCatTuneCommand(QWidget* parent, cCommandContext& ctx) {
    cBinaryFile& stream = ctx.doc.Stream();
    if (!stream.IsOpen()) return;
    uint32_t base = 0, size = 0;
    if (ctx.kind >= 0) {
        const cAfsFile& afs = ctx.doc.Archive();
        if (!ctx.doc.IsArchive() || uint32_t(ctx.kind) >= afs.Count()) return;
        base = afs.Table()[size_t(ctx.kind)].offset;
        size = afs.Table()[size_t(ctx.kind)].size;
    } else if (ctx.kind == kKindCatRoot) {
        const int64_t length = stream.Length();
        if (length < 0) return;
        size = uint32_t(std::min<int64_t>(length, UINT32_MAX));
    } else {
        return;
    }
    cCatFile cat;
    cat.Load(stream, base, size);
    RunCatTune(parent, ctx.itemText, cat, ctx.desktop);
}

}  // namespace quillon
