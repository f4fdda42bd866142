/*
 * Codes a stream in two passes, keeping one record per picture in two files reached through the
 * multipass store's callback. The first pass writes each finished picture's statistics to file 0
 * in coding order; the planning step turns them into file 1, in display order and with a bit
 * target per picture fitted to the decoder buffer. The second pass replaces planner functions with
 * ones that read file 1 one record per added picture, so pictures must arrive in the same order as
 * before. The selection function decides at each planner reset which pass applies and keeps that
 * choice in pass_state.
 */
#include "pipeline/planner/two_pass.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "coding/slice_workers.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "common/shared_words.h"
#include "motion/motion_estimator.h"
#include "pipeline/planner/planner.h"
#include "pipeline/sequencer.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

// Bins are one unit wide, and the last one collects everything from 1023 up.
constexpr int kBins = 1024;
constexpr int32_t kStatsFile = 0;
constexpr int32_t kPlanFile = 1;

// Zero means success. A missing store or callback gives -1, which callers handle like a file that
// cannot be opened.
int32_t store_cmd(EncoderContext* ctx, int32_t file, uint32_t command, void* data = nullptr,
                  int32_t length = 0) {
  bufstream* s = ctx->multipass_store;
  if (s == nullptr || s->notify == nullptr) return -1;
  return s->notify(s, file, command, data, length);
}

// The end of the file and a failed read look the same here; the reading loops simply stop at
// either.
bool read_record(EncoderContext* ctx, int32_t file, PassStatsRecord* r) {
  return store_cmd(ctx, file, MP_READ, r, int32_t(sizeof *r)) == 0;
}

bool write_record(EncoderContext* ctx, int32_t file, PassStatsRecord* r) {
  return store_cmd(ctx, file, MP_WRITE, r, int32_t(sizeof *r)) == 0;
}

// Rounds to the nearest bin, so 12.5 goes to 13. The negated test also sends NaN to bin 0, before
// it could reach the integer conversion.
int bin_of(double x) {
  const double b = x + 0.5;
  if (!(b >= 0)) return 0;
  return b >= kBins - 1 ? kBins - 1 : int(b);
}

int bits_bin(int32_t w) { return w < 0 ? 0 : (w > kBins - 1 ? kBins - 1 : w); }

// Costs are recorded as truncated roots and squared again in record_complexity, so a cost of 50
// comes back as 49.
int32_t sqrt_word(double v) { return v > 0 ? int32_t(std::sqrt(v)) : 0; }

// File 0 (coding order) copied to file 1 in display order: a reference is
// held back until the next reference arrives. `targets` (coding order), when
// given, fills the last word.
void copy_in_display_order(EncoderContext* ctx, const std::vector<PassPlanRecord>* targets) {
  if (store_cmd(ctx, kStatsFile, MP_OPEN_READ) != 0) return;
  if (store_cmd(ctx, kPlanFile, MP_OPEN_WRITE) != 0) {
    // File 0 is already open at this point and must be closed before giving up.
    store_cmd(ctx, kStatsFile, MP_CLOSE);
    return;
  }
  PassStatsRecord r, held;
  bool holding = false;
  size_t k = 0;
  while (read_record(ctx, kStatsFile, &r)) {
    // k counts records in coding order, so the target is attached before the record is moved.
    // Records beyond the list get zero.
    if (targets) r.target_bits = k < targets->size() ? (*targets)[k].target_bits : 0;
    ++k;
    // Coding order I0 P3 B1 B2 P6 becomes I0 B1 B2 P3 P6: P3 is held while B1 and B2 pass, and P6
    // releases it.
    if (r.picture_type == PICTURE_TYPE_I || r.picture_type == PICTURE_TYPE_P) {
      if (holding) write_record(ctx, kPlanFile, &held);
      held = r;
      holding = true;
    } else {
      write_record(ctx, kPlanFile, &r);
    }
  }
  // No later reference releases the last one, so it is written here.
  if (holding) write_record(ctx, kPlanFile, &held);
  store_cmd(ctx, kPlanFile, MP_CLOSE);
  store_cmd(ctx, kStatsFile, MP_CLOSE);
}

