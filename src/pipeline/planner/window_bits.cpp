// The planner's window: the list of coming pictures in coding order, their
// averaged statistics, and the distribution of a window budget over them by
// the rate model.
#include <cmath>

#include "common/context.h"
#include "common/picture_type.h"
#include "pipeline/planner/planner.h"
#include "pipeline/sequencer.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

bool in_use(const PlanEntry& e) { return (e.flags & PLAN_IN_USE) != 0; }

// Rounds to the nearest whole number by adding half the divisor first: a sum of 7 over 2 entries
// gives 4. The count must not be zero, so each call is guarded by a count test.
int32_t avg_u(uint64_t sum, uint32_t n) { return int32_t(uint32_t((sum + n / 2) / n)); }

}  // namespace

int average_window_stats(EncoderContext* ctx, WindowStats* out, int index, int include_own) {
  VContent* vc = ctx->sequencer->v_content;
  const PlanEntry* taken[kPlanRing];
  int n = 0;
  if (include_own) taken[n++] = plan_entry(vc, index);
  // Looks ahead for the nearest coded entry only; the first one found ends the search.
  for (int k = include_own ? 1 : 0; k < vc->window_length; ++k) {
    const PlanEntry* e = plan_entry(vc, index + k);
    if (e->flags & PLAN_CODED) {
      if (!(include_own && k == 0)) taken[n++] = e;
      break;
    }
  }
  // The history limit covers the entries already taken above, so those leave less room for older
  // pictures.
  for (int k = 1; n < vc->history_length && k < kPlanRing; ++k) {
    const PlanEntry* e = plan_entry(vc, index - k);
    if (e->flags & PLAN_CODED) taken[n++] = e;
  }
  uint32_t cnt = 0, ni = 0, np = 0, nb = 0;
  uint64_t complexity = 0, ci = 0, p[6] = {}, b[4] = {}, pc[2] = {}, bc[3] = {};
  for (int i = 0; i < n; ++i) {
    const PlanEntry& e = *taken[i];
    // An unmeasured entry has used up a place in the history, but it adds nothing, and its scene
    // flag does not end the loop below.
    if (!(e.flags & PLAN_MEASURED)) continue;
    ++cnt;
    complexity += uint32_t(e.complexity);
    if (e.picture_type == PICTURE_TYPE_I) {
      ++ni;
      // The sum goes back to an integer at each addition, which drops any fraction.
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
    // Tested after the entry is added: the flagged picture still counts, and whatever was gathered
    // after it stays out.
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
    // Without a measured P picture its figures are fractions of the average complexity: 90000
    // gives 9000 and 36000.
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

// Fills the list from the picture at index onwards, each reference ahead of the B pictures shown
// before it. A reference at index is stored without testing max, so max must be at least 1.
int build_window_list(EncoderContext* ctx, int index, PlanEntry** list, int max) {
  VContent* vc = ctx->sequencer->v_content;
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
    // Walks back over the B pictures still waiting for this reference, nearest first and at most M
    // of them.
    for (int k = index - 1; n < max && index - k <= M; --k) {
      PlanEntry* b = plan_entry(vc, k);
      if (b->picture_type != PICTURE_TYPE_B || !in_use(*b) || (b->flags & PLAN_CODED)) break;
      list[n++] = b;
    }
    ++j;
  }
  while (n < max && j - index < kPlanRing) {
    const int start = j;
    // Finds the reference that closes a run of B pictures: with B at 5 and 6 and P at 7, the list
    // receives 7, 5, 6.
    while (j - start <= M && plan_entry(vc, j)->picture_type == PICTURE_TYPE_B &&
           in_use(*plan_entry(vc, j)))
      ++j;
    PlanEntry* ref = plan_entry(vc, j);
    // A run whose reference is not there yet, or that is longer than M, ends the list and is left
    // out.
    if (!in_use(*ref) || ref->picture_type == PICTURE_TYPE_B || j - start > M) break;
    list[n++] = ref;
    for (int k = start; k < j && n < max; ++k) list[n++] = plan_entry(vc, k);
    ++j;
  }
  return n;
}

int allocate_window_bits(EncoderContext* ctx, PlanEntry** list, int n, long double budget,
                         const long double w_in[3]) {
  const RateControl& rc = *ctx->rate;
  const int mbc = ctx->geometry.mb_count;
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
  // Shares the budget, then corrects one weight and shares again. The fifth round only shares, so
  // at most four corrections are made.
  for (int pass = 0; pass < 5; ++pass) {
    long double S = 0;
    for (int i = 0; i < n; ++i) S += w[tix(list[i])] * list[i]->complexity_estimate;
    long double qsum[4] = {}, qn[4] = {};
    for (int i = 0; i < n; ++i) {
      const int t = tix(list[i]);
      // Each share is proportional to weight times complexity: with equal weights, complexities
      // 300 and 100 split 1000 bits into 750 and 250. A zero sum gives zero targets instead of a
      // division by zero.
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
  // The first entry is the picture at the head of the coding order; an empty list yields 0.
  return n ? list[0]->target_bits : 0;
}

}  // namespace tarnenc
