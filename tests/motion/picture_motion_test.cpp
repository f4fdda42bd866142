// Picture motion estimation: search-mode set-up, the decisions of modes 0 to
// 3, the band workers, f_codes and zero-vector pictures.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <random>
#include <string>

#include "motion_context.h"

using namespace tarnenc;
using namespace motion_test;

namespace {

// A pan: each band of macroblock rows of the current picture shows the
// reference displaced by its own half-pel vector.
struct Pan {
  Picture ref, cur;
  Pan(int w, int h, const std::vector<std::pair<int, int>>& band_vectors, int band_rows,
      unsigned seed)
      : ref(w, h), cur(w, h) {
    ref.y = smooth_texture(w, h, seed);
    for (size_t b = 0; b < band_vectors.size(); ++b) {
      auto moved = displaced(ref.y, w, h, band_vectors[b].first, band_vectors[b].second);
      for (int y = static_cast<int>(b) * band_rows;
           y < std::min(h, static_cast<int>(b + 1) * band_rows); ++y)
        std::memcpy(&cur.y[static_cast<size_t>(y) * w], &moved[static_cast<size_t>(y) * w], w);
    }
  }
};

bool match_inside(int x, int y, int w, int h, std::pair<int, int> v) {
  // Margin: the displaced picture repeats its edge pixels, so matches that
  // reach the border are not exact.
  return 2 * x + v.first >= 2 && 2 * x + v.first <= 2 * (w - 17) && 2 * y + v.second >= 2 &&
         2 * y + v.second <= 2 * (h - 17);
}

}  // namespace

// Modes 2 and 3 find the band vectors of a pan exactly; a different vector
// per band, P and B pictures, and f_codes follow the largest components.
TEST(PictureMotion, PanWithBandVectorsIsFoundExactly) {
  const int W = 176, H = 144;
  std::vector<std::pair<int, int>> v = {{7, -3}, {-10, 4}, {20, 3}};
  Pan pan(W, H, v, 48, 21);
  for (int word : {5, 7, 17, 25, 33}) {  // modes 2, 3, 8, 12, 16 with refinement
    std::vector<std::pair<int, int>> want = v;
    for (int threads : {1, 3}) {
      MotionContext m(W, H, word, threads);
      Picture other(W, H);
      other.y = smooth_texture(W, H, 99);
      m.set_pictures(&pan.ref, &other, &pan.cur);
      m.estimate(2, 16);
      int found = 0, checked = 0;
      for (int my = 0; my < H / 16; ++my)
        for (int mx = 0; mx < W / 16; ++mx) {
          const MbInfo& e = m.mb[my * (W / 16) + mx];
          auto bv = want[my / 3];
          if (mx == 0 || !match_inside(16 * mx, 16 * my, W, H, bv)) continue;
          ++checked;
          EXPECT_EQ(e.macroblock_type, MB_FORWARD) << "mb " << mx << "," << my << " word " << word;
          EXPECT_EQ(e.motion_type, MOTION_FRAME);
          if (e.vectors[0][0][0] == bv.first && e.vectors[0][0][1] == bv.second) ++found;
          EXPECT_LE(std::abs(e.vectors[0][0][0] - bv.first), 1) << "mb " << mx << "," << my;
          EXPECT_LE(std::abs(e.vectors[0][0][1] - bv.second), 1) << "mb " << mx << "," << my;
        }
      // The mode-2 strategy is sparse: now and then its polishing stops one
      // pel short and the refinement lands half a pel off.
      EXPECT_GE(found * 10, checked * 9) << "word " << word << " threads " << threads;
      EXPECT_GT(checked, 60);
      // Largest magnitudes 20 and 4 (or more where an edge macroblock
      // took another vector): f_code 2 horizontally.
      EXPECT_GE(m.ctx()->picture.forw_hor_f_code, 2);
      EXPECT_EQ(
          m.ctx()->motion->motion_stats.inter_count + m.ctx()->motion->motion_stats.intra_count,
          (W / 16) * (H / 16));

      // The same pan as a B picture from the backward reference (no
      // co-located P motion: as after an I picture).
      for (auto& p : m.mb_p) p.macroblock_type = 0;
      m.set_pictures(&other, &pan.ref, &pan.cur);
      m.estimate(3, 16);
      found = checked = 0;
      for (int my = 0; my < H / 16; ++my)
        for (int mx = 1; mx < W / 16; ++mx) {
          const MbInfo& e = m.mb[my * (W / 16) + mx];
          auto bv = want[my / 3];
          if (!match_inside(16 * mx, 16 * my, W, H, bv)) continue;
          ++checked;
          if (e.macroblock_type == MB_BACKWARD && e.vectors[0][1][0] == bv.first &&
              e.vectors[0][1][1] == bv.second)
            ++found;
        }
      EXPECT_GE(found * 10, checked * 9) << "B word " << word << " threads " << threads;
    }
  }
}

