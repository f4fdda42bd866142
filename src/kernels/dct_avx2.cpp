// Forward and inverse DCT of the MMX class in AVX2: the forward transform in
// the steps of the SSE2 member with all eight lines of a pass in one register
// of 32-bit lanes (in 16-bit lanes where the block is small enough for them to
// give the same sums, two blocks per register), the inverse one with two rows
// of its row pass per register.
// Compiled with -mavx2 and installed only where the processor has AVX2: every
// helper here stays in this file (a shared inline function built with these
// flags could be the copy the linker keeps for code that runs anywhere).
#include <immintrin.h>

#include "kernels/dct.h"
#include "kernels/fdct_points.h"
#include "kernels/idct_columns.h"

namespace tarnenc {

namespace {

using V = __m256i;

// Lane operations of the forward transform, eight 32-bit lanes, in the steps
// of the SSE2 member's.
struct Lanes8 {
  using V = __m256i;
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V halve(V a) { return _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1)), 1); }
  template <int C>
  static V mul_high(V x) {
    static_assert(C >= 0 && C < 65536, "16-bit constant");
    const V xh = _mm256_srai_epi32(x, 16);
    V p = _mm256_madd_epi16(xh, _mm256_set1_epi32(C));
    if (C >= 32768) p = _mm256_add_epi32(p, _mm256_slli_epi32(xh, 16));
    return _mm256_add_epi32(p, _mm256_mulhi_epu16(x, _mm256_set1_epi32(C)));
  }
};

// In place: element (i, k) of the 8x8 matrix of 32-bit lanes goes to (k, i).
inline void transpose8x8_32(V r[8]) {
  V a[8], b[8];
  for (int i = 0; i < 8; i += 2) {
    a[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    a[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    b[i] = _mm256_unpacklo_epi64(a[i], a[i + 2]);
    b[i + 1] = _mm256_unpackhi_epi64(a[i], a[i + 2]);
    b[i + 2] = _mm256_unpacklo_epi64(a[i + 1], a[i + 3]);
    b[i + 3] = _mm256_unpackhi_epi64(a[i + 1], a[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(b[i], b[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(b[i], b[i + 4], 0x31);
  }
}

// The same transform in 16-bit lanes, eight lines of one block per 128-bit
// half: two blocks at once, one in each half (every step works within
// halves). Exact for blocks within +-kSmallInput: the largest gain of a pass
// from its inputs to any of its sums is below 10.9 and the largest column
// input is output 5 of a row (gain 6.17, not halved), so no sum of either
// pass reaches 4 x 112 x 6.17 x 10.9 = 30100, and the truncating products
// stay the floors of the 32-bit member's.
constexpr int kSmallInput = 112;

struct Lanes16 {
  using V = __m256i;
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V halve(V a) { return _mm256_srai_epi16(_mm256_add_epi16(a, _mm256_set1_epi16(1)), 1); }
  // floor(x * C / 65536); for C >= 32768, x plus the high half of x * (C - 65536).
  template <int C>
  static V mul_high(V x) {
    static_assert(C >= 0 && C < 65536, "16-bit constant");
    if constexpr (C < 32768)
      return _mm256_mulhi_epi16(x, _mm256_set1_epi16(static_cast<short>(C)));
    else
      return _mm256_add_epi16(
          x, _mm256_mulhi_epi16(x, _mm256_set1_epi16(static_cast<short>(C - 65536))));
  }
};

// Every |coefficient| at most kSmallInput (-32768 has no magnitude below it).
inline bool small_block(const int16_t* block) {
  V m = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const V*>(block)));
  for (int i = 16; i < 64; i += 16)
    m = _mm256_max_epu16(
        m, _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const V*>(block + i))));
  const V over = _mm256_subs_epu16(m, _mm256_set1_epi16(kSmallInput));
  return _mm256_testz_si256(over, over) != 0;
}

// In place, in each half: element (i, k) of the 8x8 matrix of 16-bit lanes
// goes to (k, i).
inline void transpose8x8_16(V r[8]) {
  V a[8], b[8];
  for (int i = 0; i < 8; i += 2) {
    a[i] = _mm256_unpacklo_epi16(r[i], r[i + 1]);
    a[i + 1] = _mm256_unpackhi_epi16(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    b[i] = _mm256_unpacklo_epi32(a[i], a[i + 2]);
    b[i + 1] = _mm256_unpackhi_epi32(a[i], a[i + 2]);
    b[i + 2] = _mm256_unpacklo_epi32(a[i + 1], a[i + 3]);
    b[i + 3] = _mm256_unpackhi_epi32(a[i + 1], a[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);
    r[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);
  }
}

// Two small blocks in place, a in the low halves and b in the high ones; a
// and b may be the same block (every row is read before any is written).
void fdct_small_pair(int16_t* a, int16_t* b) {
  V x[8];
  for (int r = 0; r < 8; ++r) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * r));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * r));
    x[r] = _mm256_slli_epi16(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), 2);
  }
  transpose8x8_16(x);  // x[k] lane r: input k of row r
  V y[8];
  fdct_points_lanes<Lanes16>(x, y, true);
  for (int k = 0; k < 4; ++k) y[k] = Lanes16::halve(y[k]);
  transpose8x8_16(y);  // y[i] lane k: row i of frequency k
  V out[8];
  fdct_points_lanes<Lanes16>(y, out, false);
  for (int u = 0; u < 8; ++u) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8 * u), _mm256_castsi256_si128(out[u]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * u), _mm256_extracti128_si256(out[u], 1));
  }
}

