// The picture driver: codes one source buffer as one frame picture.
#pragma once

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// Codes the buffer at ring position index as the picture_coding_type the
// reordering step set, with ctx->picture's reference descriptors in place;
// prev_ref_index is the previous reference's position, reference says the
// picture becomes the backward reference (its filtered luma is made here).
// Returns 0, or 2 when the picture failed or the encode was aborted.
int code_picture(EncoderContext* ctx, int index, int prev_ref_index, bool reference);

}  // namespace tarnenc
