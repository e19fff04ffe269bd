/*
 * Shows material records as tabbed pages of text fields and writes the changed ones back through a
 * single tool object owned by the sheet. Each keystroke goes from a field into the tool, so the
 * tool holds the current texts and the modified flags, and the pages only display them. A page
 * needs Setup before its fields have any effect. Pages signal changes to the sheet, which enables
 * Apply from the tool's flags; leaving a tab, Apply and OK each commit the colour first and then
 * have the tool check or write.
 */
#include "ui/cat_tune_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/command_context.h"
#include "app/desktop.h"
#include "app/undo_command.h"

namespace quillon {

namespace {

const char* const kRows[4] = {"Diffuse", "Ambient", "Specular", "Emissive"};
const char* const kColumns[4] = {"r", "g", "b", "Alpha"};

}  // namespace

cCatMaterialsPage::cCatMaterialsPage(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Mat"));
    auto* grid = new QGridLayout(this);
    for (auto& e : m_edits) e = new QLineEdit(this);
    const char* names[4] = {"ID", "color", "a", "Power"};
    // The position in names doubles as the field number, so the labels must stay in the order of
    // the tool's first four fields.
    for (int f = 0; f < 4; ++f) {
        grid->addWidget(new QLabel(QString::fromLatin1(names[f]), this), f, 0);
        grid->addWidget(m_edits[size_t(f)], f, 1, 1, 2);
    }
    for (int c = 0; c < 4; ++c) grid->addWidget(new QLabel(QString::fromLatin1(kColumns[c]), this), 4, c + 1);
    for (int r = 0; r < 4; ++r) {
        grid->addWidget(new QLabel(QString::fromLatin1(kRows[r]), this), 5 + r, 0);
        // Channels are numbered row by row: Specular (r = 2), column b (c = 2) is field kChannel0
        // + 10, shown in grid row 7, column 3.
        for (int c = 0; c < 4; ++c) grid->addWidget(m_edits[size_t(kChannel0 + 4 * r + c)], 5 + r, c + 1);
    }
    grid->setRowStretch(9, 1);
    for (int f = 0; f < kFieldCount; ++f) {
        QLineEdit* e = m_edits[size_t(f)];
        e->setObjectName(f == kColour ? QStringLiteral("color") : QStringLiteral("field%1").arg(f));
        // The tool holds every text the field shows; only the user's typing counts as a
        // change, filling the fields does not, and the colour counts when its field is left.
        connect(e, &QLineEdit::textChanged, this, [this, f](const QString& text) {
            // m_tool is null until Setup, so text set before that goes nowhere.
            if (m_tool) m_tool->SetText(m_index, f, text.toStdString());
        });
        if (f != kColour)
            connect(e, &QLineEdit::textEdited, this, [this] {
                if (!m_tool) return;
                // The mark comes before the signal because the sheet's slot reads AnyModified to
                // decide whether Apply is enabled.
                m_tool->MarkModified(m_index);
                emit Changed();
            });
    }
    m_edits[kColour]->installEventFilter(this);
}

void cCatMaterialsPage::Setup(cCatTuneTool& tool, uint32_t recordIndex) {
    m_tool = &tool;
    m_index = recordIndex;
    ShowRecord();
}

void cCatMaterialsPage::ShowRecord() {
    if (!m_tool) return;
    // Copies first: each setText hands its text to the tool at once.
    std::array<QString, kFieldCount> texts;
    for (int f = 0; f < kFieldCount; ++f) texts[size_t(f)] = QString::fromStdString(m_tool->Text(m_index, f));
    // setText emits textChanged but not textEdited, so the same text goes back into the tool
    // without marking the record modified.
    for (int f = 0; f < kFieldCount; ++f) m_edits[size_t(f)]->setText(texts[size_t(f)]);
}

void cCatMaterialsPage::CommitColour() {
    if (!m_tool) return;
    // The tool interprets the text that textChanged has already given it. The field is then
    // refilled whether or not the colour changed, while Changed is sent only when the tool reports
    // a change.
    const bool changed = m_tool->CommitColour(m_index);
    m_edits[kColour]->setText(QString::fromStdString(m_tool->Text(m_index, kColour)));
    if (changed) emit Changed();
}

bool cCatMaterialsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edits[kColour] && event->type() == QEvent::FocusOut) CommitColour();
    // The event is passed on, so the line edit still does its own focus-out handling.
    return QWidget::eventFilter(watched, event);
}

