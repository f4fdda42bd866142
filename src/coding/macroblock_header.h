// Macroblock header writer: address increment, type, motion type, DCT type,
// quantiser, motion vectors and coded block pattern, packed straight into the
// writer's chunk (the caller makes room first).
#pragma once

#include <cstdint>

#include "coding/bit_writer.h"
#include "motion/mb_info.h"

namespace tarnenc {

// The picture values the header writer depends on.
struct MacroblockSyntax {
  int32_t picture_coding_type;  // 1 I, 2 P, 3 B
  int32_t frame_pred_frame_dct;
  int32_t q_scale_type;
  int32_t f_codes[2][2];  // [forward, backward][horizontal, vertical]
  int32_t blocks_per_mb;  // 6, 8 or 12
  int32_t mpeg2;          // MPEG-1 streams carry no motion or DCT type
};

// Motion-vector predictors PMV[r][s][t].
using MotionPredictors = int32_t[2][2][2];

// Writes one macroblock header; returns the bits written.
uint32_t write_macroblock_header(BitWriter* w, const MacroblockSyntax& syn, int32_t address_increment,
                                 int32_t type, const MbInfo& mb, int32_t quantiser_scale, int32_t pattern,
                                 MotionPredictors pmv);

// The motion vectors of direction s (frame pictures), updating the predictors.
void collect_motion_codes(BitPacker& p, const MacroblockSyntax& syn, const MbInfo& mb, int s, MotionPredictors pmv);

// motion_code and motion_residual of one difference d with f_code f.
void put_motion_component(BitPacker& p, int32_t d, int32_t f);

// quantiser_scale_code for a quantiser_scale under q_scale_type.
int32_t quantiser_scale_code(int32_t q_scale_type, int32_t quantiser_scale);

}  // namespace tarnenc
