// Horizontal chroma decimation of one 720-pixel line to the 180 samples of
// 4:1:1, sample k centred on pixel 4k; the line is extended on the left by its
// first sample. Shared by every reader family.
#pragma once
#include <cstdint>

namespace tarnenc {

constexpr uint32_t samples_411_per_line = 180;

// From 360 pair samples (4:2:2): 1, 6, 1 about pair 2k, rounding term 2.
inline void decimate_pairs_to_411(const uint8_t* pairs, uint8_t* out) {
  for (uint32_t k = 0; k < samples_411_per_line; ++k) {
    const uint32_t j = 2 * k;
    const uint32_t left = j == 0 ? pairs[0] : pairs[j - 1];
    out[k] = uint8_t((left + 6u * pairs[j] + pairs[j + 1] + 2u) >> 3);
  }
}

// From 720 pixel samples (4:4:4): 7, 16, 18, 16, 7 about pixel 4k, rounding
// term 30. Sample 179 reaches pixel 718; nothing past the line is needed.
inline void decimate_pixels_to_411(const uint8_t* c, uint8_t* out) {
  for (uint32_t k = 0; k < samples_411_per_line; ++k) {
    const uint32_t p = 4 * k;
    const uint32_t m2 = p < 2 ? c[0] : c[p - 2];
    const uint32_t m1 = p < 1 ? c[0] : c[p - 1];
    out[k] = uint8_t((7u * m2 + 16u * m1 + 18u * c[p] + 16u * c[p + 1] + 7u * c[p + 2] + 30u) >> 6);
  }
}

}  // namespace tarnenc
