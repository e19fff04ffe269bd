// A property sheet: pages in tabs with OK, Cancel and Apply. A page marked modified
// enables Apply; OK and Apply run the apply handler of every page that was shown, and a
// page that refuses (a field that is not a number) keeps the sheet open.
#pragma once
#include <QDialog>
#include <QString>
#include <vector>

class QTabWidget;
class QPushButton;
class QLineEdit;
class QFormLayout;

namespace quillon {

class cDesktop;

class cPropertyPage : public QWidget {
    Q_OBJECT
public:
    explicit cPropertyPage(const QString& caption, QWidget* parent = nullptr) : QWidget(parent), m_caption(caption) {}
    const QString& Caption() const { return m_caption; }
    // Checks the fields and takes their values; false keeps the sheet open.
    virtual bool OnApply() { return true; }
    void SetModified(bool on = true);
    bool IsModified() const { return m_modified; }
    bool WasShown() const { return m_shown; }
    void MarkShown() { m_shown = true; }

signals:
    void Modified();

protected:
    // A labelled line in a form; read-only fields can still be selected and copied.
    static QLineEdit* AddField(QFormLayout* form, const QString& label, const QString& value, bool readOnly);

private:
    QString m_caption;
    bool m_modified = false;
    bool m_shown = false;
};

class cPropertySheet : public QDialog {
    Q_OBJECT
public:
    cPropertySheet(const QString& title, QWidget* parent = nullptr);
    void AddPage(cPropertyPage* page);
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* ApplyButton() const { return m_apply; }
    QTabWidget* Tabs() const { return m_tabs; }
    // Runs every shown page's apply handler; false when one refused.
    bool Apply();

    void accept() override;

private:
    QTabWidget* m_tabs;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
    std::vector<cPropertyPage*> m_pages;
};

}  // namespace quillon
