/*
 * Builds the modal form that asks how texture files are named and typed, and turns it into a plain
 * answer. One flag, sizeCheckDisabled, switches the form between export and import by greying the
 * controls that do not apply. RunDdsTypeDialog owns the dialog on its stack, runs it, and reads
 * the getters before it is destroyed; the widgets hold the state until then.
 */
#include "ui/dds_type_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs.h"

namespace quillon {

cDDSTypeDialog::cDDSTypeDialog(QWidget* parent, bool sizeCheckDisabled) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kTitle));
    setModal(true);

    m_list = new QComboBox(this);
    m_list->setObjectName("schemeList");
    for (const char* row : kRows) m_list->addItem(QString::fromUtf8(row));
    m_list->setCurrentIndex(0);

    m_check = new QCheckBox(QString::fromUtf8(kCheckText), this);
    m_check->setObjectName("sizeCheck");
    m_check->setChecked(false);

    m_explanation = new QLabel(QString::fromUtf8(kExplanation), this);
    m_explanation->setObjectName("explanation");
    m_explanation->setWordWrap(true);
    // The wrapped text needs a minimum width, because the fixed size set at the end is computed
    // from the layout's hint.
    m_explanation->setMinimumWidth(320);

    // The file type of the export; the import takes DDS and PNG files alike.
    m_fileType = new QComboBox(this);
    m_fileType->setObjectName("fileType");
    for (const char* type : kFileTypes) m_fileType->addItem(QString::fromUtf8(type));
    m_fileType->setCurrentIndex(0);
    auto* fileTypeLabel = new QLabel(QString::fromUtf8(kFileTypeLabel), this);
    fileTypeLabel->setBuddy(m_fileType);
    // Enabled for the export only. On import the list stays greyed at row 0, so Png() gives false
    // there.
    m_fileType->setEnabled(sizeCheckDisabled);
    fileTypeLabel->setEnabled(sizeCheckDisabled);

    // The export writes the mip-map levels; the import takes them.
    m_mipmaps = new QCheckBox(QString::fromUtf8(sizeCheckDisabled ? kExportMipmapsText : kMipmapsText), this);
    m_mipmaps->setObjectName("mipmaps");
    m_mipmaps->setChecked(false);

    // The reverse of the file type: greyed for the export, where the unchecked box makes
    // CheckSizes() false.
    m_check->setEnabled(!sizeCheckDisabled);
    m_explanation->setEnabled(!sizeCheckDisabled);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName("ok");
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName("cancel");
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    auto* fileTypeRow = new QHBoxLayout;
    fileTypeRow->addWidget(fileTypeLabel);
    fileTypeRow->addWidget(m_fileType, 1);
    layout->addLayout(fileTypeRow);
    layout->addWidget(m_check);
    layout->addWidget(m_explanation);
    layout->addWidget(m_mipmaps);
    layout->addLayout(buttons);
    // Must follow the last addWidget or addLayout, since sizeHint() measures what the layout holds
    // by now.
    setFixedSize(sizeHint());
}

int cDDSTypeDialog::Scheme() const { return m_list->currentIndex(); }
bool cDDSTypeDialog::CheckSizes() const { return m_check->isChecked(); }
// Row 1 is "PNG" in kFileTypes; reordering that array would break this test.
bool cDDSTypeDialog::Png() const { return m_fileType->currentIndex() == 1; }
bool cDDSTypeDialog::Mipmaps() const { return m_mipmaps->isChecked(); }

std::optional<tDdsTypeAnswer> RunDdsTypeDialog(QWidget* parent, bool sizeCheckDisabled) {
    cDDSTypeDialog dialog(parent, sizeCheckDisabled);
    // Cancel, Escape and closing the window all end here, so the caller gets no answer rather than
    // default values.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    tDdsTypeAnswer answer;
    answer.scheme = dialog.Scheme();
    answer.checkSizes = dialog.CheckSizes();
    answer.png = dialog.Png();
    answer.mipmaps = dialog.Mipmaps();
    return answer;
}

}  // namespace quillon
