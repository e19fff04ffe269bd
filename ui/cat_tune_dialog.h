// The Cat Tune sheet: one "Mat %d" page per material record of a CAT; Apply or OK writes
// each changed record back into the open file in place (through the sheet's copy of the
// cCatFile, whose stream is the window's). Only what the user changed is written: filling a
// page is no change, a page left as shown is never written, and inside a changed page a
// field whose text is still the one shown keeps its exact stored value.
#pragma once
#include <QDialog>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "cat/cat_file.h"

class QLineEdit;
class QTabWidget;
class QPushButton;

namespace quillon {

class cDesktop;
struct cCommandContext;

// Parses colour text as the colour field does: leading blanks skipped, an optional "0x",
// hexadecimal digits up to the first other character; no digits give 0, a value beyond
// 32 bits gives 0xFFFFFFFF.
uint32_t ParseColourText(const std::string& text);

class cCatMaterialsPage : public QWidget {
    Q_OBJECT
public:
    enum eField { kId = 0, kColour = 1, kA = 2, kPower = 3, kChannel0 = 4, kFieldCount = 20 };

    explicit cCatMaterialsPage(QWidget* parent = nullptr);

    // Fills the page from record k; the page is unchanged afterwards.
    void Setup(uint32_t recordIndex, const CatMaterial& record);

    QLineEdit* Field(int field) const { return m_edits[size_t(field)]; }
    uint32_t RecordIndex() const { return m_index; }
    bool IsModified() const { return m_modified; }
    uint32_t Colour() const { return m_colour; }

    // What leaving the colour field does: the typed colour is parsed; a new value marks the
    // page changed; the text is shown again as "0x%08x".
    void CommitColour();

    // The 80-byte record as the page shows it. False (and the field in badField) when a
    // number field holds no number.
    bool BuildRecord(CatMaterial& out, int* badField) const;

    // After the record was written: it becomes the page's stored record, the page unchanged.
    void MarkApplied(const CatMaterial& written);

    // Shows the stored values again (texts "as shown").
    void ShowRecord();

signals:
    void Changed();  // the user changed a field: the sheet enables Apply

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MarkModified();

    std::array<QLineEdit*, kFieldCount> m_edits{};
    std::array<QString, kFieldCount> m_shown;  // texts as last filled in
    CatMaterial m_record;                      // as last written or set up
    uint32_t m_index = 0;
    uint32_t m_colour = 0;
    bool m_modified = false;
};

class cCatMaterialsSheet : public QDialog {
    Q_OBJECT
public:
    // Copies cat (its arrays; the stream is shared) and makes one page per material record.
    cCatMaterialsSheet(const QString& caption, const cCatFile& cat, cDesktop& desktop, QWidget* parent = nullptr);

    int PageCount() const { return int(m_pages.size()); }
    cCatMaterialsPage* Page(int k) const { return m_pages[size_t(k)]; }
    QTabWidget* Tabs() const { return m_tabs; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* ApplyButton() const { return m_apply; }
    const cCatFile& Cat() const { return m_cat; }

    // Writes every changed page, in order. False when a field was refused (that page is
    // shown and nothing more is written) or a write failed (reported; the page stays changed).
    bool ApplyAll();

private:
    void UpdateApply();

    std::vector<cCatMaterialsPage*> m_pages;  // owned through Qt's parent
    cCatFile m_cat;
    cDesktop& m_desktop;
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    int m_lastTab = 0;
    bool m_switching = false;
};

// "Cat block properties (DivUvir)": shows the sheet for a loaded CAT modally, caption the
// tree item's text. A CAT without material records shows "Suit contains no cat materials"
// ("Woops") and no sheet.
void RunCatTune(QWidget* parent, const std::string& caption, cCatFile& cat, cDesktop& desktop);

// The command on the context item: an archive object (kind 0 or more) gives the CAT at the
// object's table offset and size, a CAT file's root (kind -40) the whole open file. Loads
// the CAT from the document's stream and runs RunCatTune with the item's text. Any other
// item, or an object index the archive does not hold, does nothing.
void RunCatTuneCommand(QWidget* parent, cCommandContext& ctx);

}  // namespace quillon
