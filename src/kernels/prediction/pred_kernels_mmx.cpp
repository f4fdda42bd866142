// SIMD half-pel prediction kernels, written with SSE2 intrinsics: rows of 16
// pixels in a register, or of 8 in its low 64 bits, like one MMX word. The packed
// unsigned byte average gives (a + b + 1) >> 1, the portable set's rounding.
// Two sets come from the one template: the MMX class's, and the 3DNow! class's,
// which adds an SSE prefetch two rows ahead (no 3DNow! instruction is used).
#include <emmintrin.h>
#include <xmmintrin.h>

#include "kernels/prediction/pred_kernels.h"

namespace tarnenc {

namespace {

// Rows of W = 8 or 16 pixels: the low 64 bits of a register, or all of it.
template <int W>
inline __m128i load_row(const uint8_t* p) {
  if constexpr (W == 8)
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  else
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
template <int W>
inline void store_row(uint8_t* p, __m128i v) {
  if constexpr (W == 8)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + c + d + 2) >> 2 of eight pixels in 16-bit lanes.
inline __m128i avg4_lanes(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

// The same of a row, packed back to bytes.
template <int W>
inline __m128i avg4(const uint8_t* p, int s) {
  const __m128i z = _mm_setzero_si128();
  const __m128i a = load_row<W>(p), b = load_row<W>(p + 1);
  const __m128i c = load_row<W>(p + s), d = load_row<W>(p + s + 1);
  const __m128i lo = avg4_lanes(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z),
                                _mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z));
  if constexpr (W == 8) return _mm_packus_epi16(lo, z);
  const __m128i hi = avg4_lanes(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z),
                                _mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z));
  return _mm_packus_epi16(lo, hi);
}

template <int W, int H, int V, bool Avg, bool Prefetch>
void pred_rows(const uint8_t* s, uint8_t* d, int rows, int ss, int ds) {
  for (int r = 0; r < rows; ++r, s += ss, d += ds) {
    if (Prefetch) _mm_prefetch(reinterpret_cast<const char*>(s + 2 * ss), _MM_HINT_T0);
    __m128i v;
    if (H && V)
      v = avg4<W>(s, ss);
    else if (H)
      v = _mm_avg_epu8(load_row<W>(s), load_row<W>(s + 1));
    else if (V)
      v = _mm_avg_epu8(load_row<W>(s), load_row<W>(s + ss));
    else
      v = load_row<W>(s);
    if (Avg) v = _mm_avg_epu8(load_row<W>(d), v);
    store_row<W>(d, v);
  }
}

// H, V: the half-pel flags; Avg: average into the destination (rounding
// twice for the two-dimensional half, as the portable member does). Rows of
// 16 pixels where the caller asks for 16, else of 8.
template <int H, int V, bool Avg, bool Prefetch>
void pred_simd(const uint8_t* s, uint8_t* d, int width, int rows, int ss, int ds) {
  if (width == 16)
    pred_rows<16, H, V, Avg, Prefetch>(s, d, rows, ss, ds);
  else
    pred_rows<8, H, V, Avg, Prefetch>(s, d, rows, ss, ds);
}

template <bool Prefetch>
constexpr PredKernelTable pred_set() {
  return {{
      pred_simd<0, 0, false, Prefetch>,
      pred_simd<0, 0, true, Prefetch>,
      pred_simd<0, 1, false, Prefetch>,
      pred_simd<0, 1, true, Prefetch>,
      pred_simd<1, 0, false, Prefetch>,
      pred_simd<1, 0, true, Prefetch>,
      pred_simd<1, 1, false, Prefetch>,
      pred_simd<1, 1, true, Prefetch>,
  }};
}

}  // namespace

const PredKernelTable pred_kernels_mmx = pred_set<false>();
const PredKernelTable pred_kernels_3dnow = pred_set<true>();

}  // namespace tarnenc
