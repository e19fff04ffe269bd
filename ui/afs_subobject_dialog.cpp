// Placeholder until the dialog exists.
#include "ui/dialogs.h"
namespace quillon {
bool RunAfsSubobjectDialog(QWidget*, const cAfsFile&, int&, const std::string&, const std::string&) { return false; }
}
