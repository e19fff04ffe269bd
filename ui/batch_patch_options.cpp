/*
 * Lays out the batch patch options dialog and turns its controls into a plain answer.
 * RunBatchPatchOptions shows it modally and reads the controls only after OK. In between, two
 * click handlers keep the controls consistent: one for "All" against the single types, one for the
 * search box against its text.
 */
#include "ui/batch_patch_options.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs.h"

namespace quillon {

cBatchPatchOptions::cBatchPatchOptions(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select Batch Patch Options");
    // Wide enough for the whole caption in the title bar (its buttons and icon beside it).
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 140);
    auto* types = new QGroupBox("Selected File types", this);
    m_all = new QCheckBox("&All", types);
    m_xpr = new QCheckBox("&Xpr", types);
    m_cat = new QCheckBox("&Cat", types);
    m_itm = new QCheckBox("&Itm", types);
    auto* typesLayout = new QVBoxLayout(types);
    for (QCheckBox* b : {m_all, m_xpr, m_cat, m_itm}) typesLayout->addWidget(b);

    auto* search = new QGroupBox("String Search", this);
    m_onlyWithString = new QCheckBox("&Only files with this string", search);
    m_search = new QLineEdit(search);
    m_search->setEnabled(false);
    auto* searchLayout = new QVBoxLayout(search);
    searchLayout->addWidget(m_onlyWithString);
    searchLayout->addWidget(m_search);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("ok");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancel");
    // Made without a parent; top takes ownership when addLayout is called below.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addStretch(1);
    buttons->addWidget(cancel);

    auto* top = new QVBoxLayout(this);
    top->addWidget(types);
    top->addWidget(search);
    top->addLayout(buttons);

    m_all->setObjectName("all");
    m_xpr->setObjectName("xpr");
    m_cat->setObjectName("cat");
    m_itm->setObjectName("itm");
    m_onlyWithString->setObjectName("onlyWithString");
    m_search->setObjectName("search");

    // clicked follows a user's click but not setChecked, so code that ticks a box through
    // setChecked does not run these handlers and must set the dependent controls itself.
    connect(m_all, &QCheckBox::clicked, this, &cBatchPatchOptions::OnAll);
    connect(m_onlyWithString, &QCheckBox::clicked, this, &cBatchPatchOptions::OnOnlyWithString);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void cBatchPatchOptions::OnAll() {
    const bool on = m_all->isChecked();
    for (QCheckBox* b : {m_xpr, m_cat, m_itm}) {
        // Ticks are cleared when "All" goes on and are not brought back when it goes off: Xpr
        // ticked, then All on and off, leaves Xpr enabled but empty.
        if (on) b->setChecked(false);
        b->setEnabled(!on);
    }
}

void cBatchPatchOptions::OnOnlyWithString() {
    const bool on = m_onlyWithString->isChecked();
    // Clearing the text with the box means that switching the search off leaves no old string for
    // Values to return.
    if (!on) m_search->clear();
    m_search->setEnabled(on);
}

tBatchPatchOptionsAnswer cBatchPatchOptions::Values() const {
    tBatchPatchOptionsAnswer a;
    a.all = m_all->isChecked();
    a.xpr = m_xpr->isChecked();
    a.cat = m_cat->isChecked();
    a.itm = m_itm->isChecked();
    a.onlyWithString = m_onlyWithString->isChecked();
    const QByteArray text = m_search->text().toUtf8();
    // The length is that of the UTF-8 bytes, not of the characters: "é" gives a searchText of size
    // 2.
    a.searchText.assign(text.constData(), size_t(text.size()));
    return a;
}

std::optional<tBatchPatchOptionsAnswer> RunBatchPatchOptions(QWidget* parent) {
    cBatchPatchOptions dialog(parent);
    // Cancel and Escape give nullopt, which differs from OK with no box ticked: that returns an
    // answer with its flags false.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Values();
}

}  // namespace quillon