// A single copy of the complexity coefficients serves both readings of file 1. The second reading
// takes pictures out of the histogram bins the first one filled, so both must compute the same
// complexity.
struct Coefs {
  double c, p0, p1, b0, b1, b2;
};

// The 1 under the root keeps the result at 1 or more. A P picture with roots 30 and 20 and
// coefficients 1 and 0.3 gives sqrt(900 + 120 + 1), about 32.
double record_complexity(const PassStatsRecord& r, const Coefs& k) {
  const double s8 = r.sqrt_cost_intra, s9 = r.sqrt_cost_inter, s10 = r.sqrt_cost_bidir;
  if (r.picture_type == PICTURE_TYPE_I) return std::sqrt(k.c * s8 * s8 + 1);
  if (r.picture_type == PICTURE_TYPE_P) return std::sqrt(k.p0 * s8 * s8 + k.p1 * s9 * s9 + 1);
  return std::sqrt(k.b0 * s8 * s8 + k.b1 * s9 * s9 + k.b2 * s10 * s10 + 1);
}

int type_slot(int32_t picture_type) {
  return picture_type == PICTURE_TYPE_I ? 0 : picture_type == PICTURE_TYPE_P ? 1 : 2;
}

// The histograms are filled from all pictures and then emptied one picture at a time while targets
// are given out, so they describe what is still to come.
struct Scratch {
  int32_t hist[3][kBins] = {};  // complexity histograms I, P, B
  int32_t hbits[kBins] = {};    // bits-per-macroblock histogram
  double table[3][kBins] = {};  // planned bits per macroblock by complexity bin
};

}  // namespace

// Takes the place of picture_done in the first pass. It runs once per finished picture, which is
// what puts file 0 in coding order.
void plan_picture_done_pass1(EncoderContext* ctx, int frame) {
  VContent* vc = ctx->sequencer->v_content;
  const PlanEntry* e = plan_entry(vc, find_plan_index(vc, frame));
  PassStatsRecord r{};
  // An entry without a decided type takes the type of the picture just coded.
  r.picture_type = e->picture_type ? e->picture_type : ctx->picture.picture_coding_type;
  r.closed_gop = r.picture_type == PICTURE_TYPE_I ? ctx->picture.closed_gop : 0;
  r.scene_cut_type = e->scene_cut_type;
  r.scene_flags = e->scene_flags;
  r.frame_number = frame_sum(frame, ctx->sequencer->planner_frame_base);
  r.complexity_estimate = int32_t(e->complexity_estimate);
  r.bits_per_mb = ctx->geometry.mb_count > 0
                      ? int32_t(coded_slice_bits(ctx) / uint32_t(ctx->geometry.mb_count))
                      : 0;
  r.sqrt_complexity = sqrt_word(e->complexity);
  r.sqrt_cost_intra = sqrt_word(e->cost_intra);
  r.sqrt_cost_inter = sqrt_word(e->cost_inter);
  r.sqrt_cost_bidir = sqrt_word(e->cost_bidir);
  write_record(ctx, kStatsFile, &r);
  plan_picture_done(ctx, frame);
}

// Reverses the display order of file 1: I0 B1 B2 P3 becomes I0 P3 B1 B2. B pictures wait in run
// until their reference has been output.
void plan_display_to_coding(PassPlanRecord* plan, int n) {
  std::vector<PassPlanRecord> out;
  out.reserve(size_t(n));
  std::vector<PassPlanRecord> run;
  for (int i = 0; i < n; ++i) {
    if (plan[i].picture_type == PICTURE_TYPE_I || plan[i].picture_type == PICTURE_TYPE_P) {
      out.push_back(plan[i]);
      out.insert(out.end(), run.begin(), run.end());
      run.clear();
    } else {
      run.push_back(plan[i]);
    }
  }
  // B pictures at the end with no reference after them are kept, so the output has exactly n
  // records for the copy back.
  out.insert(out.end(), run.begin(), run.end());
  std::memcpy(plan, out.data(), sizeof(PassPlanRecord) * size_t(n));
}

