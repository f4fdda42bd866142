// The field-vector search's chain of searches and the decision rules of modes
// 4 to 17, observed through scripted block searches and kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "motion/decision_measures.h"
#include "motion/field_decisions.h"
#include "motion_context.h"

using namespace tarnenc;
using namespace motion_test;

namespace {

// A scripted search_vector: records every call and answers from a list.
struct SearchCall {
  int32_t field_offset, stride, rows, block_sum, start_x, start_y, range_x, range_y, min_x, max_x,
      min_y, max_y;
  ptrdiff_t block_offset;  // from the current picture's luma
};
struct SearchAnswer {
  int32_t sad, x, y;
};
struct Script {
  std::vector<SearchCall> calls;
  std::vector<SearchAnswer> answers;
  const uint8_t* cur = nullptr;
} g_script;

int32_t scripted_search(EncoderContext*, VectorSearch* s) {
  const SearchRequest& r = s->request;
  size_t i = g_script.calls.size();
  g_script.calls.push_back({r.field_offset, r.stride, r.rows, r.block_sum, r.start_x, r.start_y,
                            r.range_x, r.range_y, r.min_x, r.max_x, r.min_y, r.max_y,
                            r.block - g_script.cur});
  SearchAnswer a = i < g_script.answers.size() ? g_script.answers[i]
                                               : SearchAnswer{65535, 2 * r.start_x, 2 * r.start_y};
  s->best_x = a.x;
  s->best_y = a.y;
  return a.sad;
}

struct FieldOut {
  int32_t frame[2], top[2], bottom[2], frame_sad, field_sad, top_select, bottom_select;
};

// One field-vector search of the macroblock (32, 32) of a 128x96 picture with
// window half widths 64, from the start (sx, sy).
FieldOut run_field_search(MotionContext& m, Picture& cur, MbInfo& e, int32_t rx, int32_t ry,
                          int32_t sx, int32_t sy) {
  EncoderContext* ctx = m.ctx();
  ctx->motion->motion_slots.search_vector = scripted_search;
  g_script.calls.clear();
  g_script.cur = cur.y.data();
  FieldOut o{};
  o.frame[0] = o.frame[1] = 64;
  o.top[0] = sx;
  o.top[1] = sy;
  search_field_vectors(ctx, &ctx->picture.fwd_ref, cur.y.data() + 32 + 32 * m.w, 32, 32, rx, ry,
                       o.frame, o.top, o.bottom, &o.frame_sad, &o.field_sad, &o.top_select,
                       &o.bottom_select, &e);
  return o;
}

}  // namespace

