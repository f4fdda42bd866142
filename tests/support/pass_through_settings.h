// The settings of an instance that takes pre-encoded pictures of a
// progressive stream: the stream's size, constant bit rate, its own
// vbv_delay values, frame prediction and frame DCT only.
#pragma once

#include "tarnenc/tarnenc.h"

namespace tarnenc_test {

inline mpeg_v_settings pass_through_settings(bool mpeg2, int width, int height, double bit_rate,
                                             int vbv_buffer_size, bool threaded) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, mpeg2 ? TARNENC_PRESET_MPEG2 : TARNENC_PRESET_MPEG1, 1);
  s.horizontal_size = width;
  s.vertical_size = height;
  s.constrained = 0;
  s.bitrate_mode = 1;
  s.fixed_vbv_delay = 0;
  s.bit_rate = s.max_bit_rate = bit_rate;
  s.avg_bit_rate = s.min_bit_rate = 0;
  s.vbv_buffer_size = vbv_buffer_size;
  s.progressive_sequence = s.progressive_frame = 1;
  for (auto& t : s.frame_pred_dct_tab) t = 1;
  if (!threaded) s.settings_flags |= 0x20000;  // no encoder thread
  return s;
}

}  // namespace tarnenc_test
