// RateControl: rate control's record of an encoder instance (EncoderContext::
// rate). It is allocated zeroed with the context and lives as long as it
// (zeroed again when a finished instance restarts). Rate control (src/rate/)
// and the driver (src/pipeline/) include this header; the other stages reach
// the few values they need through the functions of rate/rate.h.
//
// Threads: the encoder thread writes it; the slice workers read the
// macroblock model (written by start_picture_rate_control before they start).
#pragma once

#include <cstdint>

struct EncoderContext;

namespace tarnenc {

struct RateTypeState {
  double d;                   // virtual-buffer factor of the type
  double alloc_weight;        // planner's allocation weight
  double complexity_coef[3];  // planner's model coefficients (intra, inter, bidir)
  double activity_sum, intra_cost_sum, inter_cost_sum, bidir_cost_sum;  // last picture
};

struct PictureTypeStats {
  int32_t size_count;  // pictures counted by the buffer check
  uint64_t bits_sum;   // their bits
  uint64_t bits_sum2;  // kept for the report's second and third size columns
  uint64_t bits_sum3;
  int32_t pictures;  // pictures counted after rate control
  double quant_sum;  // sum of picture average quantiser_scale_codes
  double d_sum;      // sum of d
  double x_sum;      // sum of the planner's quantiser estimates
};

constexpr int kRateHistory = 64;  // pictures whose decoding a rate change may still meet

struct RateControl {
  uint8_t adaptive_quant_mode;     // 0 off, 1 brightness, 2 contrast, 3 detail
  int8_t adaptive_quant_strength;  // percent, -100..100
  RateTypeState type[4];           // index by picture type 1 I, 2 P, 3 B
  int32_t r;                       // reaction parameter
  double s0;                       // rate sensitivity source value
  // Model values of the current picture (start_picture_rate_control): the
  // scaled target (the picture's target bits times the rate sensitivity), the
  // base scale (base_scale x scaled_target is the base quantiser), and the
  // coefficients of the activity factor
  // f(r) = (spread_b r + spread_c) / (spread_a r + spread_d).
  double scaled_target;
  double base_scale;
  double spread_a, spread_b, spread_c, spread_d;
  double target_per_mb;
  double avg_act;
  uint8_t avg_brightness, avg_contrast;
  int32_t bit_rate_in_use;
  // VBV model (bits)
  int32_t vbv_fullness;
  int32_t vbv_buffer_bits;  // model size (15/16 of the buffer)
  int32_t initial_fullness;
  int32_t bits_per_picture;
  uint32_t bits_fraction;  // 16-bit fraction of bits_per_picture
  uint32_t fraction_acc;
  uint32_t budget_fraction_acc;
  double picture_target_bits;
  int32_t picture_bits;          // from the picture start code
  int32_t picture_bits_headers;  // since the end of the previous picture
  uint64_t picture_start_bits;
  uint64_t bitcnt_EOP;  // bit count at the end of the previous picture (its stuffing included)
  int64_t budget_balance;
  int32_t gop_budget_balance;
  // vbv_delay timing, 90 kHz
  double decoding_time, pic_delay, vbv_delay, prev_vbv_delay;
  double prev_period;  // display period of the previous picture (90 kHz)
  double ref_period;   // display period of the reference before it, -1 none
  int32_t prev_type;   // picture type of the previous picture
  int32_t pic_size;
  uint64_t prev_byte_bits;
  double arrival_level, level_after_removal;
  // Arrival clock of the current rate segment: the bit at clock_origin_bits
  // reaches the decoder at clock_origin_time (90 kHz), later bits follow at
  // bit_rate_in_use. Both 0 until a bit-rate override starts a new segment;
  // segment_start_rate is the rate of the segment before it.
  uint64_t clock_origin_bits;
  double clock_origin_time;
  double segment_start_rate;
  int32_t announce_rate;  // a new segment starts: the next I picture writes a sequence header
  // A queued frame carries this bit-rate override (0 none); kept in view
  // until it applies.
  int32_t upcoming_bit_rate;
  double history_decode[kRateHistory];  // decoding time (90 kHz) of the latest pictures
  uint64_t history_unit[kRateHistory];  // bit count where each one's unit starts
  int32_t history_count;                // pictures entered (kept between kRateHistory and twice it)
  int32_t stuffing_floor;  // quantiser floor after a picture without motion costs, 0 none
  double motion_sums[4];   // activity, intra, inter, bidir cost sums of the picture
  // quantiser statistics of the current picture
  int32_t pic_quant_sum, pic_quant_min, pic_quant_max;
  // bit-rate measurement
  uint64_t prev_track_bits;
  int32_t window_counter;
  uint64_t window_start_bits;
  int32_t initialised;
  // adaptive bit rate smoothing (planner)
  double smoothed_complexity, smoothing_weight;
  int32_t picture_sqrt_complexity;
  int32_t picture_complexity_estimate;
  double planner_quant_estimate;
  PictureTypeStats stats[4];  // I, P, B, all

  // Statistics of the sequence (written here, printed by shutdown).
  int32_t quant_count;  // pictures counted in quant_sum
  double quant_sum;     // sum of picture average quantisers
  int32_t vbv_underflows;
  int32_t vbv_overflows;
  int32_t rate_window;  // pictures per rate window
  uint32_t rate_min;    // fewest and most bits in one window
  uint32_t rate_max;
  uint32_t size_min;  // fewest and most bits of one picture
  uint32_t size_max;
  uint32_t quant_min;
  uint32_t quant_max;
  int32_t skipped_frames;  // pictures written as skipped pictures
  int32_t RC_requested;    // pictures the bit targets asked to skip
};

// Rate control's start-up: the statistics and the buffer model of a new
// sequence (start-up calls it once the settings and the macroblock records
// are in place).
void rate_control_init(::EncoderContext* ctx);
// Rate control's shutdown, before the report: a stream shorter than one rate
// window gets its measured rate from the whole stream. The record itself is
// released with the context.
void rate_control_free(::EncoderContext* ctx);

}  // namespace tarnenc
