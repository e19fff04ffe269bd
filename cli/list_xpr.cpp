// Placeholder until the XPR reader exists.
#include "cli/list_xpr.h"

#include <iostream>

namespace quillon::cli {
int ListXprObject(const std::vector<uint8_t>&, bool, bool) {
    std::cerr << "XPR listing is not available\n";
    return 1;
}
}  // namespace quillon::cli
