// Macroblock quantiser: a per-picture rate model maps the bit target to a base
// quantiser, and a rational function of the macroblock's normalised activity
// spreads it around that base; optional adaptive quantisation by brightness,
// contrast or detail. Runs on the slice workers and only reads the context.
#include <cmath>
#include <cstdlib>

#include "common/context.h"
#include "common/mb_info.h"
#include "common/picture_type.h"
#include "kernels/quant.h"
#include "platform/profile.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

// Turns a wanted scale into one the picture can code. With the linear scale 17 becomes 16 and 70
// becomes 62; the other scale goes through the code table, whose index the clamp keeps within 1 to
// 112.
int snap(const EncoderContext* ctx, int q) {
  if (ctx->picture.q_scale_type) {
    if (q > 112) q = 112;
    if (q < 1) q = 1;
    // The shared value-to-code table: a scale between two codes takes the
    // code of its range (30 gives 32, 9 gives 8), as the coder writes it.
    q = nonlinear_quant_scale[quant_scale_to_code[q]];
  } else {
    if (q > 62) q = 62;
    if (q < 2) q = 2;
    q &= ~1;  // the even value at or below
  }
  if (!ctx->mpeg2_stream && q < 4) q = 4;
  return q;
}

// Gives the scale for a quantiser code, first clamped to 1 to 31: on the linear scale code 5 gives
// 10 and code 0 gives 2.
int scale_of_code(const EncoderContext* ctx, int code) {
  if (code < 1) code = 1;
  if (code > 31) code = 31;
  return ctx->picture.q_scale_type ? nonlinear_quant_scale[code] : 2 * code;
}

// Returns a measure from 0 to 16384 that falls as the samples spread from their mean m. A flat
// block gives 128 * 128 = 16384; one that reaches 100 above and 100 below its mean gives 28 * 28 =
// 784.
int block_stats(const uint8_t* p, int stride, int w, int h) {
  int lo = 255, hi = 0, sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = p[y * stride + x];
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
      sum += v;
    }
  // The shift is the base-2 logarithm of the sample count (8 for 16x16, 7 for 8x16), so it yields
  // the mean only for block sizes that are powers of two.
  int shift = 0;
  for (int n = w * h; n > 1; n >>= 1) ++shift;
  const int m = sum >> shift;
  return std::abs(hi - m - 128) * std::abs(m - lo - 128);
}

}  // namespace

void read_adaptive_quant_settings(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  uint8_t mode = uint8_t(read_profile_int("AdaptiveQuantMode", 0));
  int8_t strength = int8_t(read_profile_int("AdaptiveQuantStrength", 0));
  // Both at zero is the default and returns without a message. Mode 0 with a non-zero strength
  // goes on and is reported.
  if (mode == 0 && strength == 0) {
    rc.adaptive_quant_mode = 0;
    rc.adaptive_quant_strength = 0;
    return;
  }
  auto& p = ctx->host_services;
  if (mode > 3) {
    p.inf_printf("AdaptiveQuantMode: Unknown");
    rc.adaptive_quant_mode = 0;
    rc.adaptive_quant_strength = strength;
    return;
  }
  if (strength < -100 || strength > 100) {
    p.inf_printf("AdaptiveQuantStrength: Invalid");
    // The mode stays on; with strength 0, mode 3 gives a factor f of exactly 1 in
    // macroblock_quantiser.
    strength = 0;
  }
  static const char* const kNames[4] = {"Unknown", "Brightness", "Contrast", "Detail"};
  p.inf_printf("AdaptiveQuantMode:     %s", kNames[mode]);
  p.inf_printf("AdaptiveQuantStrength: %d", strength);
  rc.adaptive_quant_mode = mode;
  rc.adaptive_quant_strength = strength;
}