// Simulates the buffer, which starts at start, loses each picture's target and gains bpp per
// picture up to size. Bits are moved away from pictures leading to an underflow, in place and in
// at most 11 rounds. Returns 0 if the plan fits, otherwise the bits still missing.
int32_t clamp_plan_to_vbv(PassPlanRecord* plan, int n, int32_t start, int32_t size, int32_t bpp) {
  // Bits are moved as soon as the level would drop below an eighth of the buffer, although the
  // final check only asks that it not drop below zero. For 1,600,000 bits the two limits are
  // 200,000 and 1,200,000.
  const int64_t floor = size / 8, upper = int64_t(3) * size / 4;
  int64_t deficit = 0;
  for (int iter = 0; iter < 11; ++iter) {
    // 1. walk and mark the pictures in front of every underflow
    int64_t level = start;
    for (int i = 0; i < n; ++i) {
      plan[i].buffer_level = int32_t(level);
      plan[i].marked = 0;
      int64_t after = level - plan[i].target_bits;
      if (after < floor) {
        // Marks backwards from the underflow until a picture that starts with the buffer more than
        // three quarters full, as saving before that point helps little. Picture 0 is never
        // marked.
        for (int j = i; j >= 1 && plan[j].buffer_level <= upper && !plan[j].marked; --j)
          plan[j].marked = 1;
        // The walk goes on as if this underflow had been cured, so later ones are found on their
        // own account.
        after = floor;
      }
      level = std::min<int64_t>(after + bpp, size);
    }
    // 2. shrink every marked run that an unmarked picture follows
    int64_t freed = 0;
    int marked = 0;
    for (int i = 0; i < n;) {
      if (!plan[i].marked) {
        ++i;
        continue;
      }
      int j = i;
      while (j < n && plan[j].marked) ++j;
      marked += j - i;
      if (j < n) {
        const int last = j - 1;
        // What the run may spend and still end at the floor. Three pictures starting at 500,000
        // with a floor of 200,000 and bpp 300,000 may use 600,000 + 300,000 = 900,000; if they
        // planned 1,200,000, each target shrinks to three quarters.
        int64_t avail = int64_t(bpp) * (last - i) + plan[i].buffer_level - floor;
        if (avail < 0) avail = 0;  // a start below the floor leaves nothing to give
        int64_t sum = 0;
        for (int k = i; k <= last; ++k) sum += plan[k].target_bits;
        if (sum > 0) {
          for (int k = i; k <= last; ++k) {
            // The product of two bit counts needs 64 bits.
            const int32_t t = int32_t(int64_t(plan[k].target_bits) * avail / sum);
            freed += plan[k].target_bits - t;
            plan[k].target_bits = t;
          }
        }
      }
      i = j;
    }
    // 3. spread what was taken over the others
    if (n > marked) {
      // The division drops its remainder: 100 bits over 3 pictures give 33 each.
      const int32_t share = int32_t(freed / (n - marked));
      for (int i = 0; i < n; ++i)
        if (!plan[i].marked) plan[i].target_bits += share;
    }
    // 4. check
    deficit = 0;
    // The bits just handed out can cause new underflows elsewhere, so the whole plan is simulated
    // again with the new targets.
    level = start;
    bool under = false;
    for (int i = 0; i < n; ++i) {
      plan[i].buffer_level = int32_t(level);
      int64_t after = level - plan[i].target_bits;
      if (after < 0) {
        deficit += -after;
        after = 0;
        under = true;
      }
      level = std::min<int64_t>(after + bpp, size);
    }
    if (!under) return 0;
  }
  return int32_t(std::min<int64_t>(deficit, INT32_MAX));
}