void fdct_wide_block(int16_t* block) {
  // Rows widened to 32 bits and multiplied by 4, then turned so that x[k]
  // lane r is input k of row r.
  V x[8];
  for (int r = 0; r < 8; ++r)
    x[r] = _mm256_slli_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r))), 2);
  transpose8x8_32(x);
  V y[8];  // y[k] lane r: frequency k of row r
  fdct_points_lanes<Lanes8>(x, y, true);
  // Horizontal frequencies 0..3 are halved here (4 was halved in the row pass).
  for (int k = 0; k < 4; ++k) y[k] = Lanes8::halve(y[k]);
  transpose8x8_32(y);  // y[i] lane k: row i of frequency k
  V out[8];
  fdct_points_lanes<Lanes8>(y, out, false);
  for (int u = 0; u < 8; u += 2) {
    // packs works per 128-bit half: lanes 0-3 of u, 0-3 of u+1, 4-7 of u, 4-7 of u+1.
    const V packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(out[u], out[u + 1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * u), packed);
  }
}

}  // namespace

void fdct_8x8_avx2(int16_t* block) {
  // Most residual blocks are small enough for 16-bit lanes.
  if (small_block(block))
    fdct_small_pair(block, block);
  else
    fdct_wide_block(block);
}

void fdct_blocks_avx2(int16_t* const* blocks, int32_t count) {
  int16_t* waiting = nullptr;  // a small block without its partner yet
  for (int32_t i = 0; i < count; ++i) {
    int16_t* block = blocks[i];
    if (!small_block(block)) {
      fdct_wide_block(block);
    } else if (!waiting) {
      waiting = block;
    } else {
      fdct_small_pair(waiting, block);
      waiting = nullptr;
    }
  }
  if (waiting) fdct_small_pair(waiting, waiting);
}

namespace {

// Two rows of one weight class (0 and 4, 1 and 7, 2 and 6, 3 and 5) in the
// two halves of a register: the SSE2 member's row step on both at once.
V idct_row_pair(const int16_t* block, int a, int b, int c, const IdctRowTable& t) {
  const V x = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * b)), 1);
  V p = _mm256_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
  p = _mm256_shufflehi_epi16(p, _MM_SHUFFLE(3, 1, 2, 0));
  const V x02 = _mm256_shuffle_epi32(p, 0x00), x13 = _mm256_shuffle_epi32(p, 0x55);
  const V x46 = _mm256_shuffle_epi32(p, 0xAA), x57 = _mm256_shuffle_epi32(p, 0xFF);
  const __m128i* w = reinterpret_cast<const __m128i*>(t.w[c]);
  auto weights = [&](int k) { return _mm256_broadcastsi128_si256(_mm_load_si128(w + k)); };
  V e = _mm256_add_epi32(_mm256_madd_epi16(x02, weights(0)), _mm256_madd_epi16(x46, weights(1)));
  e = _mm256_add_epi32(
      e, _mm256_setr_epi32(idct_row_rounders[a], idct_row_rounders[a], idct_row_rounders[a],
                           idct_row_rounders[a], idct_row_rounders[b], idct_row_rounders[b],
                           idct_row_rounders[b], idct_row_rounders[b]));
  const V o =
      _mm256_add_epi32(_mm256_madd_epi16(x13, weights(2)), _mm256_madd_epi16(x57, weights(3)));
  const V lo = _mm256_srai_epi32(_mm256_add_epi32(e, o), 12);  // outputs 0..3
  const V hi = _mm256_srai_epi32(_mm256_sub_epi32(e, o), 12);  // outputs 7..4
  return _mm256_shufflehi_epi16(_mm256_packs_epi32(lo, hi), _MM_SHUFFLE(0, 1, 2, 3));
}

}  // namespace

void idct_8x8_avx2(int16_t* block) {
  const IdctRowTable& t = idct_row_table();
  static const int kPairs[4][2] = {{0, 4}, {1, 7}, {2, 6}, {3, 5}};  // class c: rows a, b
  __m128i y[8];
  for (int c = 0; c < 4; ++c) {
    const V pair = idct_row_pair(block, kPairs[c][0], kPairs[c][1], c, t);
    y[kPairs[c][0]] = _mm256_castsi256_si128(pair);
    y[kPairs[c][1]] = _mm256_extracti128_si256(pair, 1);
  }
  idct_columns::columns(y, block);
}

}  // namespace tarnenc
