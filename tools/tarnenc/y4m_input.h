// What a Y4M clip's header says, taken into the encoder's record.
#pragma once

#include <string>

#include "tarnenc/tarnenc.h"
#include "y4m.h"

namespace tool {

// Takes what the Y4M header says into the record where the preset allows it:
// progressive or interlaced frames with their field order, the aspect ratio.
// Returns the one line that says what was chosen.
std::string honour_y4m_header(mpeg_v_settings* s, const tarnhost::Y4mInfo& info);

// MPEG frame_rate_code of a Y4M rate, 0 when it has none.
int frame_rate_code(int num, int den);

}  // namespace tool