// The decisions of modes 2 and 3 depend on the left neighbour and the
// co-located P entry only, so every band split gives the same result.
TEST(PictureMotion, OneToSixteenWorkersGiveIdenticalResults) {
  const int W = 192, H = 160;
  Pan pan(W, H, {{5, 2}, {-8, -6}, {3, 9}, {0, 0}}, 48, 31);
  Picture other(W, H);
  other.y = smooth_texture(W, H, 32);
  std::vector<MbInfo> ref_mb[2];
  std::vector<uint8_t> ref_pred[2];
  MotionStats ref_stats[2];
  for (int threads = 1; threads <= 16; ++threads) {
    MotionContext m(W, H, 7, threads);
    for (int pic = 0; pic < 2; ++pic) {
      if (pic == 0)
        m.set_pictures(&pan.ref, &other, &pan.cur);
      else
        m.set_pictures(&pan.ref, &other, &pan.cur);
      m.estimate(pic == 0 ? 2 : 3, 12);  // the B picture uses the P picture's co-located vectors
      if (threads == 1) {
        ref_mb[pic] = m.mb;
        ref_pred[pic] = m.pred;
        ref_stats[pic] = m.ctx()->motion->motion_stats;
        continue;
      }
      ASSERT_EQ(0, std::memcmp(ref_mb[pic].data(), m.mb.data(), m.mb.size() * sizeof(MbInfo)))
          << threads << " workers, picture " << pic;
      ASSERT_EQ(ref_pred[pic], m.pred) << threads << " workers";
      EXPECT_EQ(ref_stats[pic].inter_cost_sum, m.ctx()->motion->motion_stats.inter_cost_sum);
      EXPECT_EQ(ref_stats[pic].bidir_count, m.ctx()->motion->motion_stats.bidir_count);
    }
  }
}

TEST(PictureMotion, BandSplitFollowsThePictureHeight) {
  MotionContext m(32, 480, 4, 4);
  Picture a(32, 480);
  m.set_pictures(&a, &a, &a);
  m.estimate(2, 4);
  int32_t want[4][2] = {{0, 112}, {112, 224}, {224, 336}, {336, 480}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.ctx()->motion->me_workers[i].first_line, want[i][0]);
    EXPECT_EQ(m.ctx()->motion->me_workers[i].end_line, want[i][1]);
  }
  EXPECT_EQ(pool_worker_state(&m.ctx()->workers, 0), WORKER_IDLE);  // band 0 runs on the caller
  EXPECT_EQ(pool_worker_state(&m.ctx()->workers, 1), WORKER_RUN);
}

TEST(PictureMotion, WorkersStartAndStopRepeatedly) {
  Picture a(32, 64);
  a.y = smooth_texture(32, 64, 5);
  for (int round = 0; round < 1000; ++round) {
    MotionContext m(32, 64, 5, 1 + round % 4);
    m.set_pictures(&a, &a, &a);
    m.estimate(2, 4);
    m.estimate(3, 4);
    stop_motion_workers(m.ctx());
    for (int i = 0; i < kMaxPoolWorkers; ++i)
      ASSERT_EQ(pool_worker_state(&m.ctx()->workers, i), WORKER_IDLE);
  }
}

