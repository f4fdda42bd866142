// The macroblock records of decoded pre-encoded pictures: the decoder's
// per-macroblock hook fills the encoder's MbInfo entries from the decoded
// syntax and coefficients, so that motion estimation keeps the recorded
// decisions and rate control sees the recorded quantisers.
#pragma once

#include <cstdint>

#include "common/mb_info.h"

namespace tarnenc {

// A DecoderMacroblockCallback; user is the EncoderContext.
void collect_raw_macroblock_stats(void* user, int32_t address, int32_t bits, int32_t skipped,
                                  int32_t macroblock_type, int32_t motion_type, int32_t dct_type,
                                  int32_t quantiser_scale, int32_t coded_block_pattern,
                                  const int32_t* PMV, const int32_t* field_selects,
                                  const int32_t* dmvector, const int16_t* blocks);

// Sets to zero every vector component of entry that reaches outside the
// picture (half-pel units; x, y the macroblock's pixel position; width and
// height multiples of 16). Returns the bits of the zeroed components, or -1
// for a forward-predicted macroblock of an unknown motion type.
int32_t clip_recorded_motion_vectors(MbInfo* entry, int32_t x, int32_t y, int32_t width,
                                     int32_t height, int32_t picture_coding_type,
                                     int32_t picture_structure, int32_t top_field_first);

}  // namespace tarnenc
