// Motion-compensated prediction of one macroblock from reconstructed references.
#pragma once

#include <cstdint>

#include "common/mb_info.h"
#include "common/pred_table.h"
#include "kernels/prediction/pred_kernels.h"

namespace tarnenc {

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