// Averages an inverted block_stats over the planes, so more contrast scores higher. A flat plane
// gives 256 - (16384 >> 6) = 0, and one with a block_stats of 784 gives 256 - 12 = 244.
int macroblock_contrast_score(const EncoderContext* ctx, const uint8_t* const planes[3], int mx,
                              int my) {
  const int ls = ctx->geometry.picture_stride;
  const int L = 256 - (block_stats(planes[0] + my * 16 * ls + mx * 16, ls, 16, 16) >> 6);
  const int cf = ctx->params.chroma_format;
  // Only luma is read for this format; dividing by 3 gives it the same weight as in the average of
  // three planes below.
  if (cf == 3) return L / 3;
  const int cs = ctx->geometry.picture_chroma_stride ? ctx->geometry.picture_chroma_stride : ls / 2;
  const int ch = cf == 1 ? 8 : 16;
  const size_t off = size_t(my) * ch * cs + size_t(mx) * 8;
  const int cb = 256 - (block_stats(planes[1] + off, cs, 8, ch) >> 6);
  const int cr = 256 - (block_stats(planes[2] + off, cs, 8, ch) >> 6);
  return (L + cb + cr) / 3;
}

// Covers the whole picture before any macroblock is quantised, since macroblock_quantiser compares
// each measure with the picture's average. Mode 3 needs no measure and leaves both averages alone.
void compute_adaptive_quant_measures(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  const uint8_t* const planes[3] = {ctx->picture.cur_pic.src_y, ctx->picture.cur_pic.src_cb,
                                    ctx->picture.cur_pic.src_cr};
  if (!planes[0] || !ctx->mb) return;
  const int ls = ctx->geometry.picture_stride;
  uint64_t total = 0;
  for (int j = 0; j < ctx->geometry.mb_count; ++j) {
    const int mx = j % ctx->geometry.mb_width, my = j / ctx->geometry.mb_width;
    MbInfo& m = ctx->mb[j];
    if (rc.adaptive_quant_mode == 1) {
      uint32_t sum = 0;
      const uint8_t* p = planes[0] + size_t(my) * 16 * ls + mx * 16;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) sum += p[y * ls + x];
      // The sum of 256 samples shifted by 8 is their mean, which fits a byte.
      m.aq_brightness = uint8_t(sum >> 8);
      total += m.aq_brightness;
    } else if (rc.adaptive_quant_mode == 2) {
      m.aq_contrast = uint8_t(macroblock_contrast_score(ctx, planes, mx, my));
      total += m.aq_contrast;
    }
  }
  const uint8_t avg =
      uint8_t(ctx->geometry.mb_count ? total / uint64_t(ctx->geometry.mb_count) : 0);
  if (rc.adaptive_quant_mode == 1) rc.avg_brightness = avg;
  if (rc.adaptive_quant_mode == 2) rc.avg_contrast = avg;
}

