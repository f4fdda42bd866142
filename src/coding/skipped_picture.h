// A P or B picture that repeats its reference: zero-vector macroblocks, no
// blocks, written straight into the host's writer on the calling thread.
#pragma once

#include <cstdint>

#include "common/planes.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

// 1, or 0 after printing its message. The plane arguments serve only a
// per-macroblock reconstruction that is never asked for here.
int32_t encode_skipped_picture(::EncoderContext* ctx, const YCbCrPlanes* source,
                               const YCbCrPlanes* recon, uint8_t* prediction);

// Copies the forward reference's reconstruction over the current one (the
// reconstruction of a repeated P picture is its reference).
void copy_forward_reference(::EncoderContext* ctx);

}  // namespace tarnenc
