// Placeholder until the dialog exists.
#include "ui/dialogs.h"
namespace quillon {
std::optional<cBatchPatchOptionsAnswer> RunBatchPatchOptions(QWidget*) { return std::nullopt; }
}
