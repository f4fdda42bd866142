// Portable forward and inverse quantisers, in the 16-bit steps of the SIMD members.
#include "kernels/quant.h"

#include "kernels/int16_ops.h"

namespace tarnenc {

namespace {

// Quantises and reconstructs 64-coefficient blocks in place. The forward path picks a table row
// for the quantiser, multiplies magnitudes by 16-bit reciprocals, limits the levels and reports
// which non-intra blocks kept a nonzero one. The inverse path multiplies levels by matrix * q,
// truncates toward zero and saturates, with odd values forced for MPEG-1 or a parity fix on the
// last coefficient for MPEG-2. The exported members only bind the mpeg2 flag.
struct BlockTables {
  const int16_t* recip;
  const int16_t* round;
};

// Non-intra tables carry a null round pointer, so they may only go to quantize_non_intra_block,
// which never reads it.
BlockTables tables_for(const QuantTables* t, bool intra, bool chroma, int32_t row) {
  if (intra)
    return chroma ? BlockTables{t->chroma_intra_recip[row], t->chroma_intra_round[row]}
                  : BlockTables{t->intra_recip[row], t->intra_round[row]};
  return chroma ? BlockTables{t->chroma_non_intra_recip[row], nullptr}
                : BlockTables{t->non_intra_recip[row], nullptr};
}

inline int16_t signed_level(int32_t level, int16_t d) {
  return static_cast<int16_t>(d < 0 ? -level : level);
}

void quantize_intra_block(int16_t* c, const BlockTables& t, int32_t dc_precision, int32_t limit) {
  // DC bypasses the tables. The shift is 4 more than the one dequantize_intra undoes, so the
  // incoming DC carries 16 times the reconstructed scale: at precision 0, 1000 becomes (1000 + 64)
  // >> 7 = 8, which is rebuilt as 64.
  const int32_t s = 7 - dc_precision_of(dc_precision);
  const int32_t dc = (c[0] + ((1 << s) >> 1)) >> s;
  for (int k = 1; k < 64; ++k) {
    const int16_t d = adds16(c[k], quant_bias[k]);
    const int32_t u = d < 0 ? -d : d;  // 0..32768, an unsigned 16-bit lane
    int32_t sum = u + static_cast<uint16_t>(t.round[k]);
    // Saturating like an unsigned 16-bit lane also keeps the product below within int32_t, since
    // 65535 * 32767 is less than 2^31.
    if (sum > 65535) sum = 65535;
    int32_t level = (sum * t.recip[k]) >> 16;
    if (level > limit) level = limit;
    c[k] = signed_level(level, d);
  }
  c[0] = static_cast<int16_t>(dc);
}

bool quantize_non_intra_block(int16_t* c, const BlockTables& t, int32_t limit) {
  bool coded = false;
  for (int k = 0; k < 64; ++k) {
    const int16_t d = adds16(c[k], quant_bias[k]);
    const int32_t u = d < 0 ? -d : d;
    // No rounding term is added, which leaves a dead zone around zero: with a reciprocal of 100, u
    // = 600 gives 0 and u = 700 gives 1.
    int32_t level = (u * t.recip[k]) >> 16;
    coded |= level != 0;
    // Limited to what the stream's escape code carries (a level beyond it
    // would be written wrapped), and reconstructed from the limited level.
    if (level > limit) level = limit;
    c[k] = signed_level(level, d);
  }
  return coded;
}

// Block 0 ends up in the highest bit of the result: of six blocks, only the first and last coded
// gives 100001 binary, or 33. Intra macroblocks return 0 whatever their levels.
uint32_t quantize_blocks(QuantizerState* w, int16_t* const* blocks, int32_t type, int32_t quantiser,
                         bool mpeg2) {
  const int32_t row = quant_row_of(w->q_scale_type, quantiser);
  const bool intra = (type & 1) != 0;
  const int32_t limit = mpeg2 ? kMpeg2LevelLimit : kMpeg1LevelLimit;
  uint32_t bits = 0;
  for (int b = 0; b < w->blocks_per_mb; ++b) {
    // MPEG-1 uses the luma tables for every block; MPEG-2 switches to the chroma tables from block
    // 4 on.
    const BlockTables t = tables_for(w->tables, intra, mpeg2 && b >= 4, row);
    if (intra)
      quantize_intra_block(blocks[b], t, w->intra_dc_precision, limit);
    else
      bits = (bits << 1) | (quantize_non_intra_block(blocks[b], t, limit) ? 1u : 0u);
    // The cursor advances one entry per block and stays advanced in the state after the call, so
    // its list needs an entry for each block processed.
    if (w->prefetch_cursor) {
      __builtin_prefetch(*w->prefetch_cursor);
      ++w->prefetch_cursor;
    }
  }
  return intra ? 0 : bits;
}

// Division toward zero by 2^shift of a 32-bit value.
inline int32_t div_pow2(int32_t v, int shift) {
  // The bias applies to negative values only: -17 with shift 4 becomes (-17 + 15) >> 4 = -1, where
  // a plain shift would give -2.
  return (v + ((v >> 31) & ((1 << shift) - 1))) >> shift;
}

// Even values move one step toward zero, 6 to 5 and -6 to -5, while 0 stays 0.
inline int32_t odd_toward_zero(int32_t v) {
  if (v != 0 && (v & 1) == 0) v += v > 0 ? -1 : 1;
  return v;
}

inline int16_t limit_2048(int32_t v) {
  return static_cast<int16_t>(v > 2047 ? 2047 : (v < -2048 ? -2048 : v));
}

// ISO/IEC 13818-2 7.4.4: when the sum of the block is even, toggle bit 0 of the last coefficient.
void mismatch_control(int16_t* c) {
  // The low bit of the XOR equals the low bit of the sum. Toggling bit 0 cannot leave the
  // saturated range: 2047 becomes 2046 and -2048 becomes -2047.
  int32_t parity = 0;
  for (int k = 0; k < 64; ++k) parity ^= c[k];
  if ((parity & 1) == 0) c[63] = static_cast<int16_t>(c[63] ^ 1);
}

void dequantize_intra(int16_t* const* blocks, int32_t count, int32_t p, const int16_t* matrix,
                      int32_t q, bool mpeg2) {
  p = dc_precision_of(p);
  int16_t wq[64];
  for (int k = 0; k < 64; ++k) wq[k] = static_cast<int16_t>(matrix[k] * q);
  for (int b = 0; b < count; ++b) {
    int16_t* c = blocks[b];
    for (int k = 1; k < 64; ++k) {
      // Level 3 with matrix entry 16 and q = 8 gives 3 * 128 / 16 = 24, which MPEG-1 then makes
      // 23.
      int32_t v = div_pow2(c[k] * wq[k], 4);
      if (!mpeg2) v = odd_toward_zero(v);
      c[k] = limit_2048(v);
    }
    // The shift goes through uint32_t because the DC may be negative. It must come before
    // mismatch_control, whose parity covers the final DC.
    c[0] = static_cast<int16_t>(static_cast<uint32_t>(c[0]) << (3 - p));
    if (mpeg2) mismatch_control(c);
  }
}

void dequantize_non_intra(int16_t* const* blocks, int32_t count, const int16_t* matrix, int32_t q,
                          bool mpeg2) {
  int16_t wq[64];
  for (int k = 0; k < 64; ++k) wq[k] = static_cast<int16_t>(matrix[k] * q);
  for (int b = 0; b < count; ++b) {
    int16_t* c = blocks[b];
    for (int k = 0; k < 64; ++k) {
      const int32_t level = c[k];
      // (2 level + sign) wq in wrapping 32-bit arithmetic, as the SIMD lanes do.
      const int32_t signed_wq = level > 0 ? wq[k] : (level < 0 ? -wq[k] : 0);
      const int32_t prod = static_cast<int32_t>(2u * static_cast<uint32_t>(level * wq[k]) +
                                                static_cast<uint32_t>(signed_wq));
      // Level 1 with wq = 128 gives prod = 384 and v = 12, or 11 for MPEG-1; level 0 stays 0.
      int32_t v = div_pow2(prod, 5);
      if (!mpeg2) v = odd_toward_zero(v);
      c[k] = limit_2048(v);
    }
    if (mpeg2) mismatch_control(c);
  }
}

}  // namespace

uint32_t quantize_blocks_mpeg1_c(QuantizerState* w, int16_t* const* blocks, int32_t type,
                                 int32_t quantiser) {
  return quantize_blocks(w, blocks, type, quantiser, false);
}
uint32_t quantize_blocks_mpeg2_c(QuantizerState* w, int16_t* const* blocks, int32_t type,
                                 int32_t quantiser) {
  return quantize_blocks(w, blocks, type, quantiser, true);
}
void dequantize_intra_mpeg1_c(int16_t* const* blocks, int32_t count, int32_t p,
                              const int16_t* matrix, int32_t q) {
  dequantize_intra(blocks, count, p, matrix, q, false);
}
void dequantize_intra_mpeg2_c(int16_t* const* blocks, int32_t count, int32_t p,
                              const int16_t* matrix, int32_t q) {
  dequantize_intra(blocks, count, p, matrix, q, true);
}
void dequantize_non_intra_mpeg1_c(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                  int32_t q) {
  dequantize_non_intra(blocks, count, matrix, q, false);
}
void dequantize_non_intra_mpeg2_c(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                  int32_t q) {
  dequantize_non_intra(blocks, count, matrix, q, true);
}

}  // namespace tarnenc
