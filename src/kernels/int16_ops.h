// Scalar 16-bit lane operations that the portable kernels are written in, so
// that they compute exactly what the SIMD instructions of the MMX-class members
// compute (saturating add/subtract, high half of a product, saturating pack).
#pragma once

#include <cstdint>

namespace tarnenc {

inline int16_t sat16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
inline int16_t adds16(int32_t a, int32_t b) { return sat16(a + b); }
inline int16_t subs16(int32_t a, int32_t b) { return sat16(a - b); }
// floor(x * c / 65536) with an arithmetic shift; c may exceed the int16 range
// (the SIMD members then add x to the product with c - 65536, which is exact).
inline int16_t mulh16(int32_t x, int32_t c) { return static_cast<int16_t>((x * c) >> 16); }
inline uint8_t clip_u8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace tarnenc