// The four field searches and the frame search: which field of the block
// against which field of the reference, from where, over which ranges; a
// result on the start narrows the following searches.
TEST(FieldVectorSearch, ChainOfSearchesFromAResultOnTheStart) {
  MotionContext m(128, 96, 17, 1);
  Picture a(128, 96);
  m.set_pictures(&a, &a, &a);
  EncoderContext* ctx = m.ctx();
  ctx->picture.picture_coding_type = 2;
  ctx->motion->mv_scale[4] = 299;
  ctx->motion->mv_scale[5] = 213;
  MbInfo e{};
  e.luma_sum_top = 1000;
  e.luma_sum_bottom = static_cast<int16_t>(40000);  // read as unsigned
  e.dct_type = 1;
  // Every field result lies on the start: (64, 32) in half pels and half field lines.
  g_script.answers = {{500, 64, 32}, {600, 64, 32}, {700, 64, 32}, {800, 64, 32}, {900, 64, 64}};
  FieldOut o = run_field_search(m, a, e, 7, 5, 32, 32);
  ASSERT_EQ(g_script.calls.size(), 5u);
  const int w = 128;
  const SearchCall* c = g_script.calls.data();
  // Top field from the reference's top field.
  EXPECT_EQ(c[0].field_offset, 0);
  EXPECT_EQ(c[0].block_offset, 32 + 32 * w);
  EXPECT_EQ(c[0].stride, 2 * w);
  EXPECT_EQ(c[0].rows, 8);
  EXPECT_EQ(c[0].block_sum, 1000);
  EXPECT_EQ(std::make_pair(c[0].start_x, c[0].start_y), std::make_pair(32, 16));
  EXPECT_EQ(std::make_pair(c[0].range_x, c[0].range_y), std::make_pair(7, 2));
  EXPECT_EQ(std::make_pair(c[0].min_y, c[0].max_y),
            std::make_pair(0, 40));  // window rows 0..80 halved
  // Top field from the bottom field: R = 6, narrowed to (4, 2); the start
  // carried with the scale factor: ((0 * 299 - 128) >> 8) + 32 = 31 -> 15.
  EXPECT_EQ(c[1].field_offset, w);
  EXPECT_EQ(c[1].block_offset, 32 + 32 * w);
  EXPECT_EQ(std::make_pair(c[1].range_x, c[1].range_y), std::make_pair(4, 2));
  EXPECT_EQ(std::make_pair(c[1].start_x, c[1].start_y), std::make_pair(32, 15));
  // Bottom field from the bottom field, from the top result, narrowed.
  EXPECT_EQ(c[2].field_offset, w);
  EXPECT_EQ(c[2].block_offset, 32 + 33 * w);
  EXPECT_EQ(c[2].block_sum, 40000);
  EXPECT_EQ(std::make_pair(c[2].start_x, c[2].start_y), std::make_pair(32, 16));
  EXPECT_EQ(std::make_pair(c[2].range_x, c[2].range_y), std::make_pair(4, 2));
  // Bottom field from the top field, narrowed again: ((4 + 1) >> 1, (2 + 3) >> 2).
  EXPECT_EQ(c[3].field_offset, 0);
  EXPECT_EQ(c[3].block_offset, 32 + 33 * w);
  EXPECT_EQ(std::make_pair(c[3].range_x, c[3].range_y), std::make_pair(2, 1));
  EXPECT_EQ(std::make_pair(c[3].start_x, c[3].start_y), std::make_pair(32, 16));
  // Frame search near the mean, spreads 0 raised to 1.
  EXPECT_EQ(c[4].stride, w);
  EXPECT_EQ(c[4].rows, 16);
  EXPECT_EQ(c[4].block_sum, 41000);
  EXPECT_EQ(std::make_pair(c[4].start_x, c[4].start_y), std::make_pair(32, 32));
  EXPECT_EQ(std::make_pair(c[4].range_x, c[4].range_y), std::make_pair(1, 1));
  EXPECT_EQ(std::make_pair(c[4].min_y, c[4].max_y), std::make_pair(0, 80));
  EXPECT_EQ(o.frame_sad, 900);
  EXPECT_EQ(std::make_pair(o.frame[0], o.frame[1]), std::make_pair(64, 64));
  // Same-parity results win their ties... here they are strictly better.
  EXPECT_EQ(o.top_select, 0);
  EXPECT_EQ(o.bottom_select, 1);
  EXPECT_EQ(o.field_sad, 500 + 700);
}

// Which field wins, and when there is no frame candidate.
TEST(FieldVectorSearch, SelectsTiesAndFrameCandidate) {
  MotionContext m(128, 96, 17, 1);
  Picture a(128, 96);
  m.set_pictures(&a, &a, &a);
  MbInfo e{};
  e.dct_type = 1;
  struct Case {
    std::vector<SearchAnswer> answers;
    int dct_type;
    size_t calls;
    int top_select, bottom_select, field_sad, frame_sad;
    int top_x, bottom_x;
  } cases[] = {
      // Equal SADs: the same-parity fields.
      {{{500, 64, 32}, {500, 66, 32}, {700, 64, 32}, {700, 62, 32}, {1000, 64, 64}},
       1,
       5,
       0,
       1,
       1200,
       1000,
       64,
       64},
      // Opposite parity strictly better for both fields.
      {{{500, 64, 32}, {499, 66, 32}, {700, 64, 32}, {699, 62, 32}, {1000, 64, 64}},
       1,
       5,
       1,
       0,
       1198,
       1000,
       66,
       62},
      // Same-parity vectors 24 half pels apart: spread 3, no frame candidate with field DCT...
      {{{500, 40, 32}, {600, 40, 32}, {700, 64, 32}, {800, 64, 32}},
       1,
       4,
       0,
       1,
       1200,
       65535,
       40,
       64},
      // ... but with frame DCT the frame search always runs.
      {{{500, 40, 32}, {600, 40, 32}, {700, 64, 32}, {800, 64, 32}, {1000, 60, 66}},
       0,
       5,
       0,
       1,
       1200,
       1000,
       40,
       64},
  };
  for (const Case& c : cases) {
    g_script.answers = c.answers;
    e.dct_type = static_cast<uint8_t>(c.dct_type);
    FieldOut o = run_field_search(m, a, e, 8, 8, 32, 32);
    EXPECT_EQ(g_script.calls.size(), c.calls);
    EXPECT_EQ(o.top_select, c.top_select);
    EXPECT_EQ(o.bottom_select, c.bottom_select);
    EXPECT_EQ(o.field_sad, c.field_sad);
    EXPECT_EQ(o.frame_sad, c.frame_sad);
    EXPECT_EQ(o.top[0], c.top_x);
    EXPECT_EQ(o.bottom[0], c.bottom_x);
    if (c.frame_sad == 65535) {
      EXPECT_EQ(std::make_pair(o.frame[0], o.frame[1]), std::make_pair(64, 64));
    }
  }
}