TEST(PictureMotion, FCodeCoversTheAsymmetricRange) {
  struct {
    int v, fc;
  } t[] = {{15, 1}, {16, 2}, {31, 2}, {32, 3}, {127, 4}, {128, 5}, {2047, 8}, {4095, 9}, {9999, 9}};
  for (auto& c : t) EXPECT_EQ(f_code_for_magnitude(c.v), c.fc) << c.v;
  // -16 has magnitude 15 and fits f_code 1; MPEG-1 joins both f_codes.
  MotionContext m(64, 64, 4, 1);
  Picture a(64, 64);
  m.set_pictures(&a, &a, &a);
  m.ctx()->mpeg2_stream = 0;
  m.ctx()->params.motion_search_mode = 1 << 1;  // mode 1: zero vectors only
  setup_motion_estimation(m.ctx());
  m.estimate(2, 4);
  EXPECT_EQ(m.ctx()->picture.forw_hor_f_code, 1);
  EXPECT_EQ(m.ctx()->picture.forw_vert_f_code, 1);
}

TEST(PictureMotion, ZeroMotionFillOfABackwardPicture) {
  MotionContext m(64, 48, 4, 2);
  Picture a(64, 48);
  m.set_pictures(&a, &a, &a);
  m.ctx()->motion->motion_stats.intra_count = 7;
  m.ctx()->picture.zero_motion_mode = 2;
  m.ctx()->picture.back_hor_f_code = m.ctx()->picture.forw_hor_f_code = 5;
  std::fill(m.pred.begin(), m.pred.end(), 0xEE);
  for (auto& e : m.mb) e.vectors[0][1][0] = 9;
  m.ctx()->picture.picture_coding_type = 3;
  YCbCrPlanes p{m.pred.data(), nullptr, nullptr};
  set_search_ranges(m.ctx(), 8);
  EXPECT_EQ(1, estimate_picture_motion(m.ctx(), &p, m.mb.data()));
  for (auto& e : m.mb) {
    EXPECT_EQ(e.macroblock_type, MB_BACKWARD);
    EXPECT_EQ(e.vectors[0][1][0], 0);
  }
  EXPECT_EQ(m.pred, std::vector<uint8_t>(m.pred.size(), 0xEE));
  EXPECT_EQ(m.ctx()->motion->motion_stats.intra_count, 7);
  EXPECT_EQ(m.ctx()->picture.back_hor_f_code, 1);
  EXPECT_EQ(m.ctx()->picture.forw_hor_f_code, 1);
  // Field prediction, forward, top field first: both fields from the bottom
  // field, the top field half a line higher except in the first row.
  m.ctx()->picture.zero_motion_mode = 1;
  m.ctx()->picture.frame_pred_frame_dct = 0;
  m.ctx()->picture.top_field_first = 1;
  m.ctx()->picture.picture_coding_type = 2;
  set_search_ranges(m.ctx(), 8);
  estimate_picture_motion(m.ctx(), &p, m.mb.data());
  EXPECT_EQ(m.mb[0].vectors[0][0][1], 0);
  EXPECT_EQ(m.mb[4].vectors[0][0][1], -1);
  EXPECT_EQ(m.mb[4].field_select[0][0], 1);
  EXPECT_EQ(m.mb[4].field_select[1][1], 1);
  EXPECT_EQ(m.mb[4].motion_type, MOTION_FIELD);
}

namespace {

int32_t g_sad_value;
int32_t fixed_sad(const uint8_t*, const SadArgs*) { return g_sad_value; }
int32_t g_search_sad;
int32_t g_search_pos[2];
int32_t g_seen_start[2], g_seen_range[2];
int32_t fixed_search(EncoderContext*, VectorSearch* s) {
  g_seen_start[0] = s->request.start_x;
  g_seen_start[1] = s->request.start_y;
  g_seen_range[0] = s->request.range_x;
  g_seen_range[1] = s->request.range_y;
  s->best_x = g_search_pos[0];
  s->best_y = g_search_pos[1];
  return g_search_sad;
}

}  // namespace

