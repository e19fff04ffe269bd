// cAfsSubobjectDialog: "Select Object within Afs file". Shows an archive's objects grouped
// by extension and hands back the index of the chosen object. The caller's index is read
// for the preselection and written on every change of selection (an object's index, -1 for
// an extension item, 0 for the root) and on Cancel (-1). OK is refused while the selection
// names no object of the archive.
#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillon {
class cAfsFile;

class cAfsSubobjectDialog : public QDialog {
    Q_OBJECT
public:
    cAfsSubobjectDialog(QWidget* parent, const cAfsFile& archive, int& index, const std::string& label,
                        const std::string& fileName);

    QTreeWidget* Tree() const { return m_tree; }
    QPushButton* OkButton() const { return m_ok; }

    void accept() override;
    void reject() override;

private:
    void FillTree();
    void OnSelectionChanged();
    void UpdateOk();

    QLabel* m_label = nullptr;
    QLineEdit* m_fileName = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_ok = nullptr;
    const cAfsFile& m_archive;  // not owned
    int& m_index;
};

}  // namespace quillon
