// Picture bit target: distribute the window budget, walk a decoder-buffer
// model over the coming pictures in coding order and honour the host's
// buffer requests; rate control then shapes the picture's share against the
// fullness and decides on skipping.
#include <cmath>

#include "common/context.h"
#include "common/picture_type.h"
#include "common/shared_words.h"
#include "pipeline/planner/planner.h"
#include "pipeline/sequencer.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

int type_index(const PlanEntry* e) {
  return (e->picture_type == PICTURE_TYPE_I || e->picture_type == PICTURE_TYPE_P) ? e->picture_type
                                                                                  : PICTURE_TYPE_B;
}

struct Window {
  PlanEntry* list[kPlanRing];
  int n;
  PlanEntry* E;
};

// Steps 1 to 5: window, statistics, fill, model and complexity estimates.
void prepare_window(EncoderContext* ctx, int frame, int F, Window* w) {
  VContent* vc = ctx->sequencer->v_content;
  RateControl& rc = *ctx->rate;
  const int idx = find_plan_index(vc, frame);
  w->E = plan_entry(vc, idx);
  PlanEntry* E = w->E;
  int max = vc->window_length;
  if (max < 1) max = 1;
  if (max > kPlanRing) max = kPlanRing;
  w->n = build_window_list(ctx, idx, w->list, max);
  WindowStats ws;
  average_window_stats(ctx, &ws, idx, (E->flags & PLAN_MEASURED) ? 1 : 0);
  int32_t A = ws.words[0];
  if (ws.counts[0] > 0) A = (int32_t(ws.costs[0]) + A + 1) >> 1;
  for (int i = 0; i < w->n; ++i) {
    PlanEntry* e = w->list[i];
    if (e->flags & PLAN_DEFAULT_STATS) continue;
    const bool measured = e->flags & PLAN_MEASURED;
    if (!measured) {
      e->complexity = A;
      if (e->picture_type != PICTURE_TYPE_P) {
        e->p_stats[0] = e->p_stats[3] = ws.words[1];
        e->p_stats[1] = e->p_stats[4] = ws.words[2];
      }
    }
    e->p_stats[2] = ws.words[3];
    e->p_stats[5] = ws.words[6];
    e->b_stats[3] = ws.words[10];
    if (!measured && e->picture_type != PICTURE_TYPE_B) {
      e->b_stats[0] = ws.words[7];
      e->b_stats[1] = ws.words[8];
      e->b_stats[2] = ws.words[9];
    }
    e->flags = (e->flags & ~0xf0u) | PLAN_STATS_FILLED;
  }
  for (int i = 0; i < w->n; ++i) {
    PlanEntry* e = w->list[i];
    if (e->flags & PLAN_MEASURED) continue;
    switch (type_index(e)) {
      case 1:
        e->cost_intra = ws.costs[0];
        break;
      case 2:
        e->cost_intra = ws.costs[1], e->cost_inter = ws.costs[2];
        break;
      default:
        e->cost_intra = ws.costs[3], e->cost_inter = ws.costs[4], e->cost_bidir = ws.costs[5];
        break;
    }
    e->flags = (e->flags & ~0xfu) | PLAN_ESTIMATED;
  }
  rc.picture_sqrt_complexity = int32_t(sqrtl((long double)E->complexity + 1));
  update_rate_model(ctx);
  E->buffer_level = F;
  for (int i = 0; i < w->n; ++i) {
    PlanEntry* e = w->list[i];
    const int t = type_index(e);
    if (e->picture_type == PICTURE_TYPE_I) {
      e->cost_intra = e->complexity;
      e->cost_inter = e->cost_bidir = 0;
      e->base_bits_per_mb = 0;
    } else if (e->picture_type == PICTURE_TYPE_P) {
      e->cost_intra = e->p_stats[0];
      e->cost_inter = e->p_stats[1];
      e->cost_bidir = 0;
      e->base_bits_per_mb = e->p_stats[2];
    } else {
      e->cost_intra = e->b_stats[0];
      e->cost_inter = e->b_stats[1];
      e->cost_bidir = e->b_stats[2];
      e->base_bits_per_mb = e->b_stats[3];
    }
    const double* c = rc.type[t].complexity_coef;
    e->complexity_estimate =
        double(sqrtl((long double)c[0] * e->cost_intra + (long double)c[1] * e->cost_inter +
                     (long double)c[2] * e->cost_bidir + 1));
  }
  rc.picture_complexity_estimate = int32_t(E->complexity_estimate);
}

