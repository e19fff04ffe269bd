// Placeholder: the commands are wired in as they arrive.
#include "ui/commands.h"
namespace quillon {
bool DispatchCommand(int, cCommandContext&, QWidget*) { return false; }
}  // namespace quillon
