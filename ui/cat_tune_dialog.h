// The Cat Tune sheet: one "Mat %d" page per material record of a CAT; Apply or OK writes
// each changed record back into the open file in place. The records, the texts of their
// fields and the writes are held by the sheet's cCatTuneTool (app/cat_tune_tool.h); the
// pages connect their fields to it. Only what the user changed is written: filling a page is
// no change, a page left as shown is never written, and inside a changed page a field whose
// text is still the one shown keeps its exact stored value.
#pragma once
#include <QDialog>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "app/cat_tune_tool.h"
#include "cat/cat_file.h"

class QLineEdit;
class QTabWidget;
class QPushButton;

namespace quillon {

class cDesktop;
struct tCommandContext;

class cCatMaterialsPage : public QWidget {
    Q_OBJECT
public:
    enum eField : int {
        kId = cCatTuneTool::kId,
        kColour = cCatTuneTool::kColour,
        kA = cCatTuneTool::kA,
        kPower = cCatTuneTool::kPower,
        kChannel0 = cCatTuneTool::kChannel0,
        kFieldCount = cCatTuneTool::kFieldCount
    };

    explicit cCatMaterialsPage(QWidget* parent = nullptr);

    // Connects the page to record k of tool and fills its fields; the page is unchanged
    // afterwards.
    void Setup(cCatTuneTool& tool, uint32_t recordIndex);

    QLineEdit* Field(int field) const { return m_edits[size_t(field)]; }
    uint32_t RecordIndex() const { return m_index; }
    bool IsModified() const { return m_tool && m_tool->IsModified(m_index); }
    uint32_t Colour() const { return m_tool ? m_tool->Colour(m_index) : 0; }

    // What leaving the colour field does: the tool takes over the typed colour; the field
    // shows it again as "0x%08x".
    void CommitColour();

    // Shows the record's texts as the tool holds them.
    void ShowRecord();

signals:
    void Changed();  // the user changed the record: the sheet enables Apply

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QLineEdit*, kFieldCount> m_edits{};
    cCatTuneTool* m_tool = nullptr;
    uint32_t m_index = 0;
};

class cCatMaterialsSheet : public QDialog {
    Q_OBJECT
public:
    // Copies cat (its arrays; the stream is shared) into its tool and makes one page per
    // material record.
    cCatMaterialsSheet(const QString& caption, const cCatFile& cat, cDesktop& desktop, QWidget* parent = nullptr);

    int PageCount() const { return int(m_pages.size()); }
    cCatMaterialsPage* Page(int k) const { return m_pages[size_t(k)]; }
    QTabWidget* Tabs() const { return m_tabs; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* ApplyButton() const { return m_apply; }
    const cCatFile& Cat() const { return m_tool.Cat(); }
    cCatTuneTool& Tool() { return m_tool; }

    // Writes every changed page, in order (cCatTuneTool::WriteChanged). False when a field
    // was refused (that page is shown with the field selected, and nothing more is written)
    // or a write failed (reported; the page stays changed).
    bool ApplyAll();

private:
    void UpdateApply();
    // Brings page k to the front without the check of the page being left.
    void ShowPage(int k);
    void SelectField(const cCatTuneTool::tRefusal& r);

    cCatTuneTool m_tool;
    std::vector<cCatMaterialsPage*> m_pages;  // owned through Qt's parent
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    int m_lastTab = 0;
    bool m_switching = false;
};

// "Cat block properties (DivUvir)": shows the sheet for a loaded CAT modally, caption the
// tree item's text. A CAT without material records shows "Suit contains no cat materials"
// ("Woops") and no sheet. The records are written only while doc's file (when given) is
// the one it opened; reopen runs after the sheet closed when the user asked for the
// document to be opened again because its file changed on disk.
void RunCatTune(QWidget* parent, const std::string& caption, cCatFile& cat, cDesktop& desktop,
                cDocument* doc = nullptr, const std::function<void()>& reopen = {});

// The command on the context item: the CAT that cCatTuneTool::LoadItem finds for it (an
// archive object, or a CAT file's root) is shown by RunCatTune with the item's text. Any
// other item, or an object index the archive does not hold, does nothing.
void RunCatTuneCommand(QWidget* parent, tCommandContext& ctx);

}  // namespace quillon
