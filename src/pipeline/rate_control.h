// Picture-level rate control in the manner of Test Model 5 with a decoder
// buffer (VBV, ISO/IEC 13818-2 Annex C) model, and the macroblock quantiser.
#pragma once
#include <cstdint>

#include "common/rate_state.h"

struct EncoderContext;

namespace tarnenc {

struct MbInfo;

void init_rate_control(EncoderContext* ctx);
void start_rate_control_hook(EncoderContext* ctx);
void finish_rate_control(EncoderContext* ctx);
void check_vbv_delay(EncoderContext* ctx);
void advance_buffer_arrival(EncoderContext* ctx);
void check_picture_vbv(EncoderContext* ctx);
void track_bit_rate(EncoderContext* ctx);
void end_picture_rate_control(EncoderContext* ctx);
void stuff_picture(EncoderContext* ctx, int32_t bytes);
double picture_duration_90k(const EncoderContext* ctx);
// Time (90 kHz) at which the decoder has received `bits` bits of the stream.
double arrival_time_90k(const EncoderContext* ctx, uint64_t bits);

// Macroblock quantiser (run on the slice workers; reads the context only).
void read_adaptive_quant_settings(EncoderContext* ctx);
void start_picture_rate_control(EncoderContext* ctx);
int macroblock_quantiser(const EncoderContext* ctx, const MbInfo& mb, int previous_quant);
void compute_adaptive_quant_measures(EncoderContext* ctx);
int macroblock_contrast_score(const EncoderContext* ctx, const uint8_t* const planes[3], int mb_x,
                              int mb_y);
double weight_curve(double q);

}  // namespace tarnenc
