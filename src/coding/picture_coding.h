// The picture coder's record in the encoder instance: what rate control hands
// it before each picture, the hooks into rate control, and what it reports
// back about the picture it wrote.
#pragma once

#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct MbInfo;

using StartPictureRateControlFn = void (*)(::EncoderContext* ctx);
// The quantiser_scale of a macroblock, given the worker's previous one.
using MacroblockQuantiserFn = int (*)(const ::EncoderContext* ctx, const MbInfo& mb,
                                      int previous_quant);

struct PictureCodingState {
  // Written by rate control before each picture (besides the words of ctx->rc).
  int32_t current_quant;  // quantiser in force when the picture starts
  StartPictureRateControlFn start_picture_rate_control;  // null: none
  MacroblockQuantiserFn macroblock_quantiser;            // null: keep MbInfo.mquant
  // Set by the picture driver: the picture's own user data, or null.
  const uint8_t* frame_user_data;
  uint32_t frame_user_data_size;

  // Reported by the coder.
  uint32_t unit_flags;         // UNIT_* bits of the current picture unit
  uint32_t picture_start_pos;  // byte position of the picture start code
  uint32_t picture_data_pos;   // byte position after the picture header and its user data
  int32_t header_bits;         // bits of the picture's headers and user data
  uint32_t slice_data_bits;    // bits appended from the slice workers
  uint64_t last_slice_pos;     // byte position of the last slice start code
  int32_t coding_passes;       // passes the last picture took (1 unless re-coded)
};

}  // namespace tarnenc
