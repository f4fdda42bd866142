// Motion-compensated prediction of decoded macroblocks (ISO/IEC 13818-2
// clause 7.6: frame, field, 16x8 and dual-prime prediction) into the
// macroblock buffer, through the kernel table's half-sample kernels.
#pragma once

#include <cstdint>

#include "passthrough/decoder/decoder.h"

namespace tarnenc {

// Clamped members of DecoderPredFn for 4:2:0, 4:2:2 and 4:4:4.
int32_t decoder_pred_block_420(const PredKernelTable*, uint8_t* const[3], int32_t, int32_t,
                               const uint8_t* const[3], int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t, int32_t, int32_t, int32_t, int32_t);
int32_t decoder_pred_block_422(const PredKernelTable*, uint8_t* const[3], int32_t, int32_t,
                               const uint8_t* const[3], int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t, int32_t, int32_t, int32_t, int32_t);
int32_t decoder_pred_block_444(const PredKernelTable*, uint8_t* const[3], int32_t, int32_t,
                               const uint8_t* const[3], int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t, int32_t, int32_t, int32_t, int32_t);

// Stores the member of chroma_format (1, 2, 3) into dec->pred_block and the
// kernel set of cpu_flags into dec->pred_kernels; other chroma formats leave
// pred_block as it was.
void install_decoder_prediction(DecoderContext* dec, int32_t chroma_format, uint32_t cpu_flags);

// The prediction of one non-intra or skipped macroblock at luma position
// (x, y) (field lines in a field picture) into the macroblock buffer planes
// (luma stride 16). stwtype 8 predicts nothing. Faults through fault_flag.
void form_predictions(DecoderContext* dec, uint8_t* const buffer[3], int32_t buffer_stride,
                      int32_t x, int32_t y, int32_t macroblock_type, int32_t motion_type,
                      const int32_t PMV[2][2][2], const int32_t field_select[2][2],
                      const int32_t dmvector[2], int32_t stwtype);

// The two derived dual-prime vectors (clause 7.6.3.6); DMV[1] only in frame pictures.
void dual_prime_arithmetic(const DecoderContext* dec, int32_t DMV[2][2], const int32_t dmvector[2],
                           int32_t mvx, int32_t mvy);

}  // namespace tarnenc
