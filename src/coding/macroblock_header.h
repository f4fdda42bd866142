// Macroblock header writer: address increment, type, motion type, DCT type,
// quantiser, motion vectors and coded block pattern, packed straight into the
// writer's chunk (the caller makes room first).
#pragma once

#include <cstdint>

#include "coding/vlc_tables.h"
#include "common/bit_writer.h"
#include "common/mb_info.h"
#include "tarnenc/tarnenc.h"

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
uint32_t write_macroblock_header(BitWriter* w, const MacroblockSyntax& syn,
                                 int32_t address_increment, int32_t type, const MbInfo& mb,
                                 int32_t quantiser_scale, int32_t pattern, MotionPredictors pmv);

// The motion vectors of direction s (frame pictures), updating the predictors.
void collect_motion_codes(BitPacker& p, const MacroblockSyntax& syn, const MbInfo& mb, int s,
                          MotionPredictors pmv);

// motion_code and motion_residual of one difference d with f_code f.
void put_motion_component(BitPacker& p, int32_t d, int32_t f);

// The header writer with the picture values of the context (host writer), and
// the one of a slice worker (its run counter and current macroblock, the
// values its band took once).
struct SliceWorker;
uint32_t put_macroblock_header(::EncoderContext* ctx, int32_t address_increment, int32_t type,
                               const MbInfo& mb, int32_t quantiser_scale, int32_t pattern,
                               MotionPredictors pmv);
uint32_t slice_put_macroblock_header(SliceWorker* wk, const MacroblockSyntax& syn, int32_t type,
                                     int32_t quantiser_scale, int32_t pattern,
                                     MotionPredictors pmv);
// The picture values of the picture being coded (ctx->picture).
MacroblockSyntax macroblock_syntax_of(const ::EncoderContext* ctx);

// The same elements one by one through put_bits.
void put_mb_address_increment(BitWriter* w, int32_t increment);
void put_macroblock_type(BitWriter* w, int32_t picture_coding_type, int32_t type);
VlcCode motion_vector_code(int32_t d, int32_t f, uint32_t* residual, int32_t* residual_bits);
void put_motion_vector_component(BitWriter* w, int32_t d, int32_t f);
void put_dmvector(BitWriter* w, int32_t dm);
void put_coded_block_pattern(BitWriter* w, int32_t pattern6);
// All motion vectors of direction s, frame or field pictures.
void put_motion_vectors(BitWriter* w, const MacroblockSyntax& syn, int32_t picture_structure,
                        const MbInfo& mb, int s, MotionPredictors pmv);

// quantiser_scale_code for a quantiser_scale under q_scale_type.
int32_t quantiser_scale_code(int32_t q_scale_type, int32_t quantiser_scale);

}  // namespace tarnenc
