// Block-matching, statistics, block-move and averaging kernels: the MMX-class
// member against the portable one on random and extreme planes inside guard
// zones, and the behaviours that are defined per member.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kernels/pixel.h"
#include "kernels_check.h"

using namespace tarnenc;
using kernels_check::GuardedBytes;
using kernels_check::Random;

namespace {

enum class Pattern { kRandom, kZero, kFull, kChecker, kRamp, kNearby };
const Pattern kPatterns[] = {Pattern::kRandom,  Pattern::kZero, Pattern::kFull,
                             Pattern::kChecker, Pattern::kRamp, Pattern::kNearby};

// A plane of `rows` rows at `stride` with room for one more row and column.
struct Plane {
  int32_t stride, rows;
  GuardedBytes bytes;
  Plane(int32_t s, int32_t r) : stride(s), rows(r), bytes(static_cast<size_t>(s) * (r + 1) + 1) {}
  uint8_t* at(int32_t r = 0, int32_t c = 0) { return bytes.data() + r * stride + c; }
  void fill(Pattern p, Random& rng, int salt = 0) {
    uint8_t* d = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) {
      const size_t r = i / stride, c = i % stride;
      switch (p) {
        case Pattern::kRandom:
          d[i] = rng.byte();
          break;
        case Pattern::kZero:
          d[i] = salt ? 255 : 0;
          break;  // 0 against 255
        case Pattern::kFull:
          d[i] = 255;
          break;
        case Pattern::kChecker:
          d[i] = ((r + c + salt) & 1) ? 255 : 0;
          break;
        case Pattern::kRamp:
          d[i] = static_cast<uint8_t>(r * 7 + c * 13 + salt * 101);
          break;
        case Pattern::kNearby:
          d[i] = static_cast<uint8_t>(128 + (salt ? 1 : 0));
          break;
      }
    }
  }
};

const int32_t kStrides[] = {16, 24, 33, 64, 720};

// Runs `body` over every pattern pair and stride with a candidate and a block plane.
void for_planes(Random& rng, int32_t rows,
                const std::function<void(Plane&, Plane&, const char*)>& body) {
  for (int32_t stride : kStrides)
    for (Pattern p : kPatterns) {
      Plane cand(stride, rows + 1), block(stride, rows + 1);
      cand.fill(p, rng, 0);
      block.fill(p, rng, 1);
      char what[64];
      std::snprintf(what, sizeof what, "stride %d pattern %d", stride, static_cast<int>(p));
      body(cand, block, what);
      ASSERT_TRUE(cand.bytes.guards_intact() && block.bytes.guards_intact()) << what;
    }
}

TEST(Sad, EarlyExitMembersAgree) {
  Random rng(kernels_check::test_seed("Sad.EarlyExitMembersAgree"));
  for_planes(rng, 16, [&](Plane& cand, Plane& block, const char* what) {
    for (int32_t limit : {65535, 0, 1, 500, 2000, rng.uniform(0, 20000)}) {
      SadArgs a16{block.at(), cand.stride, 16, limit}, a8{block.at(), cand.stride, 8, limit};
      EXPECT_EQ(sad_16x16_c(cand.at(), &a16), sad_16x16_mmx(cand.at(), &a16))
          << what << " limit " << limit;
      EXPECT_EQ(sad_16x8_c(cand.at(), &a8), sad_16x8_mmx(cand.at(), &a8))
          << what << " limit " << limit;
      for (int32_t rows : {1, 4, 12, 16}) {
        SadArgs an{block.at(), cand.stride, rows, limit};
        EXPECT_EQ(sad_16xn_c(cand.at(), &an), sad_16x8_mmx(cand.at(), &an))
            << what << " rows " << rows;
      }
    }
  });
}

TEST(Sad, EarlyExitLimits) {
  Random rng(0);
  Plane cand(32, 17), block(32, 17);
  cand.fill(Pattern::kZero, rng, 0);
  block.fill(Pattern::kZero, rng, 1);  // 255 everywhere
  for (SadFn f : {sad_16x16_c, sad_16x16_mmx}) {
    SadArgs exact{block.at(), 32, 16, 65535}, first{block.at(), 32, 16, 0};
    EXPECT_EQ(f(cand.at(), &exact), 65280);
    EXPECT_EQ(f(cand.at(), &first), 16 * 255);  // returns after the first row
  }
}

