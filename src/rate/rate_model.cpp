// Rate model of the planner: the empirical quantiser model, the per-type
// allocation weights and complexity coefficients, the bit rate of
// variable-rate coding, and the quantiser weight of the skip decision.
#include <cmath>

#include "common/context.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

double weight_curve(double q) {
  const double a = q > 1 ? q : 1;
  const double e = 1 + 1.2 * (std::sqrt(a) - 1);
  if (a > 50) {
    const double b = (a - 50) / (2 * a - 50);
    return a * b + e * (1 - b);
  }
  return e;
}

long double rate_model_quant(const EncoderContext* ctx, long double b, long double c) {
  const long double g = b > 8 ? b : 8;
  long double q;
  if (ctx->geometry.mb_count > 900) {
    q = 4.3622L * expl(1.7165L * atan2l(2.9294L * c, g - 7) + 0.001652L * c - 0.004464L * g);
  } else {
    const long double t = 1.991L * atan2l(1.41L * c, g - 7) + 0.0058L * c - 0.0081L * g;
    if (t > 10) return 512;
    q = 2.10785L * expl(t);
  }
  const long double r = (q + 0.5L) * 0.5L;
  return r < 512 ? r : 512;
}

void update_rate_model(EncoderContext* ctx) {
  RateControl& rc = *ctx->rate;
  const long double per_mb = (long double)ctx->params.frame_rate * ctx->geometry.mb_count;
  const long double b1 = (long double)uint32_t(ctx->params.bit_rate) / per_mb;
  const long double b2 = (long double)rc.bit_rate_in_use / per_mb;
  rc.type[1].alloc_weight = 1.0;
  rc.type[2].alloc_weight = double(20.0L / 21.0L);
  const long double k = b1 >= 90 ? 1.3L : (181 - b1) * 1.3L * 0.01098901098901099L;
  rc.type[3].alloc_weight = double(1 / k);
  double* ci = rc.type[1].complexity_coef;
  ci[0] = 1, ci[1] = 0, ci[2] = 0;
  double* cp = rc.type[2].complexity_coef;
  cp[0] = 1;
  cp[1] = double(b2 >= 90 ? 0.9L : 0.9L * b2 / (180 - b2));
  cp[2] = 0;
  double* cb = rc.type[3].complexity_coef;
  cb[0] = 1;
  cb[1] = double(b2 >= 100 ? 0.8L : 0.8L * b2 / (200 - b2));
  cb[2] = double(b2 >= 110 ? 0.4L : 0.4L * b2 / (220 - b2));
}

long double adaptive_bitrate(EncoderContext* ctx, long double x) {
  RateControl& rc = *ctx->rate;
  const long double f = 1.0L / (rc.r ? rc.r : 200);
  // The mean complexity m is an exponential average corrected for its start:
  // the first sample enters with weight f like every later one (the weight
  // sums to 1 - (1 - f)^n). Started at weight 1, the first window, which has
  // no measured picture and takes the planner's default statistics, would
  // hold the mean for about r pictures, and one-pass VBR would spend 10 to
  // 20 % below its average on clips of 10 to 20 s.
  if (rc.smoothing_weight == 0) {
    rc.smoothed_complexity = double(f * x);
    rc.smoothing_weight = double(f);
  } else {
    rc.smoothed_complexity = double((1 - f) * rc.smoothed_complexity + f * x);
    rc.smoothing_weight = double((1 - f) * rc.smoothing_weight + f);
  }
  const long double m = (long double)rc.smoothed_complexity / rc.smoothing_weight;
  const long double ratio = (8 * x + m + 1) / (8 * m + x + 1);
  const long double bit_rate = (long double)uint32_t(ctx->params.bit_rate);
  long double rate = bit_rate * ratio;
  const long double fb = 1 + (long double)rc.budget_balance * ctx->params.frame_rate /
                                 (bit_rate * (rc.r ? rc.r : 200));
  const bool same_side = (ratio > 1 && fb > 1) || (ratio < 1 && fb < 1);
  if (!same_side) rate *= fb;
  const long double maxr = (long double)uint32_t(ctx->params.max_bit_rate);
  const long double minr = (long double)uint32_t(ctx->params.min_bit_rate);
  if (maxr > 0 && rate > maxr) rate = maxr;
  if (rate < minr) rate = minr;
  // A long overspend drives the budget factor to zero or below. With no
  // minimum rate set, the rate in use would reach 0 and the buffer model
  // divide by it; the minimum the presets derive (average^2 * 0.85 / peak)
  // bounds it instead.
  if (rate <= 0) rate = maxr > 0 ? bit_rate * bit_rate * 0.85L / maxr : bit_rate * 0.85L;
  return rate;
}

}  // namespace tarnenc
