// The pixel kernel table of an encoder instance: every per-block and
// per-macroblock pixel operation (transform, quantisation, reconstruction,
// block matching, statistics, averaging) is called through these slots.
//
// Conventions for every slot: pixels are unsigned 8-bit; a block is 64 int16 in
// raster order (element 8 * row + column); strides are in bytes and may differ
// from the width; no slot needs any alignment of its pointers. A result named
// SAD or SSE is a non-negative int32. The portable (_c) member defines each
// result; the MMX-class (_mmx, SSE2 intrinsics) member returns the same bytes
// unless the slot comment says otherwise.
//
// The table is filled once per instance from its CPU feature word and never
// written again; what changes per picture or per search mode lives in the
// caller's own records (coding's BlockCoders, motion's MotionSlots). No slot
// allocates, prints or touches the instance: the caller hands in scratch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnenc {

struct QuantTables;  // common/quant_tables.h

// Argument record of the block-matching kernels.
struct SadArgs {
  const uint8_t* block;  // the block being matched (packed 16 bytes per row where a slot says so)
  int32_t stride;        // row stride of the candidate, and of `block` unless packed
  int32_t rows;          // number of rows
  int32_t limit;         // early-exit bound: the best cost so far, 65535 when there is none
};

// What the forward quantiser reads of a slice worker. The slice worker embeds
// one and fills it per picture; `tables` is the instance's table set in use
// (quant_tables_in_use). The prefetch cursor walks a list of cache hints, one
// entry per block; it may be null.
struct QuantizerState {
  const QuantTables* tables;
  int32_t blocks_per_mb;       // 6 (4:2:0), 8 (4:2:2) or 12 (4:4:4)
  int32_t q_scale_type;        // 0 linear, 1 non-linear quantiser_scale
  int32_t intra_dc_precision;  // 0..3 (8..11 bits)
  const void* const* prefetch_cursor;
};

// Slot signatures, one alias per slot kind.
using AverageFrameFn = void (*)(uint8_t* destination, const uint8_t* source, int32_t stride,
                                int32_t width, int32_t height, uint8_t* scratch);
using SplitFieldsFn = void (*)(int16_t* upper, int16_t* lower);
using BlockEnergyFn = uint32_t (*)(const int16_t* block);
using VarianceFn = void (*)(const uint8_t* pixels, int32_t stride, int32_t out[2]);
using SadAgainstValueFn = void (*)(const uint8_t* pixels, int32_t stride, int32_t rows,
                                   int32_t value, int32_t* out_maximum, int32_t* out_sum);
using AddResidualClipFn = void (*)(const uint8_t* prediction, int32_t prediction_stride,
                                   uint8_t* destination, int32_t destination_stride,
                                   const int16_t* residual);
using StoreClippedFn = void (*)(uint8_t* destination, int32_t stride, const int16_t* block);
using ResidualFn = void (*)(const uint8_t* prediction, int32_t prediction_stride,
                            const uint8_t* source, int32_t source_stride, int16_t* out);
using LoadBlockFn = void (*)(const uint8_t* source, int32_t stride, int16_t* out);
using TransformFn = void (*)(int16_t* block);
using TransformBlocksFn = void (*)(int16_t* const* blocks, int32_t count);
using ScanNonzeroFn = uint64_t (*)(const int16_t* block, int32_t alternate);
using QuantizeBlocksFn = uint32_t (*)(QuantizerState* worker, int16_t* const* blocks,
                                      int32_t macroblock_type, int32_t quantiser);
using DequantizeIntraFn = void (*)(int16_t* const* blocks, int32_t count,
                                   int32_t intra_dc_precision, const int16_t* matrix,
                                   int32_t quantiser);
using DequantizeNonIntraFn = void (*)(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                      int32_t quantiser);
using SadFn = int32_t (*)(const uint8_t* candidate, const SadArgs* args);
using SadFourFn = void (*)(const uint8_t* const candidates[4], const SadArgs* args, int32_t out[4]);
using SadListFn = void (*)(const uint8_t* const* candidates, int32_t count, const SadArgs* args,
                           int32_t* out);
using SseTwoAndBidirFn = void (*)(const uint8_t* forward, const uint8_t* backward,
                                  const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                  int32_t bx, int32_t by, int32_t rows, int32_t out[3]);
using BuildHalfPelPlanesFn = void (*)(const uint8_t* source, int32_t stride, uint8_t* destination,
                                      int32_t last_row);
using SadCornersFn = void (*)(const uint8_t* candidate, const SadArgs* args, int32_t out[4]);
using SadNeighboursFn = void (*)(const uint8_t* centre, const SadArgs* args, int32_t out[9]);
using SadHalfPelFn = int32_t (*)(const uint8_t* candidate, int32_t x_half, int32_t y_half,
                                 const SadArgs* args);
using SseHalfPelFn = int32_t (*)(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                                 int32_t x_half, int32_t y_half, int32_t rows);
using BidirHalfPelFn = int32_t (*)(const uint8_t* forward, const uint8_t* backward,
                                   const uint8_t* block, int32_t stride, int32_t forward_x_half,
                                   int32_t forward_y_half, int32_t backward_x_half,
                                   int32_t backward_y_half, int32_t rows);