// Turns the first pass's records into the plan in file 1 and returns the number of pictures, or 0
// when there is nothing to plan. File 1 is written twice: first only reordered, as input for the
// statistics, and at the end with the targets.
int plan_second_pass(EncoderContext* ctx) {
  const auto& s = ctx->params;
  RateControl& rc = *ctx->rate;
  // 1. display order
  copy_in_display_order(ctx, nullptr);

  // 2. statistics
  auto scratch = std::make_unique<Scratch>();
  Scratch& sc = *scratch;
  update_rate_model(ctx);
  const Coefs k{rc.type[1].complexity_coef[0], rc.type[2].complexity_coef[0],
                rc.type[2].complexity_coef[1], rc.type[3].complexity_coef[0],
                rc.type[3].complexity_coef[1], rc.type[3].complexity_coef[2]};
  double csum[3] = {}, bsum[3] = {};
  int cnt[3] = {};
  int n = 0;
  if (store_cmd(ctx, kPlanFile, MP_OPEN_READ) != 0) return 0;
  PassStatsRecord r;
  while (read_record(ctx, kPlanFile, &r)) {
    ++n;
    sc.hbits[bits_bin(r.bits_per_mb)]++;
    const double x = record_complexity(r, k);
    const int t = type_slot(r.picture_type);
    csum[t] += x;
    bsum[t] += r.bits_per_mb;
    cnt[t]++;
    sc.hist[t][bin_of(x)]++;
  }
  store_cmd(ctx, kPlanFile, MP_CLOSE);
  if (n == 0) return 0;

  // 3. levels (bits per macroblock) of the three types
  const double nI = cnt[0], nP = cnt[1], nB = cnt[2];
  // For an absent type the sum is zero, and using it directly avoids dividing by a zero count.
  const double cI = cnt[0] ? csum[0] / nI : csum[0];
  const double cP = cnt[1] ? csum[1] / nP : csum[1];
  const double cB = cnt[2] ? csum[2] / nB : csum[2];
  const double avg = (bsum[0] + bsum[1] + bsum[2]) / n;
  const double mbs = ctx->geometry.mb_count > 0 ? ctx->geometry.mb_count : 1;
  const double t = double(uint32_t(s.bit_rate)) / (mbs * s.frame_rate);
  // Part of each picture's first-pass bits is granted in advance, limited to a third of the target
  // rate on average. With t = 60 and avg = 40, base is 0.5, so 20 bits per macroblock are granted
  // this way and 40 are left to share by complexity.
  const double base = t < 3 * avg ? t / (3 * avg) : 1;
  const double rest = t - avg * base;
  const double total = rest * n;
  const double weighted = nI * cI + nP * cP + nB * cB;
  const double kk = weighted > 0 ? total / weighted : 0;
  // Held at 1 or more because the results are used as divisors below.
  auto quant = [&](double level, double c) {
    const double q = double(rate_model_quant(ctx, level, c));
    return q > 1 ? q : 1;
  };
  double LI = kk * cI;
  double qI = quant(LI, cI);
  double u = 8;
  for (int i = 0; i < 8 && qI > 8; ++i) {
    const double d = nI * cI + 0.5 * (nP * cP + nB * cB);
    const double cap = d > 0 ? rest * n * cI / d : LI;
    LI = std::min(LI * ((u + 1) * qI - 8) / (u * qI), cap);
    qI = quant(LI, cI);
    u = 0.75 * u + 1;
  }
  const double d2 = (kk > 0 ? nI * LI / kk : 0) + nP * cP + nB * cB;
  const double k2 = d2 > 0 ? total / d2 : 0;
  double LP = k2 * cP, LB = k2 * cB;
  const double qP = quant(LP, cP), qB = quant(LB, cB);
  if (cnt[1] && cnt[2]) {
    const double m = double(int(0.5 * (1 + qB + qI)));
    if (m < qP) {
      const double lp = std::min((2 * qP - m) * LP / qP, (nP * LP + nB * LB) / nP);
      LB = (nP * LP + nB * LB - nP * lp) / nB;
      LP = lp;
    }
  }
  const double level[3] = {std::max(LI, 8.0), std::max(LP, 8.0), std::max(LB, 8.0)};
  const double mean[3] = {cI, cP, cB};

  // 4. bit tables: summed over a type's pictures they give count x level
  for (int ty = 0; ty < 3; ++ty) {
    if (!cnt[ty]) continue;
    double S = 0;
    for (int b = 0; b < kBins; ++b) {
      // Bits grow with complexity, but a low level makes the constant term large and so flattens
      // the curve. Only the shape matters here, as the scale below sets the height.
      sc.table[ty][b] = std::pow(8 * mean[ty] / level[ty] + double(b) * b + 1, 0.57);
      S += sc.table[ty][b] * sc.hist[ty][b];
    }
    const double scale = S > 0 ? cnt[ty] * level[ty] / S : 0;
    for (int b = 0; b < kBins; ++b) sc.table[ty][b] *= scale;
  }

  // 5. targets in display order
  std::vector<PassPlanRecord> plan(static_cast<size_t>(n));
  double budget = double(uint32_t(s.bit_rate)) * n / s.frame_rate;
  // The buffer refills at the maximum rate, while the budget above is based on the average rate.
  const int32_t bpp = int32_t(double(uint32_t(s.max_bit_rate)) / s.frame_rate);
  const int32_t average_picture = int32_t(double(uint32_t(s.bit_rate)) / s.frame_rate);
  int got = 0;
  if (store_cmd(ctx, kPlanFile, MP_OPEN_READ) == 0) {
    for (; got < n && read_record(ctx, kPlanFile, &r); ++got) {
      // Predicts the bits of all pictures not yet given a target, this one included. It must be
      // computed before the picture leaves the histograms below.
      double R = 0;
      for (int b = 0; b < kBins; ++b)
        R += sc.table[0][b] * sc.hist[0][b] + sc.table[1][b] * sc.hist[1][b] +
             sc.table[2][b] * sc.hist[2][b] + base * b * sc.hbits[b];
      R *= mbs;
      const int ty = type_slot(r.picture_type);
      const int bin = bin_of(record_complexity(r, k));
      const double p = sc.table[ty][bin];
      if (sc.hist[ty][bin] > 0) sc.hist[ty][bin]--;
      const int bb = bits_bin(r.bits_per_mb);
      if (sc.hbits[bb] > 0) sc.hbits[bb]--;
      // The granted first-pass part plus the table value, each truncated: base 0.5, bb 41 and p
      // 33.8 give 20.5 + 33, cut to 53.
      const double X = double(int64_t(base * bb + double(int64_t(p))));
      const double target = R > 0 ? X * mbs * budget / R : average_picture;
      const int32_t tb = int32_t(std::max(0.0, std::min(target, double(INT32_MAX))));
      // Taking off the rounded and clamped target passes any difference on to the pictures that
      // follow.
      budget -= tb;
      plan[size_t(got)] = {r.picture_type, tb, 0, 0};
    }
    store_cmd(ctx, kPlanFile, MP_CLOSE);
  }
  // If the second reading yields fewer records than the first, the rest get an average picture's
  // bits, so the plan keeps its n entries.
  for (int i = got; i < n; ++i) plan[size_t(i)] = {1, average_picture, 0, 0};

  // 6. fit to the decoder buffer, in display and then in coding order
  clamp_plan_to_vbv(plan.data(), n, rc.vbv_fullness, rc.vbv_buffer_bits, bpp);
  // The decoder receives pictures in coding order, so the fit that counts is the one after this.
  // The final copy also matches targets to file 0 by position and needs this order.
  plan_display_to_coding(plan.data(), n);
  clamp_plan_to_vbv(plan.data(), n, rc.vbv_fullness, rc.vbv_buffer_bits, bpp);

  // 7. file 1 again, now with the targets
  copy_in_display_order(ctx, &plan);
  return n;
}