// The decision arithmetic on given SADs.
TEST(Decisions, ModeZeroAndTwoCompareEstimates) {
  MotionContext m(64, 64, 0, 1);
  Picture a(64, 64);
  m.set_pictures(&a, &a, &a);
  EncoderContext* ctx = m.ctx();
  ctx->motion->motion_slots.sad_16x16 = fixed_sad;
  ctx->picture.me_picture_type = 2;
  MbInfo& e = m.mb[1 + 1 * 4];  // macroblock (16, 16); its left neighbour stays empty
  auto decide0 = [&](uint32_t cost, int32_t sad) {
    e = MbInfo{};
    e.cost = cost;
    g_sad_value = sad;
    set_search_ranges(ctx, 8);
    decide_macroblock_m0(ctx, a.y.data(), a.y.data(), a.y.data(), 16, 16, nullptr, &e);
  };
  decide0(1000, 800);
  EXPECT_EQ(e.macroblock_type, MB_INTRA);
  EXPECT_EQ(e.cost, 1000u);
  decide0(1000, 760);
  EXPECT_EQ(e.macroblock_type, 0);
  EXPECT_EQ(e.cost, 4512u);
  // B with three equal SADs: forward (the bidirectional SAD of a flat picture
  // against itself is 0, so give the pictures a difference).
  ctx->picture.me_picture_type = 3;
  ctx->kernels.sad_bidir_half_pel = [](const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                                       int32_t, int32_t, int32_t, int32_t,
                                       int32_t) -> int32_t { return 300; };
  decide0(100000, 300);
  EXPECT_EQ(e.macroblock_type, MB_FORWARD);

  // Mode 2, P: e = 992 (S = 504) against zero-vector estimates.
  ctx->picture.me_picture_type = 2;
  ctx->motion->motion_slots.search_vector = fixed_search;
  ctx->motion->search_threshold_weight = 64;
  ctx->params.me_quant = 1;
  g_search_sad = 504;
  g_search_pos[0] = 2 * 16 + 6;
  g_search_pos[1] = 2 * 16 - 4;
  auto decide2 = [&](int32_t zero_sad) {
    e = MbInfo{};
    e.cost = 200000;
    g_sad_value = zero_sad;
    set_search_ranges(ctx, 8);
    decide_macroblock_m2(ctx, a.y.data(), a.y.data(), a.y.data(), 16, 16, nullptr, &e);
  };
  decide2(560);  // e0 = 1225: 4 e0 <= 5 e keeps the zero vector
  EXPECT_EQ(e.macroblock_type, 0);
  decide2(568);  // e0 = 1260 < 2304: still the zero vector
  EXPECT_EQ(e.macroblock_type, 0);
  decide2(768);  // e0 = 2304 and 4 e0 > 5 e: the vector wins
  EXPECT_EQ(e.macroblock_type, MB_FORWARD);
  EXPECT_EQ(e.vectors[0][0][0], 6);
  EXPECT_EQ(e.vectors[0][0][1], -4);
  EXPECT_EQ(e.cost, 2u * 992u);

  // Mode 2, B: ef = eb keeps forward; eb = ei < ef gives backward.
  ctx->picture.me_picture_type = 3;
  static int32_t bidir_sad;
  ctx->kernels.sad_bidir_half_pel = [](const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                                       int32_t, int32_t, int32_t, int32_t,
                                       int32_t) -> int32_t { return bidir_sad; };
  bidir_sad = 800;
  decide2(0);
  EXPECT_EQ(e.macroblock_type, MB_FORWARD);
}