// Buffer walk of step 11: returns the deficit and the last underflowing position.
int64_t walk_buffer(Window* w, int32_t bpp, int32_t cap, int* last_under, int64_t* sum_to_last) {
  int64_t level = w->E->buffer_level, deficit = 0, running = 0;
  *last_under = -1;
  *sum_to_last = 0;
  for (int i = 0; i < w->n; ++i) {
    PlanEntry* e = w->list[i];
    e->buffer_level = int32_t(level);
    level -= e->target_bits;
    running += e->target_bits;
    if (level < 0) {
      deficit += -level;
      *last_under = i;
      *sum_to_last = running;
      level = bpp;
    } else {
      level += bpp;
    }
    if (level > cap) level = cap;
  }
  return deficit;
}

// The window's bit rate (the mean complexity's under variable rates, which
// rate control then uses) and its budget distributed over the window.
// Returns the bits that arrive per picture.
int32_t allot_window_budget(EncoderContext* ctx, Window* w) {
  RateControl& rc = *ctx->rate;
  const auto& s = ctx->params;
  const int n = w->n;
  long double R;
  if (s.rate_control_mode == RC_CBR) {
    R = (long double)uint32_t(s.bit_rate);
  } else {
    long double mean = 0;
    for (int i = 0; i < n; ++i) mean += w->list[i]->complexity_estimate;
    mean = n ? mean / n : 0;
    R = adaptive_bitrate(ctx, mean);
    rc.bit_rate_in_use = int32_t(R);
  }
  const long double budget = n * R / s.frame_rate + (rc.gop_budget_balance >> 1);
  const long double weights[3] = {rc.type[1].alloc_weight, rc.type[2].alloc_weight,
                                  rc.type[3].alloc_weight};
  allocate_window_bits(ctx, w->list, n, budget, weights);
  return int32_t(R / s.frame_rate);
}

// Buffer cap: no picture may need more than the model buffer; the excess
// goes in equal shares to the pictures below it.
void cap_window_targets(Window* w, int cap) {
  const int n = w->n;
  int64_t excess = 0;
  int below = 0;
  for (int i = 0; i < n; ++i) {
    if (w->list[i]->target_bits > cap) {
      excess += w->list[i]->target_bits - cap;
      w->list[i]->target_bits = cap;
    } else {
      ++below;
    }
  }
  if (excess && below) {
    const int64_t share = excess / below;
    for (int i = 0; i < n; ++i)
      if (w->list[i]->target_bits < cap) {
        int64_t t = w->list[i]->target_bits + share;
        w->list[i]->target_bits = int32_t(t > cap ? cap : t);
      }
  }
}

// The host's request for a buffer level after a count of pictures: the
// pictures up to it share the difference.
void apply_buffer_target_request(EncoderContext* ctx, Window* w, int64_t vbv_full) {
  const int32_t count = load_request(&ctx->requests.buffer_target_count);
  if (!count) return;
  const int n = w->n;
  const int c = count - 1;
  store_request(&ctx->requests.buffer_target_count, c);
  if (c < n - 1) {
    const uint32_t goal = uint32_t(vbv_full - load_request(&ctx->requests.buffer_target_level));
    const uint32_t cur = uint32_t(w->list[c]->buffer_level);
    for (int k = 0; k <= c; ++k) {
      if (cur > goal) {
        w->list[k]->target_bits += int32_t((cur - goal) / uint32_t(c + 1));
        w->list[k]->buffer_level -= int32_t(uint32_t(k + 1) * (cur - goal) / uint32_t(c + 1));
      } else {
        w->list[k]->target_bits -= int32_t((goal - cur) / uint32_t(c + 1));
        w->list[k]->buffer_level += int32_t(uint32_t(k + 1) * (goal - cur) / uint32_t(c + 1));
      }
    }
  }
}

