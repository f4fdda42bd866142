// What a Y4M clip's header says, taken into the encoder's record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarnenc/tarnenc.h"
#include "y4m.h"

namespace tool {

// Takes what the Y4M header says into the record where the preset allows it:
// progressive or interlaced frames with their field order, the aspect ratio.
// Returns the one line that says what was chosen.
std::string honour_y4m_header(mpeg_v_settings* s, const tarnhost::Y4mInfo& info);

// The input's size, and the size coded where the set-up changed it
// ("719x575 coded as 718x574").
std::string size_text(const tarnhost::Y4mInfo& input, const tarnhost::Y4mInfo& coded);

// A frame in the layout the library reads for the input's code ("I420",
// "YV16"): planes of the coded size (an odd last column and row of the input
// left out), chroma rows half the luma width apart, and for 4:2:2 Cr before
// Cb. The frame itself where it already is so; else laid out in *scratch.
const uint8_t* frame_for_put(const tarnhost::Y4mFrame& frame, const tarnhost::Y4mInfo& input,
                             const tarnhost::Y4mInfo& coded, std::vector<uint8_t>* scratch);

// MPEG frame_rate_code of a Y4M rate, 0 when it has none.
int frame_rate_code(int num, int den);

}  // namespace tool
