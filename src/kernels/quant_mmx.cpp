// MMX-class forward and inverse quantisers (SSE2), eight coefficients per step.
#include <xmmintrin.h>

#include "kernels/quant.h"
#include "kernels/quant_walk.h"
#include "kernels/simd_ops.h"

namespace tarnenc {

using namespace simd;

namespace {

// |d| as an unsigned 16-bit lane and the sign mask of d.
inline void magnitude(__m128i d, __m128i* u, __m128i* sign) {
  *sign = _mm_srai_epi16(d, 15);
  *u = _mm_sub_epi16(_mm_xor_si128(d, *sign), *sign);
}
// A sign of -1 turns this into ~level + 1 = -level; a sign of 0 leaves the level as it is.
inline __m128i apply_sign(__m128i level, __m128i sign) {
  return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

// Quantises in place, each level being ((|c + bias| + round) * recip) >> 16 with the sign put
// back. The DC does not go through the tables: it is worked out first, because the loop overwrites
// c[0], and stored last.
void quantize_intra_block(int16_t* c, const int16_t* recip, const int16_t* round,
                          int32_t dc_precision, int32_t limit) {
  const int32_t s = 7 - dc_precision_of(dc_precision);
  // Rounds to nearest with halves going up: for s = 7, 64 gives 128 >> 7 = 1 and -64 gives 0.
  const int32_t dc = (c[0] + ((1 << s) >> 1)) >> s;
  const __m128i lim = c16(limit);
  for (int k = 0; k < 64; k += 8) {
    const __m128i d = _mm_adds_epi16(load8x16(c + k), load8x16(quant_bias + k));
    __m128i u, sign;
    magnitude(d, &u, &sign);
    const __m128i t = _mm_adds_epu16(u, load8x16(round + k));
    // The signed minimum is valid because a reciprocal of at most 32767 keeps the high half of the
    // product below 32768.
    const __m128i level = _mm_min_epi16(_mm_mulhi_epu16(t, load8x16(recip + k)), lim);
    store8x16(c + k, apply_sign(level, sign));
  }
  c[0] = static_cast<int16_t>(dc);
}

// Has no rounding offset, so levels truncate toward zero. Returns true if the block keeps at least
// one nonzero level, which becomes its coded bit in quantize_macroblock.
bool quantize_non_intra_block(int16_t* c, const int16_t* recip, int32_t limit) {
  const __m128i lim = c16(limit);
  __m128i any = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 8) {
    const __m128i d = _mm_adds_epi16(load8x16(c + k), load8x16(quant_bias + k));
    __m128i u, sign;
    magnitude(d, &u, &sign);
    const __m128i level = _mm_mulhi_epu16(u, load8x16(recip + k));
    any = _mm_or_si128(any, level);
    store8x16(c + k, apply_sign(_mm_min_epi16(level, lim), sign));
  }
  // The compare gives all ones only if each lane of the OR is zero, so a full mask of 0xFFFF means
  // nothing is coded.
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF;
}

// Hands the two block steps to quantize_macroblock as a template argument. The AVX2 file has a
// type of the same name, and the anonymous namespaces keep the two instantiations apart.
struct Blocks {
  static void intra(int16_t* c, const int16_t* recip, const int16_t* round, int32_t dc_precision,
                    int32_t limit) {
    quantize_intra_block(c, recip, round, dc_precision, limit);
  }
  static bool non_intra(int16_t* c, const int16_t* recip, int32_t limit) {
    return quantize_non_intra_block(c, recip, limit);
  }
};

// Exact 32-bit products of eight int16 lanes: low four and high four.
inline void products(__m128i a, __m128i b, __m128i* lo, __m128i* hi) {
  // Interleaving low and signed high halves rebuilds each product: 300 * 300 = 90000 comes from
  // low 0x5F90 and high 1.
  const __m128i pl = _mm_mullo_epi16(a, b), ph = _mm_mulhi_epi16(a, b);
  *lo = _mm_unpacklo_epi16(pl, ph);
  *hi = _mm_unpackhi_epi16(pl, ph);
}
// Sign-extends by pairing each lane with its own sign word, in the same lane order as products, so
// the results can be added directly.
inline void widen(__m128i x, __m128i* lo, __m128i* hi) {
  const __m128i sign = _mm_srai_epi16(x, 15);
  *lo = _mm_unpacklo_epi16(x, sign);
  *hi = _mm_unpackhi_epi16(x, sign);
}
// Divides by 2^shift toward zero, where a bare arithmetic shift would round down: -17 with shift 4
// becomes (-17 + 15) >> 4 = -1, not -2.
inline __m128i div_pow2(__m128i v, int shift) {
  const __m128i bias = _mm_and_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32((1 << shift) - 1));
  return _mm_srai_epi32(_mm_add_epi32(v, bias), shift);
}
// v - sign(v) where v is even and not zero.
inline __m128i odd_toward_zero(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i even = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(1)), zero);
  // Zero also counts as even, and its step is 1, so without this mask it would turn into -1.
  // Otherwise 6 becomes 5 and -6 becomes -5.
  const __m128i nonzero = _mm_xor_si128(_mm_cmpeq_epi32(v, zero), _mm_set1_epi32(-1));
  const __m128i step =
      _mm_or_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32(1));  // sign(v) for v != 0
  return _mm_sub_epi32(v, _mm_and_si128(_mm_and_si128(even, nonzero), step));
}
// The pack saturates to 16 bits before the narrower limits apply, so large values cannot wrap:
// 70000 becomes 32767, then 2047.
inline __m128i limit_2048(__m128i lo, __m128i hi) {
  return _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(lo, hi), c16(2047)), c16(-2048));
}

