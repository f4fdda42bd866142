// Block-matching members of the MMX class in AVX2: the squared differences of
// a 16-pixel row in one register of 16-bit lanes, the SADs of two rows in one
// register; the residual of two rows per register, the variance of four.
// Compiled with -mavx2 and installed only where the processor has AVX2; every
// helper here has internal linkage (see dct_avx2.cpp).
#include <immintrin.h>

#include "kernels/half_pel_rows.h"
#include "kernels/pixel.h"
#include "kernels/sad_list.h"

namespace tarnenc {

namespace {

// Squared differences of 16 pixels summed in eight 32-bit lanes.
struct SquaresAcc {
  using V = __m256i;
  static V zero() { return _mm256_setzero_si256(); }
  static V add(V acc, __m128i a, __m128i b) {
    const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b));
    return _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
  }
  static int32_t total(V v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
  }
};

// Two rows of 16 pixels, the first in the low half.
inline __m256i load_rows(const uint8_t* p, ptrdiff_t stride) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

// The totals of four accumulators of _mm256_sad_epu8 results as four 32-bit
// lanes, in order (every partial sum is below 2^32).
inline __m128i sad_totals4(__m256i a0, __m256i a1, __m256i a2, __m256i a3) {
  const __m256i a01 = _mm256_or_si256(a0, _mm256_slli_epi64(a1, 32));
  const __m256i a23 = _mm256_or_si256(a2, _mm256_slli_epi64(a3, 32));
  const __m256i t =
      _mm256_add_epi32(_mm256_unpacklo_epi64(a01, a23), _mm256_unpackhi_epi64(a01, a23));
  return _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

// Pair averages of the three columns of two rows (left with centre, centre
// with right) and the bits each average rounded up.
struct Pairs {
  __m256i c, left, left_lost, right, right_lost;
};
inline Pairs pairs_at(const uint8_t* p, ptrdiff_t stride) {
  const __m256i l = load_rows(p - 1, stride), c = load_rows(p, stride),
                r = load_rows(p + 1, stride);
  return {c, _mm256_avg_epu8(l, c), _mm256_xor_si256(l, c), _mm256_avg_epu8(c, r),
          _mm256_xor_si256(c, r)};
}
// The four-tap average (a + b + c + d + 2) >> 2 from the pair averages
// u = avg(a, b) and w = avg(c, d): avg(u, w) is one too high exactly when a
// pair lost a rounding bit and u, w differ in their low bit (as average4).
inline __m256i four_tap(__m256i u, __m256i u_lost, __m256i w, __m256i w_lost) {
  const __m256i lost = _mm256_or_si256(u_lost, w_lost);
  const __m256i fix =
      _mm256_and_si256(_mm256_and_si256(lost, _mm256_xor_si256(u, w)), _mm256_set1_epi8(1));
  return _mm256_subs_epu8(_mm256_avg_epu8(u, w), fix);
}
inline __m256i add_sad(__m256i acc, __m256i a, __m256i b) {
  return _mm256_add_epi64(acc, _mm256_sad_epu8(a, b));
}
inline int32_t sad_total(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8)));
}

}  // namespace

// Two block rows per register: u holds the candidate rows above them, m the
// rows themselves, d the rows below; the next pair's u is this pair's d.
void sad_half_pel_neighbours_avx2(const uint8_t* centre, const SadArgs* args, int32_t out[9]) {
  if (args->rows & 1) {
    sad_half_pel_neighbours_mmx(centre, args, out);
    return;
  }
  const ptrdiff_t s = args->stride;
  const uint8_t* blk = args->block;
  const uint8_t* p = centre;
  Pairs u = pairs_at(p - s, s);
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0,
          a7 = a0, a8 = a0;
  for (int32_t r = 0; r < args->rows; r += 2, p += 2 * s, blk += 2 * s) {
    const Pairs m = pairs_at(p, s), d = pairs_at(p + s, s);
    const __m256i b = load_rows(blk, s);
    a0 = add_sad(a0, m.c, b);
    a1 = add_sad(a1, m.left, b);
    a2 = add_sad(a2, m.right, b);
    a3 = add_sad(a3, _mm256_avg_epu8(u.c, m.c), b);
    a4 = add_sad(a4, _mm256_avg_epu8(m.c, d.c), b);
    a5 = add_sad(a5, four_tap(u.left, u.left_lost, m.left, m.left_lost), b);
    a6 = add_sad(a6, four_tap(u.right, u.right_lost, m.right, m.right_lost), b);
    a7 = add_sad(a7, four_tap(m.left, m.left_lost, d.left, d.left_lost), b);
    a8 = add_sad(a8, four_tap(m.right, m.right_lost, d.right, d.right_lost), b);
    u = d;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sad_totals4(a0, a1, a2, a3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), sad_totals4(a4, a5, a6, a7));
  out[8] = sad_total(a8);
}