// The SIMD member tests its sum once per pair of rows: a limit reached by the
// sum after any row, the first or the second of a pair, must stop it at that
// row as it stops the portable member.
TEST(Sad, EarlyExitStopsAtThePortableRow) {
  Random rng(kernels_check::test_seed("Sad.EarlyExitStopsAtThePortableRow"));
  Plane cand(48, 17), block(48, 17);
  cand.fill(Pattern::kRandom, rng);
  block.fill(Pattern::kRandom, rng);
  for (int32_t rows : {16, 8, 7, 1}) {
    int32_t after[16], sum = 0;
    for (int r = 0; r < rows; ++r) {
      for (int i = 0; i < 16; ++i) sum += std::abs(cand.at(r)[i] - block.at(r)[i]);
      after[r] = sum;
    }
    for (int r = 0; r < rows; ++r)
      for (int32_t limit : {after[r] - 1, after[r], after[r] + 1}) {
        SadArgs a{block.at(), cand.stride, rows, limit};
        const int32_t expected = sad_16xn_c(cand.at(), &a);
        EXPECT_EQ(expected, sad_16x8_mmx(cand.at(), &a)) << "rows " << rows << " limit " << limit;
        EXPECT_EQ(expected, sad_16x16_mmx(cand.at(), &a)) << "rows " << rows << " limit " << limit;
        // The first row whose sum reaches the limit is the one returned.
        int stop = 0;
        while (stop < rows - 1 && after[stop] < limit) ++stop;
        EXPECT_EQ(expected, after[stop]) << "rows " << rows << " limit " << limit;
      }
  }
}

// The four-candidate members: the portable and the SSE2 member.
std::vector<std::pair<SadFourFn, const char*>> four_candidate_members() {
  return {{sad_16xn_x4_c, "portable"}, {sad_16xn_x4_mmx, "SSE2"}};
}

// Four overlapping candidates (one pixel apart across and down) against one
// block: every member gives the whole SADs below the limit and agrees with
// the others byte for byte at any limit.
TEST(Sad, FourCandidateMembersAgree) {
  Random rng(kernels_check::test_seed("Sad.FourCandidateMembersAgree"));
  const auto members = four_candidate_members();
  for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
    const uint8_t* const c[4] = {cand.at(0, 0), cand.at(0, 1), cand.at(1, 0), cand.at(1, 1)};
    for (int32_t rows : {4, 8, 12, 16})
      for (int32_t limit : {65535, 0, 1, 500, 2000, rng.uniform(0, 20000)}) {
        SadArgs a{block.at(), cand.stride, rows, limit};
        int32_t want[4];
        members[0].first(c, &a, want);
        if (limit == 65535)
          for (int i = 0; i < 4; ++i) {
            SadArgs whole{block.at(), cand.stride, rows, 65535};
            EXPECT_EQ(want[i], sad_16xn_c(c[i], &whole)) << what << " rows " << rows;
          }
        for (const auto& m : members) {
          int32_t got[4] = {-1, -1, -1, -1};
          m.first(c, &a, got);
          EXPECT_EQ(0, std::memcmp(want, got, sizeof want))
              << what << " rows " << rows << " limit " << limit << " " << m.second;
        }
      }
  });
}

