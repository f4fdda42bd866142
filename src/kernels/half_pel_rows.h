// Rows of half-pel interpolated candidates as MPEG prediction forms them, 16
// pixels per register, for the SIMD members of the block-matching slots. The
// helpers have internal linkage: a file built with the flags of a later
// instruction set gets copies of its own and never lends them to code that
// runs on any SSE2 processor.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace tarnenc {
namespace half_pel_rows {

static inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Four-tap average (a + b + c + d + 2) >> 2 of 16 pixels from byte averages:
// with u = avg(a, b) and w = avg(c, d) (each rounded up), avg(u, w) exceeds the
// four-tap value by one exactly when a rounding bit was lost in u or w and u, w
// differ in their low bit.
static inline __m128i average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i u = _mm_avg_epu8(a, b), w = _mm_avg_epu8(c, d);
  const __m128i lost = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
  const __m128i fix = _mm_and_si128(_mm_and_si128(lost, _mm_xor_si128(u, w)), _mm_set1_epi8(1));
  return _mm_subs_epu8(_mm_avg_epu8(u, w), fix);
}

// 16 interpolated candidate pixels of one row; reads only what the flags need.
static inline __m128i half_pel_row(const uint8_t* p, int32_t stride, int32_t x, int32_t y) {
  const __m128i a = load16(p);
  if (!x && !y) return a;
  if (x && !y) return _mm_avg_epu8(a, load16(p + 1));
  if (!x) return _mm_avg_epu8(a, load16(p + stride));
  return average4(a, load16(p + 1), load16(p + stride), load16(p + stride + 1));
}

// The four-tap form of two-way prediction; equal to half_pel_row for every flag pair.
static inline __m128i four_tap_row(const uint8_t* p, int32_t stride, int32_t x, int32_t y) {
  return average4(load16(p), load16(p + x), load16(p + y * stride), load16(p + y * stride + x));
}

// The row of half_pel_row (and of four_tap_row) for flags fixed at compile time.
template <int X, int Y>
static inline __m128i fixed_row(const uint8_t* p, int32_t stride) {
  if (!X && !Y) return load16(p);
  if (!Y) return _mm_avg_epu8(load16(p), load16(p + 1));
  if (!X) return _mm_avg_epu8(load16(p), load16(p + stride));
  return average4(load16(p), load16(p + 1), load16(p + stride), load16(p + stride + 1));
}

// The loops of the two SSE slots over rows x 16 pixels (unrolled by four: the
// searches measure 8 and 16 rows), for an accumulator of squared differences:
// Acc::V, Acc::zero(), Acc::add(acc, a, b) adding the squares of a - b,
// Acc::total(acc).
template <class Acc>
static inline int32_t sse_rows(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                               int32_t x, int32_t y, int32_t rows) {
  typename Acc::V acc = Acc::zero();
#pragma GCC unroll 4
  for (int32_t r = 0; r < rows; ++r, candidate += stride, block += stride)
    acc = Acc::add(acc, half_pel_row(candidate, stride, x, y), load16(block));
  return Acc::total(acc);
}

// The two-way loop takes one of its own for flags of 0 or 1 (each row forms
// only what its flags need), the general one for other values.
template <class Acc, int Flags>
static int32_t sse_bidir_fixed(const uint8_t* forward, const uint8_t* backward,
                               const uint8_t* block, int32_t stride, int32_t rows) {
  constexpr int FX = (Flags >> 3) & 1, FY = (Flags >> 2) & 1, BX = (Flags >> 1) & 1, BY = Flags & 1;
  typename Acc::V acc = Acc::zero();
#pragma GCC unroll 4
  for (int32_t r = 0; r < rows; ++r, forward += stride, backward += stride, block += stride) {
    const __m128i p =
        _mm_avg_epu8(fixed_row<FX, FY>(forward, stride), fixed_row<BX, BY>(backward, stride));
    acc = Acc::add(acc, p, load16(block));
  }
  return Acc::total(acc);
}

template <class Acc, int... Flags>
struct BidirLoops {
  using Fn = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t);
  static constexpr Fn kFixed[sizeof...(Flags)] = {sse_bidir_fixed<Acc, Flags>...};
};

template <class Acc>
static inline int32_t sse_bidir_rows(const uint8_t* forward, const uint8_t* backward,
                                     const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                     int32_t bx, int32_t by, int32_t rows) {
  if (((fx | fy | bx | by) & ~1) == 0) {
    using Loops = BidirLoops<Acc, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>;
    return Loops::kFixed[8 * fx + 4 * fy + 2 * bx + by](forward, backward, block, stride, rows);
  }
  typename Acc::V acc = Acc::zero();
  for (int32_t r = 0; r < rows; ++r, forward += stride, backward += stride, block += stride) {
    const __m128i p =
        _mm_avg_epu8(four_tap_row(forward, stride, fx, fy), four_tap_row(backward, stride, bx, by));
    acc = Acc::add(acc, p, load16(block));
  }
  return Acc::total(acc);
}

// sse_rows of both predictions and sse_bidir_rows of the two in one pass,
// each prediction row formed once, flags 0 or 1 fixed at compile time.
template <class Acc, int Flags>
static void sse_two_and_bidir_fixed(const uint8_t* forward, const uint8_t* backward,
                                    const uint8_t* block, int32_t stride, int32_t rows,
                                    int32_t out[3]) {
  constexpr int FX = (Flags >> 3) & 1, FY = (Flags >> 2) & 1, BX = (Flags >> 1) & 1, BY = Flags & 1;
  typename Acc::V f = Acc::zero(), b = f, both = f;
#pragma GCC unroll 4
  for (int32_t r = 0; r < rows; ++r, forward += stride, backward += stride, block += stride) {
    const __m128i pf = fixed_row<FX, FY>(forward, stride), pb = fixed_row<BX, BY>(backward, stride);
    const __m128i s = load16(block);
    f = Acc::add(f, pf, s);
    b = Acc::add(b, pb, s);
    both = Acc::add(both, _mm_avg_epu8(pf, pb), s);
  }
  out[0] = Acc::total(f);
  out[1] = Acc::total(b);
  out[2] = Acc::total(both);
}

template <class Acc, int... Flags>
struct TwoAndBidirLoops {
  using Fn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t*);
  static constexpr Fn kFixed[sizeof...(Flags)] = {sse_two_and_bidir_fixed<Acc, Flags>...};
};

template <class Acc>
static inline void sse_two_and_bidir_rows(const uint8_t* forward, const uint8_t* backward,
                                          const uint8_t* block, int32_t stride, int32_t fx,
                                          int32_t fy, int32_t bx, int32_t by, int32_t rows,
                                          int32_t out[3]) {
  using Loops = TwoAndBidirLoops<Acc, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>;
  Loops::kFixed[8 * (fx & 1) + 4 * (fy & 1) + 2 * (bx & 1) + (by & 1)](forward, backward, block,
                                                                       stride, rows, out);
}

}  // namespace half_pel_rows
}  // namespace tarnenc
