// Rate control's functions: picture-level rate control in the manner of Test
// Model 5 with a decoder buffer (VBV, ISO/IEC 13818-2 Annex C) model, the
// macroblock quantiser, the planner's rate model and the rule that has a
// picture coded again when it does not fit the buffer.
#pragma once
#include <cstdint>

struct EncoderContext;

namespace tarnenc {

struct MbInfo;

void init_rate_control(EncoderContext* ctx);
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
// Weight of a quantiser for the skip decision and the macroblock spread.
double weight_curve(double q);

// The planner's rate model: the empirical quantiser model, the per-type
// allocation weights and complexity coefficients, and the bit rate of
// variable-rate coding.
long double rate_model_quant(const EncoderContext* ctx, long double bits_per_mb,
                             long double complexity);
void update_rate_model(EncoderContext* ctx);
long double adaptive_bitrate(EncoderContext* ctx, long double mean_complexity);

// Rate control's part of a picture's bit target, once the planner has
// distributed its window's budget and kept the buffer model of the window:
// the planned share shaped against the fullness F (pressure: 0 none, 1 the
// buffer limits the picture, 2 the fullness cut it, 3 F is negative); the
// target's reduction and floor; the quantiser the rate model expects of the
// target (also kept as the planner's estimate); the skip level that
// quantiser asks for (and the pictures the bit targets asked to skip); the
// pictures the level skips; and the end of the picture's target.
struct ShapedTarget {
  int64_t bits;
  int pressure;
};
ShapedTarget shape_target_to_fullness(const EncoderContext* ctx, int32_t planned, int32_t cap,
                                      int32_t F);
int64_t limit_picture_target(const EncoderContext* ctx, int64_t target);
long double estimate_picture_quantiser(EncoderContext* ctx, int64_t target, double complexity,
                                       int type, int32_t F);
void decide_skip_level(EncoderContext* ctx, long double quant, int pressure, int picture_type,
                       int frame);
int pictures_to_skip(const EncoderContext* ctx);
void finish_picture_target(EncoderContext* ctx);

// What the other stages read of rate control's record.
int32_t rate_bit_rate_in_use(const EncoderContext* ctx);  // bit rate the buffer model runs at
uint64_t rate_bitcnt_EOP(const EncoderContext* ctx);      // bit count at the previous picture's end
uint32_t rate_max_window_bits(const EncoderContext* ctx);  // most bits measured in one window
// A picture written as a skipped picture, for the report.
void count_skipped_picture(EncoderContext* ctx);

// After a coding pass of a picture of `picture_bits` bits (headers and
// slices): whether the picture is kept, coded again with the quantisers
// raised one step (raise_quantisers has restored the macroblock records for
// it), or written as a skipped picture.
enum class CodingPassOutcome { kKeep, kCodeAgain, kSkip };
CodingPassOutcome judge_coding_pass(EncoderContext* ctx, uint64_t picture_bits);
// Raises every quantiser one step for another pass; true when any rose.
bool raise_quantisers(EncoderContext* ctx);

}  // namespace tarnenc
