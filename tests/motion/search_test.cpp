// Full-pel strategies and half-pel refinement: known motion is found exactly,
// the walk follows the spiral, and no search reads outside the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "motion/search/search_vector.h"
#include "motion_test_support.h"
#include "platform/cpu.h"
#include "tarnenc/tarnenc.h"

using namespace tarnenc;
using namespace motion_test;

namespace {

const char* kNames[SEARCH_STRATEGY_COUNT] = {"m2",  "m5",  "m7",  "m8", "m9",
                                             "m10", "m12", "m14", "m16"};

struct Scene {
  int w, h;
  std::vector<uint8_t> ref, cur, filtered;
  PicturePlanes planes{};
  Scene(int w_, int h_, int hx, int hy, unsigned seed) : w(w_), h(h_) {
    ref = smooth_texture(w, h, seed);
    cur = displaced(ref, w, h, hx, hy);
    filtered = filtered_luma(ref, w, h);
    planes.src_y = ref.data();
    planes.rec_y = ref.data();
    planes.filtered = filtered.data();
  }
  SearchRequest request(int x, int y, int range) const {
    SearchRequest r{};
    r.ref = &planes;
    r.block = cur.data() + y * w + x;
    r.stride = w;
    r.rows = 16;
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i) r.block_sum += r.block[j * w + i];
    r.start_x = x;
    r.start_y = y;
    r.range_x = r.range_y = range;
    r.min_x = 0;
    r.max_x = w - 16;
    r.min_y = 0;
    r.max_y = h - 16;
    return r;
  }
};

}  // namespace

// A block displaced by a known vector is found exactly, by every strategy and
// every twin, within its window (full-pel vectors for both, half-pel vectors
// for the twins). The sparse members of modes 2, 5 and 7 (one position in 32
// or 8, few idle rings of patience, a narrowing pre-test) are held exact for
// vectors up to 3 pels (mode 2) or 5 pels from the start; farther ones must
// still beat the zero vector.
TEST(SearchKnownMotion, EveryStrategyFindsTheVector) {
  // With the direct kernels of the tests and with the instance's portable and
  // MMX-class sets: the searches give the same vectors with each.
  PixelKernelTable sets[3];
  sets[0] = reference_kernels();
  install_pixel_kernels(&sets[1], 0, 1);
  install_pixel_kernels(&sets[2], CPU_MMX | CPU_SSE2, 1);
  for (const PixelKernelTable& k : sets) {
    SearchEnv env{&k, k.sad_16x8, k.sad_16x16, 0, k.sad_16xn_list};
    struct Case {
      int hx, hy;
    } cases[] = {{0, 0},  {6, -4}, {-10, 8}, {14, 2}, {-2, -14}, {8, 8},
                 {3, -5}, {-7, 1}, {1, 0},   {0, -1}, {-13, 11}};
    for (unsigned seed : {1u, 2u, 3u}) {
      for (const Case& c : cases) {
        Scene s(96, 80, c.hx, c.hy, seed);
        SearchRequest req = s.request(32, 32, 8);
        bool full = (c.hx % 2 == 0) && (c.hy % 2 == 0);
        for (int m = 0; m < SEARCH_STRATEGY_COUNT; ++m) {
          int reach = m == SEARCH_M2 ? 6 : (m == SEARCH_M5 || m == SEARCH_M7) ? 10 : 16;
          bool exact = std::abs(c.hx) <= reach && std::abs(c.hy) <= reach;
          for (bool twin : {false, true}) {
            if (!twin && !full) continue;
            int32_t bx = -1, by = -1;
            SearchCoreFn f = twin ? half_pel_search_core(SearchStrategy(m))
                                  : full_pel_search_core(SearchStrategy(m));
            int32_t sad = f(env, req, &bx, &by);
            std::string what = std::string(twin ? "half " : "") + kNames[m] + " seed " +
                               std::to_string(seed) + " vector " + std::to_string(c.hx) + "," +
                               std::to_string(c.hy);
            if (exact) {
              EXPECT_EQ(bx, 64 + c.hx) << what;
              EXPECT_EQ(by, 64 + c.hy) << what;
              EXPECT_EQ(sad, 0) << what;
            } else {
              SadArgs a{req.block, req.stride, 16, 65535};
              EXPECT_LT(sad, k.sad_16x16(s.ref.data() + 32 * s.w + 32, &a)) << what;
            }
          }
        }
      }
    }
  }
}

