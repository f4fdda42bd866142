// Colour constants of the library, defined once and shared by every user:
// the BT.601 (ITU-R BT.601-7, clause 2.5) weights of the RGB input kernels,
// the Y'CbCr to RGB coefficients of the RGB output kernels and macroblock
// writers, and the lookup tables and dither vectors of the 16-bit RGB output.
//
// The vector sets store each 16-bit value four times in a row (one 8-byte
// group of equal lanes), so a SIMD kernel loads a coefficient with one aligned
// load. Every product keeps the high half of a 16 x 16-bit multiplication,
// floored, and the arithmetic built on these values is exact to the bit.
#pragma once
#include <array>
#include <cstdint>

namespace tarnenc {

// RGB to Y'CbCr. Luma is formed in units of 1/64 of a level from pre-scaled
// samples (128 x G, 64 x R, 64 x B).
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

// Studio-range Y'CbCr to RGB. For a chroma pair u = (Cb - 128) << 7 and
// v = (Cr - 128) << 7:
//   r_term = hi(cr_to_r, v), g_term = (hi(cr_to_g, v) - hi(cb_to_g, u)) >> 1,
//   b_term = hi(cb_to_b, u) << 1;
// per pixel L = hi(y_gain, (Y - 16) << 7) + bias (full range) or
// (Y << 5) + bias (studio range), and each channel is clamp8((L + term) >> 5).
struct alignas(16) YcbcrToRgbCoeffs {
  int16_t bias[4];     // one half in 1/32; the black level 16; x 8 the chroma offset
  int16_t y_gain[4];   // 255/219 in Q14 (full range only)
  int16_t cr_to_r[4];  // 1.402 x range/224 in Q14
  int16_t cr_to_g[4];  // -0.714136 x range/224 in Q15
  int16_t cb_to_b[4];  // 1.772 x range/224 in Q13
  int16_t cb_to_g[4];  // 0.344136 x range/224 in Q15, subtracted
};
static_assert(sizeof(YcbcrToRgbCoeffs) == 48, "six 8-byte vectors");

// To RGB with black 0 and white 255 ("BGR4", "BGRA", "BGR3").
extern const YcbcrToRgbCoeffs ycbcr_to_rgb_full_range;
// To RGB that keeps the studio levels 16..235 ("R32C", "R24C"): luma unchanged.
extern const YcbcrToRgbCoeffs ycbcr_to_rgb_studio_range;

// 16-bit RGB output: per sample value, 64 times its contribution to each
// full-range 8-bit component, lanes (B, G, R, 0), rounding built in. A pixel's
// component is clamp8((luma[Y] + cb[Cb] + cr[Cr] + dither) >> 6).
struct alignas(8) Rgb16Entry {
  int16_t lane[4];  // B, G, R, 0
};
extern const std::array<Rgb16Entry, 256> rgb16_luma_table;
extern const std::array<Rgb16Entry, 256> rgb16_cb_table;
extern const std::array<Rgb16Entry, 256> rgb16_cr_table;

// Ordered dither added on every other pixel, lanes (B, G, R, 0): just under a
// quarter of the step of each truncated component.
extern const Rgb16Entry rgb565_dither_consts;
extern const Rgb16Entry rgb555_dither_consts;

}  // namespace tarnenc
