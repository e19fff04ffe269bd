// The command dialogs of the window, run modally for cQtDesktop.
#pragma once
#include <optional>
#include <string>

#include "app/desktop.h"

class QWidget;

namespace quillon {
class cAfsFile;

// "Import/Export Format" (cDDSTypeDialog).
std::optional<tDdsTypeAnswer> RunDdsTypeDialog(QWidget* parent, bool sizeCheckDisabled);
// "Select Batch Patch Options" (cBatchPatchOptions).
std::optional<tBatchPatchOptionsAnswer> RunBatchPatchOptions(QWidget* parent);
// "Select Object within Afs file" (cAfsSubobjectDialog); false on Cancel.
bool RunAfsSubobjectDialog(QWidget* parent, const cAfsFile& original, int& index, const std::string& label,
                           const std::string& fileName);
}  // namespace quillon