// A member stops after a fourth row only when all four sums have reached the
// limit there: one candidate still below it keeps all four going to the end.
// Limits at, below and above each candidate's sum after rows 4, 8 and 12.
TEST(Sad, FourCandidateExitNeedsAllFour) {
  Random rng(kernels_check::test_seed("Sad.FourCandidateExitNeedsAllFour"));
  Plane cand(48, 17), block(48, 17);
  cand.fill(Pattern::kRandom, rng);
  block.fill(Pattern::kRandom, rng);
  // The third candidate matches the block in its first eight rows.
  for (int r = 0; r < 8; ++r) std::memcpy(cand.at(r, 2), block.at(r), 16);
  const uint8_t* const c[4] = {cand.at(0, 0), cand.at(0, 1), cand.at(0, 2), cand.at(1, 0)};
  for (int32_t rows : {16, 8}) {
    int32_t after[4][16];
    for (int i = 0; i < 4; ++i)
      for (int r = 0, sum = 0; r < rows; ++r) {
        for (int x = 0; x < 16; ++x) sum += std::abs(c[i][r * cand.stride + x] - block.at(r)[x]);
        after[i][r] = sum;
      }
    for (int i = 0; i < 4; ++i)
      for (int g = 3; g < rows - 1; g += 4)
        for (int32_t limit : {after[i][g] - 1, after[i][g], after[i][g] + 1}) {
          // The model: the first fourth row (not the last) after which every
          // sum is at least the limit stops the member with those sums.
          int stop = rows - 1;
          for (int e = 3; e < rows - 1 && stop == rows - 1; e += 4)
            if (after[0][e] >= limit && after[1][e] >= limit && after[2][e] >= limit &&
                after[3][e] >= limit)
              stop = e;
          SadArgs a{block.at(), cand.stride, rows, limit};
          for (const auto& m : four_candidate_members()) {
            int32_t got[4];
            m.first(c, &a, got);
            for (int k = 0; k < 4; ++k)
              EXPECT_EQ(got[k], after[k][stop])
                  << m.second << " rows " << rows << " limit " << limit << " candidate " << k;
          }
        }
  }
}

TEST(Sad, PackedAndCornersMembersAgree) {
  Random rng(kernels_check::test_seed("Sad.PackedAndCornersMembersAgree"));
  for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
    uint8_t packed[16 * 17];
    for (int r = 0; r < 17; ++r) std::memcpy(packed + 16 * r, block.at(r), 16);
    for (int32_t rows : {1, 4, 8, 16}) {
      SadArgs a{packed, cand.stride, rows, 65535};
      EXPECT_EQ(sad_packed_16_c(cand.at(), &a), sad_packed_16_mmx(cand.at(), &a)) << what;
      int32_t oc[4], om[4];
      sad_half_pel_corners_c(cand.at(), &a, oc);
      sad_half_pel_corners_mmx(cand.at(), &a, om);
      EXPECT_EQ(0, std::memcmp(oc, om, sizeof oc)) << what << " rows " << rows;
      // Corner (1, 1) is the packed SAD one pixel right and down.
      EXPECT_EQ(oc[3], sad_packed_16_c(cand.at(1, 1), &a));
    }
  });
}

// The centre and its eight half-pel neighbours: both members agree and give
// what the half-pel planes and their corner SADs give for the same area.
TEST(Sad, HalfPelNeighboursMembersAgreeWithThePlanes) {
  Random rng(kernels_check::test_seed("Sad.HalfPelNeighboursMembersAgreeWithThePlanes"));
  // Entries of the planes' 16 SADs (full, x, y and xy plane, four corners each)
  // in the neighbours' order: centre, left, right, up, down, the four diagonals.
  const int kFromPlanes[9] = {3, 6, 7, 9, 11, 12, 13, 14, 15};
  for_planes(rng, 18, [&](Plane& cand, Plane& block, const char* what) {
    for (int32_t rows : {8, 16}) {
      SadArgs a{block.at(), cand.stride, rows, 65535};
      int32_t c[9], m[9];
      sad_half_pel_neighbours_c(cand.at(1, 1), &a, c);
      sad_half_pel_neighbours_mmx(cand.at(1, 1), &a, m);
      EXPECT_EQ(0, std::memcmp(c, m, sizeof c)) << what << " rows " << rows;
      uint8_t packed[16 * 16];
      for (int r = 0; r < rows; ++r) std::memcpy(packed + 16 * r, block.at(r), 16);
      alignas(16) uint8_t planes[4 * 544];
      build_half_pel_planes_c(cand.at(0, 0), cand.stride, planes, rows);
      SadArgs p{packed, 32, rows, 65535};
      int32_t from_planes[16];
      from_planes[3] = sad_packed_16_c(planes + 33, &p);
      for (int k = 1; k < 4; ++k) sad_half_pel_corners_c(planes + 544 * k, &p, &from_planes[4 * k]);
      for (int k = 0; k < 9; ++k) EXPECT_EQ(c[k], from_planes[kFromPlanes[k]]) << what << " " << k;
    }
  });
}