// At the window edge and at the picture edge.
TEST(SearchKnownMotion, VectorsAtWindowAndPictureEdges) {
  PixelKernelTable k = reference_kernels();
  SearchEnv env{&k, k.sad_16x8, k.sad_16x16, 0};
  // Window edge: vector of exactly the range.
  {
    Scene s(96, 80, 12, -12, 5);
    SearchRequest req = s.request(32, 32, 6);
    for (int m = 0; m < SEARCH_STRATEGY_COUNT; ++m) {
      int32_t bx, by;
      int32_t sad = half_pel_search_core(SearchStrategy(m))(env, req, &bx, &by);
      EXPECT_EQ(bx, 64 + 12) << kNames[m];
      EXPECT_EQ(by, 64 - 12) << kNames[m];
      EXPECT_EQ(sad, 0) << kNames[m];
    }
  }
  // Picture edge: block in the top-left macroblock matching at (0, 0) from a
  // vector pointing out of the picture never leaves it.
  {
    Scene s(64, 48, -6, -6, 6);
    SearchRequest req = s.request(0, 0, 8);
    for (int m = 0; m < SEARCH_STRATEGY_COUNT; ++m) {
      int32_t bx, by;
      half_pel_search_core(SearchStrategy(m))(env, req, &bx, &by);
      EXPECT_GE(bx, 0) << kNames[m];
      EXPECT_GE(by, 0) << kNames[m];
    }
    // Block at (16, 16) displaced by (-16, -16) full pels: found at the bound.
    Scene t(64, 48, -32, -32, 7);
    SearchRequest r2 = t.request(16, 16, 16);
    for (int m = 0; m < SEARCH_STRATEGY_COUNT; ++m) {
      int32_t bx, by;
      int32_t sad = half_pel_search_core(SearchStrategy(m))(env, r2, &bx, &by);
      EXPECT_EQ(bx, 0) << kNames[m];
      EXPECT_EQ(by, 0) << kNames[m];
      EXPECT_EQ(sad, 0) << kNames[m];
    }
  }
}

namespace {

// Records the order of positions a search evaluates.
std::vector<std::pair<int, int>>* g_visits;
const uint8_t* g_plane_base;
int g_stride;
int32_t g_next_sad;
int32_t recording_sad(const uint8_t* c, const SadArgs* a) {
  ptrdiff_t off = c - g_plane_base;
  g_visits->push_back({static_cast<int>(off % g_stride), static_cast<int>(off / g_stride)});
  (void)a;
  return g_next_sad > 0 ? g_next_sad -= 100
                        : 1000;  // every visit accepted: the walk never gives up
}

}  // namespace

// The exhaustive member visits exactly the in-window positions, each once, in
// the order of the unclipped spiral.
TEST(SearchSpiral, VisitsInWindowPositionsInSpiralOrder) {
  PixelKernelTable k = reference_kernels();
  k.sad_16x16 = recording_sad;
  SearchEnv env{&k, k.sad_16x8, k.sad_16x16, 0};
  Scene s(96, 80, 0, 0, 9);
  // Unclipped spiral order around (sx, sy).
  auto spiral = [](int sx, int sy, int rings) {
    std::vector<std::pair<int, int>> v;
    int x = sx, y = sy, n = 1;
    const int dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int leg = 0; n <= 2 * rings; ++leg) {
      for (int i = 0; i < n; ++i) {
        v.push_back({x, y});
        x += dirs[leg % 4][0];
        y += dirs[leg % 4][1];
      }
      if (leg % 2 == 1) ++n;
    }
    return v;
  };
  struct Case {
    int sx, sy, rx, ry, min_x, max_x, min_y, max_y;
  } cases[] = {
      {40, 30, 5, 5, 0, 80, 0, 64}, {2, 3, 6, 4, 0, 80, 0, 64},   {78, 62, 7, 7, 0, 80, 0, 64},
      {40, 30, 3, 0, 0, 80, 0, 64}, {40, 30, 0, 0, 0, 80, 0, 64}, {40, 30, 6, 6, 38, 41, 27, 35},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> visits;
    g_visits = &visits;
    g_next_sad = 60000;
    g_plane_base = s.ref.data();
    g_stride = s.w;
    SearchRequest req = s.request(c.sx, c.sy, 0);
    req.range_x = c.rx;
    req.range_y = c.ry;
    req.min_x = c.min_x;
    req.max_x = c.max_x;
    req.min_y = c.min_y;
    req.max_y = c.max_y;
    int32_t bx, by;
    full_pel_search_core(SEARCH_M14)(env, req, &bx, &by);
    // m14 searches the source plane, then evaluates the best once more on
    // the reconstructed plane (the same buffer here): drop that last call.
    ASSERT_FALSE(visits.empty());
    visits.pop_back();
    std::vector<std::pair<int, int>> want;
    int x0 = std::max(c.sx - c.rx, c.min_x), x1 = std::min(c.sx + c.rx, c.max_x);
    int y0 = std::max(c.sy - c.ry, c.min_y), y1 = std::min(c.sy + c.ry, c.max_y);
    for (auto p : spiral(c.sx, c.sy, std::max(c.rx, c.ry) + 1))
      if (p.first >= x0 && p.first <= x1 && p.second >= y0 && p.second <= y1) want.push_back(p);
    EXPECT_EQ(visits, want) << "start " << c.sx << "," << c.sy;
    EXPECT_EQ(bx, 2 * want.back().first);
    EXPECT_EQ(by, 2 * want.back().second);
  }
}

