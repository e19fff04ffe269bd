// cBatchPatchOptions: "Select Batch Patch Options", which objects take part in Generate
// Multiple Patches. All boxes start off and the search text empty and disabled.
#pragma once
#include <QDialog>

#include "app/desktop.h"

class QCheckBox;
class QLineEdit;

namespace quillon {

class cBatchPatchOptions : public QDialog {
    Q_OBJECT
public:
    explicit cBatchPatchOptions(QWidget* parent = nullptr);
    // The values of the controls (read on OK).
    tBatchPatchOptionsAnswer Values() const;

    QCheckBox* m_all = nullptr;
    QCheckBox* m_xpr = nullptr;
    QCheckBox* m_cat = nullptr;
    QCheckBox* m_itm = nullptr;
    QCheckBox* m_onlyWithString = nullptr;
    QLineEdit* m_search = nullptr;

private:
    void OnAll();
    void OnOnlyWithString();
};

}  // namespace quillon
