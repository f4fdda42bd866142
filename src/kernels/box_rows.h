// The scalar end of the SIMD box averages' row sums: the 16-pixel sums of a
// row from position x on, sliding the window (add the entering, take off the
// leaving pixel) from the sum before it, or from a first sum at x = 0. Internal
// linkage: a file built with the flags of a later instruction set keeps its
// own copy.
#pragma once

#include <cstdint>

namespace tarnenc {
namespace box_rows {

static inline void slide_sums(const uint8_t* s, int32_t n, int32_t x, uint16_t* h) {
  if (x == 0) {
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += s[i];
    h[0] = static_cast<uint16_t>(sum);
    x = 1;
  }
  for (; x < n; ++x) h[x] = static_cast<uint16_t>(h[x - 1] + s[x + 15] - s[x - 1]);
}

}  // namespace box_rows
}  // namespace tarnenc
