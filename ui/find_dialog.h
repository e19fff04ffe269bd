// cFindStringDialog: "Search for Object", asks for the text to look for in the tree.
#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace quillon {

class cFindStringDialog : public QDialog {
    Q_OBJECT
public:
    explicit cFindStringDialog(QWidget* parent = nullptr);
    QString Text() const;
    QLineEdit* Edit() const { return m_edit; }
    QPushButton* FindButton() const { return m_find; }

private:
    QLineEdit* m_edit;
    QPushButton* m_find;
};

}  // namespace quillon