void start_picture_rate_control(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  const double T = rc.picture_target_bits;
  const int N = ctx->geometry.mb_count > 0 ? ctx->geometry.mb_count : 1;
  const int t = (ctx->picture.picture_coding_type >= PICTURE_TYPE_I &&
                 ctx->picture.picture_coding_type <= PICTURE_TYPE_B)
                    ? ctx->picture.picture_coding_type
                    : 3;
  const double d = rc.type[t].d;
  rc.picture_start_bits = ctx->writer ? ctx->writer->bit_count : 0;
  rc.pic_quant_sum = 0;
  rc.pic_quant_min = 112;
  rc.pic_quant_max = 0;
  double x = T / N;
  rc.target_per_mb = x;
  // macroblock_quantiser scales its own measure the same way (divided by 256, plus 1), so a
  // macroblock of average activity has a ratio r of about 1. The added 1 also keeps a flat picture
  // from giving 0.
  rc.avg_act = double(int64_t(rc.motion_sums[0]) / 256 / N) + 1;
  if (rc.adaptive_quant_mode) compute_adaptive_quant_measures(ctx);
  // The rate sensitivity: s0 shaped by the type's d.
  const double s0 = rc.s0;
  double sensitivity;
  // The three pieces meet at their borders: d = 1.6 divides s0 by 1, and d = 0.5 multiplies it by
  // 0.6 / 0.6. At d = 2.6 the sensitivity is half of s0.
  if (d > 1.6)
    sensitivity = s0 / (d - 0.6);
  else if (d >= 0.5)
    sensitivity = s0;
  else
    sensitivity = (d + 0.1) * s0 / 0.6;
  // The model of the planner applied to its complexity estimate of the picture.
  const double E = rc.picture_complexity_estimate;
  // Keeps x - 7 at 1 or more for the divisions below. rc.target_per_mb was stored earlier and
  // keeps the unclamped value.
  if (x < 8) x = 8;
  double q;
  // Two sets of constants, chosen by picture size in macroblocks. In both, q rises with the
  // complexity E and falls as the bits per macroblock x grow.
  if (N > 900) {
    const double a = std::atan(2.9294 * E / (x - 7));
    const double v = std::exp(0.001652 * E + 1.7165 * a - 0.004464 * x);
    q = (4.3622 * v + 0.5) / 2;
  } else {
    const double a = std::atan(1.41 * E / (x - 7));
    const double v = std::exp(0.0058 * E + 1.991 * a - 0.0081 * x);
    q = (2.10785 * v + 0.5) / 2;
  }
  if (q < 1.5) q = 1.5;
  if (q > 65536) q = 65536;
  rc.scaled_target = T * sensitivity;
  // base_scale is divided by this value, so it must not be zero.
  if (rc.scaled_target <= 0) rc.scaled_target = 1;
  double q2 = q * d;
  if (q2 < 1) q2 = 1;
  const double Lq = ctx->picture.q_scale_type ? 224 : 124;
  // macroblock_quantiser multiplies by scaled_target again, so as long as that is unchanged the
  // product is q2, capped at Lq.
  rc.base_scale = (q2 > Lq ? Lq : q2) / rc.scaled_target;
  // w is the scale meant for the least active macroblocks: q2 = 16 gives 1 + 1.2 * 3 = 4.6.
  double w = 1 + 1.2 * (std::sqrt(q2) - 1);
  const double K = ctx->picture.q_scale_type ? 55 : 40;
  // Above K, w is drawn towards q2 by a share b that grows from 0 towards one half, which narrows
  // the spread at coarse scales.
  if (q2 > K) {
    const double b = (q2 - K) / (2 * q2 - K);
    w = w * (1 - b) + b * q2;
  }
  double u = q2 * q2 / w;
  if (u > 2 * q2) u = 2 * q2;
  // At q2 = 1 both w and u are 1; lifting u to 1.5 keeps spread_d, and with it the denominator,
  // above zero.
  if (u < 2) u = u / 2 + 1;
  // The four terms form f(r) = (b * r + c) / (a * r + d), which runs from w / q2 at r = 0 through
  // 1 at r = 1 towards u / q2. For q2 = 16, w = 4.6 and u = 32, that is from 0.2875 to 2.
  rc.spread_a = (q2 - w) * q2;
  rc.spread_b = (q2 - w) * u;
  rc.spread_c = w * (u - q2);
  rc.spread_d = (u - q2) * q2;
}

