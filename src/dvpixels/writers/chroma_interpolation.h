// Widening the 180 chroma samples of a 4:1:1 line (plus the copies that the
// tiled store keeps past the last one) back to 720 pixels.
#pragma once
#include <cstdint>

namespace tarnenc {

// Chroma samples of one 4:1:1 line in the tiled buffer: 8 per tile, 23 tiles
// (tile 22: samples 176..179, then copies of 179 in 180 and 181).
constexpr uint32_t samples_411_in_tiles = 184;

// 1:2 by rounded averages, one value per pixel pair: pair 2k takes sample k,
// pair 2k + 1 the rounded-up mean of samples k and k + 1.
inline void interpolate_pairs_411(const uint8_t* c, uint8_t* pairs360) {
  for (uint32_t k = 0; k < 180; ++k) {
    pairs360[2 * k] = c[k];
    pairs360[2 * k + 1] = uint8_t((c[k] + c[k + 1] + 1) >> 1);
  }
}

// 1:4, one value per pixel. About each sample S with neighbours L and R:
// pixel 4k takes S sharpened by 17/64 of its second difference (C), 4k + 1
// and 4k - 1 lean from C towards the means of S with R and L by 7/16 (Q, P),
// 4k + 2 the truncated mean of S and R (B). Sample -1 repeats sample 0; the
// high half of the 16 x 16-bit products is kept (a floor).
inline void interpolate_chroma_411(const uint8_t* c, uint8_t* pixels720) {
  auto sat = [](int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (uint32_t k = 0; k <= 180; ++k) {
    const int32_t s = c[k], l = k ? c[k - 1] : c[0], r = c[k + 1];
    const int32_t a = (l + s) >> 1, b = (s + r) >> 1;
    const int32_t cc = s + (((2 * s - l - r) * 17408) >> 16);
    const int32_t p = 2 * s - cc - (((b - cc) * 28672) >> 16);
    const int32_t q = 2 * s - cc - (((a - cc) * 28672) >> 16);
    if (k) pixels720[4 * k - 1] = sat(p);
    if (k == 180) break;
    pixels720[4 * k] = sat(cc);
    pixels720[4 * k + 1] = sat(q);
    pixels720[4 * k + 2] = sat(b);
  }
}

}  // namespace tarnenc