// Two rows per register: the sums after every fourth row are the SSE2
// member's, and so is the exit.
void sad_16xn_x4_avx2(const uint8_t* const candidates[4], const SadArgs* args, int32_t out[4]) {
  const uint8_t *c0 = candidates[0], *c1 = candidates[1], *c2 = candidates[2], *c3 = candidates[3],
                *blk = args->block;
  const ptrdiff_t stride = args->stride, two = 2 * stride;
  const __m128i limit = _mm_set1_epi32(args->limit);
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
  __m128i sums;
  for (int32_t r = 0;;) {
    for (int j = 0; j < 2; ++j, blk += two, c0 += two, c1 += two, c2 += two, c3 += two) {
      const __m256i b = load_rows(blk, stride);
      a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(load_rows(c0, stride), b));
      a1 = _mm256_add_epi64(a1, _mm256_sad_epu8(load_rows(c1, stride), b));
      a2 = _mm256_add_epi64(a2, _mm256_sad_epu8(load_rows(c2, stride), b));
      a3 = _mm256_add_epi64(a3, _mm256_sad_epu8(load_rows(c3, stride), b));
    }
    sums = sad_totals4(a0, a1, a2, a3);
    r += 4;
    if (r >= args->rows || !_mm_movemask_epi8(_mm_cmpgt_epi32(limit, sums))) break;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sums);
}

namespace {

// The list walk for 8 or 16 rows: the block's rows stay in registers for the
// whole list, four candidates are measured per step as sad_16xn_x4_avx2
// measures them (the sums after every fourth row, the same exit), and the last
// one, two or three by the same rule with only their own loads.
template <int Rows>
class SadList {
 public:
  SadList(const SadArgs* args) : stride_(args->stride) {
#pragma GCC unroll 8
    for (int i = 0; i < kPairs; ++i) block_[i] = load_rows(args->block + 2 * i * stride_, stride_);
  }

  // N candidates (2 to 4) as the four-candidate member measures four whose
  // last ones repeat the first: the lanes past N hold the first's sums, so
  // the exit and lanes 0 to N - 1 are that member's, without its loads.
  template <int N>
  __m128i group(const uint8_t* const* c, int32_t limit) const {
    const __m128i bound = _mm_set1_epi32(limit);
    const ptrdiff_t s = stride_, two = 2 * s;
    const uint8_t* p[N];
    __m256i a[N];
    for (int k = 0; k < N; ++k) {
      p[k] = c[k];
      a[k] = _mm256_setzero_si256();
    }
    __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int i = 0; i < kPairs; ++i) {
      for (int k = 0; k < N; ++k) {
        a[k] = add_sad(a[k], load_rows(p[k], s), block_[i]);
        p[k] += two;
      }
      if (i % 2 == 1) {
        sums = sad_totals4(a[0], a[N > 1 ? 1 : 0], a[N > 2 ? 2 : 0], a[N > 3 ? 3 : 0]);
        if (i + 1 < kPairs && !_mm_movemask_epi8(_mm_cmpgt_epi32(bound, sums))) break;
      }
    }
    return sums;
  }

  int32_t one(const uint8_t* c, int32_t limit) const {
    const ptrdiff_t s = stride_;
    __m256i a = _mm256_setzero_si256();
    int32_t sum = 0;
#pragma GCC unroll 8
    for (int i = 0; i < kPairs; ++i, c += 2 * s) {
      a = add_sad(a, load_rows(c, s), block_[i]);
      if (i % 2 == 1) {
        sum = sad_total(a);
        if (i + 1 < kPairs && sum >= limit) break;
      }
    }
    return sum;
  }

 private:
  static constexpr int kPairs = Rows / 2;
  ptrdiff_t stride_;
  __m256i block_[kPairs];
};

inline int32_t smallest(__m128i v) {
  v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

template <int Rows>
void sad_list_rows(const uint8_t* const* candidates, int32_t count, const SadArgs* args,
                   int32_t* out) {
  const SadList<Rows> list(args);
  int32_t limit = args->limit, j = 0;
  for (; j + 4 <= count; j += 4) {
    const __m128i sums = list.template group<4>(candidates + j, limit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), sums);
    const int32_t least = smallest(sums);
    limit = least < limit ? least : limit;
  }
  const int32_t left = count - j;
  if (left == 1) {
    out[j] = list.one(candidates[j], limit);
    return;
  }
  if (left == 0) return;
  alignas(16) int32_t sums[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums),
                  left == 2 ? list.template group<2>(candidates + j, limit)
                            : list.template group<3>(candidates + j, limit));
  for (int32_t i = 0; i < left; ++i) out[j + i] = sums[i];
}

}  // namespace

