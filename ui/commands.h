// The window's entry points into the commands and editors that its context menu runs.
#pragma once
#include "app/command_context.h"

class QWidget;

namespace quillon {

// Runs the command with the given identifier on the context. Returns false when the
// identifier is not handled here (the window handles find, sort and properties itself).
bool DispatchCommand(int commandId, tCommandContext& ctx, QWidget* window);

}  // namespace quillon