// Lets the normal function set up the entry and then overwrites its decisions with the next record
// of file 1.
void plan_add_frame_pass2(EncoderContext* ctx, int ring_index) {
  plan_add_frame(ctx, ring_index);
  VContent* vc = ctx->sequencer->v_content;
  PlanEntry* e = plan_entry(vc, vc->head);
  PassStatsRecord r;
  if (!read_record(ctx, kPlanFile, &r)) {
    // More pictures than the first pass saw: the first one of all is an I
    // picture, the others P pictures of one picture's average budget.
    const PlanEntry* before = plan_entry(vc, vc->head - 1);
    r = PassStatsRecord{};
    r.picture_type = before->picture_type ? 2 : 1;
    r.frame_number = frame_sum(e->frame_number, ctx->sequencer->planner_frame_base);
    r.target_bits = int32_t(double(uint32_t(ctx->params.bit_rate)) / ctx->params.frame_rate);
  }
  e->picture_type = r.picture_type == PICTURE_TYPE_I || r.picture_type == PICTURE_TYPE_P
                        ? r.picture_type
                        : PICTURE_TYPE_B;
  e->pass_closed_gop = r.closed_gop;
  e->scene_cut_type = r.scene_cut_type;
  e->scene_flags = r.scene_flags;
  // Packs the recorded frame number above a marker bit in the low byte: 300 becomes 76804, and
  // shifting right by 8 gives 300 again in plan_next_picture_type_pass2.
  e->break_flags = int32_t(uint32_t(r.frame_number) << 8 | 4u);
  e->complexity_estimate = double(uint32_t(r.complexity_estimate));
  e->base_bits_per_mb = double(uint32_t(r.bits_per_mb));
  // These are still the recorded roots; plan_store_picture_stats_pass2 replaces them with measured
  // costs.
  e->complexity = r.sqrt_complexity;
  e->cost_intra = double(uint32_t(r.sqrt_cost_intra));
  e->cost_inter = double(uint32_t(r.sqrt_cost_inter));
  e->cost_bidir = double(uint32_t(r.sqrt_cost_bidir));
  e->target_bits = r.target_bits;
}

