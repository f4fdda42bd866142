// Picture parameters of the picture about to be coded, in ctx->picture.
#pragma once

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// From picture_coding_type, b_index, display_number and the settings: the
// f_codes, vector limits, search windows, the GOP's start at an I picture,
// temporal_reference, whether the picture is reconstructed, the motion
// search's picture type and the per-type flags. Run again when the planner
// re-types the picture.
void set_picture_parameters(EncoderContext* ctx);

// picture_structure, and the progressive_frame, top_field_first and
// repeat_first_field flags of the settings' pulldown mode at pulldown_phase
// (mode 0 keeps the values the flags have).
void pulldown_flags(EncoderContext* ctx);

}  // namespace tarnenc