int macroblock_quantiser(const EncoderContext* ctx, const MbInfo& mb, int previous_quant) {
  const RateControl& rc = *ctx->rate;
  const auto& s = ctx->params;
  const int t = (ctx->picture.picture_coding_type >= PICTURE_TYPE_I &&
                 ctx->picture.picture_coding_type <= PICTURE_TYPE_B)
                    ? ctx->picture.picture_coding_type
                    : 3;
  const bool intra = mb.macroblock_type & MB_INTRA;
  int q;
  if (s.rate_control_mode == RC_CQT || s.rate_control_mode == RC_CQT_STRICT) {
    const int code = t == 1 ? s.cqt_quant_i : t == 2 ? s.cqt_quant_p : s.cqt_quant_b;
    q = scale_of_code(ctx, code);
    // RC_CQT bends the fixed scale by activity, by a factor between one half and 2 that is 1 at
    // the average: scale 10 with act 40 and average 10 gives 90 * 10 / 60 = 15. RC_CQT_STRICT
    // keeps the scale as configured.
    if (s.rate_control_mode == RC_CQT) {
      const uint32_t vm = uint32_t(mb.var_min > 0 ? mb.var_min : 0);
      const uint32_t a8 = 8 * vm < mb.activity ? 8 * vm : mb.activity;
      const double act = double((((a8 + vm) >> 1) + (mb.activity >> 5)) / 256) + 1;
      q = int((2 * act + rc.avg_act) * q / (act + 2 * rc.avg_act));
    }
  } else {
    const uint32_t act = mb.activity, vm = uint32_t(mb.var_min > 0 ? mb.var_min : 0);
    uint32_t m;
    // Predicted macroblocks mix activity and cost, 3 to 1 with both directions and 1 to 3
    // otherwise: activity 1000 and cost 200 give 800 or 400.
    if (!intra) {
      const bool bidir = (mb.macroblock_type & MB_BACKWARD) && (mb.macroblock_type & MB_FORWARD);
      m = bidir ? (3 * act + mb.cost) >> 2 : (act + 3 * mb.cost) >> 2;
    } else if (t == 3) {
      // In type 3 pictures the activity enters uncapped; the other types limit it to 8 * vm, so a
      // small var_min holds the measure down. The two formulas below agree where 8 * vm equals
      // act.
      m = ((act + vm) >> 1) + (act >> 5);
    } else if (8 * vm <= act) {
      m = ((9 * vm) >> 1) + (act >> 5);
    } else {
      m = ((act + vm) >> 1) + (act >> 5);
    }
    const double r = std::sqrt((m / 256.0 + 1) / (rc.avg_act > 0 ? rc.avg_act : 1));
    const double den = rc.spread_a * r + rc.spread_d;
    double f = den != 0 ? (rc.spread_b * r + rc.spread_c) / den : 1;
    // Modes 1 and 2 replace f by the relative distance from the average: strength 50 with
    // brightness 150 against 100 gives 1.25. Mode 3 scales the distance of f from 1. A negative
    // strength reverses the direction.
    const double strength = rc.adaptive_quant_strength / 100.0;
    if (rc.adaptive_quant_mode == 1 && rc.avg_brightness)
      f = strength * (mb.aq_brightness - rc.avg_brightness) / rc.avg_brightness + 1;
    else if (rc.adaptive_quant_mode == 2 && rc.avg_contrast)
      f = strength * (mb.aq_contrast - rc.avg_contrast) / rc.avg_contrast + 1;
    else if (rc.adaptive_quant_mode == 3)
      f = strength * (f - 1) + 1;
    q = int(rc.base_scale * rc.scaled_target * f + 0.5);
    const int p = previous_quant;
    // Keeps the previous quantiser when it is near the new one, since each change has to be coded
    // in the stream. For q = 16, previous values from 13 to 19 stay.
    if (p > q - ((q + 1) >> 2) && p < q + ((q + 3) >> 2)) q = p;
  }
  // Limits: matrix floor, the type's maximum, and the optional activity ladder.
  const int floor_code = intra ? ctx->intra_quant_floor : ctx->non_intra_quant_floor;
  int lo = floor_code > 0 ? scale_of_code(ctx, floor_code) : 1;
  const int max_code = t == 1 ? s.max_quant_i : t == 2 ? s.max_quant_p : s.max_quant_b;
  const int cap =
      max_code > 0 ? scale_of_code(ctx, max_code) : (ctx->picture.q_scale_type ? 112 : 62);
  if ((s.rate_control_mode == RC_CBR || s.rate_control_mode == RC_VBR) &&
      (s.settings_flags & SETTINGS_ALLOCATION_VARIANT)) {
    // From 0x2000 up, each doubling of var_max raises the lowest allowed scale by 2, until it
    // reaches 14: 0x9000 gives 10.
    const int32_t v = mb.var_max;
    if (v >= 0x20000)
      lo = 14;
    else if (v >= 0x10000)
      lo = 12;
    else if (v >= 0x8000)
      lo = 10;
    else if (v >= 0x4000)
      lo = 8;
    else if (v >= 0x2000)
      lo = 6;
    else
      lo = ctx->picture.q_scale_type ? (v >= 1821 ? 4 : 2) : 4;
    const bool motion = rc.motion_sums[1] != 0 || rc.motion_sums[2] != 0 || rc.motion_sums[3] != 0;
    if (rc.stuffing_floor && motion && q < rc.stuffing_floor) q = rc.stuffing_floor;
  }
  if (q > cap) q = cap;
  // Applied after the cap, so the lower limit wins if the two cross. snap comes last because
  // neither limit ensures a scale that can be coded.
  if (q < lo) q = lo;
  return snap(ctx, q);
}

}  // namespace tarnenc
