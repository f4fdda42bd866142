// Changes to the encoder's record that the chosen preset's rules allow.
#pragma once

#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tool {

inline bool is_mpeg1_type(int32_t video_type) {
  return video_type == VIDEO_TYPE_MPEG1 || video_type == VIDEO_TYPE_VCD ||
         video_type == VIDEO_TYPE_DVD_MPEG1 || video_type == VIDEO_TYPE_DVD_VR_MPEG1;
}

// Applies change to the record unless it makes the preset's check fail where
// it passed (or fail otherwise than before): true when it was kept.
template <typename Change>
bool change_if_allowed(mpeg_v_settings* s, Change change) {
  const int32_t before = tarnEncChkSettings(nullptr, s, 0);
  mpeg_v_settings tried = *s;
  change(&tried);
  const int32_t after = tarnEncChkSettings(nullptr, &tried, 0);
  if (after != 0 && after != before) return false;
  *s = tried;
  return true;
}

}  // namespace tool
