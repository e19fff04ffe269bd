/*
 * Asks for one line of text and can be accepted only while that line is not empty. The caller runs
 * the dialog and reads Text afterwards.
 */
#include "ui/find_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon {

cFindStringDialog::cFindStringDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Search for Object"));
    auto* layout = new QVBoxLayout(this);
    m_edit = new QLineEdit(this);
    m_edit->setMinimumWidth(280);
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(this);
    m_find = buttons->addButton(QStringLiteral("&Find"), QDialogButtonBox::AcceptRole);
    m_find->setDefault(true);
    m_find->setEnabled(false);  // nothing to look for while the field is empty
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // Only a truly empty field disables the button; a single space counts as text, and Text
    // returns it untrimmed.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& t) { m_find->setEnabled(!t.isEmpty()); });
    // Tests the text again, so acceptance does not depend on the button state alone.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!m_edit->text().isEmpty()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString cFindStringDialog::Text() const { return m_edit->text(); }

}  // namespace quillon