void sad_16xn_list_avx2(const uint8_t* const* candidates, int32_t count, const SadArgs* args,
                        int32_t* out) {
  if (args->rows == 16)
    sad_list_rows<16>(candidates, count, args, out);
  else if (args->rows == 8)
    sad_list_rows<8>(candidates, count, args, out);
  else
    sad_list::by_fours<sad_16xn_x4_avx2>(candidates, count, args, out);
}

// Two rows per register; an odd last row alone in the low half.
void sad_against_value_16_avx2(const uint8_t* pixels, int32_t stride, int32_t rows, int32_t value,
                               int32_t* out_maximum, int32_t* out_sum) {
  const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
  __m256i acc = _mm256_setzero_si256(), mx = acc;
  int32_t r = 0;
  for (; r + 2 <= rows; r += 2, pixels += 2 * stride) {
    const __m256i p = load_rows(pixels, stride);
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(v, p), _mm256_subs_epu8(p, v));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(d, _mm256_setzero_si256()));
    mx = _mm256_max_epu8(mx, d);
  }
  if (r < rows) {
    const __m256i p =
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)));
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(v, p), _mm256_subs_epu8(p, v));
    const __m256i low = _mm256_inserti128_si256(d, _mm_setzero_si128(), 1);
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(low, _mm256_setzero_si256()));
    mx = _mm256_max_epu8(mx, low);
  }
  __m128i m = _mm_max_epu8(_mm256_castsi256_si128(mx), _mm256_extracti128_si256(mx, 1));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
  *out_maximum = _mm_cvtsi128_si32(m) & 0xFF;
  *out_sum = sad_total(acc);
}

int32_t sse_half_pel_avx2(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                          int32_t x_half, int32_t y_half, int32_t rows) {
  return half_pel_rows::sse_rows<SquaresAcc>(candidate, block, stride, x_half, y_half, rows);
}

int32_t sse_bidir_half_pel_avx2(const uint8_t* forward, const uint8_t* backward,
                                const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                int32_t bx, int32_t by, int32_t rows) {
  return half_pel_rows::sse_bidir_rows<SquaresAcc>(forward, backward, block, stride, fx, fy, bx, by,
                                                   rows);
}

void sse_two_and_bidir_half_pel_avx2(const uint8_t* forward, const uint8_t* backward,
                                     const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                     int32_t bx, int32_t by, int32_t rows, int32_t out[3]) {
  half_pel_rows::sse_two_and_bidir_rows<SquaresAcc>(forward, backward, block, stride, fx, fy, bx,
                                                    by, rows, out);
}

namespace {

// Rows r and r + 1 of 8 pixels, side by side in one register of 16 pixels.
inline __m128i row_pair(const uint8_t* p, int32_t stride) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
}

}  // namespace

void residual_8x8_avx2(const uint8_t* prediction, int32_t prediction_stride, const uint8_t* source,
                       int32_t source_stride, int16_t* out) {
  for (int r = 0; r < 8; r += 2) {
    const __m256i s = _mm256_cvtepu8_epi16(row_pair(source + r * source_stride, source_stride));
    const __m256i p =
        _mm256_cvtepu8_epi16(row_pair(prediction + r * prediction_stride, prediction_stride));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), _mm256_sub_epi16(s, p));
  }
}

void variance_8x8_avx2(const uint8_t* pixels, int32_t stride, int32_t out[2]) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i s = zero, s2 = zero;
  for (int r = 0; r < 8; r += 4) {
    const __m128i a = row_pair(pixels + r * stride, stride);
    const __m128i b = row_pair(pixels + (r + 2) * stride, stride);
    s = _mm256_add_epi64(
        s, _mm256_sad_epu8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), zero));
    const __m256i wa = _mm256_cvtepu8_epi16(a), wb = _mm256_cvtepu8_epi16(b);
    s2 = _mm256_add_epi32(s2,
                          _mm256_add_epi32(_mm256_madd_epi16(wa, wa), _mm256_madd_epi16(wb, wb)));
  }
  // Four 64-bit sums below 2^16 each: their low words hold them.
  const __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  const int32_t sum = _mm_cvtsi128_si32(_mm_add_epi32(s4, _mm_unpackhi_epi64(s4, s4)));
  const int32_t squares = SquaresAcc::total(s2);
  out[1] = sum;
  out[0] = 64 * squares - sum * sum;
}

}  // namespace tarnenc