TEST(Sad, HalfPelMembersAgree) {
  Random rng(kernels_check::test_seed("Sad.HalfPelMembersAgree"));
  // The AVX2 members of the SSE slots, where this processor and build run them.
  SseHalfPelFn avx2_sse = nullptr;
  BidirHalfPelFn avx2_bidir = nullptr;
#if TARNENC_AVX2_MEMBERS
  if (kernels_check::avx2_members_run_here()) {
    avx2_sse = sse_half_pel_avx2;
    avx2_bidir = sse_bidir_half_pel_avx2;
  }
#endif
  const bool avx2 = avx2_sse != nullptr;
  for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
    for (int32_t rows : {8, 16})
      for (int xh = 0; xh < 2; ++xh)
        for (int yh = 0; yh < 2; ++yh) {
          SadArgs a{block.at(), cand.stride, rows, 65535};
          EXPECT_EQ(sad_half_pel_c(cand.at(), xh, yh, &a), sad_half_pel_mmx(cand.at(), xh, yh, &a))
              << what;
          const int32_t sse = sse_half_pel_c(cand.at(), block.at(), cand.stride, xh, yh, rows);
          EXPECT_EQ(sse, sse_half_pel_mmx(cand.at(), block.at(), cand.stride, xh, yh, rows))
              << what;
          if (avx2) {
            EXPECT_EQ(sse, avx2_sse(cand.at(), block.at(), cand.stride, xh, yh, rows))
                << what << " AVX2";
          }
          for (int bx = 0; bx < 2; ++bx)
            for (int by = 0; by < 2; ++by) {
              // The backward prediction is the block plane itself moved by a row.
              const uint8_t* bw = block.at(0, 0);
              EXPECT_EQ(sad_bidir_half_pel_c(cand.at(), bw, block.at(), cand.stride, xh, yh, bx, by,
                                             rows),
                        sad_bidir_half_pel_mmx(cand.at(), bw, block.at(), cand.stride, xh, yh, bx,
                                               by, rows))
                  << what;
              const int32_t bidir = sse_bidir_half_pel_c(cand.at(), bw, block.at(), cand.stride, xh,
                                                         yh, bx, by, rows);
              EXPECT_EQ(bidir, sse_bidir_half_pel_mmx(cand.at(), bw, block.at(), cand.stride, xh,
                                                      yh, bx, by, rows))
                  << what;
              if (avx2) {
                EXPECT_EQ(bidir,
                          avx2_bidir(cand.at(), bw, block.at(), cand.stride, xh, yh, bx, by, rows))
                    << what << " AVX2";
              }
            }
          if (xh == 0 && yh == 0)
            for (int32_t limit : {0, 1, 700}) {
              SadArgs l{block.at(), cand.stride, rows, limit};
              EXPECT_EQ(sad_half_pel_c(cand.at(), 0, 0, &l), sad_half_pel_mmx(cand.at(), 0, 0, &l));
            }
        }
  });
}

// With both flags set the portable member ignores the limit and the MMX-class
// member stops after the first row that reaches it.
TEST(Sad, HalfPelEarlyExitDiffersByMember) {
  Random rng(0);
  Plane cand(32, 17), block(32, 17);
  cand.fill(Pattern::kZero, rng, 0);
  block.fill(Pattern::kZero, rng, 1);
  SadArgs a{block.at(), 32, 16, 1};
  EXPECT_EQ(sad_half_pel_c(cand.at(), 1, 1, &a), 65280);
  EXPECT_EQ(sad_half_pel_mmx(cand.at(), 1, 1, &a), 16 * 255);
}

// The approximate SAD: groups of four rows, pixels 0..7 of the first and 8..15
// of the second, stopping once the partial sum reaches (limit + 3) / 4.
int32_t approximate_sad_model(const uint8_t* cand, const SadArgs& a) {
  int32_t partial = 0;
  for (int32_t g = 0; g + 4 <= a.rows; g += 4) {
    for (int i = 0; i < 8; ++i)
      partial += std::abs(cand[g * a.stride + i] - a.block[g * a.stride + i]);
    for (int i = 8; i < 16; ++i)
      partial += std::abs(cand[(g + 1) * a.stride + i] - a.block[(g + 1) * a.stride + i]);
    if (partial >= (a.limit + 3) >> 2) break;
  }
  return partial * 4;
}

