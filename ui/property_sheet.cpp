/*
 * Builds a tabbed dialog whose pages and tabs share one order, so a tab index also picks the page.
 * Showing a tab marks its page, and OK and Apply later visit only marked pages. A page's Modified
 * signal runs back to the sheet to enable the Apply button.
 */
#include "ui/property_sheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quillon {

void cPropertyPage::SetModified(bool on) {
    m_modified = on;
    // Only turning the flag on signals; clearing it leaves the Apply button as it is.
    if (on) emit Modified();
}

QLineEdit* cPropertyPage::AddField(QFormLayout* form, const QString& label, const QString& value, bool readOnly) {
    auto* edit = new QLineEdit(value);
    edit->setReadOnly(readOnly);
    edit->setMinimumWidth(200);
    form->addRow(label, edit);
    return edit;
}

cPropertySheet::cPropertySheet(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_apply = buttons->addButton(QDialogButtonBox::Apply);
    m_apply->setEnabled(false);
    layout->addWidget(buttons);
    connect(m_ok, &QPushButton::clicked, this, &cPropertySheet::accept);
    connect(m_cancel, &QPushButton::clicked, this, &cPropertySheet::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (Apply()) m_apply->setEnabled(false);
    });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int i) {
        // The index is -1 when no tab is current.
        if (i >= 0 && size_t(i) < m_pages.size()) m_pages[size_t(i)]->MarkShown();
    });
}

void cPropertySheet::AddPage(cPropertyPage* page) {
    // Stored before addTab, which makes the first tab current and so runs the currentChanged
    // handler that looks in m_pages.
    m_pages.push_back(page);
    m_tabs->addTab(page, page->Caption());
    if (m_pages.size() == 1) page->MarkShown();
    connect(page, &cPropertyPage::Modified, this, [this] { m_apply->setEnabled(true); });
}

// Stops at the first refusal and brings that page forward: if the second of three shown pages
// refuses, the first has already applied and the third is not asked.
bool cPropertySheet::Apply() {
    for (size_t i = 0; i < m_pages.size(); ++i) {
        cPropertyPage* p = m_pages[i];
        if (!p->WasShown()) continue;
        if (!p->OnApply()) {
            m_tabs->setCurrentIndex(int(i));
            return false;
        }
    }
    return true;
}

void cPropertySheet::accept() {
    if (Apply()) QDialog::accept();
}

}  // namespace quillon
