// Block decoding and reconstruction.
#include "passthrough/decoder/block_decode.h"

#include <cstddef>
#include <cstring>

#include "coding/vlc_tables.h"
#include "common/picture_type.h"
#include "passthrough/decoder/vlc_decode.h"

namespace tarnenc {

namespace {

// The reader's state in locals for the coefficient loop. Refills test the
// end of the buffer: missing bytes read as zeros and set the reader's flags.
struct LocalBits {
  uint32_t cache;
  int32_t valid;
  const uint8_t* cursor;
  const uint8_t* end;
  int32_t consumed;
  // Sticky: store() raises the reader's flags when this is set and never clears them.
  int32_t ran_out;

  // Works on a copy, so the reader does not move until store() is called.
  explicit LocalBits(const DecoderBitReader& r)
      : cache(r.cache),
        valid(r.valid_bits),
        cursor(r.cursor),
        end(r.start + r.length),
        consumed(r.bits_consumed),
        ran_out(0) {}
  void flush(int n) {
    cache <<= n;
    valid -= n;
    consumed += n;
    // Leaves at least 25 valid bits, enough for the 16-bit table lookup or the longest field read
    // in the loop, 12 bits.
    while (valid <= 24) {
      if (cursor < end)
        cache |= static_cast<uint32_t>(*cursor++) << (24 - valid);
      else
        ran_out = 1;
      valid += 8;
    }
  }
  // n must be at least 1, since a shift by 32 is undefined.
  uint32_t get(int n) {
    uint32_t v = cache >> (32 - n);
    flush(n);
    return v;
  }
  void store(DecoderBitReader* r) const {
    r->cache = cache;
    r->valid_bits = valid;
    r->cursor = cursor;
    r->bits_consumed = consumed;
    r->bytes_consumed = (consumed + 7) >> 3;
    if (ran_out) {
      r->end_of_data = 1;
      r->error = 1;
    }
  }
};

inline int32_t saturate_2047(int32_t v) { return v > 2047 ? 2047 : v < -2048 ? -2048 : v; }

const int32_t* matrix_for(const DecoderContext* dec, int32_t block_index, bool intra) {
  bool chroma = block_index >= 4;
  if (intra) return chroma ? dec->chroma_intra_quantiser_matrix : dec->intra_quantiser_matrix;
  return chroma ? dec->chroma_non_intra_quantiser_matrix : dec->non_intra_quantiser_matrix;
}

// Index 0 is luma; chroma blocks alternate, so 4 and 6 use predictor 1 while 5 and 7 use predictor
// 2.
int32_t dc_predictor_index(int32_t block_index) {
  return block_index < 4 ? 0 : (block_index & 1) ? 2 : 1;
}

// The coefficient loop shared by the four members. first: scan position of
// the first coefficient read in the loop; sum: mismatch sum so far (MPEG-2).
template <bool Mpeg2, bool Intra>
void coefficient_loop(DecoderContext* dec, const DctTable& table, const uint8_t* scan,
                      const int32_t* M, int16_t* block, int32_t i, int32_t sum) {
  // dec->reader is stale from here until the store at the end, so leave the loop by break, not by
  // return.
  LocalBits bits(dec->reader);
  const int32_t q = dec->quantiser_scale;
  for (;;) {
    uint32_t top = bits.cache >> 16;
    const DctEntry& e = lookup_dct(table, top);
    // A zero length marks a bit pattern with no code. Coefficients already written stay in the
    // block.
    if (e.length == 0) {
      dec->fault_flag = 1;
      break;
    }
    bits.flush(e.length);
    int32_t run, level;
    bool negative;
    // Tested after the flush, so the end-of-block code itself is consumed.
    if (e.run == DCT_EOB) break;
    if (e.run == DCT_ESCAPE) {
      run = static_cast<int32_t>(bits.get(6));
      if (Mpeg2) {
        // A 12-bit two's complement level: 4095 gives negative with level 1. The test below
        // rejects 0 and 2048, the two values whose low 11 bits are zero.
        int32_t v = static_cast<int32_t>(bits.get(12));
        if ((v & 2047) == 0) {
          dec->fault_flag = 1;
          break;
        }
        negative = v > 2047;
        level = negative ? 4096 - v : v;
      } else {
        // One byte covers -127 to 127: 200 means -56. The bytes 0 and 128 announce a second byte
        // for larger levels: 0 then 200 is 200, and 128 then 1 is -255.
        int32_t v = static_cast<int32_t>(bits.get(8));
        if (v == 0) {
          v = static_cast<int32_t>(bits.get(8));
        } else if (v == 128) {
          v = static_cast<int32_t>(bits.get(8)) - 256;
        } else if (v > 128) {
          v -= 256;
        }
        negative = v < 0;
        level = negative ? -v : v;
      }
    } else {
      run = e.run;
      level = e.level;
      // Table codes are followed by a separate sign bit; escapes carry the sign in the level.
      negative = bits.get(1) != 0;
    }
    // i is the scan position after the previous coefficient, so adding the run skips the zeros.
    // The bound must be checked before scan[i] is read.
    i += run;
    if (i > 63) {
      dec->fault_flag = 1;
      break;
    }
    int32_t j = scan[i];
    int32_t v;
    if (Mpeg2) {
      // Scales the magnitude and applies the sign afterwards, so the shift truncates towards zero.
      // With level 3, q 4 and M[j] 16, intra gives 192 >> 4 = 12 and non-intra gives 448 >> 5 =
      // 14.
      v = Intra ? (level * q * M[j]) >> 4 : ((2 * level + 1) * q * M[j]) >> 5;
      v = saturate_2047(negative ? -v : v);
      // The parity is taken over the saturated values, the ones actually stored.
      sum += v;
    } else {
      v = Intra ? (level * q * M[j]) >> 3 : ((2 * level + 1) * q * M[j]) >> 4;
      // Makes a nonzero magnitude odd by stepping even ones towards zero: 12 becomes 11, 13 stays
      // 13.
      if (v) v = (v - 1) | 1;
      v = negative ? -v : v;
      v = saturate_2047(v);
    }
    block[j] = static_cast<int16_t>(v);
    ++i;
  }
  // MPEG-2 mismatch control: an even coefficient sum toggles the lowest bit of the last
  // coefficient. A block holding just a DC of 8 ends with block[63] equal to 1, which relies on
  // the block having been zeroed beforehand.
  if (Mpeg2 && !(sum & 1)) block[63] ^= 1;
  bits.store(&dec->reader);
}

// Used by the MPEG-2 members; the MPEG-1 ones pass zigzag_scan directly.
inline const uint8_t* scan_of(const DecoderContext* dec) {
  return dec->alternate_scan ? alternate_scan : zigzag_scan;
}

}  // namespace

void macroblock_buffer_planes(MacroblockBuffer* buffer, int32_t chroma_format, uint8_t* planes[3]) {
  planes[0] = buffer->samples;
  planes[1] = buffer->samples + 256;
  // The second chroma plane follows the first, whose size depends on the format: 64 samples for
  // 4:2:0, 128 for 4:2:2 and 256 for 4:4:4.
  planes[2] = buffer->samples + (chroma_format == 3 ? 512 : chroma_format == 2 ? 384 : 320);
}

// Reads a size code by peeking 9 bits, then a differential of that many bits. A bad code sets
// fault_flag and returns 0.
int32_t read_dc_luma(DecoderContext* dec) {
  const DecoderVlcTables& t = decoder_vlc_tables();
  DecoderBitReader* r = &dec->reader;
  const VlcEntry& e = t.dc_luma[show_bits(r, 9)];
  if (e.length == 0) {
    dec->fault_flag = 1;
    return 0;
  }
  flush_bits(r, e.length);
  int size = e.value;
  // Must return before get_bits, which cannot read zero bits.
  if (size == 0) return 0;
  int32_t d = static_cast<int32_t>(get_bits(r, size));
  // A leading 0 bit marks a negative value. With size 3, the bits 101 give 5, while 010 gives 2 -
  // 8 + 1 = -5.
  return (d & (1 << (size - 1))) ? d : d - (1 << size) + 1;
}

// Same scheme as read_dc_luma, with a 10-bit lookup in the chroma table.
int32_t read_dc_chroma(DecoderContext* dec) {
  const DecoderVlcTables& t = decoder_vlc_tables();
  DecoderBitReader* r = &dec->reader;
  const VlcEntry& e = t.dc_chroma[show_bits(r, 10)];
  if (e.length == 0) {
    dec->fault_flag = 1;
    return 0;
  }
  flush_bits(r, e.length);
  int size = e.value;
  if (size == 0) return 0;
  int32_t d = static_cast<int32_t>(get_bits(r, size));
  return (d & (1 << (size - 1))) ? d : d - (1 << size) + 1;
}

namespace {

// The DC of an intra block: the predictor moved by the differential. The
// predictors start from 0 (not mid-grey); the store adds 128 instead.
int32_t intra_dc(DecoderContext* dec, int32_t block_index, int32_t dc_dct_pred[3]) {
  int32_t c = dc_predictor_index(block_index);
  int32_t diff = c == 0 ? read_dc_luma(dec) : read_dc_chroma(dec);
  // The updated predictor carries over to the next block of the same component. After a bad code
  // the differential is 0 and the predictor keeps its value.
  dc_dct_pred[c] += diff;
  return dc_dct_pred[c];
}

}  // namespace

void Decode_MPEG2_Intra_Block(DecoderContext* dec, int32_t block_index, int32_t dc_dct_pred[3],
                              int16_t* block) {
  int32_t dc = intra_dc(dec, block_index, dc_dct_pred);
  // Precision 0 to 3 gives a multiplier of 8 down to 1: at precision 1, a DC of 50 is stored as
  // 200.
  int32_t shift = 3 - (dec->intra_dc_precision & 3);
  // A DC of 11-bit precision may not exceed the coefficient range; keep the
  // predictor arithmetic in 32 bits and saturate the stored value.
  int32_t v = saturate_2047(shift >= 0 ? dc * (1 << shift) : dc);
  block[0] = static_cast<int16_t>(v);
  // The flag may also have been set before this block; either way no coefficients are read.
  if (dec->fault_flag) return;
  const DecoderVlcTables& t = decoder_vlc_tables();
  // Starts at scan position 1, and the sum starts at v because the DC counts towards the mismatch
  // parity.
  coefficient_loop<true, true>(dec, dec->intra_vlc_format ? t.b15 : t.b14, scan_of(dec),
                               matrix_for(dec, block_index, true), block, 1, v);
}

void Decode_MPEG2_Non_Intra_Block(DecoderContext* dec, int32_t block_index, int16_t* block) {
  const int32_t* M = matrix_for(dec, block_index, false);
  DecoderBitReader* r = &dec->reader;
  int32_t i = 0, sum = 0;
  // At the start of a non-intra block a leading 1 bit cannot be end of block, as it could be in
  // the loop, so this short form is handled here before the table is used.
  if (r->cache & 0x80000000u) {  // first coefficient "1s": run 0, level 1
    // The factor 3 is 2 * level + 1 for level 1. With a scale of 8 and M[0] of 16 the result is
    // 384 >> 5 = 12.
    int32_t v = (3 * dec->quantiser_scale * M[0]) >> 5;
    v = saturate_2047((r->cache & 0x40000000u) ? -v : v);
    block[0] = static_cast<int16_t>(v);
    sum = v;
    i = 1;
    flush_bits(r, 2);
  }
  coefficient_loop<true, false>(dec, decoder_vlc_tables().b14, scan_of(dec), M, block, i, sum);
}

void Decode_MPEG1_Intra_Block(DecoderContext* dec, int32_t block_index, int32_t dc_dct_pred[3],
                              int16_t* block) {
  int32_t dc = intra_dc(dec, block_index, dc_dct_pred);
  // MPEG-1 has a fixed DC precision, hence the constant 8.
  block[0] = static_cast<int16_t>(saturate_2047(dc * 8));
  // D pictures carry DC values only, so there are no further coefficients to read.
  if (dec->fault_flag || dec->picture_coding_type == PICTURE_TYPE_D) return;
  coefficient_loop<false, true>(dec, decoder_vlc_tables().b14, zigzag_scan,
                                dec->intra_quantiser_matrix, block, 1, 0);
}

void Decode_MPEG1_Non_Intra_Block(DecoderContext* dec, int32_t block_index, int16_t* block) {
  (void)block_index;
  const int32_t* M = dec->non_intra_quantiser_matrix;
  DecoderBitReader* r = &dec->reader;
  int32_t i = 0;
  if (r->cache & 0x80000000u) {
    int32_t v = (3 * dec->quantiser_scale * M[0]) >> 4;
    // Same forcing to odd as in the coefficient loop: scale 8 and M[0] 16 give 24, stored as 23 or
    // -23.
    if (v) v = (v - 1) | 1;
    block[0] = static_cast<int16_t>(saturate_2047((r->cache & 0x40000000u) ? -v : v));
    i = 1;
    flush_bits(r, 2);
  }
  coefficient_loop<false, false>(dec, decoder_vlc_tables().b14, zigzag_scan, M, block, i, 0);
}

void clear_blocks(DecoderContext* dec, int16_t* blocks, int32_t n) {
  (void)dec;
  // 128 bytes are 64 coefficients of 16 bits. The decoders write just the coefficients present in
  // the stream, so stale values would otherwise survive into the next block.
  std::memset(blocks, 0, static_cast<size_t>(n) * 128);
}

namespace {

inline uint8_t clip_sample(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

void write_intra_block_8x8(uint8_t* dst, int32_t dst_stride, uint8_t* copy, int32_t copy_stride,
                           const int16_t* block) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      uint8_t v = clip_sample(block[r * 8 + c] + 128);
      // dst may be null when the frame store is not written; the copy still receives the samples.
      if (dst) dst[c] = v;
      copy[c] = v;
    }
    if (dst) dst += dst_stride;
    copy += copy_stride;
  }
}