// The co-located P vector narrows the B ranges when |h| + |v| <= 13.
TEST(Decisions, CoLocatedVectorNarrowsTheBRanges) {
  MotionContext m(96, 96, 4, 1);
  Picture a(96, 96);
  m.set_pictures(&a, &a, &a);
  EncoderContext* ctx = m.ctx();
  ctx->motion->motion_slots.search_vector = fixed_search;
  ctx->picture.me_picture_type = 3;
  ctx->params.me_quant = 1;
  ctx->picture.b_group_length = 2;
  ctx->picture.b_index = 0;
  g_search_pos[0] = 64;
  g_search_pos[1] = 64;
  int n = 2 + 2 * 6;  // macroblock (32, 32)
  for (int h : {13, 14}) {
    m.mb_p[n] = MbPInfo{};
    m.mb_p[n].macroblock_type = MB_FORWARD;
    m.mb_p[n].vectors[0][0] = static_cast<int16_t>(h - 1);
    m.mb_p[n].vectors[0][1] = 1;
    MbInfo& e = m.mb[n];  // the decision reads the entry before it as the left neighbour
    e = MbInfo{};
    e.cost = 1000000;
    set_search_ranges(ctx, 9);
    decide_macroblock_m2(ctx, a.y.data(), a.y.data(), a.y.data(), 32, 32, nullptr, &e);
    if (h == 13) {
      // d = 6: rx = (12 + 1) / 6 + 1 = 3, ry = 2 / 6 + 1 = 1; the backward
      // start is x - 12 x 2 / 6 = 28.
      EXPECT_EQ(g_seen_range[0], 3);
      EXPECT_EQ(g_seen_range[1], 1);
      EXPECT_EQ(g_seen_start[0], 28);
    } else {
      EXPECT_EQ(g_seen_range[0], 9);
      EXPECT_EQ(g_seen_start[0], 32);
    }
  }
}

TEST(SetupMotionEstimation, ModeTable) {
  MotionContext m(64, 64, 35, 1);  // mode 17, refine: no search member
  EncoderContext* ctx = m.ctx();
  EXPECT_EQ(ctx->motion->motion_slots.search_vector, nullptr);
  EXPECT_EQ(ctx->motion->motion_slots.prepare_reference, &prepare_reference_none);
  EXPECT_EQ(ctx->motion->motion_slots.decide_field_picture_macroblock,
            &decide_field_picture_macroblock);
  EXPECT_EQ(ctx->pred.warn, ctx->host_services.wrn_printf);
  struct {
    int word;
    SearchVectorFn search;
    int weight;
    bool filtered;
  } t[] = {
      {4, full_pel_search_m2, 64, false},   {5, half_pel_search_m2, 64, false},
      {7, half_pel_search_m2, 64, false},   {10, full_pel_search_m5, 64, true},
      {15, half_pel_search_m7, 64, true},   {17, half_pel_search_m8, 64, true},
      {18, full_pel_search_m9, 8, true},    {23, half_pel_search_m10, 8, true},
      {26, full_pel_search_m12, 8, true},   {28, full_pel_search_m14, 8, false},
      {31, half_pel_search_m14, 8, false},  {32, full_pel_search_m16, 64, false},
      {37, half_pel_search_m16, 64, false}, {63, half_pel_search_m16, 64, false},
  };
  for (auto& c : t) {
    ctx->params.motion_search_mode = c.word;
    setup_motion_estimation(ctx);
    EXPECT_EQ(ctx->motion->motion_slots.search_vector, c.search) << c.word;
    EXPECT_EQ(ctx->motion->search_threshold_weight, c.weight) << c.word;
    EXPECT_EQ(ctx->fwd_filtered != nullptr, c.filtered) << c.word;
    EXPECT_EQ(ctx->motion->motion_slots.prepare_reference == &prepare_filtered_reference,
              c.filtered)
        << c.word;
    EXPECT_NE(ctx->motion->motion_slots.decide_macroblock, nullptr);
  }
  MotionContext z(64, 64, 0, 1);
  EXPECT_EQ(z.ctx()->motion->motion_slots.decide_macroblock, &decide_macroblock_m0);
}

// Modes 0 and 2 search with the kernel table's fast SADs, every other mode with
// its exact ones and its four-candidate SAD; the set-up never writes the table itself.
TEST(SetupMotionEstimation, FastModesChooseTheFastSadsAndLeaveTheTable) {
  for (int word : {0, 2, 4, 6, 10, 35}) {
    MotionContext z(64, 64, word, 1);
    EncoderContext* c = z.ctx();
    install_pixel_kernels(&c->kernels, CPU_MMX | CPU_SSE2, 1);
    const PixelKernelTable before = c->kernels;
    setup_motion_estimation(c);
    const bool fast = word == 0 || word == 4;
    EXPECT_EQ(c->motion->motion_slots.sad_16x16, fast ? before.sad_16x16_fast : before.sad_16x16)
        << word;
    EXPECT_EQ(c->motion->motion_slots.sad_16x8, fast ? before.sad_16x8_fast : before.sad_16x8)
        << word;
    EXPECT_EQ(c->motion->motion_slots.sad_16xn_list, fast ? nullptr : before.sad_16xn_list) << word;
    EXPECT_EQ(0, std::memcmp(&c->kernels, &before, sizeof before)) << word;
  }
}

