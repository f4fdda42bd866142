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
using MacroblockQuantiserFn = int (*)(const ::EncoderContext* ctx, const MbInfo& mb, int previous_quant);

struct PictureCodingState {
  // Written by rate control before each picture.
  int32_t vbv_fullness;         // bits the decoder buffer can take for this picture; negative: no check
  int32_t target_bits_per_mb;   // the picture's target per macroblock
  int32_t current_quant;        // quantiser in force when the picture starts
  uint64_t bitcnt_EOP;          // writer bit count at the end of the previous picture
  int32_t bit_rate_in_use;      // bits per second, for the sequence header
  StartPictureRateControlFn start_picture_rate_control;  // null: none
  MacroblockQuantiserFn macroblock_quantiser;            // null: keep MbInfo.mquant

  // Picture flags set by the picture drivers.
  int32_t me_picture_type;   // 1 I, 2 P, 3 B, 5 B from the backward reference only
  int32_t recon_needed;      // rebuild the reconstruction while coding
  int32_t zero_motion_mode;  // code the picture as a repeat of its reference
  const uint8_t* frame_user_data;  // the picture's own user data, or null
  uint32_t frame_user_data_size;

  // Reported by the coder.
  uint32_t unit_flags;         // UNIT_* bits of the current picture unit
  uint32_t picture_start_pos;  // byte position of the picture start code
  uint32_t picture_data_pos;   // byte position after the picture header and its user data
  int32_t header_bits;         // bits of the picture's headers and user data
  uint32_t slice_data_bits;    // bits appended from the slice workers
  uint64_t last_slice_pos;     // byte position of the last slice start code
  int32_t skip_level;          // 4: P picture forced to a repeat; 3: such a B picture
  int32_t coding_passes;       // passes the last picture took (1 unless re-coded)
};

}  // namespace tarnenc
