// Picture planner: picture types and GOP structure from N and M, closed GOPs,
// scene cuts, flushes, and the models that turn complexity into bits.
#include "pipeline/planner/planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "pipeline/reorder.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "rate/rate.h"
#include "rate/rate_control.h"
#include "test_context.h"

using namespace tarnenc;

namespace {

int quiet(const char*, ...) { return 0; }
int quiet_dbg(EncoderContext*, int32_t, const char*, ...) { return 0; }

struct Coded {
  int frame;
  int type;
};

// A context with the planner and a ring of source buffers, driven by the
// reordering step (types only: no pixels are coded).
struct PlannerHarness {
  tarnenc_test::TestContextPtr store = tarnenc_test::make_test_context();
  EncoderContext* ctx = store.get();
  std::unique_ptr<VContent> vc{new VContent};
  std::vector<std::unique_ptr<SourceBuffer>> buffers;
  std::vector<Coded> coded;
  std::vector<int> gop_starts;  // first display frame of each GOP, at its I picture
  int next_frame = 0;

  PlannerHarness(int N, int M, uint32_t flags = 0) {
    std::memset(static_cast<void*>(vc.get()), 0, sizeof(VContent));
    auto& s = ctx->params;
    s.N = N;
    s.M = M;
    s.anchors_per_gop = (N + M - 1) / M;
    s.min_gop_distance = 4;
    s.frame_rate = 25;
    s.bit_rate = 6000000;
    s.max_bit_rate = 9000000;
    s.vbv_buffer_size = 112;
    s.settings_flags = flags;
    ctx->geometry.mb_count = 1620;
    ctx->host_services.inf_printf = quiet;
    ctx->host_services.err_printf = quiet;
    ctx->host_services.wrn_printf = quiet;
    ctx->host_services.dbg_printf = quiet_dbg;
    ctx->sequencer->v_content = vc.get();
    ctx->break_gop_length = -1;
    for (int t = 1; t <= 3; ++t) ctx->rate->type[t].d = 1;
    ctx->rate->bit_rate_in_use = s.bit_rate;
    ctx->rate->vbv_buffer_bits = (15 * 112 * 16384) >> 4;
    ctx->rate->r = 200;
    SourceQueue& q = ctx->sequencer->source_queue;
    q.write_index = q.analysed_index = 1;
    q.ready_index.store(1);
    q.taken_index.store(1);
    reset_planner(ctx, 0);
  }

  void code(int index, int type) {
    SourceBuffer* b = queue_slot(&ctx->sequencer->source_queue, index);
    ctx->picture.picture_coding_type = type;
    ctx->sequencer->planner_slots.store_picture_stats(ctx, b->frame_number, type == 2, 2000, 3000,
                                                      900, 700, type);
    ctx->picture.picture_coding_type = type;  // a re-decision may have changed it
    ctx->sequencer->planner_slots.picture_bit_target(ctx, b->frame_number, 1200000);
    coded.push_back({b->frame_number, ctx->picture.picture_coding_type});
    if (ctx->picture.picture_coding_type == 1) gop_starts.push_back(vc->gop_start_frame);
    ctx->sequencer->planner_slots.picture_done(ctx, b->frame_number);
  }

  // The library's reordering step, with coders that only tell the planner.
  static PlannerHarness* current;
  static int code_reference(EncoderContext*, int ref, int, int type) {
    current->code(ref, type);
    return 0;
  }
  static int code_b_picture(EncoderContext*, int pos, int) {
    current->code(pos, PICTURE_TYPE_B);
    return 0;
  }
  static void end_picture(EncoderContext*) {}

  void step(int flush) {
    static const ReorderCoders coders = {code_reference, code_b_picture, end_picture};
    current = this;
    ASSERT_EQ(reorder_step(ctx, &ctx->sequencer->source_queue, flush, coders), 0);
  }

  void put(int scene_cut = 0) {
    SourceQueue& q = ctx->sequencer->source_queue;
    buffers.emplace_back(new SourceBuffer{});
    SourceBuffer* b = buffers.back().get();
    b->frame_number = next_frame++;
    b->buffer_status.store(SRC_PIXELS);
    b->scene_cut_type = scene_cut;
    q.ring[q.write_index].store(b);
    q.write_index = (q.write_index + 1) & kSourceRingMask;
    q.taken_index.store(q.write_index);
    step(0);
  }

  void finish() { step(1); }

  // Picture types in display order, as letters.
  std::string display_types() const {
    std::string s(size_t(next_frame), '?');
    for (const Coded& c : coded) s[size_t(c.frame)] = " IPB"[c.type];
    return s;
  }
  std::string coded_order() const {
    std::string s;
    for (const Coded& c : coded) s += std::to_string(c.frame) + " ";
    return s;
  }
};

PlannerHarness* PlannerHarness::current = nullptr;

}  // namespace

