// 3DNow!-class half-pel prediction kernels. The packed unsigned byte average
// stands in for pavgusb (both give (a + b + 1) >> 1) and an SSE prefetch for
// the 3DNow! prefetch; the results equal the portable set's.
#include <emmintrin.h>
#include <xmmintrin.h>

#include "kernels/prediction/pred_kernels.h"

namespace tarnenc {

namespace {

inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void prefetch(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// Two-dimensional half from byte averages: u = avg(a, c), w = avg(b, e);
// avg(u, w) rounds up once too often exactly when both pairs had odd sums'
// carries and u, w differ in their low bit, so subtract that bit.
inline __m128i avg4_bytes(const uint8_t* p, int s) {
  __m128i a = load8(p), b = load8(p + 1), c = load8(p + s), e = load8(p + s + 1);
  __m128i u = _mm_avg_epu8(a, c);
  __m128i w = _mm_avg_epu8(b, e);
  __m128i corr = _mm_and_si128(
      _mm_and_si128(_mm_or_si128(_mm_xor_si128(a, c), _mm_xor_si128(b, e)), _mm_xor_si128(u, w)),
      _mm_set1_epi8(1));
  return _mm_subs_epu8(_mm_avg_epu8(u, w), corr);
}

template <typename RowOp>
inline void four_rows(const uint8_t* s, uint8_t* d, int rows, int ss, int ds, RowOp op) {
  for (int r = 0; r < rows; r += 4) {  // 4 rows per step
    op(s, d);
    op(s + ss, d + ds);
    op(s + 2 * ss, d + 2 * ds);
    op(s + 3 * ss, d + 3 * ds);
    s += 4 * ss;
    d += 4 * ds;
  }
}

void pred_copy_3dnow(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  four_rows(s, d, rows, ss, ds, [](const uint8_t* p, uint8_t* q) { store8(q, load8(p)); });
}

void pred_copy_avg_3dnow(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  four_rows(s, d, rows, ss, ds,
            [](const uint8_t* p, uint8_t* q) { store8(q, _mm_avg_epu8(load8(q), load8(p))); });
}

void pred_half_v_3dnow(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  four_rows(s, d, rows, ss, ds, [ss](const uint8_t* p, uint8_t* q) {
    store8(q, _mm_avg_epu8(load8(p), load8(p + ss)));
  });
}

void pred_half_v_avg_3dnow(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  four_rows(s, d, rows, ss, ds, [ss](const uint8_t* p, uint8_t* q) {
    store8(q, _mm_avg_epu8(load8(q), _mm_avg_epu8(load8(p), load8(p + ss))));
  });
}

void pred_half_h_3dnow(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  four_rows(s, d, rows, ss, ds,
            [](const uint8_t* p, uint8_t* q) { store8(q, _mm_avg_epu8(load8(p), load8(p + 1))); });
}

void pred_half_h_avg_3dnow(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  four_rows(s, d, rows, ss, ds, [](const uint8_t* p, uint8_t* q) {
    store8(q, _mm_avg_epu8(load8(q), _mm_avg_epu8(load8(p), load8(p + 1))));
  });
}

// Entry 6 widens to 16-bit lanes like the MMX member.
void pred_half_hv_3dnow(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  const __m128i z = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  for (int r = 0; r < rows; ++r, s += ss, d += ds) {
    prefetch(s + 2 * ss);
    __m128i a = _mm_unpacklo_epi8(load8(s), z);
    __m128i b = _mm_unpacklo_epi8(load8(s + 1), z);
    __m128i c = _mm_unpacklo_epi8(load8(s + ss), z);
    __m128i e = _mm_unpacklo_epi8(load8(s + ss + 1), z);
    __m128i sum = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, e));
    store8(d, _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sum, two), 2), z));
  }
}

void pred_half_hv_avg_3dnow(const uint8_t* s, uint8_t* d, int, int rows, int ss, int ds) {
  for (int r = 0; r < rows; ++r, s += ss, d += ds) {
    prefetch(s + 2 * ss);
    store8(d, _mm_avg_epu8(load8(d), avg4_bytes(s, ss)));
  }
}

}  // namespace

const PredKernelTable pred_kernels_3dnow = {{
    pred_copy_3dnow,
    pred_copy_avg_3dnow,
    pred_half_v_3dnow,
    pred_half_v_avg_3dnow,
    pred_half_h_3dnow,
    pred_half_h_avg_3dnow,
    pred_half_hv_3dnow,
    pred_half_hv_avg_3dnow,
}};

}  // namespace tarnenc
