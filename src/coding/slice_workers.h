// Picture slice coding: the picture header, then the bands of macroblock rows
// coded by a pool of slice worker threads, each into its own memory stream,
// appended to the host's stream in band order.
#pragma once

#include <cstdint>

#include "common/coding_state.h"

namespace tarnenc {

// Codes one picture; 1 on success, 0 on failure (message printed).
int32_t encode_picture_slices(::EncoderContext* ctx, int32_t ring_index);
// Stops the worker pool and releases the bands' memory streams (shutdown).
void stop_slice_workers(::EncoderContext* ctx);

}  // namespace tarnenc