TEST(Planner, GopStructureFollowsNandM) {
  struct Case {
    int N, M, frames;
    const char* types;
  } cases[] = {
      {1, 1, 5, "IIIII"},
      {12, 1, 14, "IPPPPPPPPPPPIP"},
      {15, 3, 20, "IBBPBBPBBPBBPBBIBBPP"},
      {6, 2, 13, "IBPBPBIBPBPBI"},
  };
  for (const Case& c : cases) {
    PlannerHarness h(c.N, c.M);
    for (int i = 0; i < c.frames; ++i) h.put();
    h.finish();
    EXPECT_EQ(h.display_types(), c.types)
        << "N " << c.N << " M " << c.M << " order " << h.coded_order();
    ASSERT_EQ(int(h.coded.size()), c.frames);
  }
}

TEST(Planner, BPicturesAreCodedAfterTheirReference) {
  PlannerHarness h(15, 3);
  for (int i = 0; i < 10; ++i) h.put();
  h.finish();
  EXPECT_EQ(h.coded_order(), "0 3 1 2 6 4 5 9 7 8 ");
}

TEST(Planner, FirstGopIsClosedLaterOnesOpen) {
  PlannerHarness h(6, 3);
  h.put();
  EXPECT_EQ(h.vc->closed_gop, 1);
  for (int i = 0; i < 12; ++i) h.put();
  h.finish();
  EXPECT_EQ(h.display_types().substr(0, 7), "IBBPBBI");
  EXPECT_EQ(h.vc->closed_gop, 0);
}

TEST(Planner, SceneCutStartsAGop) {
  // M = 1: the cut picture itself is the I picture.
  PlannerHarness h1(30, 1);
  for (int i = 0; i < 12; ++i) h1.put(i == 7 ? 2 : 0);
  h1.finish();
  EXPECT_EQ(h1.display_types(), "IPPPPPPIPPPP");
  // M = 3, cut while a B picture is pending: the picture before the cut
  // becomes a P closing the group, and the new GOP starts at the cut.
  PlannerHarness h(30, 3);
  for (int i = 0; i < 16; ++i) h.put(i == 11 ? 2 : 0);
  h.finish();
  const std::string t = h.display_types();
  EXPECT_EQ(t.substr(0, 12), "IBBPBBPBBPPB") << t;
  EXPECT_NE(t.find('I', 11), std::string::npos) << t;
  ASSERT_EQ(h.gop_starts.size(), 2u);
  EXPECT_EQ(h.gop_starts[1], 11);
  EXPECT_EQ(h.vc->closed_gop, 1);  // a GOP started by a cut is closed
}

TEST(Planner, SceneCutTooCloseToGopStartIsIgnored) {
  PlannerHarness h(30, 1);
  for (int i = 0; i < 8; ++i) h.put(i == 2 ? 2 : 0);
  h.finish();
  EXPECT_EQ(h.display_types(), "IPPPPPPP");
}

TEST(Planner, ImmediateIFlagPutsNoBBeforeLaterI) {
  PlannerHarness h(6, 3, 0x40);
  for (int i = 0; i < 14; ++i) h.put();
  h.finish();
  const std::string t = h.display_types();
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i] == 'I') {
      EXPECT_NE(t[i - 1], 'B') << t;
    }
  }
}

TEST(Planner, RateModelBranchesAndLimits) {
  PlannerHarness h(15, 3);
  h.ctx->geometry.mb_count = 900;
  const long double small = rate_model_quant(h.ctx, 100, 50);
  h.ctx->geometry.mb_count = 901;
  const long double large = rate_model_quant(h.ctx, 100, 50);
  EXPECT_NE(small, large);
  EXPECT_EQ(rate_model_quant(h.ctx, 2, 50),
            rate_model_quant(h.ctx, 8, 50));  // below 8 bits per mb counts as 8
  EXPECT_LE(rate_model_quant(h.ctx, 8, 1e6), 512);
  h.ctx->geometry.mb_count = 900;
  EXPECT_EQ(rate_model_quant(h.ctx, 8, 1e6), 512);
}

TEST(Planner, WindowWithoutMeasuredPicturesUsesDefaults) {
  PlannerHarness h(15, 3);
  WindowStats ws;
  EXPECT_EQ(average_window_stats(h.ctx, &ws, h.vc->head, 0), 0);
  EXPECT_EQ(ws.words[0], 90000);
  const int32_t p[6] = {900, 13456, 8, 900, 13456, 8}, b[4] = {256, 900, 5476, 12};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ws.words[1 + i], p[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ws.words[7 + i], b[i]);
}

TEST(Planner, AdaptiveBitrateFirstCallIsTheBitRateWithinLimits) {
  PlannerHarness h(15, 3);
  h.ctx->rate->budget_balance = 0;
  EXPECT_NEAR(double(adaptive_bitrate(h.ctx, 40)), 6000000.0, 1e-6);
  PlannerHarness h2(15, 3);
  h2.ctx->params.max_bit_rate = 5000000;
  EXPECT_NEAR(double(adaptive_bitrate(h2.ctx, 40)), 5000000.0, 1e-6);
}