TEST(Sad, FastApproximation) {
  Random rng(kernels_check::test_seed("Sad.FastApproximation"));
  Plane same(32, 17), plus1(32, 17);
  same.fill(Pattern::kNearby, rng, 0);
  plus1.fill(Pattern::kNearby, rng, 1);
  SadArgs open{same.at(), 32, 16, 65535}, tight{same.at(), 32, 16, 1};
  EXPECT_EQ(sad_16x16_fast_mmx(same.at(), &open), 0);
  EXPECT_EQ(sad_16x16_fast_mmx(plus1.at(), &open), 256);
  EXPECT_EQ(sad_16x16_fast_mmx(plus1.at(), &tight), 64);
  for_planes(rng, 16, [&](Plane& cand, Plane& block, const char* what) {
    for (int32_t limit : {65535, 0, 1, 300, 3000}) {
      SadArgs a16{block.at(), cand.stride, 16, limit}, a8{block.at(), cand.stride, 8, limit};
      EXPECT_EQ(sad_16x16_fast_mmx(cand.at(), &a16), approximate_sad_model(cand.at(), a16)) << what;
      EXPECT_EQ(sad_16x8_fast_mmx(cand.at(), &a8), approximate_sad_model(cand.at(), a8)) << what;
    }
  });
}

TEST(Statistics, MembersAgree) {
  Random rng(kernels_check::test_seed("Statistics.MembersAgree"));
  for_planes(rng, 16, [&](Plane& cand, Plane&, const char* what) {
    int32_t vc[2], vm[2];
    variance_8x8_c(cand.at(), cand.stride, vc);
    variance_8x8_mmx(cand.at(), cand.stride, vm);
    EXPECT_EQ(vc[0], vm[0]) << what;
    EXPECT_EQ(vc[1], vm[1]) << what;
    EXPECT_EQ(variance_16x16_c(cand.at(), cand.stride), variance_16x16_mmx(cand.at(), cand.stride))
        << what;
    for (int32_t value : {0, 255, 128, rng.uniform(0, 255)})
      for (int32_t rows : {8, 16}) {
        int32_t mc, sc, mm, sm;
        sad_against_value_16_c(cand.at(), cand.stride, rows, value, &mc, &sc);
        sad_against_value_16_mmx(cand.at(), cand.stride, rows, value, &mm, &sm);
        EXPECT_EQ(mc, mm) << what << " value " << value;
        EXPECT_EQ(sc, sm) << what << " value " << value;
      }
  });
  for (int n = 0; n < 300; ++n) {
    int16_t b[64];
    rng.fill(b, 64, n < 100 ? -256 : -32768, n < 100 ? 255 : 32767);
    if (n == 0) std::fill(b, b + 64, static_cast<int16_t>(-32768));
    EXPECT_EQ(block_energy_64_c(b), block_energy_64_mmx(b));
  }
}

TEST(Statistics, KnownValues) {
  Random rng(0);
  Plane p(16, 16);
  p.fill(Pattern::kChecker, rng, 0);
  for (auto f : {variance_8x8_c, variance_8x8_mmx}) {
    int32_t out[2];
    f(p.at(), 16, out);
    EXPECT_EQ(out[1], 32 * 255);
    EXPECT_EQ(out[0], 64 * 32 * 255 * 255 - (32 * 255) * (32 * 255));
  }
  int16_t b[64];
  std::fill(b, b + 64, static_cast<int16_t>(-100));
  EXPECT_EQ(block_energy_64_mmx(b), 640000u);
  int32_t mx, sum;
  sad_against_value_16_mmx(p.at(), 16, 16, 100, &mx, &sum);
  EXPECT_EQ(mx, 155);
  EXPECT_EQ(sum, 128 * 100 + 128 * 155);
}

