// The property sheets of an archive object ("AFS Object properties") and of the archive
// itself ("AFS File properties").
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "ui/property_sheet.h"

class QLineEdit;

namespace quillon {

class cAfsFile;
class cDesktop;

// "Header Information": the object's table and size facts, read-only, and its name, which
// can be edited when the archive has a name directory and a desktop is given (to tell why
// a name is refused). Apply and OK check the name (NameRefusal); writing it is the caller's.
class cProp_AFS_Obj_1 : public cPropertyPage {
    Q_OBJECT
public:
    cProp_AFS_Obj_1(const cAfsFile& archive, uint32_t index, cDesktop* desktop = nullptr, QWidget* parent = nullptr);
    QString Field(int n) const;  // 0 name, 1 size, 2 id, 3 offset, 4 minimum, 5 maximum
    QLineEdit* NameEdit() const { return m_fields[0]; }
    // The name as the last Apply took it (the object's own until then).
    const std::string& NewName() const { return m_name; }
    bool OnApply() override;
    // "Minimum Size": the maximum size less 2047, in unsigned 32-bit arithmetic.
    static uint32_t MinimumSize(uint32_t maximum) { return maximum - 2047u; }

private:
    const cAfsFile& m_archive;
    uint32_t m_index;
    cDesktop* m_desktop;
    std::string m_name;
    std::array<QLineEdit*, 6> m_fields{};
};

// "Auxilliary Information": the directory entry's length and date, editable. Apply and OK
// copy the values into the archive's in-memory entry; writing to the file is the caller's.
class cProp_AFS_Obj_2 : public cPropertyPage {
    Q_OBJECT
public:
    cProp_AFS_Obj_2(cAfsFile& archive, uint32_t index, cDesktop& desktop, QWidget* parent = nullptr);
    QLineEdit* Edit(int n) const { return m_fields[size_t(n)]; }  // 0 aux size, 1 year .. 6 second
    bool OnApply() override;

private:
    cAfsFile& m_archive;
    uint32_t m_index;
    cDesktop& m_desktop;
    std::array<QLineEdit*, 7> m_fields{};
};

// "Information": the archive's name, length and count, read-only.
class cProp_AFS_Page1 : public cPropertyPage {
    Q_OBJECT
public:
    cProp_AFS_Page1(const std::string& path, const cAfsFile& archive, QWidget* parent = nullptr);
    QString Field(int n) const;  // 0 name, 1 file size, 2 count

private:
    std::array<QLineEdit*, 3> m_fields{};
};

}  // namespace quillon