// Reports the recorded type instead of deciding one. Returns -1 for a B picture, which has to wait
// for its reference, and 0 for a reference.
int plan_next_picture_type_pass2(EncoderContext* ctx, PictureChoice* choice, int, int flush) {
  VContent* vc = ctx->sequencer->v_content;
  PlanEntry* e = plan_entry(vc, vc->head);
  if (e->scene_cut_type >= 2 && (e->break_flags & 4))
    ctx->sequencer->planner_frame_base =
        frame_difference(int32_t(uint32_t(e->break_flags) >> 8), e->frame_number);
  // The stream's last picture must be a reference, or the pictures waiting
  // for it would never be coded.
  if (flush && e->picture_type == PICTURE_TYPE_B) e->picture_type = PICTURE_TYPE_P;
  // The GOP's closed flag as recorded (it decides the B pictures' prediction).
  if (e->picture_type == PICTURE_TYPE_I) vc->closed_gop = e->pass_closed_gop;
  choice->picture_type = e->picture_type;
  choice->index = vc->head;
  return e->picture_type == PICTURE_TYPE_B ? -1 : 0;
}

// Ignores the costs passed in and stores the motion search's sums as means per macroblock.
// plan_picture_bit_target_pass2 uses them as costs, not roots, so it needs this to have run for
// the picture.
int plan_store_picture_stats_pass2(EncoderContext* ctx, int frame, int, double, double, double,
                                   double, int type) {
  VContent* vc = ctx->sequencer->v_content;
  PlanEntry* e = plan_entry(vc, find_plan_index(vc, frame));
  const MotionStats& m = ctx->motion->motion_stats;
  const int64_t n = ctx->geometry.mb_count > 0 ? ctx->geometry.mb_count : 1;
  const int64_t act = int64_t(m.activity_sum) / n, intra = int64_t(m.intra_cost_sum) / n,
                inter = int64_t(m.inter_cost_sum) / n, bidir = int64_t(m.bidir_cost_sum) / n;
  if (type < PICTURE_TYPE_I || type > PICTURE_TYPE_B) return 0;
  e->complexity = int32_t(act);
  e->cost_intra = double(intra);
  e->cost_inter = type >= PICTURE_TYPE_P ? double(inter) : 0;
  e->cost_bidir = type == PICTURE_TYPE_B ? double(bidir) : 0;
  if (type == PICTURE_TYPE_I) ctx->picture.closed_gop = e->pass_closed_gop;
  return 0;
}

