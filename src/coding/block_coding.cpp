/*
 * Turns quantised 8x8 blocks into variable-length codes. select_block_coders stores the scan and
 * the writer functions for a picture; each put_ function then asks scan_nonzero for the map of
 * non-zero positions and passes it to the intra or non-intra writer. Both writers code the start
 * of the block themselves, share put_coefficients for the remaining levels and close with an
 * end-of-block code. The put_ functions differ only in the syntax they fix.
 */
#include "coding/block_coding.h"

#include "coding/slice_coder.h"
#include "coding/vlc_tables.h"
#include "common/context.h"

namespace tarnenc {

namespace {

// Escape: 000001, 6-bit run, then the level in the stream's form.
inline void put_escape(BitPacker& p, int32_t run, int32_t level, bool mpeg1) {
  if (mpeg1) {
    p.put((kDctEscape.code << 6) | static_cast<uint32_t>(run), 12);
    // MPEG-1 has a short and a long level form. The long one keeps the sign bit and the low byte,
    // so 200 becomes 0x00C8 and -200 becomes 0x8038; a magnitude above 255 would lose bits.
    if (level >= -127 && level <= 127)
      p.put(static_cast<uint32_t>(level) & 0xFF, 8);
    else
      p.put(static_cast<uint32_t>(level) & 0x80FF, 16);
  } else {
    // MPEG-2 uses one 24-bit form: 6 bits of escape, 6 of run and 12 of two's complement level, so
    // -1 ends in 0xFFF.
    p.put((kDctEscape.code << 18) | (static_cast<uint32_t>(run) << 12) |
              (static_cast<uint32_t>(level) & 0xFFF),
          24);
  }
}

// A coefficient table by level and run in one array, each code packed with
// its length (code << 8 | length, sign bit included); 0 where the pair
// escapes. One load per coefficient, where the run's row takes two more.
constexpr int kPackedLevels = 40;  // no table codes a larger |level|
struct PackedCodes {
  uint32_t at[2 * kPackedLevels + 1][64];  // [kPackedLevels + level][run]
  explicit PackedCodes(const DctRunCodes* rows) : at() {
    for (int run = 0; run < 64; ++run) {
      const DctRunCodes& row = rows[run];
      for (int l = -row.max_level; l <= row.max_level; ++l) {
        // A row is centred on level 0, so index max_level + l reaches negative levels too. A
        // stored entry has a non-zero length in its low byte and cannot be mistaken for the escape
        // marker 0.
        const VlcCode& c = row.codes[row.max_level + l];
        if (l != 0 && c.length > 0)
          at[kPackedLevels + l][run] = static_cast<uint32_t>(c.code) << 8 | c.length;
      }
    }
  }
};

const PackedCodes& packed_b14() {
  // Built on the first call; C++ guarantees that concurrent first calls construct a local static
  // once.
  static const PackedCodes codes(dct_coef_vlc_b14);
  return codes;
}
const PackedCodes& packed_b15() {
  static const PackedCodes codes(dct_coef_vlc_b15);
  return codes;
}

// The levels of `nonzero` (scan positions from `pos` on) as run/level codes or
// escapes; a run is the count of zero positions before its level.
inline void put_coefficients(BitPacker& p, const ScannedBlock& s, uint64_t nonzero, int pos,
                             const PackedCodes& table, bool mpeg1) {
  const int16_t* block = s.block;
  const uint8_t* scan = s.scan;
  // Clears the lowest set bit each round. With pos 1 and bits 1 and 4 set, the runs are 0 and then
  // 4 - 2 = 2.
  for (; nonzero; nonzero &= nonzero - 1) {
    const int at = __builtin_ctzll(nonzero);
    const int32_t run = at - pos;
    const int32_t level = block[scan[at]];
    // The unsigned cast lets one comparison reject both sides: level 41 gives 81, and -41 wraps to
    // a huge value, so both escape.
    const uint32_t row = static_cast<uint32_t>(level + kPackedLevels);
    const uint32_t code = row <= 2 * kPackedLevels ? table.at[row][run] : 0;
    if (code != 0)
      p.put_clean(code >> 8, static_cast<int>(code & 0xFF));
    else
      put_escape(p, run, level, mpeg1);
    pos = at + 1;
  }
}

}  // namespace

uint32_t write_intra_block(BitWriter* w, const ScannedBlock& scanned, int32_t dc_diff,
                           int32_t component, BlockSyntax syntax) {
  BitPacker p(w);
  int32_t size = dc_size_of(dc_diff);
  const VlcCode& sc = component == 0 ? dc_size_luma_vlc[size] : dc_size_chroma_vlc[size];
  p.put(static_cast<uint32_t>(sc.code), sc.length);
  if (size) {
    // A negative difference is sent offset by 2^size - 1, leaving its top bit 0. For size 3, 5 is
    // sent as 101 and -5 as -5 + 7 = 2, or 010.
    int32_t v = dc_diff > 0 ? dc_diff : dc_diff + (1 << size) - 1;
    p.put(static_cast<uint32_t>(v), size);
  }
  bool b15 = syntax == BlockSyntax::Mpeg2B15;
  // The DC coefficient (scan position 0) went above; AC from position 1.
  put_coefficients(p, scanned, scanned.nonzero & ~uint64_t{1}, 1, b15 ? packed_b15() : packed_b14(),
                   syntax == BlockSyntax::Mpeg1);
  const VlcCode& eob = b15 ? kEobB15 : kEobB14;
  p.put(static_cast<uint32_t>(eob.code), eob.length);
  return p.finish();
}

uint32_t write_non_intra_block(BitWriter* w, const ScannedBlock& scanned, bool mpeg1) {
  BitPacker p(w);
  int pos = 0;
  uint64_t nonzero = scanned.nonzero;
  const int32_t first = scanned.block[scanned.scan[0]];
  // The short form is valid only for the first coefficient, where end of block cannot occur. A
  // block with no levels must therefore not come here: its lone end-of-block code would read as a
  // level of 1. code_row passes only blocks in the coded pattern.
  if (first == 1 || first == -1) {
    p.put(first == 1 ? 0x2u : 0x3u, 2);  // "1s"
    pos = 1;
    // Already written, so it must not be coded again; the next run counts from position 1.
    nonzero &= ~uint64_t{1};
  }
  put_coefficients(p, scanned, nonzero, pos, packed_b14(), mpeg1);
  p.put(static_cast<uint32_t>(kEobB14.code), kEobB14.length);
  return p.finish();
}

namespace {

inline ScannedBlock scanned_block(const BlockCoders* coders, const int16_t* block) {
  return {block, coders->scan, coders->scan_nonzero(block, coders->alternate_scan)};
}

inline int32_t intra_block(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                           int32_t dc_diff, int32_t component, BlockSyntax syntax) {
  return static_cast<int32_t>(
      write_intra_block(w, scanned_block(coders, block), dc_diff, component, syntax));
}

inline int32_t non_intra_block(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                               bool mpeg1) {
  return static_cast<int32_t>(write_non_intra_block(w, scanned_block(coders, block), mpeg1));
}

}  // namespace

int32_t put_intra_block_mpeg1(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                              int32_t dc_diff, int32_t component) {
  return intra_block(coders, block, w, dc_diff, component, BlockSyntax::Mpeg1);
}
int32_t put_intra_block_b14(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                            int32_t dc_diff, int32_t component) {
  return intra_block(coders, block, w, dc_diff, component, BlockSyntax::Mpeg2B14);
}
int32_t put_intra_block_b15(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                            int32_t dc_diff, int32_t component) {
  return intra_block(coders, block, w, dc_diff, component, BlockSyntax::Mpeg2B15);
}
int32_t put_non_intra_block_mpeg1(const BlockCoders* coders, const int16_t* block, BitWriter* w) {
  return non_intra_block(coders, block, w, true);
}
int32_t put_non_intra_block_mpeg2(const BlockCoders* coders, const int16_t* block, BitWriter* w) {
  return non_intra_block(coders, block, w, false);
}

// Must run before the slice workers code the picture, since they read these fields through the
// shared slice_coder.
void select_block_coders(::EncoderContext* ctx) {
  BlockCoders& k = ctx->slice_coder->block_coders;
  k.scan_nonzero = ctx->kernels.scan_nonzero;
  k.alternate_scan = ctx->picture.alternate_scan ? 1 : 0;
  // Chosen from the same flag that is passed to scan_nonzero; if the two disagreed, the bit
  // positions would select the wrong coefficients.
  k.scan = k.alternate_scan ? alternate_scan : zigzag_scan;
  if (!ctx->mpeg2_stream) {
    k.put_intra_block = put_intra_block_mpeg1;
    k.put_non_intra_block = put_non_intra_block_mpeg1;
  } else {
    k.put_intra_block =
        ctx->picture.intra_vlc_format == 1 ? put_intra_block_b15 : put_intra_block_b14;
    k.put_non_intra_block = put_non_intra_block_mpeg2;
  }
}

}  // namespace tarnenc
