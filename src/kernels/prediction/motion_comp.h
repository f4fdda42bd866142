// Motion-compensated prediction of one macroblock from reconstructed references.
#pragma once

#include <cstdint>

#include "kernels/prediction/pred_kernels.h"
#include "motion/mb_info.h"

namespace tarnenc {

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

void pred_block_420(const PredKernelTable*, uint8_t* const[3], int, int, const uint8_t* const[3],
                    int, int, int, int, int, int, int, int);
void pred_block_422(const PredKernelTable*, uint8_t* const[3], int, int, const uint8_t* const[3],
                    int, int, int, int, int, int, int, int);
void pred_block_444(const PredKernelTable*, uint8_t* const[3], int, int, const uint8_t* const[3],
                    int, int, int, int, int, int, int, int);
int pred_block_clamped_420(const PredKernelTable*, uint8_t* const[3], int, int,
                           const uint8_t* const[3], int, int, int, int, int, int, int, int, int);
int pred_block_clamped_422(const PredKernelTable*, uint8_t* const[3], int, int,
                           const uint8_t* const[3], int, int, int, int, int, int, int, int, int);
int pred_block_clamped_444(const PredKernelTable*, uint8_t* const[3], int, int,
                           const uint8_t* const[3], int, int, int, int, int, int, int, int, int);

// Dispatch to the clamped member of a chroma format (1, 2, 3); 1 for others.
int pred_block_clamped(const PredKernelTable* kernels, uint8_t* const dst[3], int dst_offset,
                       int dst_stride, const uint8_t* const ref[3], int ref_offset, int ref_stride,
                       int picture_width, int rows, int x, int y, int dx, int dy, int average,
                       int chroma_format);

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

// chroma_format 1, 2, 3 selects pred_block_420/422/444; other values leave the
// member as it is. The kernel set follows cpu_flags (select_pred_kernels).
void install_encoder_pred(PredSetup* setup, int chroma_format, uint32_t cpu_flags);
void install_decoder_pred(DecoderPredSetup* setup, int chroma_format, uint32_t cpu_flags);

// Forms the prediction of a non-intra macroblock into dst. stride is the luma
// row distance of the references (coded_width); me_picture_type 1 I, 2 P, 3 B,
// 5 B from the backward reference only. topfirst matters for dual prime only.
void predict_macroblock(const PredSetup& setup, const uint8_t* const fwd[3],
                        const uint8_t* const bwd[3], uint8_t* const dst[3], int stride, int x,
                        int y, int me_picture_type, int topfirst, const MbInfo& mb);

}  // namespace tarnenc