// Adjusts the planned target by a 32nd of the bit balance, limited to F / 8 upwards and half the
// target downwards. With T = 200,000, F = 1,600,000 and a balance of 3,200,000 the result is
// 300,000.
int plan_picture_bit_target_pass2(EncoderContext* ctx, int frame, int F) {
  VContent* vc = ctx->sequencer->v_content;
  const PlanEntry* e = plan_entry(vc, find_plan_index(vc, frame));
  RateControl& rc = *ctx->rate;
  const int32_t T = e->target_bits;
  rc.bits_per_picture = T;
  rc.bits_fraction = 0;
  int64_t adj = (rc.budget_balance + 15) >> 5;
  adj = std::min<int64_t>(adj, F >> 3);
  adj = std::max<int64_t>(adj, -(T >> 1));
  int64_t target = std::min<int64_t>(T + adj, (int64_t(13) * F) >> 4);
  update_rate_model(ctx);
  // Applied after the limit of 13/16 of F, so the minimum of 7 bits per macroblock wins when the
  // two conflict.
  target = std::max<int64_t>(target, int64_t(7) * ctx->geometry.mb_count);
  const int ty = e->picture_type >= PICTURE_TYPE_I && e->picture_type <= PICTURE_TYPE_B
                     ? e->picture_type
                     : PICTURE_TYPE_P;
  const double* c = rc.type[ty].complexity_coef;
  rc.picture_complexity_estimate =
      int32_t(std::sqrt(c[0] * e->cost_intra + c[1] * e->cost_inter + c[2] * e->cost_bidir + 1));
  return int32_t(target);
}

// Returns 1 when a plan is being followed and its functions are installed, otherwise 0. It may run
// repeatedly, and pass_state carries the earlier choice over.
int select_multipass_members(EncoderContext* ctx) {
  PlannerSlots& slots = ctx->sequencer->planner_slots;
  VContent* vc = ctx->sequencer->v_content;
  if (ctx->multipass_mode == 0) return 0;
  if (vc->pass_state == 2) {
    // Reset again (a start frame): the plan is followed from its start.
    store_cmd(ctx, kPlanFile, MP_CLOSE);
  } else if (vc->pass_state == 0 && store_cmd(ctx, kStatsFile, MP_OPEN_READ) == 0) {
    // A readable file 0 means a first pass has been made. It is closed first because
    // plan_second_pass opens it itself.
    store_cmd(ctx, kStatsFile, MP_CLOSE);
    plan_second_pass(ctx);
  }
  // A first pass already under way is not switched over to a plan by a later reset.
  if (vc->pass_state != 1 && store_cmd(ctx, kPlanFile, MP_OPEN_READ) == 0) {
    // A plan without a single picture is no plan: code a first pass instead.
    PassStatsRecord r;
    const bool any = read_record(ctx, kPlanFile, &r);
    // The test read used up a record, so the file is reopened to start with the first picture.
    store_cmd(ctx, kPlanFile, MP_CLOSE);
    if (any && store_cmd(ctx, kPlanFile, MP_OPEN_READ) == 0) {
      ctx->multipass_mode = 2;
      vc->pass_state = 2;
      slots.add_frame = plan_add_frame_pass2;
      slots.next_picture_type = plan_next_picture_type_pass2;
      slots.store_picture_stats = plan_store_picture_stats_pass2;
      slots.picture_bit_target = plan_picture_bit_target_pass2;
      return 1;
    }
  }
  if (ctx->multipass_mode == 1) {
    // File 0 is opened for writing only once; after a reset during the first pass, records go on
    // being added to it.
    if (vc->pass_state != 1) store_cmd(ctx, kStatsFile, MP_OPEN_WRITE);
    vc->pass_state = 1;
    slots.picture_done = plan_picture_done_pass1;
  }
  return 0;
}

// Closes both files whichever pass ran, ignoring the status, since one of them may not be open.
void close_pass_files(EncoderContext* ctx) {
  if (ctx->multipass_mode == 0) return;
  store_cmd(ctx, kStatsFile, MP_CLOSE);
  store_cmd(ctx, kPlanFile, MP_CLOSE);
}

}  // namespace tarnenc
