// Forward and inverse quantisers of the MMX class in AVX2: the steps of the
// SSE2 members on sixteen coefficients at once (every 16-bit lane operation
// and every unpack-then-pack pair works within 128-bit halves, so the bytes
// are those of the SSE2 members). Compiled with -mavx2 and installed only
// where the processor has AVX2: every helper here has internal linkage (see
// dct_avx2.cpp).
#include <immintrin.h>

#include "kernels/quant.h"
#include "kernels/quant_walk.h"

namespace tarnenc {

namespace {

using V = __m256i;

inline V load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void store(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
inline V c16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
// intra_dc_precision limited to 0..3; the header's inline twin is not called
// here, so that no copy of it is built with these flags.
inline int32_t precision_0_to_3(int32_t p) { return p < 0 ? 0 : (p > 3 ? 3 : p); }

// |d| as an unsigned 16-bit lane and the sign mask of d.
inline void magnitude(V d, V* u, V* sign) {
  *sign = _mm256_srai_epi16(d, 15);
  *u = _mm256_sub_epi16(_mm256_xor_si256(d, *sign), *sign);
}
inline V apply_sign(V level, V sign) {
  return _mm256_sub_epi16(_mm256_xor_si256(level, sign), sign);
}

void quantize_intra_block(int16_t* c, const int16_t* recip, const int16_t* round,
                          int32_t dc_precision, int32_t limit) {
  const int32_t s = 7 - precision_0_to_3(dc_precision);
  const int32_t dc = (c[0] + ((1 << s) >> 1)) >> s;
  const V lim = c16(limit);
  for (int k = 0; k < 64; k += 16) {
    const V d = _mm256_adds_epi16(load(c + k), load(quant_bias + k));
    V u, sign;
    magnitude(d, &u, &sign);
    const V t = _mm256_adds_epu16(u, load(round + k));
    const V level = _mm256_min_epi16(_mm256_mulhi_epu16(t, load(recip + k)), lim);
    store(c + k, apply_sign(level, sign));
  }
  c[0] = static_cast<int16_t>(dc);
}

bool quantize_non_intra_block(int16_t* c, const int16_t* recip, int32_t limit) {
  const V lim = c16(limit);
  V any = _mm256_setzero_si256();
  for (int k = 0; k < 64; k += 16) {
    const V d = _mm256_adds_epi16(load(c + k), load(quant_bias + k));
    V u, sign;
    magnitude(d, &u, &sign);
    const V level = _mm256_mulhi_epu16(u, load(recip + k));
    any = _mm256_or_si256(any, level);
    store(c + k, apply_sign(_mm256_min_epi16(level, lim), sign));
  }
  return !_mm256_testz_si256(any, any);
}

struct Blocks {
  static void intra(int16_t* c, const int16_t* recip, const int16_t* round, int32_t dc_precision,
                    int32_t limit) {
    quantize_intra_block(c, recip, round, dc_precision, limit);
  }
  static bool non_intra(int16_t* c, const int16_t* recip, int32_t limit) {
    return quantize_non_intra_block(c, recip, limit);
  }
};

// Exact 32-bit products of sixteen int16 lanes, in the unpacked order of each half.
inline void products(V a, V b, V* lo, V* hi) {
  const V pl = _mm256_mullo_epi16(a, b), ph = _mm256_mulhi_epi16(a, b);
  *lo = _mm256_unpacklo_epi16(pl, ph);
  *hi = _mm256_unpackhi_epi16(pl, ph);
}
inline void widen(V x, V* lo, V* hi) {
  const V sign = _mm256_srai_epi16(x, 15);
  *lo = _mm256_unpacklo_epi16(x, sign);
  *hi = _mm256_unpackhi_epi16(x, sign);
}
inline V div_pow2(V v, int shift) {
  const V bias = _mm256_and_si256(_mm256_srai_epi32(v, 31), _mm256_set1_epi32((1 << shift) - 1));
  return _mm256_srai_epi32(_mm256_add_epi32(v, bias), shift);
}
// v - sign(v) where v is even and not zero.
inline V odd_toward_zero(V v) {
  const V zero = _mm256_setzero_si256();
  const V even = _mm256_cmpeq_epi32(_mm256_and_si256(v, _mm256_set1_epi32(1)), zero);
  const V nonzero = _mm256_xor_si256(_mm256_cmpeq_epi32(v, zero), _mm256_set1_epi32(-1));
  const V step = _mm256_or_si256(_mm256_srai_epi32(v, 31), _mm256_set1_epi32(1));
  return _mm256_sub_epi32(v, _mm256_and_si256(_mm256_and_si256(even, nonzero), step));
}
inline V limit_2048(V lo, V hi) {
  return _mm256_max_epi16(_mm256_min_epi16(_mm256_packs_epi32(lo, hi), c16(2047)), c16(-2048));
}

// The parity of the 64 results decides the toggle of coefficient 63.
void mismatch_control(int16_t* c, V x) {
  __m128i h = _mm_xor_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  h = _mm_xor_si128(h, _mm_srli_si128(h, 8));
  h = _mm_xor_si128(h, _mm_srli_si128(h, 4));
  h = _mm_xor_si128(h, _mm_srli_si128(h, 2));
  if ((_mm_cvtsi128_si32(h) & 1) == 0) c[63] = static_cast<int16_t>(c[63] ^ 1);
}

void weighted_matrix(const int16_t* matrix, int32_t q, V wq[4]) {
  const V qv = c16(q);
  for (int i = 0; i < 4; ++i) wq[i] = _mm256_mullo_epi16(load(matrix + 16 * i), qv);
}

void dequantize_intra(int16_t* const* blocks, int32_t count, int32_t p, const int16_t* matrix,
                      int32_t q, bool mpeg2) {
  p = precision_0_to_3(p);
  V wq[4];
  weighted_matrix(matrix, q, wq);
  for (int b = 0; b < count; ++b) {
    int16_t* c = blocks[b];
    const int16_t dc = static_cast<int16_t>(static_cast<uint32_t>(c[0]) << (3 - p));
    for (int i = 0; i < 4; ++i) {
      V lo, hi;
      products(load(c + 16 * i), wq[i], &lo, &hi);
      lo = div_pow2(lo, 4);
      hi = div_pow2(hi, 4);
      if (!mpeg2) {
        lo = odd_toward_zero(lo);
        hi = odd_toward_zero(hi);
      }
      store(c + 16 * i, limit_2048(lo, hi));
    }
    c[0] = dc;
    if (mpeg2) {
      V x = _mm256_setzero_si256();
      for (int i = 0; i < 4; ++i) x = _mm256_xor_si256(x, load(c + 16 * i));
      mismatch_control(c, x);
    }
  }
}

void dequantize_non_intra(int16_t* const* blocks, int32_t count, const int16_t* matrix, int32_t q,
                          bool mpeg2) {
  V wq[4];
  weighted_matrix(matrix, q, wq);
  const V zero = _mm256_setzero_si256();
  for (int b = 0; b < count; ++b) {
    int16_t* c = blocks[b];
    V parity = zero;
    for (int i = 0; i < 4; ++i) {
      const V level = load(c + 16 * i);
      // Sixteen zero levels stay zero and leave the parity as it is.
      if (_mm256_testz_si256(level, level)) continue;
      // sign(level) x wq, widened to 32-bit lanes before the negation
      const V pos = _mm256_cmpgt_epi16(level, zero), neg = _mm256_cmpgt_epi16(zero, level);
      V plo, phi, nlo, nhi, lo, hi;
      widen(_mm256_and_si256(wq[i], pos), &plo, &phi);
      widen(_mm256_and_si256(wq[i], neg), &nlo, &nhi);
      products(level, wq[i], &lo, &hi);
      lo = _mm256_add_epi32(_mm256_add_epi32(lo, lo), _mm256_sub_epi32(plo, nlo));
      hi = _mm256_add_epi32(_mm256_add_epi32(hi, hi), _mm256_sub_epi32(phi, nhi));
      lo = div_pow2(lo, 5);
      hi = div_pow2(hi, 5);
      if (!mpeg2) {
        lo = odd_toward_zero(lo);
        hi = odd_toward_zero(hi);
      }
      const V out = limit_2048(lo, hi);
      parity = _mm256_xor_si256(parity, out);
      store(c + 16 * i, out);
    }
    if (mpeg2) mismatch_control(c, parity);
  }
}

}  // namespace

uint32_t quantize_blocks_mpeg1_avx2(QuantizerState* w, int16_t* const* blocks, int32_t type,
                                    int32_t quantiser) {
  return quantize_macroblock<Blocks>(w, blocks, type, quantiser, false);
}
uint32_t quantize_blocks_mpeg2_avx2(QuantizerState* w, int16_t* const* blocks, int32_t type,
                                    int32_t quantiser) {
  return quantize_macroblock<Blocks>(w, blocks, type, quantiser, true);
}
void dequantize_intra_mpeg1_avx2(int16_t* const* blocks, int32_t count, int32_t p,
                                 const int16_t* matrix, int32_t q) {
  dequantize_intra(blocks, count, p, matrix, q, false);
}
void dequantize_intra_mpeg2_avx2(int16_t* const* blocks, int32_t count, int32_t p,
                                 const int16_t* matrix, int32_t q) {
  dequantize_intra(blocks, count, p, matrix, q, true);
}
void dequantize_non_intra_mpeg1_avx2(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                     int32_t q) {
  dequantize_non_intra(blocks, count, matrix, q, false);
}
void dequantize_non_intra_mpeg2_avx2(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                     int32_t q) {
  dequantize_non_intra(blocks, count, matrix, q, true);
}

}  // namespace tarnenc
