// The candidate-list SAD over a four-candidate member: the walk that defines
// the list slot, for the members (and row counts) without a loop of their
// own. Internal linkage and no library templates, so that a file built for a
// later instruction set keeps its copy to itself.
#pragma once

#include <cstdint>

#include "common/kernel_table.h"

namespace tarnenc {
namespace sad_list {

template <SadFourFn Four>
static inline void by_fours(const uint8_t* const* candidates, int32_t count, const SadArgs* args,
                            int32_t* out) {
  SadArgs a = *args;
  for (int32_t j = 0; j < count; j += 4) {
    const int32_t n = count - j < 4 ? count - j : 4;
    const uint8_t* c[4];
    for (int32_t i = 0; i < 4; ++i) c[i] = candidates[j + (i < n ? i : 0)];
    int32_t sums[4];
    Four(c, &a, sums);
    for (int32_t i = 0; i < n; ++i) {
      out[j + i] = sums[i];
      a.limit = sums[i] < a.limit ? sums[i] : a.limit;
    }
  }
}

}  // namespace sad_list
}  // namespace tarnenc