void write_inter_block_8x8(uint8_t* dst, int32_t dst_stride, uint8_t* pred, int32_t pred_stride,
                           const int16_t* block) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      uint8_t v = clip_sample(pred[c] + block[r * 8 + c]);
      if (dst) dst[c] = v;
      // The prediction is replaced by the reconstruction, so the macroblock buffer ends up with
      // the final samples.
      pred[c] = v;
    }
    if (dst) dst += dst_stride;
    pred += pred_stride;
  }
}

// Works out where a block lies both in the frame store and in the macroblock buffer, then writes
// to both. With add set, the buffer must already hold the prediction.
void add_block_to_frame(DecoderContext* dec, uint8_t* const buffer[3], int32_t macroblock_stride,
                        int32_t block_index, int32_t x, int32_t y, int32_t dct_type, int32_t add,
                        const int16_t* block) {
  (void)macroblock_stride;
  const bool field_picture = dec->picture_structure != 3;
  // Field DCT applies only to frame pictures (structure 3); a field picture's rows already belong
  // to one field.
  const bool field_dct = !field_picture && dct_type;
  const int32_t W = dec->luma_width, C = dec->chroma_width;
  // Bit 1 of the index selects the lower half, for luma blocks 2 and 3 as well as chroma blocks
  // such as 6 and 7.
  const int32_t r = (block_index & 2) ? 8 : 0;
  int32_t plane, row, col, stride, boff, bstride;
  if (block_index < 4) {
    plane = 0;
    int32_t c = (block_index & 1) ? 8 : 0;
    col = x + c;
    if (field_dct) {
      // With field DCT the lower blocks hold the odd rows. Block 2 starts one row down, at buffer
      // offset 16, and steps two rows at a time; without it, block 2 starts eight rows down at
      // offset 128.
      row = y + r / 8;
      stride = 2 * W;
      boff = (r / 8) * 16 + c;
      bstride = 32;
    } else {
      row = y + r;
      stride = field_picture ? 2 * W : W;
      boff = r * 16 + c;
      bstride = 16;
    }
  } else {
    plane = (block_index & 1) ? 2 : 1;
    const int32_t cf = dec->store_chroma_format;  // the frame store's layout
    // In 4:4:4, bit 3 of the index picks the right half of the 16-wide chroma plane, so blocks 8
    // to 11 land there.
    int32_t c = (cf == 3 && (block_index & 8)) ? 8 : 0;
    int32_t fstride = field_picture ? 2 * C : C;
    // 4:2:0 has a single 8x8 block per chroma plane, so there is no field interleaving to undo.
    if (cf == 1) {
      row = y / 2;
      col = x / 2;
      stride = fstride;
      boff = 0;
      bstride = 8;
    } else {
      const int32_t bw = cf == 3 ? 16 : 8;  // buffer chroma stride
      col = cf == 3 ? x + c : x / 2;
      if (field_dct) {
        row = y + r / 8;
        stride = 2 * C;
        boff = (r / 8) * bw + c;
        bstride = 2 * bw;
      } else {
        row = y + r;
        stride = fstride;
        boff = r * bw + c;
        bstride = bw;
      }
    }
  }
  // Field pictures address field rows: the frame row of field row n is 2n
  // (the bottom field's planes already start one row down).
  int32_t plane_stride = plane == 0 ? W : C;
  int32_t frame_row = field_picture ? 2 * row : row;
  uint8_t* dst = nullptr;
  // B pictures that are not stored leave dst null, and the result goes to the macroblock buffer
  // alone.
  if (!(dec->picture_coding_type == PICTURE_TYPE_B && !dec->store_b_frames) &&
      dec->target.planes[plane])
    dst = dec->target.planes[plane] + static_cast<ptrdiff_t>(frame_row) * plane_stride + col;
  uint8_t* buf = buffer[plane] + boff;
  if (add)
    write_inter_block_8x8(dst, stride, buf, bstride, block);
  else
    write_intra_block_8x8(dst, stride, buf, bstride, block);
}

void emit_macroblock_pixels(void* planes, void* strides, int32_t x, int32_t y,
                            uint8_t* const frame_planes[3], const int32_t frame_strides[3],
                            DecoderPixelHook on_mb_pixels) {
  // A packed 4:2:0 macroblock: 256 luma samples, then 64 for each chroma plane.
  uint8_t samples[384];
  for (int r = 0; r < 16; ++r)
    std::memcpy(samples + r * 16, frame_planes[0] + (y + r) * frame_strides[0] + x, 16);
  for (int c = 1; c <= 2; ++c)
    for (int r = 0; r < 8; ++r)
      std::memcpy(samples + 256 + (c - 1) * 64 + r * 8,
                  frame_planes[c] + (y / 2 + r) * frame_strides[c] + x / 2, 8);
  // samples lives on this stack frame, so the hook must copy whatever it wants to keep. planes and
  // strides are passed through untouched.
  on_mb_pixels(planes, strides, x, y, samples);
}

}  // namespace tarnenc
