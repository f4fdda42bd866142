// MMX-class forward and inverse DCT (SSE2): eight rows or columns per
// instruction, the same 16-bit steps as the portable members.
#include "kernels/dct.h"
#include "kernels/fdct_points.h"
#include "kernels/idct_columns.h"
#include "kernels/simd_ops.h"

namespace tarnenc {

using namespace simd;

namespace {

// Lane operations of the forward transform, four 32-bit lanes.
struct Lanes4 {
  using V = __m128i;
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  static V halve(V a) { return _mm_srai_epi32(_mm_add_epi32(a, _mm_set1_epi32(1)), 1); }
  // floor(x * C / 65536): x = xh * 65536 + xl with xl unsigned, so the result
  // is xh * C + (xl * C >> 16).
  template <int C>
  static V mul_high(V x) {
    static_assert(C >= 0 && C < 65536, "16-bit constant");
    const V xh = _mm_srai_epi32(x, 16);
    // madd reads the constant's low half as signed: C - 65536 for C >= 32768,
    // which the xh * 65536 term makes up.
    V p = _mm_madd_epi16(xh, _mm_set1_epi32(C));
    if (C >= 32768) p = _mm_add_epi32(p, _mm_slli_epi32(xh, 16));
    return _mm_add_epi32(p, _mm_mulhi_epu16(x, _mm_set1_epi32(C)));
  }
};

void fdct_points(const __m128i x[8], __m128i y[8], bool halve_y4) {
  fdct_points_lanes<Lanes4>(x, y, halve_y4);
}

inline void transpose4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

}  // namespace

void fdct_blocks_mmx(int16_t* const* blocks, int32_t count) {
  for (int32_t i = 0; i < count; ++i) fdct_8x8_mmx(blocks[i]);
}

void fdct_8x8_mmx(int16_t* block) {
  __m128i v[8];
  for (int r = 0; r < 8; ++r) v[r] = load8x16(block + 8 * r);
  transpose8x8(v);  // v[k] lane r = input k of row r
  __m128i lo[8], hi[8];
  for (int k = 0; k < 8; ++k) {
    // Sign-extend to 32 bits and multiply by 4.
    lo[k] = _mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(v[k], v[k]), 16), 2);
    hi[k] = _mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(v[k], v[k]), 16), 2);
  }
  __m128i ylo[8], yhi[8];  // scratch row k: frequency k of rows 0..3 and 4..7
  fdct_points(lo, ylo, true);
  fdct_points(hi, yhi, true);
  const __m128i one = _mm_set1_epi32(1);
  for (int k = 0; k < 4; ++k) {
    ylo[k] = _mm_srai_epi32(_mm_add_epi32(ylo[k], one), 1);
    yhi[k] = _mm_srai_epi32(_mm_add_epi32(yhi[k], one), 1);
  }
  // Transpose the 8x8 scratch: in[i] lanes k = input i of scratch row k.
  __m128i in_lo[8], in_hi[8];
  for (int rb = 0; rb < 2; ++rb) {
    __m128i* y = rb ? yhi : ylo;
    __m128i a = y[0], b = y[1], c = y[2], d = y[3];
    transpose4x4(a, b, c, d);
    in_lo[4 * rb] = a, in_lo[4 * rb + 1] = b, in_lo[4 * rb + 2] = c, in_lo[4 * rb + 3] = d;
    a = y[4], b = y[5], c = y[6], d = y[7];
    transpose4x4(a, b, c, d);
    in_hi[4 * rb] = a, in_hi[4 * rb + 1] = b, in_hi[4 * rb + 2] = c, in_hi[4 * rb + 3] = d;
  }
  __m128i out_lo[8], out_hi[8];
  fdct_points(in_lo, out_lo, false);
  fdct_points(in_hi, out_hi, false);
  for (int u = 0; u < 8; ++u) store8x16(block + 8 * u, _mm_packs_epi32(out_lo[u], out_hi[u]));
}

const IdctRowTable& idct_row_table() {
  static const IdctRowTable table = [] {
    IdctRowTable t{};
    static const int kPairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
    for (int c = 0; c < 4; ++c)
      for (int p = 0; p < 4; ++p)
        for (int j = 0; j < 4; ++j) {
          t.w[c][p][2 * j] = idct_row_weights[c][j][kPairs[p][0]];
          t.w[c][p][2 * j + 1] = idct_row_weights[c][j][kPairs[p][1]];
        }
    return t;
  }();
  return table;
}

namespace {

__m128i idct_row(__m128i x, int r, const IdctRowTable& t) {
  static const int kRowClass[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  const int c = kRowClass[r];
  // Lanes as 32-bit pairs: (x0,x2), (x1,x3), (x4,x6), (x5,x7).
  __m128i p = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
  p = _mm_shufflehi_epi16(p, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i x02 = _mm_shuffle_epi32(p, 0x00), x13 = _mm_shuffle_epi32(p, 0x55);
  const __m128i x46 = _mm_shuffle_epi32(p, 0xAA), x57 = _mm_shuffle_epi32(p, 0xFF);
  const __m128i* w = reinterpret_cast<const __m128i*>(t.w[c]);
  __m128i e = _mm_add_epi32(_mm_madd_epi16(x02, _mm_load_si128(w + 0)),
                            _mm_madd_epi16(x46, _mm_load_si128(w + 1)));
  e = _mm_add_epi32(e, _mm_set1_epi32(idct_row_rounders[r]));
  const __m128i o = _mm_add_epi32(_mm_madd_epi16(x13, _mm_load_si128(w + 2)),
                                  _mm_madd_epi16(x57, _mm_load_si128(w + 3)));
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(e, o), 12);  // outputs 0..3
  const __m128i hi = _mm_srai_epi32(_mm_sub_epi32(e, o), 12);  // outputs 7..4
  const __m128i packed = _mm_packs_epi32(lo, hi);
  return _mm_shufflehi_epi16(packed, _MM_SHUFFLE(0, 1, 2, 3));
}

}  // namespace

void idct_8x8_mmx(int16_t* block) {
  const IdctRowTable& t = idct_row_table();
  __m128i y[8];
  for (int r = 0; r < 8; ++r) y[r] = idct_row(load8x16(block + 8 * r), r, t);
  idct_columns::columns(y, block);
}

}  // namespace tarnenc
