// Placeholder until the dialog exists.
#include "ui/dialogs.h"
namespace quillon {
std::optional<cDdsTypeAnswer> RunDdsTypeDialog(QWidget*, bool) { return std::nullopt; }
}
