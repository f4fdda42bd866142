// SSE2 helpers shared by the MMX-class members.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace tarnenc {
namespace simd {

inline __m128i load8x16(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store8x16(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i load16u8(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load8u8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i widen8u8(const uint8_t* p) {
  return _mm_unpacklo_epi8(load8u8(p), _mm_setzero_si128());
}
inline __m128i c16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }

// floor(x * c / 65536) for a constant 32768 <= c < 65536: x + high half of x * (c - 65536).
inline __m128i mulhi_big(__m128i x, int c) {
  return _mm_add_epi16(x, _mm_mulhi_epi16(x, c16(c - 65536)));
}

inline void transpose8x8(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Sum of the four 32-bit lanes.
inline int32_t hsum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}
// Sum of the two 64-bit lanes of a psadbw result.
inline int32_t sad_total(__m128i v) {
  return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 8)));
}

// The totals of four psadbw accumulators as four 32-bit lanes, in order.
inline __m128i sad_totals4(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
  const __m128i a01 = _mm_or_si128(a0, _mm_slli_epi64(a1, 32));  // lo0 lo1 hi0 hi1
  const __m128i a23 = _mm_or_si128(a2, _mm_slli_epi64(a3, 32));
  return _mm_add_epi32(_mm_unpacklo_epi64(a01, a23), _mm_unpackhi_epi64(a01, a23));
}

}  // namespace simd
}  // namespace tarnenc
