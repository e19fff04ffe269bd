// The one range check for offsets and sizes read from a file. It is written in
// subtraction form, so that a huge offset or size cannot wrap around and pass.
#pragma once
#include <cstdint>

namespace quillon {

// True when the size bytes from offset lie wholly inside [0, total).
constexpr bool FitsIn(uint64_t offset, uint64_t size, uint64_t total) { return size <= total && offset <= total - size; }

}  // namespace quillon