// Destination planes are compared whole (guards included), so a stray write
// by either member shows up as a difference.
TEST(BlockMoves, MembersAgree) {
  Random rng(kernels_check::test_seed("BlockMoves.MembersAgree"));
  for_planes(rng, 8, [&](Plane& pred, Plane& src, const char* what) {
    int16_t res[64];
    for (int n = 0; n < 4; ++n) {
      rng.fill(res, 64, n == 0 ? -255 : -32768, n == 0 ? 255 : 32767);
      if (n == 3) std::fill(res, res + 64, static_cast<int16_t>(-32768));
      Plane dc(pred.stride, 8), dm(pred.stride, 8);
      dc.fill(Pattern::kRamp, rng, 3);
      dm.fill(Pattern::kRamp, rng, 3);
      add_residual_clip_8x8_c(pred.at(), pred.stride, dc.at(), dc.stride, res);
      add_residual_clip_8x8_mmx(pred.at(), pred.stride, dm.at(), dm.stride, res);
      EXPECT_EQ(dc.bytes.first_difference(dm.bytes), -1) << what;
      store_clipped_8x8_c(dc.at(), dc.stride, res);
      store_clipped_8x8_mmx(dm.at(), dm.stride, res);
      EXPECT_EQ(dc.bytes.first_difference(dm.bytes), -1) << what;
      add_residual_clip_8x8_alt_mmx(pred.at(), 0, dm.at(), dm.stride, res);
      add_residual_clip_8x8_c(pred.at(), pred.stride, dc.at(), dc.stride, res);
      EXPECT_EQ(dc.bytes.first_difference(dm.bytes), -1) << what;
    }
    kernels_check::GuardedBlocks bc(2), bm(2, true);
    load_block_8x8_c(src.at(), src.stride, bc.block(0));
    load_block_8x8_mmx(src.at(), src.stride, bm.block(0));
    EXPECT_EQ(0, std::memcmp(bc.block(0), bm.block(0), 128)) << what;
    residual_8x8_c(pred.at(), pred.stride, src.at(), src.stride, bc.block(1));
    residual_8x8_mmx(pred.at(), pred.stride, src.at(), src.stride, bm.block(1));
    EXPECT_EQ(0, std::memcmp(bc.block(1), bm.block(1), 128)) << what;
    split_fields_block_pair_c(bc.block(0), bc.block(1));
    split_fields_block_pair_mmx(bm.block(0), bm.block(1));
    EXPECT_EQ(0, std::memcmp(bc.block(0), bm.block(0), 256)) << what;
    EXPECT_TRUE(bc.guards_intact() && bm.guards_intact());
  });
}

TEST(BlockMoves, ClippingAndFieldSplit) {
  for (auto store : {store_clipped_8x8_c, store_clipped_8x8_mmx}) {
    int16_t b[64];
    std::fill(b, b + 32, static_cast<int16_t>(-300));
    std::fill(b + 32, b + 64, static_cast<int16_t>(300));
    uint8_t out[64];
    store(out, 8, b);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[63], 255);
  }
  for (auto add : {add_residual_clip_8x8_c, add_residual_clip_8x8_mmx}) {
    uint8_t pred[64], out[64];
    int16_t res[64];
    std::fill(pred, pred + 64, 250);
    std::fill(res, res + 64, static_cast<int16_t>(10));
    res[1] = -251;
    add(pred, 8, out, 8, res);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
  }
  for (auto split : {split_fields_block_pair_c, split_fields_block_pair_mmx}) {
    int16_t up[64], lo[64];
    for (int l = 0; l < 8; ++l)
      for (int i = 0; i < 8; ++i) {
        up[8 * l + i] = static_cast<int16_t>(l);
        lo[8 * l + i] = static_cast<int16_t>(8 + l);
      }
    split(up, lo);
    for (int l = 0; l < 8; ++l) {
      EXPECT_EQ(up[8 * l + 3], 2 * l);
      EXPECT_EQ(lo[8 * l + 5], 2 * l + 1);
    }
  }
}

TEST(HalfPelPlanes, MembersAgreeAndLeaveRowTailsUntouched) {
  Random rng(kernels_check::test_seed("HalfPelPlanes.MembersAgreeAndLeaveRowTailsUntouched"));
  for_planes(rng, 18, [&](Plane& src, Plane&, const char* what) {
    for (int32_t n : {16, 8, 0}) {
      GuardedBytes dc(4 * 544), dm(4 * 544);
      std::memset(dc.data(), 0x5A, dc.size());
      std::memset(dm.data(), 0x5A, dm.size());
      build_half_pel_planes_c(src.at(), src.stride, dc.data(), n);
      build_half_pel_planes_mmx(src.at(), src.stride, dm.data(), n);
      EXPECT_EQ(dc.first_difference(dm), -1) << what << " n " << n;
      for (int plane = 0; plane < 4; ++plane)
        for (int r = 0; r < 17; ++r)
          for (int i = 0; i < 32; ++i) {
            const bool written = r <= n && i <= 16;
            if (!written) {
              ASSERT_EQ(dm.data()[544 * plane + 32 * r + i], 0x5A) << r << " " << i;
            }
          }
      // The diagonal plane's (r, i) is the four-pixel rounding.
      const uint8_t* s = src.at(3, 5);
      if (n >= 3) {
        EXPECT_EQ(dm.data()[1632 + 32 * 3 + 5],
                  (s[0] + s[1] + s[src.stride] + s[src.stride + 1] + 2) >> 2);
      }
    }
  });
}

