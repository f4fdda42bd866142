// MMX-class half-pel prediction kernels, written with SSE2 intrinsics on the
// low 64 bits of a register: exactly 8 pixels per row, like one MMX word.
#include <emmintrin.h>

#include "kernels/prediction/pred_kernels.h"

namespace tarnenc {

namespace {

inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// (a >> 1) + (b >> 1) + ((a | b) & 1) per byte, which equals (a + b + 1) >> 1.
// The 0xFE mask keeps each byte's low bit from crossing into its neighbour
// when the whole 64-bit word is shifted.
inline __m128i avg_bytes(__m128i a, __m128i b) {
  const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i one = _mm_set1_epi8(1);
  __m128i ha = _mm_srli_epi64(_mm_and_si128(a, fe), 1);
  __m128i hb = _mm_srli_epi64(_mm_and_si128(b, fe), 1);
  __m128i lo = _mm_and_si128(_mm_or_si128(a, b), one);
  return _mm_add_epi8(_mm_add_epi8(ha, hb), lo);
}

// (a + b + c + d + 2) >> 2 in 16-bit lanes.
inline __m128i avg4_words(const uint8_t* p, int s) {
  const __m128i z = _mm_setzero_si128();
  __m128i a = _mm_unpacklo_epi8(load8(p), z);
  __m128i b = _mm_unpacklo_epi8(load8(p + 1), z);
  __m128i c = _mm_unpacklo_epi8(load8(p + s), z);
  __m128i d = _mm_unpacklo_epi8(load8(p + s + 1), z);
  __m128i sum = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

void pred_copy_mmx(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  for (int r = 0; r < rows; r += 4) {  // 4 rows per step
    store8(d, load8(s));
    store8(d + ds, load8(s + ss));
    store8(d + 2 * ds, load8(s + 2 * ss));
    store8(d + 3 * ds, load8(s + 3 * ss));
    s += 4 * ss;
    d += 4 * ds;
  }
}

void pred_copy_avg_mmx(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  for (int r = 0; r < rows; ++r, s += ss, d += ds) store8(d, avg_bytes(load8(d), load8(s)));
}

void pred_half_v_mmx(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  for (int r = 0; r < rows; ++r, s += ss, d += ds) store8(d, avg_bytes(load8(s), load8(s + ss)));
}

void pred_half_v_avg_mmx(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  for (int r = 0; r < rows; ++r, s += ss, d += ds)
    store8(d, avg_bytes(load8(d), avg_bytes(load8(s), load8(s + ss))));
}

void pred_half_h_mmx(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  for (int r = 0; r < rows; ++r, s += ss, d += ds) store8(d, avg_bytes(load8(s), load8(s + 1)));
}

void pred_half_h_avg_mmx(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  for (int r = 0; r < rows; ++r, s += ss, d += ds)
    store8(d, avg_bytes(load8(d), avg_bytes(load8(s), load8(s + 1))));
}

void pred_half_hv_mmx(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  const __m128i z = _mm_setzero_si128();
  for (int r = 0; r < rows; ++r, s += ss, d += ds)
    store8(d, _mm_packus_epi16(avg4_words(s, ss), z));
}

void pred_half_hv_avg_mmx(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  const __m128i z = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  for (int r = 0; r < rows; ++r, s += ss, d += ds) {
    __m128i v = avg4_words(s, ss);
    __m128i dv = _mm_unpacklo_epi8(load8(d), z);
    __m128i out = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, dv), one), 1);
    store8(d, _mm_packus_epi16(out, z));
  }
}

}  // namespace

const PredKernelTable pred_kernels_mmx = {{
    pred_copy_mmx,
    pred_copy_avg_mmx,
    pred_half_v_mmx,
    pred_half_v_avg_mmx,
    pred_half_h_mmx,
    pred_half_h_avg_mmx,
    pred_half_hv_mmx,
    pred_half_hv_avg_mmx,
}};

}  // namespace tarnenc