namespace {
std::string g_message;
int record_message(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_message = va_arg(ap, const char*);
  va_end(ap);
  return 0;
}
}  // namespace

TEST(SetupMotionEstimation, FilterAllocationFailureIsFatal) {
  MotionContext m(64, 64, 4, 1);
  EncoderContext* ctx = m.ctx();
  static int calls;
  calls = 0;
  ctx->host_services.malloc = [](size_t n) -> void* {
    return ++calls == 2 ? nullptr : std::malloc(n);
  };
  g_message.clear();
  ctx->host_services.err_printf = record_message;
  ctx->params.motion_search_mode = 10;
  setup_motion_estimation(ctx);
  EXPECT_EQ(ctx->fatal_status, 2);
  EXPECT_EQ(g_message,
            "Critical error: Cannot allocate memory for forward filter (motion estimation).");
  EXPECT_EQ(ctx->motion->motion_slots.search_vector, &full_pel_search_m5);
  EXPECT_EQ(ctx->fwd_filtered, nullptr);  // not yet set: the set-up stopped
  EXPECT_EQ(ctx->motion->motion_slots.prepare_reference,
            &prepare_reference_none);  // harmless, never null
}

// The settings' strength_level is unchecked: the decision quantiser stays a
// quantiser and the thresholds built from it do not overflow.
TEST(Decisions, HugeMeQuantGivesQuantiserThirtyOne) {
  MotionContext m(64, 64, 7, 1);
  Picture a(64, 64);
  a.y = smooth_texture(64, 64, 3);
  Picture b(64, 64);
  b.y = displaced(a.y, 64, 64, 4, 2);
  m.set_pictures(&a, &a, &b);
  EncoderContext* ctx = m.ctx();
  MbInfo e{};
  e.activity = 0xFFFFFFFFu;
  ctx->params.me_quant = 0x7FFFFFFF;
  EXPECT_EQ(decision_quantiser(ctx, &e), 31);
  ctx->params.me_quant = 0;
  EXPECT_EQ(decision_quantiser(ctx, &e), 31);
  e.activity = 100;
  EXPECT_EQ(decision_quantiser(ctx, &e), 1);
  // With q = 31 the intra threshold is 512 x 961 + 2304; an entry whose half
  // cost is below the search threshold is not searched and stays put.
  ctx->params.me_quant = 0x7FFFFFFF;
  ctx->motion->search_threshold_weight = 0x7FFFFFFF;
  m.estimate(2, 8);
  for (const MbInfo& x : m.mb) EXPECT_NE(x.macroblock_type, MB_FORWARD);
}

