// Placeholder until the XPR builder exists.
#include "app/demo_parts.h"
namespace quillon {
std::vector<tDemoFile> DemoXprFiles() { return {}; }
}  // namespace quillon