TEST(SearchEdgeCases, FlatBlockCostsOneSadAtTheStart) {
  PixelKernelTable k = reference_kernels();
  std::vector<std::pair<int, int>> visits;
  g_visits = &visits;
  Scene s(96, 80, 4, 4, 10);
  std::vector<uint8_t> flat(96 * 80, 100);
  for (size_t i = 0; i < flat.size(); i += 7) flat[i] = 102;  // within me_quant - 1 of the mean
  g_plane_base = s.ref.data();
  g_stride = 96;
  k.sad_16x16 = recording_sad;
  SearchEnv env{&k, k.sad_16x8, k.sad_16x16, 3};
  SearchRequest req = s.request(32, 32, 8);
  req.block = flat.data() + 32 * 96 + 32;
  req.block_sum = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) req.block_sum += req.block[j * 96 + i];
  for (SearchStrategy m : {SEARCH_M5, SEARCH_M7, SEARCH_M8, SEARCH_M9, SEARCH_M10, SEARCH_M12}) {
    visits.clear();
    g_next_sad = 0;
    int32_t bx, by;
    int32_t sad = full_pel_search_core(m)(env, req, &bx, &by);
    EXPECT_EQ(visits.size(), 1u) << kNames[m];
    EXPECT_EQ(sad, 1000);
    EXPECT_EQ(bx, 64);
    EXPECT_EQ(by, 64);
  }
}

TEST(SearchEdgeCases, ZeroRangesAndUnevaluatedStart) {
  PixelKernelTable k = reference_kernels();
  SearchEnv env{&k, k.sad_16x8, k.sad_16x16, 0};
  Scene s(96, 80, 4, 4, 11);
  // Start (33, 32): x + y odd fails m9's checkerboard; with ranges 0 it is
  // never evaluated: 65535 and twice the start.
  SearchRequest req = s.request(33, 32, 0);
  int32_t bx, by;
  EXPECT_EQ(full_pel_search_core(SEARCH_M9)(env, req, &bx, &by), 65535);
  EXPECT_EQ(bx, 66);
  EXPECT_EQ(by, 64);
  // Members with a final scan or a source-plane spiral return the SAD at the start.
  SadArgs a{req.block, req.stride, 16, 65535};
  int32_t at_start = k.sad_16x16(s.ref.data() + 32 * 96 + 33, &a);
  for (SearchStrategy m : {SEARCH_M2, SEARCH_M5, SEARCH_M7, SEARCH_M8, SEARCH_M10, SEARCH_M12,
                           SEARCH_M14, SEARCH_M16}) {
    EXPECT_EQ(full_pel_search_core(m)(env, req, &bx, &by), at_start) << kNames[m];
    EXPECT_EQ(bx, 66);
  }
}

TEST(HalfPelRefine, BoundsAndTiesFollowTheirOrder) {
  PixelKernelTable k = reference_kernels();
  SearchEnv env{&k, k.sad_16x8, k.sad_16x16, 0};
  // A flat reference: all nine SADs equal. Plane path keeps the centre;
  // direct path (centre on a bound) the first in raster order.
  std::vector<uint8_t> ref(64 * 48, 50), cur(64 * 48, 50);
  PicturePlanes p{};
  p.rec_y = p.src_y = ref.data();
  SearchRequest req{};
  req.ref = &p;
  req.block = cur.data();
  req.stride = 64;
  req.rows = 16;
  req.min_x = 0;
  req.max_x = 48;
  req.min_y = 0;
  req.max_y = 32;
  int32_t bx, by;
  refine_half_pel(env, req, 40, 30, &bx, &by);
  EXPECT_EQ(bx, 40);
  EXPECT_EQ(by, 30);
  refine_half_pel(env, req, 0, 30, &bx, &by);  // left bound: never moves left
  EXPECT_EQ(bx, 0);
  EXPECT_EQ(by, 29);
  refine_half_pel(env, req, 96, 64, &bx, &by);  // right and bottom bound
  EXPECT_EQ(bx, 95);
  EXPECT_EQ(by, 63);
  req.min_x = req.max_x = 10;
  refine_half_pel(env, req, 20, 30, &bx, &by);
  EXPECT_EQ(bx, 20);
}