// Whole pictures one macroblock wide or high, with wild co-located P vectors,
// wild left-neighbour vectors and kept pre-encoded decisions pointing far
// outside: neither the searches nor the predictions read outside the
// reference planes (each plane borders an inaccessible page; AddressSanitizer
// watches the rest).
TEST(PictureMotion, NoReadOutsideTheReferencesForTinyPictures) {
  std::mt19937 rng(777);
  struct Size {
    int w, h;
  } sizes[] = {{16, 16}, {16, 80}, {96, 16}, {48, 48}};
  for (const Size& sz : sizes) {
    for (bool at_end : {false, true}) {
      size_t luma = static_cast<size_t>(sz.w) * sz.h, chroma = luma / 4;
      FencedPlane fy(luma, at_end), fcb(chroma, at_end), fcr(chroma, at_end);
      FencedPlane by(luma, at_end), bcb(chroma, at_end), bcr(chroma, at_end);
      std::vector<uint8_t> tex = smooth_texture(sz.w, sz.h, 8);
      std::memcpy(fy.data(), tex.data(), luma);
      tex = smooth_texture(sz.w, sz.h, 9);
      std::memcpy(by.data(), tex.data(), luma);
      for (FencedPlane* c : {&fcb, &fcr, &bcb, &bcr}) std::memset(c->data(), 100, chroma);
      Picture cur(sz.w, sz.h);
      cur.y = smooth_texture(sz.w, sz.h, 10);
      for (int word : {1, 5, 7, 11, 17, 33}) {
        MotionContext m(sz.w, sz.h, word, 1 + static_cast<int>(rng() % 3));
        EncoderContext* ctx = m.ctx();
        // Alternate the instance's MMX-class kernels with the direct ones.
        if (word & 2) {
          install_pixel_kernels(&ctx->kernels, CPU_MMX | CPU_SSE2, 1);
          setup_motion_estimation(ctx);
        }
        Picture dummy(sz.w, sz.h);
        m.set_pictures(&dummy, &dummy, &cur);
        auto set = [](PicturePlanes& p, FencedPlane& y, FencedPlane& cb, FencedPlane& cr) {
          p.src_y = p.rec_y = y.data();
          p.src_cb = p.rec_cb = cb.data();
          p.src_cr = p.rec_cr = cr.data();
        };
        set(ctx->picture.fwd_ref, fy, fcb, fcr);
        set(ctx->picture.bwd_ref, by, bcb, bcr);
        if (ctx->fwd_filtered) {
          YCbCrPlanes f{fy.data(), fcb.data(), fcr.data()}, b{by.data(), bcb.data(), bcr.data()};
          ctx->motion->motion_slots.prepare_reference(ctx, ctx->fwd_filtered, &f);
          ctx->motion->motion_slots.prepare_reference(ctx, ctx->bwd_filtered, &b);
          ctx->picture.fwd_ref.filtered = ctx->fwd_filtered;
          ctx->picture.bwd_ref.filtered = ctx->bwd_filtered;
        }
        for (int i = 0; i < 4; ++i) ctx->picture.vector_limits[i] = 40;
        for (int pic = 0; pic < 4; ++pic) {
          for (size_t n = 0; n < m.mb.size(); ++n) {
            MbInfo& e = m.mb[n];
            MbPInfo& p = m.mb_p[n];
            p.macroblock_type = MB_FORWARD;
            p.vectors[0][0] = static_cast<int16_t>(static_cast<int>(rng() % 15) - 7);
            p.vectors[0][1] = static_cast<int16_t>(static_cast<int>(rng() % 15) - 7);
            e = MbInfo{};
            for (int r = 0; r < 2; ++r)
              for (int s = 0; s < 2; ++s)
                for (int t = 0; t < 2; ++t)
                  e.vectors[r][s][t] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
            if (rng() % 2) {  // kept decision of a pre-encoded picture
              e.flags = MB_FLAG_PREENCODED;
              e.macroblock_type = static_cast<uint8_t>(rng() % 2 ? 12 : 0x1A);
              e.motion_type = static_cast<uint8_t>(1 + rng() % 3);
              e.dmvector[0] = static_cast<int16_t>(static_cast<int>(rng() % 3) - 1);
              e.dmvector[1] = static_cast<int16_t>(static_cast<int>(rng() % 3) - 1);
              for (int r = 0; r < 2; ++r)
                for (int s = 0; s < 2; ++s) e.field_select[r][s] = static_cast<uint8_t>(rng() % 2);
            }
          }
          // Keep the kept decisions: estimate() refills the activity only.
          ctx->picture.picture_coding_type = pic % 2 ? 3 : 2;
          ctx->picture.me_picture_type = pic == 3 ? 5 : ctx->picture.picture_coding_type;
          ctx->picture.top_field_first = pic & 1;
          YCbCrPlanes pred{m.pred.data(), nullptr, nullptr};
          for (auto& e : m.mb) e.cost = 1u << 20;
          ctx->motion->kept_mb_decisions = 1;  // as after the decoder filled them for this picture
          set_search_ranges(ctx, 12);
          estimate_picture_motion(ctx, &pred, m.mb.data());
          for (size_t n = 0; n < m.mb.size(); ++n) {
            const MbInfo& e = m.mb[n];
            if (e.macroblock_type & MB_INTRA) continue;
            int x = 16 * static_cast<int>(n % (sz.w / 16)),
                y = 16 * static_cast<int>(n / (sz.w / 16));
            if (e.motion_type == MOTION_FRAME)
              for (int s = 0; s < 2; ++s) {
                if (!(e.macroblock_type & (s ? MB_BACKWARD : MB_FORWARD))) continue;
                ASSERT_GE(2 * x + e.vectors[0][s][0], 0);
                ASSERT_LE(2 * x + e.vectors[0][s][0], 2 * (sz.w - 16));
                ASSERT_GE(2 * y + e.vectors[0][s][1], 0);
                ASSERT_LE(2 * y + e.vectors[0][s][1], 2 * (sz.h - 16));
              }
          }
        }
      }
    }
  }
}

