// cDDSTypeDialog: "Import/Export Format", the naming scheme of exported and imported DDS
// files and, for the import, whether every file's size is checked first. Also the file type
// of the export (DDS or PNG; the import takes both) and whether mip-mapped DDS files carry
// every level ("Import mip maps").
#pragma once
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace quillon {

class cDDSTypeDialog : public QDialog {
public:
    // The rows of the scheme list, by scheme index.
    static constexpr const char* kRows[3] = {
        "Quillon  (FILE.##.dds 0 based)",
        "Miteexpr FILE.XPR-#.dds 1 based)",
        "xpression FILE##.dds 0 based",
    };
    static constexpr const char* kTitle = "Import/Export Format";
    static constexpr const char* kCheckText = "Check dds file sizes ?";
    static constexpr const char* kExplanation =
        "If you check this, all dds files will be checked to see if they match the existing sizes. If any are the "
        "wrong size the import aborts. If this is not checked, and a dds file is the wrong size it will be skipped.";

    static constexpr const char* kFileTypeLabel = "File type";
    static constexpr const char* kFileTypes[2] = {"DDS", "PNG"};
    static constexpr const char* kMipmapsText = "Import mip maps";
    static constexpr const char* kExportMipmapsText = "Export mip maps";

    // sizeCheckDisabled: the export, where the check box and its explanation are greyed.
    cDDSTypeDialog(QWidget* parent, bool sizeCheckDisabled);

    int Scheme() const;       // the selected row
    bool CheckSizes() const;  // the check box
    bool Png() const;         // PNG chosen as the file type
    bool Mipmaps() const;     // "Import mip maps"

    QComboBox* SchemeList() const { return m_list; }
    QCheckBox* SizeCheck() const { return m_check; }
    QComboBox* FileTypeList() const { return m_fileType; }
    QCheckBox* MipmapsCheck() const { return m_mipmaps; }
    QLabel* Explanation() const { return m_explanation; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    QComboBox* m_list;
    QCheckBox* m_check;
    QComboBox* m_fileType;
    QCheckBox* m_mipmaps;
    QLabel* m_explanation;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace quillon