// No strategy or twin reads outside the reference planes, whatever the start,
// ranges and bounds, for frame and field searches, including pictures one
// macroblock wide or high. Each plane borders an inaccessible page on the side
// under test (and AddressSanitizer watches the rest).
TEST(SearchBounds, NeverReadsOutsideTheReference) {
  // The direct kernels of the tests, and the instance's portable and MMX-class
  // sets (a SIMD member that read past its block would show here too).
  PixelKernelTable sets[3];
  sets[0] = reference_kernels();
  install_pixel_kernels(&sets[1], 0, 1);
  install_pixel_kernels(&sets[2], CPU_MMX | CPU_SSE2, 1);
  for (const PixelKernelTable& k : sets) {
    std::mt19937 rng(12345);
    std::printf("seed 12345\n");
    struct Size {
      int w, h;
    } sizes[] = {{16, 16}, {16, 64}, {64, 16}, {48, 32}};
    for (const Size& sz : sizes) {
      for (bool at_end : {false, true}) {
        size_t bytes = static_cast<size_t>(sz.w) * sz.h;
        FencedPlane rec(bytes, at_end), src(bytes, at_end), filt(bytes, at_end);
        std::vector<uint8_t> tex = smooth_texture(sz.w, sz.h, 3);
        std::memcpy(rec.data(), tex.data(), bytes);
        std::memcpy(src.data(), tex.data(), bytes);
        std::vector<uint8_t> f = filtered_luma(tex, sz.w, sz.h);
        std::memcpy(filt.data(), f.data(), bytes);
        PicturePlanes p{};
        p.rec_y = rec.data();
        p.src_y = src.data();
        p.filtered = filt.data();
        std::vector<uint8_t> cur = smooth_texture(sz.w, sz.h, 4);
        for (int iter = 0; iter < 60; ++iter) {
          bool field = iter % 3 == 2;
          SearchRequest req{};
          req.ref = &p;
          req.rows = field ? 8 : 16;
          req.stride = field ? 2 * sz.w : sz.w;
          req.field_offset = field && (iter & 1) ? sz.w : 0;
          req.block = cur.data();
          req.block_sum = 0;
          for (int j = 0; j < req.rows; ++j)
            for (int i = 0; i < 16; ++i) req.block_sum += cur[j * req.stride + i];
          int lines = field ? sz.h / 2 : sz.h;
          req.min_x = 0;
          req.max_x = sz.w - 16;
          req.min_y = 0;
          req.max_y = lines - req.rows;
          req.start_x = static_cast<int>(rng() % 101) - 50;
          req.start_y = static_cast<int>(rng() % 101) - 50;
          req.range_x = static_cast<int>(rng() % 21);
          req.range_y = static_cast<int>(rng() % 21);
          SearchEnv env{&k, k.sad_16x8, k.sad_16x16, static_cast<int32_t>(rng() % 3),
                        k.sad_16xn_list};
          for (int m = 0; m < SEARCH_STRATEGY_COUNT; ++m) {
            int32_t bx, by;
            half_pel_search_core(SearchStrategy(m))(env, req, &bx, &by);
            ASSERT_GE(bx, 2 * req.min_x);
            ASSERT_LE(bx, 2 * req.max_x);
            ASSERT_GE(by, 2 * req.min_y);
            ASSERT_LE(by, 2 * req.max_y);
            full_pel_search_core(SearchStrategy(m))(env, req, &bx, &by);
            ASSERT_GE(bx, 2 * req.min_x);
            ASSERT_LE(bx, 2 * req.max_x);
          }
        }
      }
    }
  }
}

