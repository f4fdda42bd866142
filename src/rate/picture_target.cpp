// Rate control's part of a picture's bit target, after the planner has
// distributed the window's budget: the share shaped against the buffer
// fullness, the quantiser the rate model expects of it, and the decision to
// skip pictures when that quantiser grows too coarse.
#include "common/context.h"
#include "common/picture_type.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

// An I picture may take more of the fullness than the others.
int64_t shape_i_picture(int64_t x, int64_t f, int cap, int* pressure) {
  *pressure = 2;
  // Steps are sixteenths of the fullness. With f = 1600, x = 3600 exceeds 3500 and is cut to 1500,
  // while x = 1700 becomes 1300.
  if (x > (35 * f) >> 4) return (15 * f) >> 4;
  if (x > (20 * f) >> 4) return (14 * f) >> 4;
  if (x > f) return (13 * f) >> 4;
  *pressure = cap < 4 * f ? 1 : 2;
  if (x > (14 * f) >> 4) return (12 * f) >> 4;
  if (x > (12 * f) >> 4) return (11 * f) >> 4;
  *pressure = 0;
  // Reached for x above 9/16 and up to 12/16 of f. The share stays whole, and the pressure of 1
  // the caller may have set for planned > cap is cleared.
  return x;
}

int64_t shape_other_picture(int64_t x, int64_t f, int cap, int* pressure) {
  *pressure = 2;
  if (x > (35 * f) >> 4) return (15 * f) >> 4;
  if (x > (29 * f) >> 4) return (14 * f) >> 4;
  if (x > (20 * f) >> 4) return (13 * f) >> 4;
  if (x > (17 * f) >> 4) return (12 * f) >> 4;
  if (x > (15 * f) >> 4) return (11 * f) >> 4;
  if (x > (13 * f) >> 4) return (10 * f) >> 4;
  if (cap < 3 * f) *pressure = 1;
  return x > (11 * f) >> 4 ? (10 * f) >> 4 : (9 * f) >> 4;
}

// The skip level the quantiser's weight asks for (the current one when it
// asks for none).
int skip_level_of_weight(const EncoderContext* ctx, double wq) {
  if (ctx->picture.q_scale_type == 1) {
    if (wq > 80) return 4;
    if (wq > 70) return 3;
    if (wq > 60) return 2;
    if (wq > 50) return 1;
  } else {
    if (wq > 60) return 4;
    if (wq > 55) return 3;
    if (wq > 50) return 2;
    if (wq > 45) return 1;
  }
  // Returning the current level means decide_skip_level won't raise it, but a current level of 1
  // to 4 still adds to RC_requested.
  return ctx->picture.skip_level;
}

}  // namespace

ShapedTarget shape_target_to_fullness(const EncoderContext* ctx, int32_t planned, int32_t cap,
                                      int32_t F) {
  ShapedTarget out;
  int64_t T = planned < cap ? planned : cap;
  out.pressure = planned > cap ? 1 : 0;
  if (F < 0) {
    out.bits = 0;
    out.pressure = 3;
    return out;
  }
  // The share shrinks as the buffer empties: F = cap keeps T whole, F = 0 leaves 80%. With cap
  // 1000, F 500 and T 800, x is 720.
  const int64_t x = int64_t((long double)(4ll * cap + F) * T / (5.0L * cap));
  const int64_t f = F;
  if (x <= (9 * f) >> 4)
    out.bits = x;
  else if (ctx->picture.picture_coding_type == PICTURE_TYPE_I)
    out.bits = shape_i_picture(x, f, cap, &out.pressure);
  else
    out.bits = shape_other_picture(x, f, cap, &out.pressure);
  return out;
}

int64_t limit_picture_target(const EncoderContext* ctx, int64_t T) {
  const int mbc = ctx->geometry.mb_count;
  if (ctx->params.target_reduction != 0) T -= ctx->params.target_reduction * T / 100;
  const int64_t floor_bits = 8ll * mbc + mbc / 2;
  // The floor of 8.5 bits per macroblock comes after the reduction, so no percentage can push the
  // target below it.
  return T < floor_bits ? floor_bits : T;
}

long double estimate_picture_quantiser(EncoderContext* ctx, int64_t T, double complexity, int type,
                                       int32_t F) {
  RateControl& rc = *ctx->rate;
  // The division is in integers, so 8.5 bits per macroblock reach the model as 8. mb_count must
  // not be zero.
  long double qs = rate_model_quant(ctx, (long double)(T / ctx->geometry.mb_count), complexity) *
                   rc.type[type].d;
  if (F < 0 && complexity != 0) qs = 255;
  rc.planner_quant_estimate = double(qs);
  return qs;
}

void decide_skip_level(EncoderContext* ctx, long double qs, int pressure, int picture_type,
                       int frame) {
  const auto& s = ctx->params;
  const bool cqt = s.rate_control_mode == RC_CQT || s.rate_control_mode == RC_CQT_STRICT;
  if (ctx->picture.skip_level == SKIP_LEVEL_NEVER || cqt || picture_type == PICTURE_TYPE_B ||
      pressure == 1 || s.N <= 1)
    return;
  const int L = skip_level_of_weight(ctx, weight_curve(double(qs)));
  const int bg = ctx->picture.b_group_length;
  // This sum grows with each call, even when the level below stays the same. For bg = 2, levels 1
  // to 4 add 1, 1, 2 and 3.
  int32_t& requested = ctx->rate->RC_requested;
  if (L == 4)
    requested += bg + 1;
  else if (L == 3)
    requested += bg;
  else if (L == 2)
    requested += bg > 2 ? 2 : (bg == 2 ? 1 : 0);
  else if (L == 1)
    requested += bg > 1 ? 1 : 0;
  // The level is only raised here, never lowered.
  if (L > ctx->picture.skip_level) {
    if (ctx->picture.skip_level == SKIP_LEVEL_FORBIDDEN) {
      ctx->host_services.err_printf("Attention: Encoder needs to skip frame %d. Abort.", frame);
      ctx->abort_flag = 1;
    }
    ctx->picture.skip_level = L;
  }
}

int pictures_to_skip(const EncoderContext* ctx) {
  int skipped = 0;
  const int bg = ctx->picture.b_group_length;
  // Later tests override earlier ones. With bg = 1, levels 1 to 3 skip one picture and level 4
  // skips two.
  if (ctx->picture.skip_level >= 1 && bg >= 1) skipped = 1;
  if (ctx->picture.skip_level >= 2 && bg >= 2) skipped = 2;
  if (ctx->picture.skip_level == 3) skipped = bg;
  if (ctx->picture.skip_level == 4) skipped = bg + 1;
  return skipped;
}

void finish_picture_target(EncoderContext* ctx) {
  if ((ctx->params.settings_flags & SETTINGS_ALLOCATION_VARIANT) &&
      ctx->picture.picture_coding_type == PICTURE_TYPE_I)
    ctx->rate->stuffing_floor = 0;
}

}  // namespace tarnenc
