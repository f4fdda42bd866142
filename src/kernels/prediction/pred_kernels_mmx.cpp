// SIMD half-pel prediction kernels, written with SSE2 intrinsics on the low 64
// bits of a register: exactly 8 pixels per row, like one MMX word. The packed
// unsigned byte average gives (a + b + 1) >> 1, the portable set's rounding.
// Two sets come from the one template: the MMX class's, and the 3DNow! class's,
// which adds an SSE prefetch two rows ahead (no 3DNow! instruction is used).
#include <emmintrin.h>
#include <xmmintrin.h>

#include "kernels/prediction/pred_kernels.h"

namespace tarnenc {

namespace {

inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// (a + b + c + d + 2) >> 2 in 16-bit lanes, packed back to bytes.
inline __m128i avg4(const uint8_t* p, int s) {
  const __m128i z = _mm_setzero_si128();
  __m128i a = _mm_unpacklo_epi8(load8(p), z);
  __m128i b = _mm_unpacklo_epi8(load8(p + 1), z);
  __m128i c = _mm_unpacklo_epi8(load8(p + s), z);
  __m128i d = _mm_unpacklo_epi8(load8(p + s + 1), z);
  __m128i sum = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
  return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2), z);
}

// H, V: the half-pel flags; Avg: average into the destination (rounding
// twice for the two-dimensional half, as the portable member does).
template <int H, int V, bool Avg, bool Prefetch>
void pred_simd(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  for (int r = 0; r < rows; ++r, s += ss, d += ds) {
    if (Prefetch) _mm_prefetch(reinterpret_cast<const char*>(s + 2 * ss), _MM_HINT_T0);
    __m128i v;
    if (H && V)
      v = avg4(s, ss);
    else if (H)
      v = _mm_avg_epu8(load8(s), load8(s + 1));
    else if (V)
      v = _mm_avg_epu8(load8(s), load8(s + ss));
    else
      v = load8(s);
    if (Avg) v = _mm_avg_epu8(load8(d), v);
    store8(d, v);
  }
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