// Bit 0 of the XOR of all coefficients is the parity of their sum. An even sum flips the lowest
// bit of c[63], which makes the sum odd. The block must already hold its final values, DC
// included.
void mismatch_control(int16_t* c) {
  __m128i x = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 8) x = _mm_xor_si128(x, load8x16(c + k));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
  if ((_mm_cvtsi128_si32(x) & 1) == 0) c[63] = static_cast<int16_t>(c[63] ^ 1);
}

// Keeps only the low 16 bits, and products reads them as signed, so entry times q must stay within
// 32767; 255 * 112 = 28560 does.
void weighted_matrix(const int16_t* matrix, int32_t q, __m128i wq[8]) {
  const __m128i qv = c16(q);
  for (int i = 0; i < 8; ++i) wq[i] = _mm_mullo_epi16(load8x16(matrix + 8 * i), qv);
}

void dequantize_intra(int16_t* const* blocks, int32_t count, int32_t p, const int16_t* matrix,
                      int32_t q, bool mpeg2) {
  p = dc_precision_of(p);
  __m128i wq[8];
  weighted_matrix(matrix, q, wq);
  for (int b = 0; b < count; ++b) {
    int16_t* c = blocks[b];
    // Saved before the loop overwrites c[0]. Precision 0 multiplies by 8 and precision 3 by 1; the
    // unsigned cast keeps the shift of a negative DC well defined.
    const int16_t dc = static_cast<int16_t>(static_cast<uint32_t>(c[0]) << (3 - p));
    for (int i = 0; i < 8; ++i) {
      __m128i lo, hi;
      products(load8x16(c + 8 * i), wq[i], &lo, &hi);
      lo = div_pow2(lo, 4);
      hi = div_pow2(hi, 4);
      if (!mpeg2) {
        lo = odd_toward_zero(lo);
        hi = odd_toward_zero(hi);
      }
      // Level 3 with weight 128 gives 384 / 16 = 24, which MPEG-1 then lowers to 23.
      store8x16(c + 8 * i, limit_2048(lo, hi));
    }
    // Must come before mismatch_control, which counts the DC in the parity.
    c[0] = dc;
    if (mpeg2) mismatch_control(c);
  }
}

void dequantize_non_intra(int16_t* const* blocks, int32_t count, const int16_t* matrix, int32_t q,
                          bool mpeg2) {
  __m128i wq[8];
  weighted_matrix(matrix, q, wq);
  const __m128i zero = _mm_setzero_si128();
  for (int b = 0; b < count; ++b) {
    int16_t* c = blocks[b];
    for (int i = 0; i < 8; ++i) {
      const __m128i level = load8x16(c + 8 * i);
      // sign(level) x wq, widened to 32-bit lanes before the negation
      const __m128i pos = _mm_cmpgt_epi16(level, zero), neg = _mm_cmplt_epi16(level, zero);
      __m128i plo, phi, nlo, nhi, lo, hi;
      widen(_mm_and_si128(wq[i], pos), &plo, &phi);
      widen(_mm_and_si128(wq[i], neg), &nlo, &nhi);
      products(level, wq[i], &lo, &hi);
      // Forms (2 * level + sign) * wq: level -3 with wq 160 gives -960 - 160 = -1120, and / 32
      // that is -35. A zero level matches neither mask and stays 0.
      lo = _mm_add_epi32(_mm_add_epi32(lo, lo), _mm_sub_epi32(plo, nlo));
      hi = _mm_add_epi32(_mm_add_epi32(hi, hi), _mm_sub_epi32(phi, nhi));
      lo = div_pow2(lo, 5);
      hi = div_pow2(hi, 5);
      if (!mpeg2) {
        lo = odd_toward_zero(lo);
        hi = odd_toward_zero(hi);
      }
      store8x16(c + 8 * i, limit_2048(lo, hi));
    }
    // Runs after all eight rows are stored. An all-zero block has an even sum, so it leaves here
    // with c[63] = 1.
    if (mpeg2) mismatch_control(c);
  }
}

}  // namespace

// The flag picks the MPEG-1 level limit and the luma tables for all blocks. The result holds one
// coded bit per non-intra block, the first block highest, and is 0 for intra.
uint32_t quantize_blocks_mpeg1_mmx(QuantizerState* w, int16_t* const* blocks, int32_t type,
                                   int32_t quantiser) {
  return quantize_macroblock<Blocks>(w, blocks, type, quantiser, false);
}
// With the flag set, blocks from index 4 on use the chroma tables.
uint32_t quantize_blocks_mpeg2_mmx(QuantizerState* w, int16_t* const* blocks, int32_t type,
                                   int32_t quantiser) {
  return quantize_macroblock<Blocks>(w, blocks, type, quantiser, true);
}
void dequantize_intra_mpeg1_mmx(int16_t* const* blocks, int32_t count, int32_t p,
                                const int16_t* matrix, int32_t q) {
  dequantize_intra(blocks, count, p, matrix, q, false);
}
void dequantize_intra_mpeg2_mmx(int16_t* const* blocks, int32_t count, int32_t p,
                                const int16_t* matrix, int32_t q) {
  dequantize_intra(blocks, count, p, matrix, q, true);
}
// Unlike the intra members this takes no DC precision: coefficient 0 is scaled like the others.
void dequantize_non_intra_mpeg1_mmx(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                    int32_t q) {
  dequantize_non_intra(blocks, count, matrix, q, false);
}
void dequantize_non_intra_mpeg2_mmx(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                    int32_t q) {
  dequantize_non_intra(blocks, count, matrix, q, true);
}

}  // namespace tarnenc
