// The column pass of the SIMD inverse transforms, eight columns in 16-bit
// lanes: y[r] holds row r of the row pass's output. Internal linkage: a file
// built with the flags of a later instruction set keeps its own copy.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace tarnenc {
namespace idct_columns {

static inline __m128i k16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
// floor(x * c / 65536) for a constant 32768 <= c < 65536.
static inline __m128i mulhi_above(__m128i x, int c) {
  return _mm_add_epi16(x, _mm_mulhi_epi16(x, k16(c - 65536)));
}
static inline void store(int16_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

static inline void columns(const __m128i y[8], int16_t* block) {
  const __m128i tp04 = _mm_adds_epi16(y[0], y[4]), tm04 = _mm_subs_epi16(y[0], y[4]);
  const __m128i k27146 = k16(27146), k13036 = k16(13036), k23170 = k16(23170);
  const __m128i tp26 = _mm_adds_epi16(y[2], _mm_mulhi_epi16(y[6], k27146));
  const __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(y[2], k27146), y[6]);
  const __m128i tp17 = _mm_adds_epi16(y[1], _mm_mulhi_epi16(y[7], k13036));
  const __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(y[1], k13036), y[7]);
  const __m128i tp35 = _mm_adds_epi16(y[3], mulhi_above(y[5], 43790));
  const __m128i tm35 = _mm_subs_epi16(mulhi_above(y[3], 43790), y[5]);
  const __m128i t7 = _mm_adds_epi16(tp17, tp35), tp65 = _mm_subs_epi16(tp17, tp35);
  const __m128i t4 = _mm_subs_epi16(tm17, tm35), tm65 = _mm_adds_epi16(tm17, tm35);
  const __m128i sp = _mm_adds_epi16(tp65, tm65), sm = _mm_subs_epi16(tp65, tm65);
  const __m128i t6 = _mm_mulhi_epi16(_mm_adds_epi16(sp, sp), k23170);
  const __m128i t5 = _mm_mulhi_epi16(_mm_adds_epi16(sm, sm), k23170);
  const __m128i t0 = _mm_adds_epi16(tp04, tp26), t3 = _mm_subs_epi16(tp04, tp26);
  const __m128i t1 = _mm_adds_epi16(tm04, tm26), t2 = _mm_subs_epi16(tm04, tm26);
  store(block + 0, _mm_srai_epi16(_mm_adds_epi16(t0, t7), 5));
  store(block + 56, _mm_srai_epi16(_mm_subs_epi16(t0, t7), 5));
  store(block + 8, _mm_srai_epi16(_mm_adds_epi16(t1, t6), 5));
  store(block + 48, _mm_srai_epi16(_mm_subs_epi16(t1, t6), 5));
  store(block + 16, _mm_srai_epi16(_mm_adds_epi16(t2, t5), 5));
  store(block + 40, _mm_srai_epi16(_mm_subs_epi16(t2, t5), 5));
  store(block + 24, _mm_srai_epi16(_mm_adds_epi16(t3, t4), 5));
  store(block + 32, _mm_srai_epi16(_mm_subs_epi16(t3, t4), 5));
}

}  // namespace idct_columns
}  // namespace tarnenc
