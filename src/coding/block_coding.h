// Run/level scan and the block VLC writers (intra and non-intra, MPEG-1 and
// MPEG-2 escapes, tables B-14 and B-15). The writers pack whole codes straight
// into the writer's chunk; the caller makes room first.
#pragma once

#include <cstdint>

#include "common/bit_writer.h"
#include "common/kernel_table.h"

namespace tarnenc {

// A block as the writers read it: the coefficients stay in raster order and
// are read through the scan; bit k of `nonzero` is set where scan position k
// holds a level, so the runs are the gaps between set bits.
struct ScannedBlock {
  const int16_t* block;  // 64 coefficients, raster order; must outlive the writer call
  const uint8_t* scan;   // scan position -> raster index
  uint64_t nonzero;
};

struct BlockCoders;

// The block coders of picture coding: the scan (where the levels are, in scan
// order, from the kernel table's scan_nonzero) and the block VLC writers
// (-> bits written).
using PutIntraBlockFn = int32_t (*)(const BlockCoders* coders, const int16_t* block,
                                    BitWriter* writer, int32_t dc_difference, int32_t component);
using PutNonIntraBlockFn = int32_t (*)(const BlockCoders* coders, const int16_t* block,
                                       BitWriter* writer);

// What changes per picture in block coding (alternate_scan, intra_vlc_format,
// MPEG-1 or MPEG-2 escapes); chosen before every picture by
// select_block_coders, read by the slice workers.
struct BlockCoders {
  ScanNonzeroFn scan_nonzero;
  int32_t alternate_scan;  // 0 zig-zag, 1 alternate
  const uint8_t* scan;     // the scan: position -> raster index
  PutIntraBlockFn put_intra_block;
  PutNonIntraBlockFn put_non_intra_block;
};

enum class BlockSyntax : int32_t { Mpeg1 = 0, Mpeg2B14 = 1, Mpeg2B15 = 2 };

// Writes the DC size and differential, the AC run/levels and end of block;
// returns the bits written. component: 0 Y, 1 Cb, 2 Cr.
uint32_t write_intra_block(BitWriter* w, const ScannedBlock& scanned, int32_t dc_diff,
                           int32_t component, BlockSyntax syntax);
// Non-intra block (table B-14, "1s" first coefficient); mpeg1 picks the escape form.
uint32_t write_non_intra_block(BitWriter* w, const ScannedBlock& scanned, bool mpeg1);

// The members of BlockCoders; each scans with coders->scan_nonzero.
int32_t put_intra_block_mpeg1(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                              int32_t dc_diff, int32_t component);
int32_t put_intra_block_b14(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                            int32_t dc_diff, int32_t component);
int32_t put_intra_block_b15(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                            int32_t dc_diff, int32_t component);
int32_t put_non_intra_block_mpeg1(const BlockCoders* coders, const int16_t* block, BitWriter* w);
int32_t put_non_intra_block_mpeg2(const BlockCoders* coders, const int16_t* block, BitWriter* w);

// The block coders of the picture about to be coded (ctx->slice_coder->block_coders),
// from its alternate_scan and intra_vlc_format and the stream's standard.
void select_block_coders(::EncoderContext* ctx);

// Number of significant bits of |v| (dct_dc_size).
inline int32_t dc_size_of(int32_t v) {
  uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
  int32_t n = 0;
  while (a) {
    ++n;
    a >>= 1;
  }
  return n;
}

}  // namespace tarnenc
