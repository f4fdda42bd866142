// Spatial activity of a macroblock of the source picture and its DCT type
// (frame or field), for motion estimation, rate control and the coder.
#pragma once

#include <cstdint>

#include "common/mb_info.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

// x, y: the macroblock's luma pixel position. The prefetch cursor walks a
// caller-owned list of addresses (may be null); it only warms the cache.
uint32_t compute_macroblock_activity(const ::EncoderContext* ctx, MbInfo& mb,
                                     const uint8_t* const planes[3], int32_t x, int32_t y,
                                     const void* const** prefetch_cursor);

}  // namespace tarnenc