// The searches with the candidate-list SAD pick what they pick with one call
// of the block SAD per position: the same vector at the same cost, for every
// strategy and twin, frame and field searches, on textures where the early
// exits decide (a displaced smooth texture, noise) and where costs tie (a
// texture of few levels), with and without the filtered plane; with every
// class of list SAD the processor has.
TEST(SearchBatches, FourCandidateSadPicksWhatOneCallPerPositionPicks) {
  std::vector<PixelKernelTable> sets(2);
  install_pixel_kernels(&sets[0], 0, 1);
  install_pixel_kernels(&sets[1], CPU_MMX | CPU_SSE2, 1);
  if (detect_simd_extensions() & SIMD_AVX2) {
    sets.emplace_back();
    install_pixel_kernels(&sets.back(), CPU_MMX | CPU_SSE2, 1, SIMD_AVX2);
  }
  const int w = 96, h = 80;
  enum class Texture { kSmooth, kNoise, kFewLevels };
  std::mt19937 rng(4711);
  for (Texture tex : {Texture::kSmooth, Texture::kNoise, Texture::kFewLevels}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      std::vector<uint8_t> ref = smooth_texture(w, h, seed, tex == Texture::kNoise ? 40 : 2);
      if (tex == Texture::kFewLevels)
        for (uint8_t& v : ref) v = static_cast<uint8_t>(v & 0xe0);
      std::vector<uint8_t> cur = displaced(ref, w, h, 2 * seed + 1, -3 * static_cast<int>(seed));
      std::vector<uint8_t> filtered = filtered_luma(ref, w, h);
      // The reconstruction differs from the source: both planes' costs are in play.
      std::vector<uint8_t> rec = displaced(ref, w, h, 1, 0);
      for (bool with_filter : {true, false}) {
        PicturePlanes p{};
        p.src_y = ref.data();
        p.rec_y = rec.data();
        p.filtered = with_filter ? filtered.data() : nullptr;
        for (int iter = 0; iter < 40; ++iter) {
          const bool field = iter % 2 == 1;
          SearchRequest req{};
          req.ref = &p;
          req.rows = field ? 8 : 16;
          req.stride = field ? 2 * w : w;
          req.field_offset = field && (iter & 2) ? w : 0;
          const int lines = field ? h / 2 : h;
          const int bx = 16 * static_cast<int>(rng() % 5),
                    by = static_cast<int>(rng() % (lines - req.rows));
          req.block = cur.data() + req.field_offset + by * req.stride + bx;
          for (int j = 0; j < req.rows; ++j)
            for (int i = 0; i < 16; ++i) req.block_sum += req.block[j * req.stride + i];
          req.min_x = 0;
          req.max_x = w - 16;
          req.min_y = 0;
          req.max_y = lines - req.rows;
          req.start_x = bx + static_cast<int>(rng() % 9) - 4;
          req.start_y = by + static_cast<int>(rng() % 9) - 4;
          req.range_x = 1 + static_cast<int>(rng() % 20);
          req.range_y = 1 + static_cast<int>(rng() % 12);
          const int32_t me_quant = static_cast<int32_t>(rng() % 4);
          for (const PixelKernelTable& k : sets) {
            const SearchEnv one{&k, k.sad_16x8, k.sad_16x16, me_quant};
            const SearchEnv four{&k, k.sad_16x8, k.sad_16x16, me_quant, k.sad_16xn_list};
            for (int m = 0; m < SEARCH_STRATEGY_COUNT; ++m)
              for (bool twin : {false, true}) {
                SearchCoreFn f = twin ? half_pel_search_core(SearchStrategy(m))
                                      : full_pel_search_core(SearchStrategy(m));
                int32_t x1 = -1, y1 = -1, x4 = -2, y4 = -2;
                const int32_t c1 = f(one, req, &x1, &y1), c4 = f(four, req, &x4, &y4);
                ASSERT_EQ(c1, c4) << kNames[m] << (twin ? " twin" : "") << " texture "
                                  << static_cast<int>(tex) << " seed " << seed << " iter " << iter;
                ASSERT_EQ(x1, x4) << kNames[m] << " iter " << iter;
                ASSERT_EQ(y1, y4) << kNames[m] << " iter " << iter;
              }
          }
        }
      }
    }
  }
}

// A huge me_quant from the settings neither overflows the early-stop bound nor
// changes the walk into nonsense: every block counts as flat.
TEST(SearchEdgeCases, HugeMeQuantIsHarmless) {
  PixelKernelTable k = reference_kernels();
  SearchEnv env{&k, k.sad_16x8, k.sad_16x16, 0x7fffffff};
  Scene s(96, 80, 4, 4, 13);
  SearchRequest req = s.request(32, 32, 8);
  for (int m = 0; m < SEARCH_STRATEGY_COUNT; ++m) {
    int32_t bx, by;
    full_pel_search_core(SearchStrategy(m))(env, req, &bx, &by);
    EXPECT_GE(bx, 48);
    EXPECT_LE(bx, 80);
  }
}