// Starts from anywhere (a neighbour's vector, a kept pre-encoded decision)
// reach the block searches inside their window on both sides.
TEST(FieldVectorSearch, StartsAreClampedIntoTheWindowOnBothSides) {
  MotionContext m(128, 96, 17, 1);
  Picture a(128, 96);
  m.set_pictures(&a, &a, &a);
  MbInfo e{};
  e.dct_type = 0;
  for (auto start :
       {std::make_pair(-5000, -5000), std::make_pair(5000, 5000), std::make_pair(-5000, 5000)}) {
    // Answers far outside the picture as well: the later starts built on
    // them must still be clamped.
    g_script.answers = {{10, -900, -900}, {20, 900, 900}, {30, 900, -900}, {40, -900, 900}};
    run_field_search(m, a, e, 16, 16, start.first, start.second);
    ASSERT_EQ(g_script.calls.size(), 5u);
    for (const SearchCall& c : g_script.calls) {
      EXPECT_GE(c.start_x, c.min_x);
      EXPECT_LE(c.start_x, c.max_x);
      EXPECT_GE(c.start_y, c.min_y);
      EXPECT_LE(c.start_y, c.max_y);
      EXPECT_EQ(c.min_x, 0);
      EXPECT_EQ(c.max_x, 96);
      EXPECT_EQ(c.max_y, c.rows == 8 ? 40 : 80);
    }
  }
}