// The smoothed mean weighs every call's complexity alike from the first on:
// after 100 and 50 it is about 75, so the second rate is bit rate x (8 x 50 +
// 75 + 1) / (8 x 75 + 50 + 1). (A first call weighted 1 would keep the mean
// near 100 for some 200 calls.)
TEST(Planner, AdaptiveBitrateMeanWeighsTheFirstCallLikeTheOthers) {
  PlannerHarness h(15, 3);
  h.ctx->rate->budget_balance = 0;
  h.ctx->rate->r = 200;
  EXPECT_NEAR(double(adaptive_bitrate(h.ctx, 100)), 6000000.0, 1e-6);
  const double f = 1.0 / 200, m = (f * (1 - f) * 100 + f * 50) / (f * (1 - f) + f);
  EXPECT_NEAR(double(adaptive_bitrate(h.ctx, 50)), 6000000.0 * (8 * 50 + m + 1) / (8 * m + 50 + 1),
              1e-3);
}

TEST(Planner, AdaptiveBitrateStaysPositiveAfterALongOverspend) {
  // Overspent by far more than the reaction window: the budget factor is
  // negative. Without a minimum rate the rate in use must still be a rate.
  PlannerHarness h(15, 3);
  h.ctx->params.bit_rate = 1500000;
  h.ctx->params.max_bit_rate = 9000000;
  h.ctx->params.min_bit_rate = 0;
  h.ctx->rate->budget_balance = -(int64_t(1) << 40);
  h.ctx->rate->smoothed_complexity = 10;
  h.ctx->rate->smoothing_weight = 1;
  const double rate = double(adaptive_bitrate(h.ctx, 10));
  EXPECT_NEAR(rate, 1500000.0 * 1500000.0 * 0.85 / 9000000.0, 1.0);
  // a minimum the host set still holds
  h.ctx->params.min_bit_rate = 700000;
  EXPECT_NEAR(double(adaptive_bitrate(h.ctx, 10)), 700000.0, 1e-6);
}

TEST(Planner, BitTargetKeepsTheBufferAndTheFloor) {
  PlannerHarness h(15, 3);
  for (int i = 0; i < 20; ++i) h.put();
  h.finish();
  // every target lies between 8.5 bits per macroblock and the model buffer
  for (int i = 0; i < kPlanRing; ++i) {
    const PlanEntry& e = h.vc->entries[i];
    if (!(e.flags & PLAN_CODED)) continue;
    EXPECT_GE(e.target_bits, 8 * 1620 + 810);
    EXPECT_LE(e.target_bits, h.ctx->rate->vbv_buffer_bits);
  }
  // a negative fullness gives the minimum target
  PlannerHarness h2(15, 3);
  h2.put();
  h2.ctx->picture.picture_coding_type = 1;
  h2.ctx->picture.skip_level = -2;
  EXPECT_EQ(plan_picture_bit_target(h2.ctx, 0, -5), 8 * 1620 + 810);
  EXPECT_EQ(h2.ctx->rate->planner_quant_estimate, 255);
  // with skipping allowed the same fullness asks to skip, and the target is
  // limited by the (negative) fullness
  h2.ctx->picture.skip_level = 0;
  EXPECT_LT(plan_picture_bit_target(h2.ctx, 0, -5), 0);
  EXPECT_EQ(h2.ctx->picture.skip_level, 4);
}

TEST(Planner, FixedFrameSizeTarget) {
  PlannerHarness h(1, 1, 0x1000000);
  h.put();
  EXPECT_EQ(plan_picture_bit_target_fixed(h.ctx, 0, 400000), 391655);
}

TEST(Planner, WeightCurve) {
  EXPECT_DOUBLE_EQ(weight_curve(0.5), 1.0);
  EXPECT_NEAR(weight_curve(10), 1 + 1.2 * (std::sqrt(10.0) - 1), 1e-12);
  const double b = (100.0 - 50) / (200 - 50);
  EXPECT_NEAR(weight_curve(100), 100 * b + (1 + 1.2 * (10 - 1)) * (1 - b), 1e-12);
}

TEST(Planner, VobuLimitsDecideWhetherACutStartsAGop) {
  // 25 pictures/s, first GOP of 18: a GOP of 5 after it still fits the open
  // unit (18 + 5 < 25); one of 8 would close it at 26 and leave 8 < 10 pictures.
  struct Case {
    uint32_t flags;
    int cut;
    bool starts_gop;
  } cases[] = {{0x10000, 23, true}, {0x10000, 26, false}, {0, 26, true}};
  for (const Case& c : cases) {
    PlannerHarness h(18, 1, c.flags);
    for (int i = 0; i < 32; ++i) h.put(i == c.cut ? 2 : 0);
    h.finish();
    const std::string t = h.display_types();
    EXPECT_EQ(t[18], 'I') << t;
    EXPECT_EQ(t[size_t(c.cut)] == 'I', c.starts_gop)
        << "flags " << c.flags << " cut " << c.cut << " " << t;
  }
}