cCatMaterialsSheet::cCatMaterialsSheet(const QString& caption, const cCatFile& cat, cDesktop& desktop,
                                       QWidget* parent)
    : QDialog(parent), m_tool(desktop) {
    m_tool.Load(cat);
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    layout->addWidget(buttons);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    m_apply = buttons->button(QDialogButtonBox::Apply);
    // Tab k, m_pages[k] and record k must stay the same number, since ShowPage and SelectField use
    // a record index directly as a page index.
    for (uint32_t k = 0; k < m_tool.RecordCount(); ++k) {
        auto* page = new cCatMaterialsPage(m_tabs);
        page->Setup(m_tool, k);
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
        cCatTuneTool::tRefusal refused;
        // The tab has already switched when this runs, so a refusal has to switch back. Going from
        // page 0 to page 2 with a bad number on page 0, the callback shows page 0 again, the field
        // is selected, and the early return leaves m_lastTab at 0.
        if (!m_tool.Check(left->RecordIndex(), [this](const cCatTuneTool::tRefusal& r) { ShowPage(int(r.record)); },
                          &refused)) {
            SelectField(refused);
            return;
        }
        m_lastTab = now;
    });
}

// setCurrentIndex emits currentChanged before it returns; m_switching makes that handler record
// the tab and skip its check, which would otherwise run again in the middle of a refusal.
// m_lastTab is read back from the widget, which ignores an index out of range.
void cCatMaterialsSheet::ShowPage(int k) {
    m_switching = true;
    m_tabs->setCurrentIndex(k);
    m_lastTab = m_tabs->currentIndex();
    m_switching = false;
}

void cCatMaterialsSheet::SelectField(const cCatTuneTool::tRefusal& r) {
    QLineEdit* field = m_pages[r.record]->Field(r.field);
    field->setFocus();
    field->selectAll();
}

void cCatMaterialsSheet::UpdateApply() { m_apply->setEnabled(m_tool.AnyModified()); }

bool cCatMaterialsSheet::ApplyAll() {
    // A colour typed into a field that still has the focus is taken over, not lost.
    for (auto* p : m_pages) p->CommitColour();
    std::vector<bool> changed;
    // Taken before the write, because comparing the flags from before and after tells which pages
    // were written. If pages 0 and 2 are changed and page 2 is refused, page 0 is shown afresh
    // while page 2 keeps the typed text for correction.
    for (auto* p : m_pages) changed.push_back(p->IsModified());
    cCatTuneTool::tRefusal refused;
    const bool ok =
        m_tool.WriteChanged([this](const cCatTuneTool::tRefusal& r) { ShowPage(int(r.record)); }, &refused);
    // The pages written show their records as written.
    for (size_t k = 0; k < m_pages.size(); ++k)
        if (changed[k] && !m_pages[k]->IsModified()) m_pages[k]->ShowRecord();
    // A write that failed without a refused field has nothing to select, hence the test for a
    // negative field.
    if (!ok && refused.field >= 0) SelectField(refused);
    UpdateApply();
    // The file changed on disk and is to be opened again: the sheet's records are old.
    if (m_tool.ReopenWanted()) done(QDialog::Rejected);
    return ok;
}

void RunCatTune(QWidget* parent, const std::string& caption, cCatFile& cat, cDesktop& desktop, cDocument* doc,
                const std::function<void()>& reopen) {
    if (!cCatTuneTool::HasMaterials(cat, desktop)) return;
    cCatMaterialsSheet sheet(QString::fromUtf8(caption.c_str()), cat, desktop, parent);
    // The document is set before exec, as writes can start as soon as the buttons respond.
    sheet.Tool().SetDocument(doc);
    sheet.exec();
    // The result of exec is not used; the tool alone says whether to reopen. The default reopen is
    // empty, and calling an empty std::function would throw.
    if (sheet.Tool().ReopenWanted() && reopen) reopen();
}

void RunCatTuneCommand(QWidget* parent, tCommandContext& ctx) {
    cCatFile cat;
    if (!cCatTuneTool::LoadItem(ctx.doc, ctx.kind, cat)) return;
    RunCatTune(parent, ctx.itemText, cat, ctx.desktop, &ctx.doc, ReopenOf(ctx));
}

}  // namespace quillon