// The order of the six B candidates: the first below every later one, else
// the backward field; ties go to the later candidate.
TEST(FieldDecisions, SixCandidateOrder) {
  struct Case {
    int32_t sad[6];
    int winner;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, 0},         {{2, 1, 3, 4, 5, 6}, 1},
      {{100, 100, 5, 100, 100, 5}, 5},  // forward frame equal to backward field: backward field
      {{9, 9, 3, 9, 9, 4}, 2},         {{5, 5, 5, 5, 5, 5}, 5},
      {{7, 6, 7, 6, 6, 8}, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(six_way_winner(c.sad), c.winner);
}

namespace {

// Scripted measures: squared errors by candidate address (else by block kind),
// bidirectional measures by block kind, and field searches by direction.
struct Measures {
  std::vector<std::pair<const uint8_t*, int32_t>> sse;  // frame candidates at full-pel positions
  int32_t sse_frame = 10, sse_field = 20, bsse = 30;
  int32_t bsad_frame = 1000, bsad_field_half = 500;
  FieldSearch fwd{}, bwd{};
  struct Call {
    bool backward;
    Pos start;
    int32_t rx, ry;
  };
  std::vector<Call> field_calls;
  std::vector<std::pair<const uint8_t*, int32_t>> sad_calls;  // candidate address, rows
  int32_t sad_value = 1000;
} g_m;

int32_t sse_stub(const uint8_t* cand, const uint8_t*, int32_t, int32_t xh, int32_t yh,
                 int32_t rows) {
  if (rows == 16 && !xh && !yh)
    for (auto& e : g_m.sse)
      if (e.first == cand) return e.second;
  return rows == 16 ? g_m.sse_frame : g_m.sse_field;
}
int32_t bsse_stub(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                  int32_t, int32_t, int32_t) {
  return g_m.bsse;
}
void sse_two_and_bidir_stub(const uint8_t* f, const uint8_t* b, const uint8_t* blk, int32_t s,
                            int32_t fx, int32_t fy, int32_t bx, int32_t by, int32_t rows,
                            int32_t out[3]) {
  out[0] = sse_stub(f, blk, s, fx, fy, rows);
  out[1] = sse_stub(b, blk, s, bx, by, rows);
  out[2] = bsse_stub(f, b, blk, s, fx, fy, bx, by, rows);
}
int32_t bsad_stub(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                  int32_t, int32_t, int32_t rows) {
  return rows == 16 ? g_m.bsad_frame : g_m.bsad_field_half;
}
int32_t sad_stub(const uint8_t* cand, const SadArgs* a) {
  g_m.sad_calls.push_back({cand, a->rows});
  return g_m.sad_value;
}

void field_stub(EncoderContext* ctx, const PicturePlanes* ref, const uint8_t*, int32_t, int32_t,
                int32_t rx, int32_t ry, int32_t frame_pos[2], int32_t top_pos[2],
                int32_t bottom_pos[2], int32_t* frame_sad, int32_t* field_sad, int32_t* top_select,
                int32_t* bottom_select, const MbInfo*) {
  bool backward = ref == &ctx->picture.bwd_ref;
  g_m.field_calls.push_back({backward, {top_pos[0], top_pos[1]}, rx, ry});
  const FieldSearch& r = backward ? g_m.bwd : g_m.fwd;
  frame_pos[0] = r.frame.x;
  frame_pos[1] = r.frame.y;
  top_pos[0] = r.top.x;
  top_pos[1] = r.top.y;
  bottom_pos[0] = r.bottom.x;
  bottom_pos[1] = r.bottom.y;
  *top_select = r.top.select;
  *bottom_select = r.bottom.select;
  *frame_sad = r.frame_sad;
  *field_sad = r.field_sad;
}

// A context over flat 128x96 pictures with scripted measures; decisions of
// the macroblock (32, 32) (index 14) with a large intra cost.
struct Scripted {
  MotionContext m;
  Picture a{128, 96};
  EncoderContext* ctx;
  static constexpr int X = 32, Y = 32, N = 2 + 2 * 8;
  explicit Scripted(int word) : m(128, 96, word, 1) {
    m.set_pictures(&a, &a, &a);
    ctx = m.ctx();
    ctx->picture.frame_pred_frame_dct = 0;
    ctx->kernels.sse_half_pel = sse_stub;
    ctx->kernels.sse_bidir_half_pel = bsse_stub;
    ctx->kernels.sse_two_and_bidir_half_pel = sse_two_and_bidir_stub;
    ctx->kernels.sad_bidir_half_pel = bsad_stub;
    ctx->motion->motion_slots.search_field_vectors = field_stub;
    ctx->motion->motion_slots.search_vector = scripted_search;
    g_script.cur = a.y.data();
    g_script.answers.clear();
    g_script.calls.clear();
    g_m = Measures{};
    // The zero-vector frame prediction is poor, so a searched vector can win.
    g_m.sse = {{a.y.data() + X + Y * 128, 50000}};
    for (MbInfo& e : m.mb) e = MbInfo{};
    entry().cost = 1000000;
    entry().dct_type = 1;
  }
  MbInfo& entry() { return m.mb[N]; }
  const uint8_t* at(int px, int py) const { return a.y.data() + px + py * 128; }
  void decide(DecideMacroblockFn f, int type, const MbInfo* above = nullptr, int range = 16) {
    ctx->picture.me_picture_type = type;
    ctx->picture.picture_coding_type = type == 5 ? 3 : type;
    set_search_ranges(ctx, range);
    f(ctx, a.y.data(), a.y.data(), a.y.data(), X, Y, above, &entry());
  }
};

FieldSearch field_result(int frame_sad, int field_sad, Pos frame, FieldPos top, FieldPos bottom) {
  FieldSearch r{};
  r.frame = frame;
  r.top = top;
  r.bottom = bottom;
  r.frame_sad = frame_sad;
  r.field_sad = field_sad;
  return r;
}

}  // namespace

// Frame against field motion in P and backward-only pictures (modes 4 and 5):
// equal SADs keep frame motion in P pictures and take field motion in
// backward-only ones; field vectors are stored with the vertical doubled.
TEST(FieldDecisions, FrameOrFieldMotionOfModeFour) {
  struct Case {
    int type, frame_sad, field_sad;
    uint8_t motion;
  } cases[] = {
      {2, 800, 800, MOTION_FRAME}, {2, 801, 800, MOTION_FIELD}, {2, 65535, 65535, MOTION_FIELD},
      {5, 800, 800, MOTION_FIELD}, {5, 799, 800, MOTION_FRAME}, {5, 65535, 70000, MOTION_FIELD},
  };
  for (const Case& c : cases) {
    Scripted s(9);
    g_m.fwd = g_m.bwd = field_result(c.frame_sad, c.field_sad, {70, 60}, {66, 30, 1}, {62, 36, 0});
    g_m.sse.push_back({s.at(32, 32), 50000});
    s.decide(decide_macroblock_m4, c.type);
    const MbInfo& e = s.entry();
    int dir = c.type == 2 ? 0 : 1;
    EXPECT_EQ(e.macroblock_type, c.type == 2 ? MB_FORWARD : MB_BACKWARD);
    EXPECT_EQ(e.motion_type, c.motion);
    if (c.motion == MOTION_FIELD) {
      EXPECT_EQ(e.vectors[0][dir][0], 2);
      EXPECT_EQ(e.vectors[0][dir][1], -4);  // 2 x 30 - 64
      EXPECT_EQ(e.vectors[1][dir][0], -2);
      EXPECT_EQ(e.vectors[1][dir][1], 8);
      EXPECT_EQ(e.field_select[0][dir], 1);
      EXPECT_EQ(e.field_select[1][dir], 0);
      EXPECT_EQ(e.cost, 40u);  // both fields' errors
    } else {
      EXPECT_EQ(e.vectors[0][dir][0], 6);
      EXPECT_EQ(e.vectors[0][dir][1], -4);
      EXPECT_EQ(e.cost, 10u);
    }
    if (c.type == 5) {
      EXPECT_EQ(e.vectors[0][0][0], 0);
      EXPECT_EQ(e.field_select[0][0], 0);
    }
  }
}

// Mode 6's penalty on field vectors that stray from the predicted start: a
// field SAD of 1000 two half pels away pays 18; against a frame SAD of 1010
// frame motion is taken but measured with the field error.
TEST(FieldDecisions, ModeSixFieldPenaltyAndThreshold) {
  for (int frame_sad : {1100, 1010}) {
    Scripted s(17);
    g_m.fwd = field_result(frame_sad, 1000, {66, 64}, {65, 32, 0}, {65, 32, 1});
    s.decide(decide_macroblock_m6, 2);
    ASSERT_EQ(g_m.field_calls.size(), 1u);
    EXPECT_EQ(g_m.field_calls[0].start.x, 32);
    EXPECT_EQ(s.entry().macroblock_type, MB_FORWARD);
    EXPECT_EQ(s.entry().motion_type, frame_sad == 1100 ? MOTION_FIELD : MOTION_FRAME);
    EXPECT_EQ(s.entry().cost, 40u);  // the two fields' error in both cases
  }
  // me_quant 4, weight 8: T_search = 8 x 16 + 1536 = 1664; a cost of 1664 is not searched.
  for (uint32_t cost : {1664u, 1665u}) {
    Scripted s(19);
    s.ctx->params.me_quant = 4;
    EXPECT_EQ(s.ctx->motion->search_threshold_weight, 8);
    s.entry().cost = cost;
    g_m.fwd = field_result(1100, 1000, {66, 64}, {65, 32, 0}, {65, 32, 1});
    s.decide(decide_macroblock_m6, 2);
    EXPECT_EQ(g_m.field_calls.size(), cost == 1664u ? 0u : 1u);
  }
}

// The left neighbour's field vectors are scaled to this macroblock's field
// distances, unless they refer to the opposite-parity field.
TEST(FieldDecisions, ModeSixScalesTheLeftFieldVectors) {
  for (uint8_t select : {0, 1}) {
    Scripted s(17);
    s.ctx->motion->mv_scale[0] = 300;
    s.ctx->motion->mv_scale[1] = 200;
    MbInfo& l = s.m.mb[Scripted::N - 1];
    l.macroblock_type = MB_FORWARD;
    l.motion_type = MOTION_FIELD;
    l.vectors[0][0][0] = 40;
    l.vectors[1][0][0] = 40;
    l.field_select[0][0] = select;
    l.field_select[1][0] = 0;
    g_m.fwd = field_result(1100, 1000, {66, 64}, {65, 32, 0}, {65, 32, 1});
    s.decide(decide_macroblock_m6, 2);
    ASSERT_EQ(g_m.field_calls.size(), 1u);
    // (40 x 300 + 40 x 256 + 512) >> 10 = 22; unscaled (40 x 256 x 2 + 512) >> 10 = 20.
    EXPECT_EQ(g_m.field_calls[0].start.x, 32 + (select ? 20 : 22));
  }
}

// B pictures: frame-DCT macroblocks keep to frame vectors in modes 4 and 5;
// the six candidates with their penalties in modes 6 to 16.
TEST(FieldDecisions, BPictureCandidates) {
  {  // Mode 4, dct_type 0: two frame searches, no field search.
    Scripted s(9);
    s.entry().dct_type = 0;
    g_script.answers = {{100, 70, 64}, {100, 60, 64}};
    s.decide(decide_macroblock_m4, 3);
    EXPECT_EQ(g_m.field_calls.size(), 0u);
    EXPECT_EQ(g_script.calls.size(), 2u);
    EXPECT_EQ(s.entry().motion_type, MOTION_FRAME);
  }
  {  // Mode 4: forward frame equal to backward field, all else larger: backward field.
    Scripted s(9);
    g_m.fwd = field_result(500, 900, {70, 64}, {64, 32, 0}, {64, 32, 1});
    g_m.bwd = field_result(900, 500, {58, 64}, {60, 30, 1}, {60, 34, 0});
    s.decide(decide_macroblock_m4, 3);
    EXPECT_EQ(s.entry().macroblock_type, MB_BACKWARD);
    EXPECT_EQ(s.entry().motion_type, MOTION_FIELD);
    EXPECT_EQ(s.entry().vectors[0][1][1], -4);
    EXPECT_EQ(s.entry().field_select[0][1], 1);
  }
  {  // Mode 4: a forward frame decision keeps the backward frame vector of its search.
    Scripted s(9);
    g_m.fwd = field_result(400, 900, {70, 64}, {64, 32, 0}, {64, 32, 1});
    g_m.bwd = field_result(900, 900, {58, 62}, {60, 30, 1}, {60, 34, 0});
    s.decide(decide_macroblock_m4, 3);
    EXPECT_EQ(s.entry().macroblock_type, MB_FORWARD);
    EXPECT_EQ(s.entry().motion_type, MOTION_FRAME);
    EXPECT_EQ(s.entry().vectors[0][0][0], 6);
    EXPECT_EQ(s.entry().vectors[0][1][0], -6);
    EXPECT_EQ(s.entry().vectors[0][1][1], -2);
  }
  // Mode 6: field vectors 2 half pels off the start pay 4 x 6 with field DCT
  // and 8 x 6 with frame DCT; the forward frame pays 2 on the start.
  for (uint8_t dct : {1, 0}) {
    Scripted s(17);
    s.entry().dct_type = dct;
    g_m.bsad_frame = g_m.bsad_field_half = 5000;
    g_m.fwd = field_result(1030, 1000, {64, 64}, {65, 32, 0}, {65, 32, 1});
    g_m.bwd = field_result(5000, 5000, {64, 64}, {64, 32, 0}, {64, 32, 1});
    s.decide(decide_macroblock_m6, 3);
    // 1000 + 24 < 1032 with field DCT; 1000 + 48 > 1032 with frame DCT.
    EXPECT_EQ(s.entry().macroblock_type, MB_FORWARD);
    EXPECT_EQ(s.entry().motion_type, dct ? MOTION_FIELD : MOTION_FRAME);
  }
  // Mode 6 in column 0 never uses the co-located vector; elsewhere it narrows the ranges.
  for (int x : {0, 32}) {
    Scripted s(17);
    s.m.mb_p[x / 16 + 2 * 8].macroblock_type = MB_FORWARD;
    s.m.mb_p[x / 16 + 2 * 8].vectors[0][0] = 2;
    s.m.mb_p[x / 16 + 2 * 8].vectors[0][1] = 2;
    MbInfo& e = s.m.mb[x / 16 + 2 * 8];
    e.cost = 1000000;
    e.dct_type = 1;
    s.ctx->picture.me_picture_type = 3;
    s.ctx->picture.picture_coding_type = 3;
    set_search_ranges(s.ctx, 9);
    decide_macroblock_m6(s.ctx, s.a.y.data(), s.a.y.data(), s.a.y.data(), x, 32, nullptr, &e);
    ASSERT_EQ(g_m.field_calls.size(), 2u);
    EXPECT_EQ(g_m.field_calls[0].rx, x == 0 ? 9 : 1);
  }
}

// Below the search threshold mode 6 tries the left neighbour's vector beside
// the zero vector; in B pictures a forward-only neighbour is charged for its
// horizontal distance alone (256 per half pel).
TEST(FieldDecisions, ModeSixTakesTheLeftVectorBelowTheThreshold) {
  for (int32_t s2 : {2000 + 1023, 2000 + 1024}) {
    Scripted s(17);
    s.entry().cost = 100;  // not searched
    MbInfo& l = s.m.mb[Scripted::N - 1];
    l.macroblock_type = MB_FORWARD;
    l.motion_type = MOTION_FRAME;
    l.vectors[0][0][0] = 4;
    l.vectors[0][0][1] = 6;
    g_m.sse = {{s.at(32, 32), 2000}, {s.at(34, 35), s2}};
    g_m.sse_frame = 1 << 20;
    g_m.bsse = 1 << 20;
    s.decide(decide_macroblock_m6, 3);
    EXPECT_EQ(g_m.field_calls.size(), 0u);
    EXPECT_EQ(s.entry().macroblock_type, MB_FORWARD);
    bool taken = s2 < 2000 + 1024;
    EXPECT_EQ(s.entry().vectors[0][0][0], taken ? 4 : 0);
    EXPECT_EQ(s.entry().vectors[0][0][1], taken ? 6 : 0);
  }
}

namespace {

// Full-pel positions, relative to the macroblock, at which the frame SAD of
// mode 17 was measured.
std::multiset<std::pair<int, int>> frame_sad_positions(const Scripted& s) {
  std::multiset<std::pair<int, int>> out;
  for (auto& c : g_m.sad_calls) {
    if (c.second != 16) continue;
    ptrdiff_t off = c.first - s.a.y.data();
    out.insert(
        {static_cast<int>(off % 128) - Scripted::X, static_cast<int>(off / 128) - Scripted::Y});
  }
  return out;
}

void neighbour(MbInfo& n, int16_t h, int16_t v) {
  n.macroblock_type = MB_FORWARD;
  n.motion_type = MOTION_FRAME;
  n.vectors[0][0][0] = h;
  n.vectors[0][0][1] = v;
}

}  // namespace

// Mode 17's candidates: the left, above and above-right vectors and their
// median, evaluated at full pels, then the narrow step pattern around the best.
TEST(CandidateDecision, CandidatesAndTheirMedian) {
  Scripted s(34);
  s.ctx->picture.frame_pred_frame_dct = 1;
  s.ctx->motion->motion_slots.sad_16x16 = sad_stub;
  s.ctx->motion->motion_slots.sad_16x8 = sad_stub;
  MbInfo* above = &s.m.mb[Scripted::N - 8];
  neighbour(s.m.mb[Scripted::N - 1], 4, 0);
  neighbour(above[0], 8, 2);
  neighbour(above[1], 6, -2);
  s.decide(decide_macroblock_m17, 2, above);
  // Zero, (2, 0), (4, 1), (3, -1), the median (6, 0) -> (3, 0), then the
  // four one-pel steps around the zero vector (no candidate is better).
  std::multiset<std::pair<int, int>> want = {{0, 0}, {2, 0},  {4, 1},  {3, -1}, {3, 0},
                                             {1, 0}, {-1, 0}, {0, -1}, {0, 1}};
  EXPECT_EQ(frame_sad_positions(s), want);
}

TEST(CandidateDecision, FirstRowTakesTheWideStepsAndDuplicatesAreMeasuredOnce) {
  {  // Picture row 0: no median, the wide pattern first.
    Scripted s(34);
    s.ctx->picture.frame_pred_frame_dct = 1;
    s.ctx->motion->motion_slots.sad_16x16 = sad_stub;
    MbInfo& e = s.m.mb[2];
    e.cost = 1000000;
    neighbour(s.m.mb[1], 4, 0);
    g_m.sse = {{s.at(32, 0), 50000}};
    s.ctx->picture.me_picture_type = 2;
    s.ctx->picture.picture_coding_type = 2;
    set_search_ranges(s.ctx, 16);
    decide_macroblock_m17(s.ctx, s.a.y.data(), s.a.y.data(), s.a.y.data(), 32, 0, nullptr, &e);
    std::multiset<std::pair<int, int>> got;
    for (auto& c : g_m.sad_calls) {
      ptrdiff_t off = c.first - s.a.y.data();
      got.insert({static_cast<int>(off % 128) - 32, static_cast<int>(off / 128)});
    }
    // Zero, the left candidate, the wide steps inside the window (rows >= 0), the narrow steps.
    std::multiset<std::pair<int, int>> want = {{0, 0}, {2, 0},  {-2, 0}, {2, 0},  {1, 1},
                                               {0, 2}, {-1, 1}, {1, 0},  {-1, 0}, {0, 1}};
    EXPECT_EQ(got, want);
  }
  {  // Field motion allowed: (4, 5) and (4, 4) differ in the lowest vertical bit only.
    Scripted s(34);
    s.ctx->motion->motion_slots.sad_16x16 = sad_stub;
    s.ctx->motion->motion_slots.sad_16x8 = sad_stub;
    MbInfo* above = &s.m.mb[Scripted::N - 8];
    neighbour(s.m.mb[Scripted::N - 1], 4, 5);
    neighbour(above[0], 4, 4);
    s.decide(decide_macroblock_m17, 2, above);
    // The candidate's field position (x + 2, y / 2 + 1) is measured once per
    // block field and reference field.
    int at_candidate = 0;
    for (auto& c : g_m.sad_calls) {
      ptrdiff_t off = c.first - s.a.y.data();
      int row = static_cast<int>(off / 128), col = static_cast<int>(off % 128);
      if (c.second == 8 && col == 34 && (row == 34 || row == 35)) ++at_candidate;
    }
    EXPECT_EQ(at_candidate, 4);
  }
}

// A B macroblock whose left neighbour is bidirectional starts from the left's
// two vectors and keeps them unless the refined result is below 4/5 of that.
TEST(CandidateDecision, BPictureKeepsTheLeftVectorsUnlessClearlyBeaten) {
  for (int32_t refined : {2400, 2399}) {
    Scripted s(34);
    s.ctx->picture.frame_pred_frame_dct = 1;
    MbInfo& l = s.m.mb[Scripted::N - 1];
    l.macroblock_type = MB_FORWARD | MB_BACKWARD;
    l.motion_type = MOTION_FRAME;
    l.vectors[0][0][0] = 6;
    l.vectors[0][1][0] = -6;
    g_m.sse.clear();
    g_m.bsse = 3000;          // the left's vectors: S_init
    g_m.sse_frame = refined;  // the refined forward and backward predictions
    s.decide(decide_macroblock_m17, 3);
    const MbInfo& e = s.entry();
    if (refined == 2400) {  // 5 x 2400 = 4 x 3000: kept
      EXPECT_EQ(e.macroblock_type, MB_FORWARD | MB_BACKWARD);
      EXPECT_EQ(e.vectors[0][0][0], 6);
      EXPECT_EQ(e.vectors[0][1][0], -6);
      EXPECT_EQ(e.cost, 3000u);
    } else {
      EXPECT_EQ(e.macroblock_type, MB_FORWARD);
      EXPECT_EQ(e.cost, 2399u);
    }
    EXPECT_EQ(e.motion_type, MOTION_FRAME);
  }
}

// Below the search threshold the P decision is the zero vector, unless its
// error exceeds the intra cost and the intra threshold (512 q^2 + 2304).
TEST(FieldDecisions, UnsearchedPictureKeepsTheZeroVectorOrGoesIntra) {
  struct Case {
    uint32_t cost;
    int32_t zero_sse;
    uint8_t type;
  } cases[] = {
      {100, 4352, MB_INTRA},
      {100, 4351, 0},
      {1792, 4400, MB_INTRA},
      {1000, 50, 0},  // T_search 64 x 4 + 1536 = 1792
  };
  for (const Case& c : cases)
    for (DecideMacroblockFn f : {decide_macroblock_m4, decide_macroblock_m6}) {
      Scripted s(9);
      s.ctx->params.me_quant = 2;  // T_intra = 512 x 4 + 2304 = 4352
      s.entry().cost = c.cost;
      g_m.sse = {{s.at(32, 32), c.zero_sse}};
      s.decide(f, 2);
      EXPECT_EQ(g_m.field_calls.size(), 0u);
      EXPECT_EQ(s.entry().macroblock_type, c.type) << c.cost << " " << c.zero_sse;
      if (c.type == 0) {
        EXPECT_EQ(s.entry().motion_type, MOTION_FRAME);
        EXPECT_EQ(s.entry().vectors[0][0][0], 0);
        EXPECT_EQ(s.entry().cost, std::min(c.cost, uint32_t(c.zero_sse)));
      }
    }
}