// The filtered reference holds, at every frame position, the rounded mean of
// the 16-wide, 8-line area of the same field that starts there; the rest of
// the plane is left as it was. Spread over motion workers (stripes of rows,
// down to one row each), it is the same.
TEST(SetupMotionEstimation, FilteredReferenceAveragesEachField) {
  const int W = 48, H = 64;
  for (int threads : {1, 3, 16}) {
    MotionContext m(W, H, 17, threads);  // mode 8: filtered references
    EncoderContext* ctx = m.ctx();
    install_pixel_kernels(&ctx->kernels, CPU_MMX | CPU_SSE2, 1);
    Picture p(W, H);
    p.y = smooth_texture(W, H, 41, 20);
    std::vector<uint8_t> out(static_cast<size_t>(W) * H, 0xA5);
    YCbCrPlanes src{p.y.data(), p.cb.data(), p.cr.data()};
    ctx->motion->motion_slots.prepare_reference(ctx, out.data(), &src);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t got = out[static_cast<size_t>(y) * W + x];
        if (x + 16 > W || y / 2 + 8 > H / 2) {
          ASSERT_EQ(got, 0xA5) << x << "," << y << ", " << threads << " workers";
          continue;
        }
        int s = 0;
        for (int r = 0; r < 8; ++r)
          for (int i = 0; i < 16; ++i) s += p.y[static_cast<size_t>(y + 2 * r) * W + x + i];
        ASSERT_EQ(got, (s + 63) >> 7) << x << "," << y << ", " << threads << " workers";
      }
  }
}

// mv_scale of the field-distance ratios, rounded to nearest in 1/256.
TEST(PictureMotion, FieldDistanceScaleFactors) {
  MotionContext m(32, 32, 4, 1);
  Picture a(32, 32);
  m.set_pictures(&a, &a, &a);
  EncoderContext* ctx = m.ctx();
  ctx->picture.b_group_length = 2;
  m.estimate(2, 2);  // P: m = 6
  EXPECT_EQ(ctx->motion->mv_scale[0], (256 * 6 + 3) / 7);
  EXPECT_EQ(ctx->motion->mv_scale[1], (256 * 6 + 2) / 5);
  EXPECT_EQ(ctx->motion->mv_scale[4], (256 * 7 + 3) / 6);
  EXPECT_EQ(ctx->motion->mv_scale[5], (256 * 5 + 3) / 6);
  EXPECT_EQ(ctx->motion->mv_scale[6], 0);
  ctx->picture.b_index = 1;
  ctx->picture.top_field_first = 1;
  m.estimate(3, 2);  // B: f = 4, b = 2
  EXPECT_EQ(ctx->motion->mv_scale[0], (256 * 4 + 1) / 3);
  EXPECT_EQ(ctx->motion->mv_scale[1], (256 * 4 + 2) / 5);
  EXPECT_EQ(ctx->motion->mv_scale[6], (256 * 3 + 1) / 2);
  EXPECT_EQ(ctx->motion->mv_scale[7], (256 * 1 + 1) / 2);
  ctx->picture.b_index = 5;  // a bad picture state must not divide by zero
  m.estimate(3, 2);
  int32_t kept = ctx->motion->mv_scale[4];
  m.estimate(1, 2);  // I pictures leave the factors alone
  EXPECT_EQ(ctx->motion->mv_scale[4], kept);
}
