// Rate model of the planner: the empirical quantiser model, per-type weights
// and coefficients, window statistics and the distribution of a window budget.
#include <cmath>

#include "common/context.h"
#include "common/picture_type.h"
#include "pipeline/planner/planner.h"
#include "pipeline/rate_control.h"

namespace tarnenc {

namespace {

// Any bit of the top byte counts, so an entry that is merely allocated passes as well as one
// already coded.
bool in_use(const PlanEntry& e) { return (e.flags & PLAN_IN_USE) != 0; }

// Rounds to nearest: a sum of 7 over 2 gives (7 + 1) / 2 = 4. n must not be zero, so callers test
// their count first.
int32_t avg_u(uint64_t sum, uint32_t n) { return int32_t(uint32_t((sum + n / 2) / n)); }

}  // namespace

// Weight of a quantiser for the skip decision and the macroblock spread.
double weight_curve(double q) {
  // Clamped at 1, so the result never falls below 1.
  const double a = q > 1 ? q : 1;
  const double e = 1 + 1.2 * (std::sqrt(a) - 1);
  if (a > 50) {
    // The blend starts at zero for a = 50, which keeps the curve continuous, and moves towards a
    // itself. For q = 100, b is 50 / 150 and e is 11.8, so the result is about 41.2.
    const double b = (a - 50) / (2 * a - 50);
    return a * b + e * (1 - b);
  }
  return e;
}

// Predicts the quantiser that codes a picture of complexity c with b bits per macroblock, using
// one of two fits chosen by picture size. The result is at most 512.
long double rate_model_quant(const EncoderContext* ctx, long double b, long double c) {
  // With g at least 8, g - 7 stays at 1 or more and the angle below is well defined even for a
  // zero or negative bit count.
  const long double g = b > 8 ? b : 8;
  long double q;
  if (ctx->mb_count > 900) {
    q = 4.3622L * expl(1.7165L * atan2l(2.9294L * c, g - 7) + 0.001652L * c - 0.004464L * g);
  } else {
    const long double t = 1.991L * atan2l(1.41L * c, g - 7) + 0.0058L * c - 0.0081L * g;
    // Beyond this point the formula would give far more than 512 anyway, so the exponential is not
    // evaluated.
    if (t > 10) return 512;
    q = 2.10785L * expl(t);
  }
  const long double r = (q + 0.5L) * 0.5L;
  return r < 512 ? r : 512;
}

// Derives the type weights from the configured bit rate (b1) and the complexity coefficients from
// the rate in use (b2), both as bits per macroblock. Run it again after either rate changes and
// before the coefficients are read.
void update_rate_model(EncoderContext* ctx) {
  RateControlState& rc = ctx->rc;
  const long double per_mb = (long double)ctx->params.frame_rate * ctx->mb_count;
  const long double b1 = (long double)uint32_t(ctx->params.bit_rate) / per_mb;
  const long double b2 = (long double)rc.bit_rate_in_use / per_mb;
  rc.type[1].alloc_weight = 1.0;
  rc.type[2].alloc_weight = double(20.0L / 21.0L);
  // Both branches meet at b1 = 90, where (181 - 90) / 91 is 1. Towards zero bits k grows to about
  // 2.59, so B pictures get a smaller share at low rates.
  const long double k = b1 >= 90 ? 1.3L : (181 - b1) * 1.3L * 0.01098901098901099L;
  rc.type[3].alloc_weight = double(1 / k);
  double* ci = rc.type[1].complexity_coef;
  ci[0] = 1, ci[1] = 0, ci[2] = 0;
  double* cp = rc.type[2].complexity_coef;
  cp[0] = 1;
  // The share of the inter cost rises with the rate and joins the constant without a step: b2 = 45
  // gives 0.9 * 45 / 135 = 0.3, b2 = 90 gives 0.9. The B coefficients below follow the same
  // pattern.
  cp[1] = double(b2 >= 90 ? 0.9L : 0.9L * b2 / (180 - b2));
  cp[2] = 0;
  double* cb = rc.type[3].complexity_coef;
  cb[0] = 1;
  cb[1] = double(b2 >= 100 ? 0.8L : 0.8L * b2 / (200 - b2));
  cb[2] = double(b2 >= 110 ? 0.4L : 0.4L * b2 / (220 - b2));
}

int average_window_stats(EncoderContext* ctx, WindowStats* out, int index, int include_own) {
  VContent* vc = ctx->v_content;
  const PlanEntry* taken[kPlanRing];
  int n = 0;
  if (include_own) taken[n++] = plan_entry(vc, index);
  // Ahead of the picture only the nearest coded entry is taken; for a B picture that can be the
  // reference coded before it.
  for (int k = include_own ? 1 : 0; k < vc->window_length; ++k) {
    const PlanEntry* e = plan_entry(vc, index + k);
    if (e->flags & PLAN_CODED) {
      if (!(include_own && k == 0)) taken[n++] = e;
      break;
    }
  }
  // k stays below the ring size, so the walk back cannot come round to the starting entry.
  for (int k = 1; n < vc->history_length && k < kPlanRing; ++k) {
    const PlanEntry* e = plan_entry(vc, index - k);
    if (e->flags & PLAN_CODED) taken[n++] = e;
  }
  uint32_t cnt = 0, ni = 0, np = 0, nb = 0;
  uint64_t complexity = 0, ci = 0, p[6] = {}, b[4] = {}, pc[2] = {}, bc[3] = {};
  for (int i = 0; i < n; ++i) {
    const PlanEntry& e = *taken[i];
    // Skipped before the scene test at the end of the loop, so an unmeasured entry does not end
    // the averaging.
    if (!(e.flags & PLAN_MEASURED)) continue;
    ++cnt;
    complexity += uint32_t(e.complexity);
    if (e.picture_type == PICTURE_TYPE_I) {
      ++ni;
      // The sum is cut to an integer after every addition: two costs of 10.7 add up to 20, not 21.
      ci = uint64_t(double(ci) + e.cost_intra);
    } else if (e.picture_type == PICTURE_TYPE_P) {
      ++np;
      for (int w = 0; w < 6; ++w) p[w] += uint32_t(e.p_stats[w]);
      pc[0] = uint64_t(double(pc[0]) + e.cost_intra);
      pc[1] = uint64_t(double(pc[1]) + e.cost_inter);
    } else if (e.picture_type == PICTURE_TYPE_B) {
      ++nb;
      for (int w = 0; w < 4; ++w) b[w] += uint32_t(e.b_stats[w]);
      bc[0] = uint64_t(double(bc[0]) + e.cost_intra);
      bc[1] = uint64_t(double(bc[1]) + e.cost_inter);
      bc[2] = uint64_t(double(bc[2]) + e.cost_bidir);
    }
    // The flagged entry itself still counts; what follows it in the list does not.
    if (e.scene_flags & 1) break;
  }
  const int32_t A = cnt ? avg_u(complexity, cnt) : 90000;
  out->counts[0] = int32_t(ni);
  out->counts[1] = int32_t(np);
  out->counts[2] = int32_t(nb);
  out->words[0] = A;
  out->costs[0] = ni ? avg_u(ci, ni) : A;
  if (np) {
    for (int w = 0; w < 6; ++w) out->words[1 + w] = avg_u(p[w], np);
    out->costs[1] = avg_u(pc[0], np);
    out->costs[2] = avg_u(pc[1], np);
  } else if (cnt) {
    // With no measured P picture, its values are scaled from the mean complexity: A = 5000 gives
    // 500 intra and 2000 inter.
    const int32_t pi = A / 10, pp = int32_t(0.4 * A);
    const int32_t pv[6] = {pi, pp, 8, pi, pp, 8};
    for (int w = 0; w < 6; ++w) out->words[1 + w] = pv[w];
    out->costs[1] = pi;
    out->costs[2] = 0.4 * A;
  } else {
    const int32_t pv[6] = {900, 13456, 8, 900, 13456, 8};
    for (int w = 0; w < 6; ++w) out->words[1 + w] = pv[w];
    out->costs[1] = 900;
    out->costs[2] = 13456;
  }
  if (nb) {
    for (int w = 0; w < 4; ++w) out->words[7 + w] = avg_u(b[w], nb);
    for (int w = 0; w < 3; ++w) out->costs[3 + w] = avg_u(bc[w], nb);
  } else if (cnt) {
    // For B pictures A = 5000 gives 250, 500 and 1000. The fourth value goes to the words only, as
    // there are three B costs.
    const int32_t bv[4] = {A / 20, A / 10, A / 5, 12};
    for (int w = 0; w < 4; ++w) out->words[7 + w] = bv[w];
    for (int w = 0; w < 3; ++w) out->costs[3 + w] = bv[w];
  } else {
    const int32_t bv[4] = {256, 900, 5476, 12};
    for (int w = 0; w < 4; ++w) out->words[7 + w] = bv[w];
    for (int w = 0; w < 3; ++w) out->costs[3 + w] = bv[w];
  }
  return int(ni);
}

// Lists the entries still to be coded from index on, in coding order: each reference comes before
// the B pictures shown ahead of it. In a ring holding B1 B2 P3 B4 B5 P6, starting at P3 with M = 3
// gives P3 B2 B1 P6 B4 B5. The pointers lead into the ring, so targets written through them land
// in the plan.
int build_window_list(EncoderContext* ctx, int index, PlanEntry** list, int max) {
  VContent* vc = ctx->v_content;
  const int M = ctx->params.M > 0 ? ctx->params.M : 1;
  int n = 0;
  int j = index;
  PlanEntry* E = plan_entry(vc, index);
  if (E->picture_type == PICTURE_TYPE_B) {
    while (n < max && plan_entry(vc, j)->picture_type == PICTURE_TYPE_B &&
           in_use(*plan_entry(vc, j)) && j - index < kPlanRing)
      list[n++] = plan_entry(vc, j++);
    ++j;  // the reference after them is already coded
  } else {
    list[n++] = E;
    for (int k = index - 1; n < max && index - k <= M; --k) {
      PlanEntry* b = plan_entry(vc, k);
      // An entry that is already coded must not receive a share of the budget again.
      if (b->picture_type != PICTURE_TYPE_B || !in_use(*b) || (b->flags & PLAN_CODED)) break;
      list[n++] = b;
    }
    ++j;
  }
  while (n < max && j - index < kPlanRing) {
    const int start = j;
    while (j - start <= M && plan_entry(vc, j)->picture_type == PICTURE_TYPE_B &&
           in_use(*plan_entry(vc, j)))
      ++j;
    PlanEntry* ref = plan_entry(vc, j);
    // B pictures whose reference is not yet in the ring, or lies more than M away, are left out
    // together with everything after them.
    if (!in_use(*ref) || ref->picture_type == PICTURE_TYPE_B || j - start > M) break;
    list[n++] = ref;
    for (int k = start; k < j && n < max; ++k) list[n++] = plan_entry(vc, k);
    ++j;
  }
  return n;
}

int allocate_window_bits(EncoderContext* ctx, PlanEntry** list, int n, long double budget,
                         const long double w_in[3]) {
  const RateControlState& rc = ctx->rc;
  const int mbc = ctx->mb_count;
  long double R = 0;
  for (int i = 0; i < n; ++i) R = truncl(R + truncl((long double)list[i]->base_bits_per_mb));
  R *= mbc;
  if (R < budget) budget -= R;
  long double w[4] = {0, w_in[0], w_in[1], w_in[2]};
  auto tix = [](const PlanEntry* e) {
    return (e->picture_type == PICTURE_TYPE_I || e->picture_type == PICTURE_TYPE_P)
               ? e->picture_type
               : PICTURE_TYPE_B;
  };
  // Distributes at most five times, with up to four weight corrections in between. The last round
  // ends before correcting, so the targets match the weights used.
  for (int pass = 0; pass < 5; ++pass) {
    long double S = 0;
    for (int i = 0; i < n; ++i) S += w[tix(list[i])] * list[i]->complexity_estimate;
    long double qsum[4] = {}, qn[4] = {};
    for (int i = 0; i < n; ++i) {
      const int t = tix(list[i]);
      const long double target =
          S > 0 ? truncl(budget * w[t] * list[i]->complexity_estimate / S) : 0;
      list[i]->target_bits = int32_t(target);
      qsum[t] += rate_model_quant(ctx, target / mbc, list[i]->complexity_estimate) * rc.type[t].d;
      qn[t] += 1;
    }
    if (pass == 4) break;
    const long double qI = qn[1] ? qsum[1] / qn[1] : 255, qP = qn[2] ? qsum[2] / qn[2] : 255,
                      qB = qn[3] ? qsum[3] / qn[3] : 255;
    const bool ip = qn[1] && qn[2], pb = qn[2] && qn[3];
    if (ip && qI > 0.85L * qP && qI > 4)
      w[1] *= fminl(qI / (0.85L * qP), 1.2L);
    else if (ip && qP > 1.5L * qI && qI < 18)
      w[1] /= fminl(qP / (1.5L * qI), 1.15L);
    else if (pb && qP > 0.85L * qB && qP > 10)
      w[3] /= fminl(qP / (0.85L * qB), 1.2L);
    else if (pb && qB > 1.6L * qP && qP < 22)
      w[3] *= fminl(qB / (1.6L * qP), 1.15L);
    else
      break;
  }
  if (budget > R)
    for (int i = 0; i < n; ++i) list[i]->target_bits += int32_t(list[i]->base_bits_per_mb * mbc);
  return n ? list[0]->target_bits : 0;
}

// Returns the bit rate for a window of complexity x: the average rate, scaled by how x compares
// with the running mean and corrected by the bit balance.
long double adaptive_bitrate(EncoderContext* ctx, long double x) {
  RateControlState& rc = ctx->rc;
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
  // Keeps the factor between 1/8 and 8. With m = 100 and x = 200 it is 1701 / 1001, about 1.7; on
  // the first call m equals x and it is 1.
  const long double ratio = (8 * x + m + 1) / (8 * m + x + 1);
  const long double bit_rate = (long double)uint32_t(ctx->params.bit_rate);
  long double rate = bit_rate * ratio;
  const long double fb = 1 + (long double)rc.budget_balance * ctx->params.frame_rate /
                                 (bit_rate * (rc.r ? rc.r : 200));
  // When the balance would push the rate the same way as the complexity, it is left out, so the
  // two do not amplify each other.
  const bool same_side = (ratio > 1 && fb > 1) || (ratio < 1 && fb < 1);
  if (!same_side) rate *= fb;
  const long double maxr = (long double)uint32_t(ctx->params.max_bit_rate);
  const long double minr = (long double)uint32_t(ctx->params.min_bit_rate);
  // A maximum of zero means no limit. The minimum is applied afterwards and wins if the two
  // conflict.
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