struct PixelKernelTable {
  // 16 wide x 8 high box average (S + 63) >> 7 for x <= width-16, y <= height-8; other
  //    pixels untouched; scratch: the caller's, at least average_frame_scratch_bytes(width),
  //    16-byte aligned.
  AverageFrameFn average_frame_8x16;
  // two blocks of one 16-line area -> upper holds even lines, lower odd lines, in place.
  SplitFieldsFn split_fields_block_pair;
  // sum of squares of 64 int16, modulo 2^32.
  BlockEnergyFn block_energy_64;
  // 8x8 pixels: out[1] = sum, out[0] = 64 * sum of squares - sum^2.
  VarianceFn variance_8x8;
  // rows x 16 pixels, value 0..255: maximum and sum of |value - pixel|.
  SadAgainstValueFn sad_against_value_16;
  // 8x8 destination = clip(prediction + residual) to 0..255, any int16 residual.
  AddResidualClipFn add_residual_clip_8x8;
  // 8x8 destination = block limited to 0..255.
  StoreClippedFn store_clipped_8x8;
  // 8x8 out = source - prediction.
  ResidualFn residual_8x8;
  // 8x8 out = source pixels widened.
  LoadBlockFn load_block_8x8;
  // scaled forward DCT in place; inputs -255..255 (pixels or residuals); 16-bit
  //     intermediates saturate, identically in both members.
  TransformFn fdct_8x8;
  // fdct_8x8 on each of count blocks (count >= 0), no two of them the same.
  TransformBlocksFn fdct_blocks;
  // forward quantisation of worker->blocks_per_mb blocks in place; bit 0 of
  //     macroblock_type = intra; quantiser = quantiser_scale (2..62 even, or a
  //     non-linear value); -> coded-block bits (non-intra, first block most
  //     significant) or 0 (intra). Advances worker->prefetch_cursor by one per block.
  QuantizeBlocksFn quantize_blocks;
  // levels -> bit k set where scan position k holds a level other than 0;
  //     alternate 0: zig-zag scan, else the alternate scan.
  ScanNonzeroFn scan_nonzero;
  // inverse DCT in place; inputs -2048..2047; saturating 16-bit column pass in
  //     both members, no clamping of the outputs.
  TransformFn idct_8x8;
  // intra inverse quantisation of count blocks in place, levels any int16;
  //     results -2048..2047 (MPEG-2: with mismatch control).
  DequantizeIntraFn dequantize_intra;
  // non-intra inverse quantisation, likewise.
  DequantizeNonIntraFn dequantize_non_intra;
  // SAD of rows x 16 between candidate (stride) and a packed block (16 bytes per
  //     row); no early exit.
  SadFn sad_packed_16;
  // four half-pel planes (full, x, y, xy) of a 17 wide area of last_row + 1 rows:
  //     planes 544 bytes apart, rows 32 bytes apart, bytes 17..31 of a row untouched;
  //     reads last_row + 2 rows of 18 pixels.
  BuildHalfPelPlanesFn build_half_pel_planes;
  // SADs of the packed block against candidate moved by (0,0), (1,0), (0,1),
  //     (1,1); reads rows + 1 rows of 17 candidate pixels.
  SadCornersFn sad_half_pel_corners;
  // SADs of the block (args->stride, args->rows rows) against the centre
  //     candidate and its eight half-pel neighbours as prediction interpolates
  //     them, in the order centre, left, right, up, down, up-left, up-right,
  //     down-left, down-right; reads rows + 2 rows of 18 pixels from one row
  //     above and one pixel left of the centre. No early exit.
  SadNeighboursFn sad_half_pel_neighbours;
  // SAD against the half-pel interpolated candidate (reads one more row and
  //     column where a flag is set); early exit after a row when the sum reaches
  //     limit: portable only with both flags 0, MMX-class always.
  SadHalfPelFn sad_half_pel;
  // the SADs that fast search modes call. Portable: the exact early-exit
  //     SADs. MMX-class: approximate, 16 of every 64 pixels (rows a multiple of 4).
  SadFn sad_16x8_fast;
  SadFn sad_16x16_fast;
  // early-exit SAD of 16-wide rows, 8 and 16 rows (the MMX-class members read
  //     args->rows): exact below limit, else some value >= limit.
  SadFn sad_16x8;
  SadFn sad_16x16;
  // SADs of four candidates (stride args->stride) against one block, args->rows
  //     rows of 16, rows a multiple of 4. After every fourth row but the last the
  //     member stops if each of the four sums has reached args->limit: out[]
  //     then holds the sums so far (all >= limit), else the four whole SADs.
  SadFourFn sad_16xn_x4;
  // SADs of count candidates (count >= 1) as successive calls of sad_16xn_x4
  //     on four of them at a time, in order (a last call on fewer repeats its
  //     first candidate), each call's limit the smallest of args->limit and the
  //     sums out[] received before it: what taking the candidates in order,
  //     each below the best so far, would hand the four-candidate member.
  SadListFn sad_16xn_list;
  // sum of squared differences against the half-pel candidate, rows x 16.
  SseHalfPelFn sse_half_pel;
  // SAD against the rounded average of two half-pel predictions.
  BidirHalfPelFn sad_bidir_half_pel;
  // SSE of the same.
  BidirHalfPelFn sse_bidir_half_pel;
  // out[0] = sse_half_pel of forward (fx, fy), out[1] = of backward (bx, by),
  //     out[2] = sse_bidir_half_pel of the two; every flag 0 or 1.
  SseTwoAndBidirFn sse_two_and_bidir_half_pel;
};

// Bytes of scratch the box average needs for a plane `width` pixels wide: 20
// rows of 16-bit sums plus the SIMD member's slack.
inline size_t average_frame_scratch_bytes(int32_t width) {
  return (static_cast<size_t>(20) * static_cast<size_t>(width) + 54) & ~static_cast<size_t>(15);
}

}  // namespace tarnenc
