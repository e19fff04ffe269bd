/*
 * Lets the user pick one object of an archive from a tree of file name, extension groups and
 * objects. Each tree item carries a number, and selecting an item copies that number into m_index,
 * which in turn decides whether OK is enabled. Cancelling replaces it with -1.
 * RunAfsSubobjectDialog shows the dialog modally and reports whether it was accepted.
 */
#include "ui/afs_subobject_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/patch_commands.h"
#include "core/afs_file.h"
#include "ui/dialogs.h"

namespace quillon {

namespace {
constexpr int kDataRole = Qt::UserRole;
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

cAfsSubobjectDialog::cAfsSubobjectDialog(QWidget* parent, const cAfsFile& archive, int& index,
                                         const std::string& label, const std::string& fileName)
    : QDialog(parent), m_archive(archive), m_index(index) {
    setWindowTitle("Select Object within Afs file");
    auto* fixed = new QLabel("Select the subobject within the afs file ", this);
    m_label = new QLabel(FromUtf8(label), this);
    m_label->setObjectName("label");
    m_fileName = new QLineEdit(FromUtf8(fileName), this);
    m_fileName->setObjectName("fileName");
    m_fileName->setReadOnly(true);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("tree");
    m_tree->setHeaderHidden(true);
    m_ok = new QPushButton("OK", this);
    m_ok->setObjectName("ok");
    m_ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancel");

    auto* left = new QVBoxLayout;
    left->addWidget(fixed);
    left->addWidget(m_label);
    left->addWidget(m_fileName);
    left->addWidget(m_tree, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(m_ok);
    right->addWidget(cancel);
    right->addStretch(1);
    auto* top = new QHBoxLayout(this);
    top->addLayout(left, 1);
    top->addLayout(right);
    resize(420, 360);

    connect(m_ok, &QPushButton::clicked, this, &cAfsSubobjectDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &cAfsSubobjectDialog::reject);
    // Filled before the selection signal is connected, so preselecting an item does not run
    // OnSelectionChanged; FillTree sets m_index itself and UpdateOk is called by hand afterwards.
    FillTree();
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &cAfsSubobjectDialog::OnSelectionChanged);
    UpdateOk();
}

void cAfsSubobjectDialog::FillTree() {
    m_tree->clear();
    auto* root = new QTreeWidgetItem(m_tree, QStringList{m_fileName->text()});
    // The root carries 0, the same number as the directory's first object, so selecting either
    // gives the same m_index.
    root->setData(0, kDataRole, 0);
    const auto groups = BuildSubobjectGroups(m_archive);
    // Kept in step with groups, so that pick.group indexes both; objects are added in group order,
    // so pick.position is the child's place under its group.
    std::vector<QTreeWidgetItem*> groupItems;
    for (const auto& g : groups) {
        auto* gi = new QTreeWidgetItem(root, QStringList{FromUtf8(g.extension)});
        // Marks an extension item, which stands for no single object.
        gi->setData(0, kDataRole, -1);
        groupItems.push_back(gi);
        for (uint32_t k : g.objects) {
            auto* oi = new QTreeWidgetItem(gi, QStringList{FromUtf8(m_archive.Directory()[k].Name())});
            oi->setData(0, kDataRole, int(k));
        }
    }
    root->setExpanded(true);
    // The first item, depth-first, whose data equals the caller's index.
    const tSubobjectPick pick = PreselectSubobject(groups, m_index);
    QTreeWidgetItem* select = nullptr;
    if (pick.what == tSubobjectPick::Root) select = root;
    if (pick.what == tSubobjectPick::Group) select = groupItems[pick.group];
    if (pick.what == tSubobjectPick::Object) select = groupItems[pick.group]->child(int(pick.position));
    // With no match nothing is selected here and m_index keeps the value it came with, which
    // UpdateOk then judges.
    if (select) {
        m_tree->setCurrentItem(select);
        m_tree->scrollToItem(select);
        m_index = select->data(0, kDataRole).toInt();
    }
}

void cAfsSubobjectDialog::OnSelectionChanged() {
    const auto items = m_tree->selectedItems();
    // An empty selection keeps the last number, so OK still refers to the item picked before.
    if (!items.isEmpty()) m_index = items.front()->data(0, kDataRole).toInt();
    UpdateOk();
}

void cAfsSubobjectDialog::UpdateOk() { m_ok->setEnabled(IsValidSubobject(m_archive, m_index)); }

void cAfsSubobjectDialog::accept() {
    // An extension item, or no selection with an index outside the archive: no object to
    // hand back, so OK does nothing.
    if (!IsValidSubobject(m_archive, m_index)) return;
    QDialog::accept();
}

// Qt also calls this for Escape and for closing the window, so those routes give -1 just as Cancel
// does, whatever was selected.
void cAfsSubobjectDialog::reject() {
    m_index = -1;
    QDialog::reject();
}

bool RunAfsSubobjectDialog(QWidget* parent, const cAfsFile& original, int& index, const std::string& label,
                           const std::string& fileName) {
    cAfsSubobjectDialog dialog(parent, original, index, label, fileName);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace quillon
