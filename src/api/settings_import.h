// Import of the host's settings record into an instance, and the reverse.
#pragma once
#include <cstdint>

#include "common/context.h"

namespace tarnenc {

// Frames per second of frame_rate_code 1..8; 0.0 for any other code.
double frame_rate_of_code(int32_t frame_rate_code);

// The I, P, B quantisers of a packed cqt_quant / max_quant word.
struct QuantTriple {
  int32_t i, p, b;
};
QuantTriple unpack_quantisers(int32_t packed);

// Double to int32, truncating toward zero; out-of-range values saturate.
int32_t truncate_to_int32(double value);

// Copies a validated record into ctx->params and derives the rate-control
// mode, bit rates, default decoder-buffer size, quantiser limits, clock unit
// and the picture geometry.
void copy_settings(EncoderContext* ctx, const mpeg_v_settings* settings);

// Writes the instance's settings back into a record.
void export_settings(mpeg_v_settings* settings, const EncoderContext* ctx);

}  // namespace tarnenc