// The host's floor under the buffer level for a count of pictures: the
// pictures up to it give up bits in proportion to their targets.
void apply_buffer_floor_request(EncoderContext* ctx, Window* w, int32_t bpp, int cap,
                                int64_t vbv_full) {
  const int32_t count = load_request(&ctx->requests.buffer_floor_count);
  if (!count) return;
  const int n = w->n;
  PlanEntry* E = w->E;
  const int c = count - 1;
  store_request(&ctx->requests.buffer_floor_count, c);
  const uint32_t floor_level = uint32_t(load_request(&ctx->requests.buffer_floor_level));
  if (c < n - 1) {
    int64_t x = vbv_full - cap + E->buffer_level - E->target_bits;
    bool cancelled = false;
    for (int k = 1; k <= c; ++k) {
      x += bpp;
      if (x >= vbv_full) {
        cancelled = true;
        break;
      }
      x -= w->list[k]->target_bits;
    }
    if (!cancelled && uint32_t(x) <= floor_level) {
      const int64_t D = int64_t(floor_level - uint32_t(x));
      long double sum = 0;
      for (int k = 0; k <= c; ++k) sum += w->list[k]->target_bits;
      for (int k = 0; k <= c && sum > 0; ++k) {
        const int32_t take = int32_t(w->list[k]->target_bits / sum * D);
        w->list[k]->target_bits -= take;
        w->list[k]->buffer_level += take;
        int64_t level = w->list[k]->buffer_level;
        for (int j = k + 1; j < n; ++j) {
          level = level - w->list[j - 1]->target_bits + bpp;
          if (level > cap) level = cap;
          w->list[j]->buffer_level = int32_t(level);
        }
      }
    }
  }
}

// A window whose walk underflows the buffer: the pictures up to the last
// underflow give up the deficit, B pictures first, then P, then I.
void spread_buffer_deficit(EncoderContext* ctx, Window* w, int32_t bpp, int cap, int64_t deficit,
                           int last_under, int64_t sum_to_last) {
  PlanEntry* E = w->E;
  if (deficit > sum_to_last) {
    E->target_bits = 0;
    ctx->host_services.inf_printf("can't maintain vbv-integrity on frame: %d", E->frame_number);
    return;
  }
  long double sum[4] = {}, cnt[4] = {};
  for (int i = 0; i <= last_under; ++i) {
    sum[type_index(w->list[i])] += w->list[i]->target_bits;
    cnt[type_index(w->list[i])] += 1;
  }
  long double k[4] = {0, 1, 1.2L, 1.8L};
  if (deficit < 0.4L * sum[3])
    k[1] = 0, k[2] = 0, k[3] = 1;
  else if (deficit < 0.5L * sum[3] + 0.3L * sum[2])
    k[1] = 0, k[2] = 1, k[3] = 1.6L;
  const long double denom = k[1] * sum[1] + k[2] * sum[2] + k[3] * sum[3];
  for (int i = 0; i <= last_under && denom > 0; ++i) {
    const int t = type_index(w->list[i]);
    w->list[i]->target_bits -= int32_t(deficit * (k[t] * sum[t] / denom) / cnt[t]);
  }
  int lu;
  int64_t st;
  walk_buffer(w, bpp, cap, &lu, &st);
}

