// Delivery presets (tarnEncDefaults) and performance levels (tarnEncPerformance).
#pragma once
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// The video type a preset code stands for; any other code is the type itself.
int32_t video_type_of_preset(int32_t preset);

// Fills motion_data from one range per picture distance, with f_codes.
void set_search_ranges(mpeg_v_settings* settings, int32_t horizontal, int32_t vertical);

}  // namespace tarnenc
