// The prediction kernel set of an instance and its per-instance prediction set-up.
#pragma once

#include <cstdint>

namespace tarnenc {

// One prediction kernel: for each of `rows` rows it computes v per pixel from
// the source and stores v, or (d + v + 1) >> 1 into the destination pixel d
// (averaging entries). The portable members honour `width`; the SIMD members
// process 16 pixels per row where width is 16 and 8 otherwise (callers pass a
// width of 16 or 8, and 16, 8 or 4 rows).
// Reads: width (+1 for horizontal half) columns and rows (+1 for vertical
// half) rows of the source. Writes only width x rows destination bytes.
using PredKernelFn = void (*)(const uint8_t* src, uint8_t* dst, int width, int rows, int src_stride,
                              int dst_stride);

// Index = horizontal half flag x 4 + vertical half flag x 2 + average flag.
enum PredKernelIndex {
  PRED_COPY = 0,      // p[x]
  PRED_COPY_AVG = 1,  // p[x], averaged in
  PRED_HALF_V = 2,    // (p[x] + p[x+s] + 1) >> 1
  PRED_HALF_V_AVG = 3,
  PRED_HALF_H = 4,  // (p[x] + p[x+1] + 1) >> 1
  PRED_HALF_H_AVG = 5,
  PRED_HALF_HV = 6,      // (p[x] + p[x+1] + p[x+s] + p[x+s+1] + 2) >> 2
  PRED_HALF_HV_AVG = 7,  // rounds twice: (d + hv + 1) >> 1
};

struct PredKernelTable {
  PredKernelFn entry[8];
};

// Forms one 16-wide luma block of `rows` rows and the matching chroma blocks.
// dst: the three destination planes (luma rows dst_stride apart at dst_offset;
// chroma at half the offset and stride, 4:4:4 the same as luma). ref: Y, Cb,
// Cr of the reference; ref_offset is 0 or one picture row (bottom field),
// ref_stride the picture's or twice that for a field. (x, y) is the block
// position in those reference rows, (dx, dy) the vector in half pels.
// The encoder members read only what the vector addresses; motion search keeps
// vectors inside the picture.
using PredBlockFn = void (*)(const PredKernelTable* kernels, uint8_t* const dst[3], int dst_offset,
                             int dst_stride, const uint8_t* const ref[3], int ref_offset,
                             int ref_stride, int rows, int x, int y, int dx, int dy, int average);

// The pass-through decoder's members: as above, but never read outside the
// reference's luma storage (ref[0] .. ref[1], the Cb plane following the luma
// plane). picture_width bounds the horizontal displacement. Return 1 when the
// displaced block was replaced by the undisplaced one, else 0.
using ClampedPredBlockFn = int (*)(const PredKernelTable* kernels, uint8_t* const dst[3],
                                   int dst_offset, int dst_stride, const uint8_t* const ref[3],
                                   int ref_offset, int ref_stride, int picture_width, int rows,
                                   int x, int y, int dx, int dy, int average);

using WarningPrinter = int (*)(const char* format, ...);

// The per-instance prediction set-up: the pred_block member of the chroma
// format and the instance's active kernel set. Each instance holds its own, so
// no process-wide pointer is shared between threads.
struct PredSetup {
  PredBlockFn pred_block;
  const PredKernelTable* kernels;
  WarningPrinter warn;  // "V021:Invalid motion_type"; may be null
};

struct DecoderPredSetup {
  ClampedPredBlockFn pred_block;
  const PredKernelTable* kernels;
};

}  // namespace tarnenc
