// Picture slice coding: the picture header, then the bands of macroblock rows
// coded by a pool of slice worker threads, each into its own memory stream,
// appended to the host's stream in band order.
#pragma once

#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// Codes one picture; 1 on success, 0 on failure (message printed).
int32_t encode_picture_slices(::EncoderContext* ctx, int32_t ring_index);
// The bits of the slices of the picture coded last (its headers not counted).
uint32_t coded_slice_bits(const ::EncoderContext* ctx);

}  // namespace tarnenc
