// BT.601 weights for RGB input. Each value is stored four times (one 8-byte
// group of 16-bit lanes). Luma is formed in units of 1/64 of a level from
// pre-scaled samples (128 x G, 64 x R, 64 x B), keeping the high half of every
// 16 x 16-bit product, so no intermediate needs more than 16 bits.
#pragma once
#include <cstdint>

namespace tarnenc {

struct alignas(16) RgbToYcbcrCoeffs {
  int16_t g_weight[4];       // 0.587 in Q15, applied to 128 x G
  int16_t r_weight[4];       // 0.299 in Q16, applied to 64 x R
  int16_t b_weight[4];       // 0.114 in Q16, applied to 64 x B
  int16_t luma_gain[4];      // 219/255 in Q15 (full range only)
  int16_t luma_offset[4];    // full: 16.5 in 1/32; studio: 0.5 in 1/64
  int16_t cr_gain[4];        // (112/range) / (1 - 0.299) in Q15
  int16_t cb_gain[4];        // (112/range) / (1 - 0.114) in Q15
  int16_t chroma_offset[4];  // 128.5 in 1/32, used doubled
};
static_assert(sizeof(RgbToYcbcrCoeffs) == 64, "eight 8-byte vectors");

// RGB 0..255 to studio-range Y'CbCr ("BGR4", "BGRA", "BGR3").
extern const RgbToYcbcrCoeffs rgb_to_ycbcr_full_range;
// RGB already at studio levels 16..235 ("R32C", "R24C"): levels kept.
extern const RgbToYcbcrCoeffs rgb_to_ycbcr_studio_range;

}  // namespace tarnenc