// Brute-force 16 x box_rows box average of every position.
void box_average_model(uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                       int32_t box_rows) {
  for (int32_t y = 0; y + box_rows <= h; ++y)
    for (int32_t x = 0; x + 16 <= w; ++x) {
      int32_t sum = 0;
      for (int r = 0; r < box_rows; ++r)
        for (int c = 0; c < 16; ++c) sum += s[(y + r) * stride + x + c];
      d[y * stride + x] = static_cast<uint8_t>(box_rows == 8 ? (sum + 63) >> 7 : (sum + 127) >> 8);
    }
}

TEST(AverageFrame, RowKernelsMatchTheBoxSum) {
  Random rng(kernels_check::test_seed("AverageFrame.RowKernelsMatchTheBoxSum"));
  using RowsFn = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);
  struct Box {
    int32_t rows;
    RowsFn c, mmx;
  } boxes[] = {{8, average_rows_8x16_c, average_rows_8x16_mmx},
               {16, average_rows_16x16_c, average_rows_16x16_mmx}};
  for (const Box& box : boxes)
    for (int32_t w : {16, 17, 23, 24, 31, 40, 100, 352})
      for (int32_t h : {box.rows, box.rows + 1, 20, 37})
        for (Pattern p : {Pattern::kRandom, Pattern::kFull, Pattern::kChecker}) {
          const int32_t stride = w + 3;
          Plane src(stride, h);
          src.fill(p, rng);
          Plane model(stride, h), dc(stride, h), dm(stride, h);
          model.fill(Pattern::kRamp, rng);
          dc.fill(Pattern::kRamp, rng);
          dm.fill(Pattern::kRamp, rng);
          box_average_model(model.at(), src.at(), stride, w, h, box.rows);
          // Exactly the scratch the kernels need: box rows + 1 rows of 16-bit sums.
          GuardedBytes sc(static_cast<size_t>(w) * 2 * (box.rows + 1)), sm(sc.size());
          box.c(dc.at(), src.at(), stride, w, h, sc.data());
          box.mmx(dm.at(), src.at(), stride, w, h, sm.data());
          EXPECT_EQ(model.bytes.first_difference(dc.bytes), -1)
              << w << "x" << h << " box " << box.rows;
          EXPECT_EQ(model.bytes.first_difference(dm.bytes), -1)
              << w << "x" << h << " box " << box.rows;
          EXPECT_TRUE(sc.guards_intact() && sm.guards_intact() && src.bytes.guards_intact());
        }
}

// The slot members leave a plane narrower than 16 or shorter than the box alone
// and average the one position of a 16 x 8 plane.
TEST(AverageFrame, SmallPlanes) {
  const std::vector<uint8_t> scratch(average_frame_scratch_bytes(32) + 16);
  for (AverageFrameFn f : {average_frame_8x16_c, average_frame_8x16_mmx}) {
    uint8_t plane[16 * 8];
    for (int i = 0; i < 128; ++i) plane[i] = static_cast<uint8_t>(i);
    uint8_t out[16 * 8];
    std::memset(out, 7, sizeof out);
    std::vector<uint8_t> area(scratch);
    f(out, plane, 16, 16, 8, area.data());
    EXPECT_EQ(out[0], (127 * 128 / 2 + 63) >> 7);
    for (int i = 1; i < 128; ++i) EXPECT_EQ(out[i], 7) << i;
    std::memset(out, 7, sizeof out);
    f(out, plane, 16, 15, 8, area.data());
    f(out, plane, 16, 16, 7, area.data());
    for (uint8_t v : out) ASSERT_EQ(v, 7);
  }
}

}  // namespace
