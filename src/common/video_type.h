// Classification of the settings record's video_type (the VIDEO_TYPE_* values
// of the public header).
#pragma once
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// MPEG-1 streams: the generic MPEG-1 type, VideoCD and the two MPEG-1 disc
// types; negative (invalid) types count as MPEG-1 as well.
inline bool is_mpeg1_type(int32_t video_type) {
  return video_type <= VIDEO_TYPE_VCD || video_type == VIDEO_TYPE_DVD_MPEG1 ||
         video_type == VIDEO_TYPE_DVD_VR_MPEG1;
}

}  // namespace tarnenc
