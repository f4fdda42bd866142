// Field-vector search and the SSE-judged macroblock decisions (search modes 4
// to 17): frame against field motion, predicted starts from the neighbours,
// and the candidate-vector decision of mode 17.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "common/mb_info.h"
#include "motion/motion_estimator.h"

namespace tarnenc {

// Best vector of each field of the macroblock at (x, y), each from either field
// of `ref`, then a frame vector near their mean. frame_pos: in, the window's
// half widths (full pels); out, the frame position (half pels). top_pos: in,
// the start (full pels); out, the top field's position (x half pels, y half
// field lines within the field); bottom_pos likewise (its input is not read).
// frame_sad 65535 with frame_pos (2x, 2y) means no frame candidate. Selects: 0
// the reference's top field, 1 its bottom field.
void search_field_vectors(EncoderContext* ctx, const PicturePlanes* ref, const uint8_t* block,
                          int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t frame_pos[2],
                          int32_t top_pos[2], int32_t bottom_pos[2], int32_t* frame_sad,
                          int32_t* field_sad, int32_t* top_select, int32_t* bottom_select,
                          const MbInfo* mb);

// Decision members: modes 4 and 5; 6 to 16 and above 17; 17.
void decide_macroblock_m4(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                          const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo* above,
                          MbInfo* mb);
void decide_macroblock_m6(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                          const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo* above,
                          MbInfo* mb);
void decide_macroblock_m17(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                           const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo* above,
                           MbInfo* mb);

// Mode 17's evaluation of candidate vectors against one reference.
struct CandidateWindow {
  int32_t x0, x1, y0, y1;  // block positions, full pels, inclusive
};
struct CandidateResult {
  int16_t top[2];     // frame vector, or top field vector (vertical in frame units)
  int16_t bottom[2];  // frame vector, or bottom field vector
  uint32_t sse;
  uint8_t top_select, bottom_select;
};
// h, v: count candidate vectors (half pels, vertical in frame units), clamped
// into the window in place. wide: step with the wide pattern first. Writes
// mb->motion_type (1 or 2).
CandidateResult refine_candidate(EncoderContext* ctx, MbInfo* mb, const uint8_t* ref_y,
                                 const uint8_t* block, int32_t x, int32_t y,
                                 const CandidateWindow& window, int16_t* h, int16_t* v,
                                 int32_t count, bool wide);

}  // namespace tarnenc
