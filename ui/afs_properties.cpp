/*
 * Fills the forms of the archive property pages and, on Apply, checks what was typed before taking
 * it over. The two object pages keep a reference to the archive, which must outlive them, while
 * the archive's own page only copies texts. An OnApply that refuses a value puts the focus on its
 * field, shows a message and returns false. The name page keeps an accepted name to itself,
 * whereas the auxiliary page changes the directory entry in memory.
 */
#include "ui/afs_properties.h"

#include <QFormLayout>
#include <QLineEdit>

#include "app/desktop.h"
#include "app/property_commands.h"
#include "app/text.h"
#include "core/afs_file.h"

namespace quillon {

cProp_AFS_Obj_1::cProp_AFS_Obj_1(const cAfsFile& archive, uint32_t index, cDesktop* desktop, QWidget* parent)
    : cPropertyPage(QStringLiteral("Header Information"), parent), m_archive(archive), m_index(index),
      m_desktop(desktop), m_name(archive.Directory()[index].Name()) {
    auto* form = new QFormLayout(this);
    const AfsTableEntry& t = archive.Table()[index];
    const uint32_t max = archive.MaxSizes()[index];
    // A refused name is reported through the desktop, so without one the field stays read-only.
    // OnApply relies on this before it uses m_desktop.
    const bool renamable = desktop && archive.HasDirectory();
    m_fields[0] = AddField(form, QStringLiteral("Object Name"), QString::fromStdString(m_name), !renamable);
    if (renamable) {
        // A name longer than the entry holds cannot be typed; one pasted in is still refused.
        m_fields[0]->setMaxLength(int(AfsDirEntry::kNameBytes - 1));
        // textEdited comes from the user's typing, not from setText, so showing the stored name
        // does not mark the page as modified.
        connect(m_fields[0], &QLineEdit::textEdited, this, [this] { SetModified(); });
    }
    m_fields[1] = AddField(form, QStringLiteral("Size"), QString::number(t.size), true);
    m_fields[2] = AddField(form, QStringLiteral("Object AFS ID"), QString::number(index), true);
    m_fields[3] = AddField(form, QStringLiteral("AFS File Offset"), QString::asprintf("0x%08x", t.offset), true);
    // The subtraction wraps for a small maximum: 2048 gives 1, but 0 gives 4294965249.
    m_fields[4] = AddField(form, QStringLiteral("Minimum Size"), QString::number(MinimumSize(max)), true);
    m_fields[5] = AddField(form, QStringLiteral("Maximum Size"), QString::number(max), true);
}

QString cProp_AFS_Obj_1::Field(int n) const { return m_fields[size_t(n)]->text(); }

bool cProp_AFS_Obj_1::OnApply() {
    // A read-only page has nothing to take, and its m_desktop may be null.
    if (m_fields[0]->isReadOnly()) return true;
    // Names are narrow bytes: the text typed is taken as UTF-8.
    const std::string name = m_fields[0]->text().toStdString();
    // A name equal to the stored one skips the check, so a name already in the archive cannot
    // block OK. The field's length limit counts characters, not UTF-8 bytes, so a typed name with
    // accented letters can still be longer than the entry.
    if (name != m_archive.Directory()[m_index].Name())
        if (const std::optional<std::string> why = NameRefusal(m_archive, m_index, name)) {
            m_fields[0]->setFocus();
            m_desktop->Message(*why, propmsg::kError, eButtons::Ok, eIcon::Warning);
            return false;
        }
    m_name = name;
    return true;
}

cProp_AFS_Obj_2::cProp_AFS_Obj_2(cAfsFile& archive, uint32_t index, cDesktop& desktop, QWidget* parent)
    : cPropertyPage(QStringLiteral("Auxilliary Information"), parent), m_archive(archive), m_index(index),
      m_desktop(desktop) {
    auto* form = new QFormLayout(this);
    const AfsDirEntry& e = archive.Directory()[index];
    const char* labels[7] = {"Aux Size", "Year", "Month", "Day", "Hour", "Minute", "Second"};
    const uint16_t date[6] = {e.year, e.month, e.day, e.hour, e.minute, e.second};
    m_fields[0] = AddField(form, QString::fromLatin1(labels[0]), QString::number(e.length), false);
    // The date words are shown as signed 16-bit numbers: a stored 65535 appears as -1.
    for (int k = 0; k < 6; ++k)
        m_fields[size_t(k + 1)] = AddField(form, QString::fromLatin1(labels[k + 1]), QString::number(int16_t(date[k])), false);
    for (QLineEdit* f : m_fields) connect(f, &QLineEdit::textEdited, this, [this] { SetModified(); });
}

bool cProp_AFS_Obj_2::OnApply() {
    // The entry would have no place in the file; nothing is changed, in memory either.
    if (!CanWriteEntry(m_desktop, m_archive, m_index)) return false;
    // Values are gathered here first and reach the entry only once all seven have parsed. A bad
    // "Second" therefore leaves the length and the earlier date fields of the entry as they were.
    tEntryFields fields;
    if (!ParseAuxSize(m_fields[0]->text().toStdString(), fields.length)) {
        m_fields[0]->setFocus();
        m_desktop.Message(propmsg::kNotUnsigned, {}, eButtons::Ok, eIcon::Warning);
        return false;
    }
    // Stops at the first field refused, so one Apply shows at most one message.
    for (int k = 0; k < 6; ++k) {
        if (!ParseDateField(m_fields[size_t(k + 1)]->text().toStdString(), fields.date[size_t(k)])) {
            m_fields[size_t(k + 1)]->setFocus();
            m_desktop.Message(propmsg::kNotShort, {}, eButtons::Ok, eIcon::Warning);
            return false;
        }
    }
    SetEntryFields(m_archive.Directory()[m_index], fields);
    return true;
}

// The texts are taken once, here; a later change to the archive does not show on an open page.
cProp_AFS_Page1::cProp_AFS_Page1(const std::string& path, const cAfsFile& archive, QWidget* parent)
    : cPropertyPage(QStringLiteral("Information"), parent) {
    auto* form = new QFormLayout(this);
    m_fields[0] = AddField(form, QStringLiteral("AFS File Name"), QString::fromStdString(path), true);
    m_fields[1] = AddField(form, QStringLiteral("File Size"), QString::number(archive.FileLength()), true);
    m_fields[2] = AddField(form, QStringLiteral("Number of Objects"), QString::number(archive.Count()), true);
}

QString cProp_AFS_Page1::Field(int n) const { return m_fields[size_t(n)]->text(); }

}  // namespace quillon