// Constant bit rate without a deficit: bits that would overfill the buffer
// (above 31/32 of it) are spread over the window, up to eight rounds.
void spend_buffer_overflow(Window* w, int32_t bpp, int cap) {
  PlanEntry* E = w->E;
  const int n = w->n;
  const int64_t hi = (31ll * cap) >> 5;
  for (int iter = 0; iter < 8; ++iter) {
    int64_t level = E->buffer_level, T = 0, O = 0;
    for (int i = 0; i < n; ++i) {
      level = level - w->list[i]->target_bits + bpp;
      T += w->list[i]->target_bits;
      if (level > hi) {
        O += level - hi;
        level = hi;
      }
    }
    if (O <= 0 || T <= 0) break;
    const long double add = truncl((1 - (long double)E->target_bits / T) * O / n);
    if (add < 1) break;
    if (E->buffer_level - (E->target_bits + add) < 0) {
      E->target_bits = E->buffer_level;
      break;
    }
    for (int i = 0; i < n; ++i)
      w->list[i]->target_bits = int32_t(w->list[i]->target_bits + (long double)O / n -
                                        (long double)w->list[i]->target_bits / T);
  }
}

// Pictures about to be skipped leave their bits to this one: 0.7 of each
// one's target, at most 14/16 of the fullness.
void take_skipped_bits(EncoderContext* ctx, Window* w, int skipped, long double qs, int F) {
  PlanEntry* E = w->E;
  ctx->host_services.inf_printf("%c:local_skipped = %d, base_min=%d, enc_comp=%d, T= %d",
                                picture_type_letter(E->picture_type), skipped, int(qs),
                                int(E->complexity_estimate), E->target_bits);
  int64_t t = E->target_bits;
  for (int i = 1; i <= skipped && i < w->n; ++i) t += int64_t(0.7 * w->list[i]->target_bits);
  const int64_t lim = (14ll * F) >> 4;
  if (t > lim) t = lim;
  E->target_bits = int32_t(t);
}

}  // namespace

// The window's budget, the buffer's limits and the host's requests over the
// window, then rate control's shaping of this picture's share against the
// fullness F, its quantiser estimate and the skip decision.
int plan_picture_bit_target(EncoderContext* ctx, int frame, int F) {
  const auto& s = ctx->params;
  Window w;
  prepare_window(ctx, frame, F, &w);
  PlanEntry* E = w.E;
  const int cap = ctx->rate->vbv_buffer_bits;
  const int64_t vbv_full = int64_t(s.vbv_buffer_size) * 16384;

  const int32_t bpp = allot_window_budget(ctx, &w);
  cap_window_targets(&w, cap);
  apply_buffer_target_request(ctx, &w, vbv_full);
  apply_buffer_floor_request(ctx, &w, bpp, cap, vbv_full);
  int last_under;
  int64_t sum_to_last;
  const int64_t deficit = walk_buffer(&w, bpp, cap, &last_under, &sum_to_last);
  if (deficit > 0)
    spread_buffer_deficit(ctx, &w, bpp, cap, deficit, last_under, sum_to_last);
  else if (s.rate_control_mode == RC_CBR)
    spend_buffer_overflow(&w, bpp, cap);

  const ShapedTarget shaped = shape_target_to_fullness(ctx, E->target_bits, cap, F);
  const int64_t T = limit_picture_target(ctx, shaped.bits);
  E->target_bits = int32_t(T);
  const long double qs =
      estimate_picture_quantiser(ctx, T, E->complexity_estimate, type_index(E), F);
  decide_skip_level(ctx, qs, shaped.pressure, E->picture_type, frame);
  const int skipped = pictures_to_skip(ctx);
  if (skipped > 0 && ctx->picture.picture_coding_type != PICTURE_TYPE_B)
    take_skipped_bits(ctx, &w, skipped, qs, F);
  finish_picture_target(ctx);
  return E->target_bits;
}

int plan_picture_bit_target_fixed(EncoderContext* ctx, int frame, int F) {
  Window w;
  prepare_window(ctx, frame, F, &w);
  w.E->target_bits = int32_t((98ll * F - 34496) / 100);
  return w.E->target_bits;
}

}  // namespace tarnenc
