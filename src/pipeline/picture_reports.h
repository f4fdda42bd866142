// Services of an instance that the encoder's own paths do not call: a
// cycle-count profiler, a picture-unit report, load-driven search-mode
// adaptation and zero-byte padding. Offered to hosts of the internal API and
// to diagnostics.
#pragma once
#include <cstdint>
#include <cstdio>

#include "common/context.h"

namespace tarnenc {

// Profiler: start_cycle_timer / stop_cycle_timer add the elapsed cycles of a
// region to the instance's sum and count the call; mark_cycle_start stores the
// start-up mark.
void mark_cycle_start(EncoderContext* ctx);
void start_cycle_timer(EncoderContext* ctx);
void stop_cycle_timer(EncoderContext* ctx);
// When a call was counted, prints the five profile lines to out (the C
// runtime's standard output in shutdown).
void print_cycle_profile(const EncoderContext* ctx, FILE* out);

// Ends the current picture unit: hands its PictureEndRecord (sizes from the
// writer's byte count, the picture times) to the writer's end_unit, then
// starts the next unit at the current byte position.
void report_picture_position(EncoderContext* ctx);

// Lowers the motion search mode (and denoising) by one step when more than 75%
// of the source buffers are in use, raises it when 49% or fewer are, and sets
// motion estimation up again after a change.
void adapt_search_mode(EncoderContext* ctx);

// Writes zero bytes until the bits written since the end of the previous
// picture reach bit_position (byte-aligning first).
void pad_zero_bytes_to_position(EncoderContext* ctx, int64_t bit_position);
// The same against ctx->pad_mark, then moves the mark to the current count.
void pad_zero_bytes_since_mark(EncoderContext* ctx, int64_t bit_position);

}  // namespace tarnenc
