// Block-matching, statistics, block-move and averaging kernels: the checks of
// their slots (check_slots.cpp runs them for every class: each member against
// the portable one on random and extreme planes inside guard zones, at several
// strides and unaligned), and the behaviours each member must show, run over
// every member the classes this processor runs install.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kernels/pixel.h"
#include "slot_checks.h"

using namespace tarnenc;
using kernels_check::GuardedBytes;
using kernels_check::members_here;
using kernels_check::Random;
using kernels_check::simd_members_here;

namespace {

// for_planes gives the candidate and the block the same pattern with salt 0 and salt 1. At offset
// 0 that makes kZero 0 against 255, kChecker an inverted board, kNearby 128 against 129, and kRamp
// bytes 101 or 155 apart. kFull takes no notice of the salt, so both planes are 255 and the
// distance between them is 0.
enum class Pattern { kRandom, kZero, kFull, kChecker, kRamp, kNearby };
const Pattern kPatterns[] = {Pattern::kRandom,  Pattern::kZero, Pattern::kFull,
                             Pattern::kChecker, Pattern::kRamp, Pattern::kNearby};

// A plane of `rows` rows at `stride` with room for one more row and column,
// starting `offset` bytes into its guarded area.
struct Plane {
  // The stride also serves as the row width when the pattern is laid out. The offset moves the
  // pixels that at() returns, not the start of the allocation.
  int32_t stride, rows, offset;
  GuardedBytes bytes;
  // The size makes at(rows, stride) the last byte. Plane(32, 17) holds 32 * 18 + 1 = 577 bytes, so
  // index 17 * 32 + 32 = 576 is the highest valid one. A kernel that interpolates half a pixel
  // right and down may thus read one row and one column past its block.
  Plane(int32_t s, int32_t r, int32_t o = 0)
      : stride(s), rows(r), offset(o), bytes(static_cast<size_t>(s) * (r + 1) + 1 + o) {}
  // No bounds are checked here. The valid range is that of the constructor's size, and a pointer
  // taken from it stays good only as long as the Plane lives.
  uint8_t* at(int32_t r = 0, int32_t c = 0) { return bytes.data() + offset + r * stride + c; }
  // Fills the whole area from its first byte, the offset bytes and the spare row included, so rows
  // and columns are counted from there and not from at(). Two planes of equal shape filled with
  // the same pattern and salt hold the same bytes, except under kRandom, which draws afresh for
  // each byte. The comparisons of destination planes rest on this.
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
          // Just the low eight bits are kept. Row 2, column 3, salt 1 gives 14 + 39 + 101 = 154.
          // Neighbouring bytes differ, so a pixel stored one place off changes the plane.
          d[i] = static_cast<uint8_t>(r * 7 + c * 13 + salt * 101);
          break;
        case Pattern::kNearby:
          d[i] = static_cast<uint8_t>(128 + (salt ? 1 : 0));
          break;
      }
    }
  }
};

// At 16 the rows touch, and a seventeenth pixel is the first one of the next row. The odd 33
// shifts the alignment from one row to the next, so one plane covers many start addresses.
const int32_t kStrides[] = {16, 24, 33, 64, 720};

// Runs `body` over every pattern pair, stride and start (aligned and not) with
// a candidate and a block plane.
void for_planes(Random& rng, int32_t rows,
                const std::function<void(Plane&, Plane&, const char*)>& body) {
  // Five strides, two offsets and six patterns make 60 calls of the body. Both planes are built
  // anew for each call, so a body may change them without spoiling the next case.
  for (int32_t stride : kStrides)
    for (int32_t offset : {0, 3})
      for (Pattern p : kPatterns) {
        // The planes get one row more than asked for, on top of the spare row Plane adds itself.
        // Offsets 3 and 7 put the candidate and the block at different alignments, so a kernel
        // can't get by with one alignment for both pointers.
        Plane cand(stride, rows + 1, offset), block(stride, rows + 1, offset ? 7 : 0);
        cand.fill(p, rng, 0);
        block.fill(p, rng, 1);
        char what[80];
        std::snprintf(what, sizeof what, "stride %d offset %d pattern %d", stride, offset,
                      static_cast<int>(p));
        body(cand, block, what);
        // A fatal assertion leaves just the function it stands in. Here it ends the remaining
        // cases, while an ASSERT inside a body returns from that body alone and the loop goes on.
        ASSERT_TRUE(cand.bytes.guards_intact() && block.bytes.guards_intact()) << what;
      }
}

// Early-exit limits worth trying: none, the smallest, some between and one drawn.
std::vector<int32_t> limits(Random& rng) { return {65535, 0, 1, 500, 2000, rng.uniform(0, 20000)}; }

// The approximate SAD: groups of four rows, pixels 0..7 of the first and 8..15
// of the second, stopping once the partial sum reaches (limit + 3) / 4.
int32_t approximate_sad_model(const uint8_t* cand, const SadArgs& a) {
  // Counts a quarter of the pixels and scales by 4 at the end. With 16 rows that all differ by 1,
  // each group adds 16, so four groups give 64 and the result is 256. With limit 1 the first group
  // already stops it and the result is 64.
  int32_t partial = 0;
  // Rows beyond the last whole group of four add nothing. The limit is tested after a group's sum
  // is added, so the first group counts whatever the limit is.
  for (int32_t g = 0; g + 4 <= a.rows; g += 4) {
    for (int i = 0; i < 8; ++i)
      partial += std::abs(cand[g * a.stride + i] - a.block[g * a.stride + i]);
    for (int i = 8; i < 16; ++i)
      partial += std::abs(cand[(g + 1) * a.stride + i] - a.block[(g + 1) * a.stride + i]);
    // The division rounds up, so the test is the same as partial * 4 >= limit. Limit 300 becomes
    // 75, and limit 65535 becomes 16384, above the largest partial sum of 4 * 16 * 255 = 16320.
    if (partial >= (a.limit + 3) >> 2) break;
  }
  return partial * 4;
}

// Sums of |cand - block| after each of `rows` rows of 16.
std::vector<int32_t> row_sums(Plane& cand, Plane& block, int32_t rows) {
  // The sum runs on from row to row, so after[r] covers rows 0 to r and the values never fall. The
  // early-exit checks use them both to choose limits and as expected results.
  std::vector<int32_t> after(rows);
  for (int r = 0, sum = 0; r < rows; ++r) {
    for (int i = 0; i < 16; ++i) sum += std::abs(cand.at(r)[i] - block.at(r)[i]);
    after[r] = sum;
  }
  return after;
}

// Residual-like blocks: in the pixel range, any int16, and all -32768.
void fill_residual(int16_t* b, int n, Random& rng) {
  // For n = 0 the values are differences two pixels can have. Other values of n draw from the
  // whole int16 range, where adding a pixel can pass the 16-bit limit and a member has to
  // saturate. For n = 3 the drawn values are then overwritten.
  rng.fill(b, 64, n == 0 ? -255 : -32768, n == 0 ? 255 : 32767);
  if (n == 3) std::fill(b, b + 64, static_cast<int16_t>(-32768));
}

// Callers must name Fn themselves, as a lambda can't be used to deduce the std::function
// parameter. With Fn given, the lambda converts and the slot pointer is checked against the same
// function type.
template <class Fn>
PixelSlotCheck check(const char* name, Fn PixelKernelTable::*slot,
                     std::function<void(Fn, Fn, Random&)> body) {
  return kernels_check::slot_check(name, slot, body);
}

PixelSlotCheck average_frame_check() {
  return check<AverageFrameFn>(
      "average_frame_8x16", &PixelKernelTable::average_frame_8x16,
      [](AverageFrameFn portable, AverageFrameFn tested, Random& rng) {
        // The widths take in 16, where one box fits across, and others that aren't multiples of 8,
        // so a member's handling of the last columns is exercised. A height of 7 is too low for
        // the eight-row box, and the destination then has to stay as it was.
        for (int32_t w : {16, 17, 23, 24, 31, 40, 100, 352})
          for (int32_t h : {7, 8, 9, 20, 37})
            for (Pattern p : {Pattern::kRandom, Pattern::kFull, Pattern::kChecker}) {
              // Odd heights use rows that touch, even ones leave a three-byte gap. A plane of 16 x
              // 9 has stride 16 and one of 16 x 8 has stride 19. The gap bytes belong to no pixel
              // and so must keep their ramp values.
              const int32_t stride = w + (h & 1 ? 0 : 3), offset = h & 2 ? 5 : 0;
              Plane src(stride, h, offset), want(stride, h, offset), got(stride, h, offset);
              src.fill(p, rng);
              // Both destinations start with the same ramp, so the comparison covers the positions
              // no average is written to as well as the averages. A position left out by one
              // member or written by mistake shows as a difference.
              want.fill(Pattern::kRamp, rng, 2);
              got.fill(Pattern::kRamp, rng, 2);
              // Exactly the scratch the slot asks for, 16-byte aligned.
              GuardedBytes sp(average_frame_scratch_bytes(w), true), st(sp.size(), true);
              // Each member gets its own source-independent scratch and destination, so neither
              // can lean on what the other left there. The guards of the tested member's scratch
              // are checked afterwards.
              portable(want.at(), src.at(), stride, w, h, sp.data());
              tested(got.at(), src.at(), stride, w, h, st.data());
              ASSERT_EQ(want.bytes.first_difference(got.bytes), -1) << w << "x" << h;
              ASSERT_TRUE(st.guards_intact() && got.bytes.guards_intact()) << w << "x" << h;
            }
      });
}

PixelSlotCheck split_fields_check() {
  return check<SplitFieldsFn>(
      "split_fields_block_pair", &PixelKernelTable::split_fields_block_pair,
      [](SplitFieldsFn portable, SplitFieldsFn tested, Random& rng) {
        for (int n = 0; n < 200; ++n) {
          const bool misalign = n & 1;
          kernels_check::GuardedBlocks want(2, misalign), got(2, misalign);
          // One call fills 128 values from block(0) on, which covers both blocks because they lie
          // one behind the other. The copy below moves the same 256 bytes. The first 100 cases
          // stay in the range of pixel differences, the rest use any int16.
          rng.fill(want.block(0), 128, n < 100 ? -255 : -32768, n < 100 ? 255 : 32767);
          std::memcpy(got.block(0), want.block(0), 256);
          portable(want.block(0), want.block(1));
          tested(got.block(0), got.block(1));
          ASSERT_EQ(want.bytes().first_difference(got.bytes()), -1) << "case " << n;
        }
      });
}

PixelSlotCheck block_energy_check() {
  return check<BlockEnergyFn>("block_energy_64", &PixelKernelTable::block_energy_64,
                              [](BlockEnergyFn portable, BlockEnergyFn tested, Random& rng) {
                                for (int n = 0; n < 300; ++n) {
                                  kernels_check::GuardedBlocks b(1, n & 1);
                                  int16_t* p = b.block(0);
                                  rng.fill(p, 64, n < 100 ? -256 : -32768, n < 100 ? 255 : 32767);
                                  // The square of -32768 is 2^30 and 64 of them make 2^36, more
                                  // than 32 bits hold. The check asks for the portable member's
                                  // result here, not for the true sum, so both have to treat the
                                  // excess alike.
                                  if (n == 0) std::fill(p, p + 64, static_cast<int16_t>(-32768));
                                  if (n == 1) std::fill(p, p + 64, static_cast<int16_t>(32767));
                                  ASSERT_EQ(portable(p), tested(p)) << "case " << n;
                                }
                              });
}

PixelSlotCheck variance_check() {
  return check<VarianceFn>("variance_8x8", &PixelKernelTable::variance_8x8,
                           [](VarianceFn portable, VarianceFn tested, Random& rng) {
                             for_planes(rng, 16, [&](Plane& cand, Plane&, const char* what) {
                               int32_t want[2], got[2];
                               portable(cand.at(), cand.stride, want);
                               tested(cand.at(), cand.stride, got);
                               EXPECT_EQ(want[0], got[0]) << what;
                               EXPECT_EQ(want[1], got[1]) << what;
                             });
                           });
}

PixelSlotCheck sad_against_value_check() {
  return check<SadAgainstValueFn>(
      "sad_against_value_16", &PixelKernelTable::sad_against_value_16,
      [](SadAgainstValueFn portable, SadAgainstValueFn tested, Random& rng) {
        for_planes(rng, 16, [&](Plane& cand, Plane&, const char* what) {
          // Values 0 and 255 reach the largest distance a pixel can have, against the full and the
          // zero plane. The results are the largest distance and the sum of distances, both
          // compared.
          for (int32_t value : {0, 255, 128, rng.uniform(0, 255)})
            for (int32_t rows : {1, 8, 16}) {
              int32_t mw, sw, mg, sg;
              portable(cand.at(), cand.stride, rows, value, &mw, &sw);
              tested(cand.at(), cand.stride, rows, value, &mg, &sg);
              EXPECT_EQ(mw, mg) << what << " value " << value << " rows " << rows;
              EXPECT_EQ(sw, sg) << what << " value " << value << " rows " << rows;
            }
        });
      });
}

// Destination planes are compared whole (guards included), so a stray write
// by either member shows up as a difference.
PixelSlotCheck add_residual_check() {
  return check<AddResidualClipFn>(
      "add_residual_clip_8x8", &PixelKernelTable::add_residual_clip_8x8,
      [](AddResidualClipFn portable, AddResidualClipFn tested, Random& rng) {
        for_planes(rng, 8, [&](Plane& pred, Plane&, const char* what) {
          int16_t res[64];
          for (int n = 0; n < 4; ++n) {
            fill_residual(res, n, rng);
            // Odd cases give the destination a stride 8 larger than the prediction's. A member
            // that steps one of the two pointers by the other's stride then reads or writes the
            // wrong rows. The case number also serves as the destination's offset, 0 to 3.
            const int32_t stride = pred.stride + 8 * (n & 1);
            Plane want(stride, 8, n), got(stride, 8, n);
            want.fill(Pattern::kRamp, rng, 3);
            got.fill(Pattern::kRamp, rng, 3);
            portable(pred.at(), pred.stride, want.at(), stride, res);
            tested(pred.at(), pred.stride, got.at(), stride, res);
            EXPECT_EQ(want.bytes.first_difference(got.bytes), -1) << what << " residual " << n;
          }
        });
      });
}

PixelSlotCheck store_clipped_check() {
  return check<StoreClippedFn>("store_clipped_8x8", &PixelKernelTable::store_clipped_8x8,
                               [](StoreClippedFn portable, StoreClippedFn tested, Random& rng) {
                                 for (int32_t stride : kStrides)
                                   for (int n = 0; n < 40; ++n) {
                                     int16_t block[64];
                                     // The residual kind goes round in fours and the destination
                                     // offset in fives, so within 20 cases each kind meets each
                                     // offset once, and the 40 cases run through all pairs twice.
                                     fill_residual(block, n % 4, rng);
                                     Plane want(stride, 8, n % 5), got(stride, 8, n % 5);
                                     want.fill(Pattern::kRamp, rng, 3);
                                     got.fill(Pattern::kRamp, rng, 3);
                                     portable(want.at(), stride, block);
                                     tested(got.at(), stride, block);
                                     ASSERT_EQ(want.bytes.first_difference(got.bytes), -1)
                                         << "stride " << stride;
                                   }
                               });
}

PixelSlotCheck residual_check() {
  return check<ResidualFn>("residual_8x8", &PixelKernelTable::residual_8x8,
                           [](ResidualFn portable, ResidualFn tested, Random& rng) {
                             for_planes(rng, 8, [&](Plane& pred, Plane& src, const char* what) {
                               // for_planes varies the alignment of the pixel planes but not of
                               // the coefficient block, so both placements of the output are tried
                               // here. The two outputs share the same placement, which lets them
                               // be compared byte by byte.
                               for (bool misalign : {false, true}) {
                                 kernels_check::GuardedBlocks want(1, misalign), got(1, misalign);
                                 portable(pred.at(), pred.stride, src.at(), src.stride,
                                          want.block(0));
                                 tested(pred.at(), pred.stride, src.at(), src.stride, got.block(0));
                                 EXPECT_EQ(want.bytes().first_difference(got.bytes()), -1) << what;
                               }
                             });
                           });
}

PixelSlotCheck load_block_check() {
  return check<LoadBlockFn>("load_block_8x8", &PixelKernelTable::load_block_8x8,
                            [](LoadBlockFn portable, LoadBlockFn tested, Random& rng) {
                              for_planes(rng, 8, [&](Plane& src, Plane&, const char* what) {
                                for (bool misalign : {false, true}) {
                                  kernels_check::GuardedBlocks want(1, misalign), got(1, misalign);
                                  portable(src.at(), src.stride, want.block(0));
                                  tested(src.at(), src.stride, got.block(0));
                                  EXPECT_EQ(want.bytes().first_difference(got.bytes()), -1) << what;
                                }
                              });
                            });
}

// The block packed 16 bytes per row, as the slots that take a packed block read it.
std::vector<uint8_t> packed_rows(Plane& block, int32_t rows) {
  // The vector owns the bytes that SadArgs later points at, so it has to outlive the calls. The
  // plane must hold 16 readable pixels in each row asked for.
  std::vector<uint8_t> packed(16 * rows);
  for (int r = 0; r < rows; ++r) std::memcpy(packed.data() + 16 * r, block.at(r), 16);
  return packed;
}

PixelSlotCheck sad_packed_check() {
  return check<SadFn>("sad_packed_16", &PixelKernelTable::sad_packed_16,
                      [](SadFn portable, SadFn tested, Random& rng) {
                        for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
                          const std::vector<uint8_t> packed = packed_rows(block, 17);
                          for (int32_t rows : {1, 4, 8, 16}) {
                            // The stride here is the candidate's alone. The packed block carries
                            // no stride of its own, its rows being 16 bytes apart by definition.
                            SadArgs a{packed.data(), cand.stride, rows, 65535};
                            EXPECT_EQ(portable(cand.at(), &a), tested(cand.at(), &a))
                                << what << " rows " << rows;
                          }
                        });
                      });
}

PixelSlotCheck half_pel_planes_check() {
  return check<BuildHalfPelPlanesFn>(
      "build_half_pel_planes", &PixelKernelTable::build_half_pel_planes,
      [](BuildHalfPelPlanesFn portable, BuildHalfPelPlanesFn tested, Random& rng) {
        for_planes(rng, 18, [&](Plane& src, Plane&, const char* what) {
          // The argument is the last row to build, not a count: 16 builds rows 0 to 16 and 0 still
          // builds one. Row 16 averages with source row 17, which is why the planes are asked for
          // with 18 rows.
          for (int32_t n : {16, 8, 0, rng.uniform(1, 16)}) {
            // Four planes of 17 rows at 32 bytes each, hence 17 * 32 = 544 bytes apart. Both
            // buffers start as 0x5A, so bytes that one member writes and the other leaves alone
            // are found too.
            GuardedBytes want(4 * 544), got(4 * 544);
            std::memset(want.data(), 0x5A, want.size());
            std::memset(got.data(), 0x5A, got.size());
            portable(src.at(), src.stride, want.data(), n);
            tested(src.at(), src.stride, got.data(), n);
            EXPECT_EQ(want.first_difference(got), -1) << what << " last row " << n;
          }
        });
      });
}

PixelSlotCheck corners_check() {
  return check<SadCornersFn>(
      "sad_half_pel_corners", &PixelKernelTable::sad_half_pel_corners,
      [](SadCornersFn portable, SadCornersFn tested, Random& rng) {
        for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
          const std::vector<uint8_t> packed = packed_rows(block, 17);
          for (int32_t rows : {1, 4, 8, 16}) {
            SadArgs a{packed.data(), cand.stride, rows, 65535};
            int32_t want[4], got[4];
            portable(cand.at(), &a, want);
            tested(cand.at(), &a, got);
            EXPECT_EQ(0, std::memcmp(want, got, sizeof want)) << what << " rows " << rows;
          }
        });
      });
}

PixelSlotCheck neighbours_check() {
  return check<SadNeighboursFn>(
      "sad_half_pel_neighbours", &PixelKernelTable::sad_half_pel_neighbours,
      [](SadNeighboursFn portable, SadNeighboursFn tested, Random& rng) {
        for_planes(rng, 18, [&](Plane& cand, Plane& block, const char* what) {
          for (int32_t rows : {8, 16}) {
            SadArgs a{block.at(), cand.stride, rows, 65535};
            int32_t want[9], got[9];
            // The centre starts at (1, 1) because the neighbours reach half a pixel up and left,
            // and so read row 0 and column 0. With 16 rows the lower ones read row 17, the last of
            // the 18.
            portable(cand.at(1, 1), &a, want);
            tested(cand.at(1, 1), &a, got);
            EXPECT_EQ(0, std::memcmp(want, got, sizeof want)) << what << " rows " << rows;
          }
        });
      });
}

// The limit binds only with both flags 0 in the portable member.
PixelSlotCheck sad_half_pel_check() {
  return check<SadHalfPelFn>(
      "sad_half_pel", &PixelKernelTable::sad_half_pel,
      [](SadHalfPelFn portable, SadHalfPelFn tested, Random& rng) {
        for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
          for (int32_t rows : {8, 16})
            for (int xh = 0; xh < 2; ++xh)
              for (int yh = 0; yh < 2; ++yh) {
                SadArgs a{block.at(), cand.stride, rows, 65535};
                EXPECT_EQ(portable(cand.at(), xh, yh, &a), tested(cand.at(), xh, yh, &a))
                    << what << " rows " << rows << " flags " << xh << yh;
              }
          // Limits are tried with both flags 0, the case in which the members stop at the same
          // row. The flag loop above keeps the limit at 65535, out of reach, since with
          // interpolation the members may stop at different rows.
          for (int32_t limit : limits(rng)) {
            SadArgs a{block.at(), cand.stride, 16, limit};
            EXPECT_EQ(portable(cand.at(), 0, 0, &a), tested(cand.at(), 0, 0, &a))
                << what << " limit " << limit;
          }
        });
      });
}

// The SIMD classes' fast SADs approximate (the model above); the portable
// members are the exact ones, so the model is the reference here.
PixelSlotCheck fast_sad_check(const char* name, SadFn PixelKernelTable::*slot, int32_t rows) {
  // rows is captured by value because the body is kept in the returned check and runs after this
  // function has returned. A reference to the parameter would dangle by then.
  return check<SadFn>(name, slot, [rows](SadFn, SadFn tested, Random& rng) {
    for_planes(rng, 16, [&](Plane& cand, Plane& block, const char* what) {
      for (int32_t limit : {65535, 0, 1, 300, 3000, rng.uniform(0, 20000)}) {
        SadArgs a{block.at(), cand.stride, rows, limit};
        EXPECT_EQ(tested(cand.at(), &a), approximate_sad_model(cand.at(), a))
            << what << " limit " << limit;
      }
    });
  });
}

// Limits drawn and at, below and above the sum after each row.
PixelSlotCheck early_exit_sad_check(const char* name, SadFn PixelKernelTable::*slot, int32_t rows) {
  return check<SadFn>(name, slot, [rows](SadFn portable, SadFn tested, Random& rng) {
    for_planes(rng, 16, [&](Plane& cand, Plane& block, const char* what) {
      std::vector<int32_t> tried = limits(rng);
      // Each row adds three limits, so 16 rows give 48 on top of the six general ones. Where the
      // planes are equal the sums are 0 and a limit of -1 is tried as well, which the first row
      // already reaches.
      for (int32_t after : row_sums(cand, block, rows))
        for (int32_t d : {-1, 0, 1}) tried.push_back(after + d);
      for (int32_t limit : tried) {
        SadArgs a{block.at(), cand.stride, rows, limit};
        EXPECT_EQ(portable(cand.at(), &a), tested(cand.at(), &a)) << what << " limit " << limit;
      }
    });
  });
}

// Four overlapping candidates (one pixel apart across and down) against one block.
PixelSlotCheck four_candidates_check() {
  return check<SadFourFn>(
      "sad_16xn_x4", &PixelKernelTable::sad_16xn_x4,
      [](SadFourFn portable, SadFourFn tested, Random& rng) {
        for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
          const uint8_t* const c[4] = {cand.at(0, 0), cand.at(0, 1), cand.at(1, 0), cand.at(1, 1)};
          for (int32_t rows : {4, 8, 12, 16})
            for (int32_t limit : limits(rng)) {
              SadArgs a{block.at(), cand.stride, rows, limit};
              // No SAD is negative, so an entry the tested member fails to write can't match by
              // chance.
              int32_t want[4], got[4] = {-1, -1, -1, -1};
              portable(c, &a, want);
              tested(c, &a, got);
              EXPECT_EQ(0, std::memcmp(want, got, sizeof want))
                  << what << " rows " << rows << " limit " << limit;
            }
        });
      });
}

// Lists of every length up to past four fours, the plane's four positions in
// a shuffled order; a member writes out[0..count) and nothing after it. In the
// second round one position holds the block, so that the fours after it are
// measured against a limit of its small sum and stop early.
PixelSlotCheck candidate_list_check() {
  return check<SadListFn>(
      "sad_16xn_list", &PixelKernelTable::sad_16xn_list,
      [](SadListFn portable, SadListFn tested, Random& rng) {
        for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
          const uint8_t* const at[4] = {cand.at(0, 0), cand.at(0, 1), cand.at(1, 0), cand.at(1, 1)};
          const uint8_t* c[18];
          // The draw allows repeats, so the same position can stand in one group of four several
          // times. Entry 17 is never used, as the longest list tried has 17 candidates.
          for (const uint8_t*& p : c) p = at[rng.uniform(0, 3)];
          for (int round = 0; round < 2; ++round) {
            // Block rows 0 to 15 go to candidate rows 1 to 16 at column 1, so the position at(1,
            // 1) now has a SAD of 0. The copy is made in place, and the pointers already in the
            // list stay valid. At stride 16 each copy runs into column 0 of the next row but
            // doesn't touch what the next copy writes.
            if (round == 1)
              for (int32_t r = 0; r < 16; ++r) std::memcpy(cand.at(r + 1, 1), block.at(r), 16);
            for (int32_t count : {1, 2, 3, 4, 5, 6, 7, 9, 13, 17})
              for (int32_t rows : {4, 8, 12, 16})
                for (int32_t limit : limits(rng)) {
                  SadArgs a{block.at(), cand.stride, rows, limit};
                  int32_t want[18], got[18];
                  // Entries from count on must keep this filler in both arrays. As the whole
                  // arrays are compared, a member that rounds the list up to a multiple of four
                  // and stores the surplus fails, for example by writing out[5] for a count of 5.
                  std::memset(want, 0x7f, sizeof want);
                  std::memset(got, 0x7f, sizeof got);
                  portable(c, count, &a, want);
                  tested(c, count, &a, got);
                  EXPECT_EQ(0, std::memcmp(want, got, sizeof want))
                      << what << " round " << round << " count " << count << " rows " << rows
                      << " limit " << limit;
                }
          }
        });
      });
}

PixelSlotCheck sse_half_pel_check() {
  return check<SseHalfPelFn>(
      "sse_half_pel", &PixelKernelTable::sse_half_pel,
      [](SseHalfPelFn portable, SseHalfPelFn tested, Random& rng) {
        for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
          for (int32_t rows : {8, 16})
            for (int xh = 0; xh < 2; ++xh)
              for (int yh = 0; yh < 2; ++yh)
                EXPECT_EQ(portable(cand.at(), block.at(), cand.stride, xh, yh, rows),
                          tested(cand.at(), block.at(), cand.stride, xh, yh, rows))
                    << what << " rows " << rows << " flags " << xh << yh;
        });
      });
}

// The two-way cases: over the planes of for_planes, with the backward
// prediction a third plane of the candidate's pattern, 8 and 16 rows and
// every flag pair, f(forward, backward, block, stride, fx, fy, bx, by, rows,
// what) runs one case.
template <class F>
void for_bidir_cases(Random& rng, F f) {
  for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
    // This plane gets random bytes whatever the pattern of the pair, so the two predictions differ
    // even when the candidate is flat. It has the candidate's stride because the kernels take one
    // stride for all three planes, and its own offset of 1.
    Plane backward(cand.stride, 18, 1);
    backward.fill(Pattern::kRandom, rng);
    for (int32_t rows : {8, 16})
      for (int flags = 0; flags < 16; ++flags)
        f(cand.at(), backward.at(), block.at(), cand.stride, flags & 1, flags >> 1 & 1,
          flags >> 2 & 1, flags >> 3, rows, what);
  });
}

// The SAD and the SSE slot have the same function type, so one check serves both and just the name
// and the slot differ.
PixelSlotCheck bidir_check(const char* name, BidirHalfPelFn PixelKernelTable::*slot) {
  return check<BidirHalfPelFn>(
      name, slot, [](BidirHalfPelFn portable, BidirHalfPelFn tested, Random& rng) {
        for_bidir_cases(
            rng, [&](const uint8_t* fw, const uint8_t* bw, const uint8_t* blk, int32_t s, int fx,
                     int fy, int bx, int by, int32_t rows, const char* what) {
              EXPECT_EQ(portable(fw, bw, blk, s, fx, fy, bx, by, rows),
                        tested(fw, bw, blk, s, fx, fy, bx, by, rows))
                  << what << " rows " << rows << " flags " << fx << fy << bx << by;
            });
      });
}

// Both predictions and their average: all three sums compared.
PixelSlotCheck two_and_bidir_check() {
  return check<SseTwoAndBidirFn>(
      "sse_two_and_bidir_half_pel", &PixelKernelTable::sse_two_and_bidir_half_pel,
      [](SseTwoAndBidirFn portable, SseTwoAndBidirFn tested, Random& rng) {
        for_bidir_cases(
            rng, [&](const uint8_t* fw, const uint8_t* bw, const uint8_t* blk, int32_t s, int fx,
                     int fy, int bx, int by, int32_t rows, const char* what) {
              int32_t want[3], got[3] = {-1, -1, -1};
              portable(fw, bw, blk, s, fx, fy, bx, by, rows, want);
              tested(fw, bw, blk, s, fx, fy, bx, by, rows, got);
              EXPECT_EQ(0, std::memcmp(want, got, sizeof want))
                  << what << " rows " << rows << " flags " << fx << fy << bx << by;
            });
      });
}

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it. The row count
// given to the fast and early-exit checks has to fit the slot: the portable 16 x 8 and 16 x 16
// members are compared, or modelled, with exactly that many rows.
std::vector<PixelSlotCheck> pixel_slot_checks() {
  return {
      average_frame_check(),
      split_fields_check(),
      block_energy_check(),
      variance_check(),
      sad_against_value_check(),
      add_residual_check(),
      store_clipped_check(),
      residual_check(),
      load_block_check(),
      sad_packed_check(),
      half_pel_planes_check(),
      corners_check(),
      neighbours_check(),
      sad_half_pel_check(),
      fast_sad_check("sad_16x8_fast", &PixelKernelTable::sad_16x8_fast, 8),
      fast_sad_check("sad_16x16_fast", &PixelKernelTable::sad_16x16_fast, 16),
      early_exit_sad_check("sad_16x8", &PixelKernelTable::sad_16x8, 8),
      early_exit_sad_check("sad_16x16", &PixelKernelTable::sad_16x16, 16),
      four_candidates_check(),
      candidate_list_check(),
      sse_half_pel_check(),
      bidir_check("sad_bidir_half_pel", &PixelKernelTable::sad_bidir_half_pel),
      bidir_check("sse_bidir_half_pel", &PixelKernelTable::sse_bidir_half_pel),
      two_and_bidir_check(),
  };
}

namespace {

// The SIMD members read args->rows: any row count gives the portable
// row-count SAD, early exit included.
TEST(Sad, EarlyExitMembersAgree) {
  Random rng(kernels_check::test_seed("Sad.EarlyExitMembersAgree"));
  std::vector<SadFn> members = simd_members_here(&PixelKernelTable::sad_16x8);
  for (SadFn f : simd_members_here(&PixelKernelTable::sad_16x16)) members.push_back(f);
  for_planes(rng, 16, [&](Plane& cand, Plane& block, const char* what) {
    for (int32_t limit : limits(rng))
      for (int32_t rows : {1, 4, 12, 16}) {
        // The 8-row and 16-row members are run with the same counts, since they take the count
        // from these arguments. One row leaves a loop over row pairs without a partner, and 12 is
        // neither slot's nominal height.
        SadArgs an{block.at(), cand.stride, rows, limit};
        for (SadFn f : members)
          EXPECT_EQ(sad_16xn_c(cand.at(), &an), f(cand.at(), &an)) << what << " rows " << rows;
      }
  });
}

TEST(Sad, EarlyExitLimits) {
  Random rng(kernels_check::test_seed("Sad.EarlyExitLimits"));
  Plane cand(32, 17), block(32, 17);
  cand.fill(Pattern::kZero, rng, 0);
  block.fill(Pattern::kZero, rng, 1);  // 255 everywhere
  for (SadFn f : members_here(&PixelKernelTable::sad_16x16)) {
    // All pixels differ by 255, so a row adds 4080 and the whole block 65280, still below 65535.
    // With limit 0 the sum is tested after a row is added, so the result is 4080 and not 0.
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
  std::vector<SadFn> members = simd_members_here(&PixelKernelTable::sad_16x8);
  for (SadFn f : simd_members_here(&PixelKernelTable::sad_16x16)) members.push_back(f);
  // Counts of 7 and 1 leave a last row without a partner, which a member working in pairs has to
  // handle apart.
  for (int32_t rows : {16, 8, 7, 1}) {
    const std::vector<int32_t> after = row_sums(cand, block, rows);
    // One below, at and one above the sum tell a test for "at least" from one for "more than". At
    // the exact sum the kernel must stop, one above it must go on to the next row.
    for (int r = 0; r < rows; ++r)
      for (int32_t limit : {after[r] - 1, after[r], after[r] + 1}) {
        SadArgs a{block.at(), cand.stride, rows, limit};
        const int32_t expected = sad_16xn_c(cand.at(), &a);
        for (SadFn f : members)
          EXPECT_EQ(expected, f(cand.at(), &a)) << "rows " << rows << " limit " << limit;
        // The first row whose sum reaches the limit is the one returned.
        int stop = 0;
        while (stop < rows - 1 && after[stop] < limit) ++stop;
        // With sums 100, 250 and 400, limit 250 stops at the second row and gives 250, while 251
        // runs on and gives 400. Limit 401 is never reached, and the loop ends at the last row
        // with the full sum. This checks the portable member itself against sums worked out
        // without any kernel.
        EXPECT_EQ(expected, after[stop]) << "rows " << rows << " limit " << limit;
      }
  }
}

// Below the limit every four-candidate member gives the four whole SADs.
TEST(Sad, FourCandidateMembersAgree) {
  Random rng(kernels_check::test_seed("Sad.FourCandidateMembersAgree"));
  const std::vector<SadFourFn> members = members_here(&PixelKernelTable::sad_16xn_x4);
  for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
    const uint8_t* const c[4] = {cand.at(0, 0), cand.at(0, 1), cand.at(1, 0), cand.at(1, 1)};
    for (int32_t rows : {4, 8, 12, 16}) {
      SadArgs a{block.at(), cand.stride, rows, 65535};
      for (SadFourFn m : members) {
        int32_t got[4] = {-1, -1, -1, -1};
        m(c, &a, got);
        // Each candidate is measured alone by the single-candidate kernel, so results stored in
        // the wrong order show up as well as wrong sums.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], sad_16xn_c(c[i], &a)) << what << " " << i;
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
    // Indexed by candidate, then row, with running sums as in row_sums. Candidate 2 has sums of 0
    // through row index 7, because its first eight rows are copies of the block.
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
          // Candidate 2 holds the others back: with a limit above 0 the sums can't all reach it at
          // index 3 or 7. For 16 rows index 11 is then the earliest stop, and for 8 rows there is
          // none. Limits of 0 and -1, drawn from candidate 2's own sums, stop at index 3. The
          // second loop condition keeps the first hit.
          for (int e = 3; e < rows - 1 && stop == rows - 1; e += 4)
            if (after[0][e] >= limit && after[1][e] >= limit && after[2][e] >= limit &&
                after[3][e] >= limit)
              stop = e;
          SadArgs a{block.at(), cand.stride, rows, limit};
          for (SadFourFn m : members_here(&PixelKernelTable::sad_16xn_x4)) {
            int32_t got[4];
            m(c, &a, got);
            for (int k = 0; k < 4; ++k)
              EXPECT_EQ(got[k], after[k][stop])
                  << "rows " << rows << " limit " << limit << " candidate " << k;
          }
        }
  }
}

// Corner (1, 1) is the packed SAD one pixel right and down.
TEST(Sad, PackedAndCornersMembersAgree) {
  Random rng(kernels_check::test_seed("Sad.PackedAndCornersMembersAgree"));
  const std::vector<SadCornersFn> members = members_here(&PixelKernelTable::sad_half_pel_corners);
  for_planes(rng, 17, [&](Plane& cand, Plane& block, const char* what) {
    const std::vector<uint8_t> packed = packed_rows(block, 17);
    for (int32_t rows : {1, 4, 8, 16}) {
      SadArgs a{packed.data(), cand.stride, rows, 65535};
      for (SadCornersFn m : members) {
        int32_t out[4];
        m(cand.at(), &a, out);
        // The packed SAD on the right reads candidate rows 1 to 16 when rows is 16, which the 17
        // rows asked for cover. The four results are in row order, so out[3] is the corner with
        // both row and column 1.
        EXPECT_EQ(out[3], sad_packed_16_c(cand.at(1, 1), &a)) << what << " rows " << rows;
      }
    }
  });
}

// The centre and its eight half-pel neighbours: every member gives what the
// half-pel planes and their corner SADs give for the same area.
TEST(Sad, HalfPelNeighboursMembersAgreeWithThePlanes) {
  Random rng(kernels_check::test_seed("Sad.HalfPelNeighboursMembersAgreeWithThePlanes"));
  // Entries of the planes' 16 SADs (full, x, y and xy plane, four corners each)
  // in the neighbours' order: centre, left, right, up, down, the four diagonals.
  const int kFromPlanes[9] = {3, 6, 7, 9, 11, 12, 13, 14, 15};
  const std::vector<SadNeighboursFn> members =
      members_here(&PixelKernelTable::sad_half_pel_neighbours);
  for_planes(rng, 18, [&](Plane& cand, Plane& block, const char* what) {
    for (int32_t rows : {8, 16}) {
      SadArgs a{block.at(), cand.stride, rows, 65535};
      const std::vector<uint8_t> packed = packed_rows(block, rows);
      alignas(16) uint8_t planes[4 * 544];
      // Passing rows as the last row builds rows + 1 of them, because a corner that starts in row
      // 1 reads one row beyond the block's height. The planes start at (0, 0), one pixel up and
      // left of the centre handed to the tested member.
      build_half_pel_planes_c(cand.at(0, 0), cand.stride, planes, rows);
      // The stride is the 32-byte row distance inside the built planes, not that of the candidate
      // plane they came from.
      SadArgs p{packed.data(), 32, rows, 65535};
      // Entry 4 * plane + 2 * row + column holds the SAD at that corner of that plane. The left
      // neighbour is the x plane at row 1, column 0, so 4 + 2 + 0 = 6, and the upper one is the y
      // plane at row 0, column 1, so 8 + 0 + 1 = 9. Entries 0 to 2 are never filled and must not
      // be read.
      int32_t from_planes[16];
      // Offset 33 is row 1, column 1 at 32 bytes per row. The full-pixel plane is needed at this
      // one corner alone, the centre itself.
      from_planes[3] = sad_packed_16_c(planes + 33, &p);
      for (int k = 1; k < 4; ++k) sad_half_pel_corners_c(planes + 544 * k, &p, &from_planes[4 * k]);
      for (SadNeighboursFn m : members) {
        int32_t got[9];
        m(cand.at(1, 1), &a, got);
        for (int k = 0; k < 9; ++k)
          EXPECT_EQ(got[k], from_planes[kFromPlanes[k]]) << what << " " << k;
      }
    }
  });
}

// With both flags set the portable member ignores the limit and the SIMD
// members stop after the first row that reaches it.
TEST(Sad, HalfPelEarlyExitDiffersByMember) {
  Random rng(kernels_check::test_seed("Sad.HalfPelEarlyExitDiffersByMember"));
  Plane cand(32, 17), block(32, 17);
  cand.fill(Pattern::kZero, rng, 0);
  block.fill(Pattern::kZero, rng, 1);
  SadArgs a{block.at(), 32, 16, 1};
  // Averages of zeros are zero with any rounding, so each pixel still differs by 255 and the full
  // sum is 256 * 255 = 65280. The limit of 1 is passed after the first row, where the sum is 4080.
  EXPECT_EQ(sad_half_pel_c(cand.at(), 1, 1, &a), 65280);
  const std::vector<SadHalfPelFn> simd = simd_members_here(&PixelKernelTable::sad_half_pel);
  for (SadHalfPelFn f : simd) EXPECT_EQ(f(cand.at(), 1, 1, &a), 16 * 255);
}

TEST(Sad, FastApproximation) {
  Random rng(kernels_check::test_seed("Sad.FastApproximation"));
  Plane same(32, 17), plus1(32, 17);
  same.fill(Pattern::kNearby, rng, 0);
  plus1.fill(Pattern::kNearby, rng, 1);
  SadArgs open{same.at(), 32, 16, 65535}, tight{same.at(), 32, 16, 1};
  for (SadFn f : simd_members_here(&PixelKernelTable::sad_16x16_fast)) {
    EXPECT_EQ(f(same.at(), &open), 0);
    // Each of the four groups adds 16 differences of 1, and 64 times 4 is 256. A uniform
    // difference makes the approximation equal to the exact SAD. With limit 1 the threshold is
    // also 1, so the first group ends it at 16 * 4 = 64.
    EXPECT_EQ(f(plus1.at(), &open), 256);
    EXPECT_EQ(f(plus1.at(), &tight), 64);
  }
  // In the portable set the fast slots hold the exact members.
  const PixelKernelTable portable =
      kernels_check::pixel_kernels_of(kernels_check::kernel_classes()[0], 1);
  EXPECT_EQ(portable.sad_16x16_fast, portable.sad_16x16);
  EXPECT_EQ(portable.sad_16x8_fast, portable.sad_16x8);
}

// variance_16x16 is no slot: the activity measure calls its members by name.
TEST(Statistics, MembersAgree) {
  Random rng(kernels_check::test_seed("Statistics.MembersAgree"));
  for_planes(rng, 16, [&](Plane& cand, Plane&, const char* what) {
    EXPECT_EQ(variance_16x16_c(cand.at(), cand.stride), variance_16x16_mmx(cand.at(), cand.stride))
        << what;
  });
}

TEST(Statistics, KnownValues) {
  Random rng(kernels_check::test_seed("Statistics.KnownValues"));
  Plane p(16, 16);
  p.fill(Pattern::kChecker, rng, 0);
  for (VarianceFn f : members_here(&PixelKernelTable::variance_8x8)) {
    int32_t out[2];
    f(p.at(), 16, out);
    EXPECT_EQ(out[1], 32 * 255);
    // The first result is 64 times the sum of squares less the square of the sum, without any
    // division. Half of the 64 pixels are 255, so the sum is 8160 and the result 133171200 -
    // 66585600 = 66585600, which is 64 * 64 times the variance.
    EXPECT_EQ(out[0], 64 * 32 * 255 * 255 - (32 * 255) * (32 * 255));
  }
  int16_t b[64];
  std::fill(b, b + 64, static_cast<int16_t>(-100));
  // 64 * 100 * 100 = 640000; the sign of the values drops out.
  for (BlockEnergyFn f : members_here(&PixelKernelTable::block_energy_64)) EXPECT_EQ(f(b), 640000u);
  for (SadAgainstValueFn f : members_here(&PixelKernelTable::sad_against_value_16)) {
    int32_t mx, sum;
    f(p.at(), 16, 16, 100, &mx, &sum);
    // The board has 128 pixels of 0, each 100 away from the value, and 128 of 255, each 155 away.
    // The sum is 12800 + 19840 = 32640.
    EXPECT_EQ(mx, 155);
    EXPECT_EQ(sum, 128 * 100 + 128 * 155);
  }
}

// The block coder's second add-and-clip member (it takes no prediction
// stride) is no slot: against the portable one, destinations compared whole.
TEST(BlockMoves, MembersAgree) {
  Random rng(kernels_check::test_seed("BlockMoves.MembersAgree"));
  for_planes(rng, 8, [&](Plane& pred, Plane&, const char* what) {
    int16_t res[64];
    for (int n = 0; n < 4; ++n) {
      fill_residual(res, n, rng);
      // Both destinations take the prediction's stride. The MMX member below gets 0 in the place
      // of that stride, so the destination's is the only one it is told and the two have to be
      // equal.
      Plane dc(pred.stride, 8), dm(pred.stride, 8);
      dc.fill(Pattern::kRamp, rng, 3);
      dm.fill(Pattern::kRamp, rng, 3);
      add_residual_clip_8x8_alt_mmx(pred.at(), 0, dm.at(), dm.stride, res);
      add_residual_clip_8x8_c(pred.at(), pred.stride, dc.at(), dc.stride, res);
      EXPECT_EQ(dc.bytes.first_difference(dm.bytes), -1) << what;
    }
  });
}

TEST(BlockMoves, ClippingAndFieldSplit) {
  for (StoreClippedFn store : members_here(&PixelKernelTable::store_clipped_8x8)) {
    int16_t b[64];
    std::fill(b, b + 32, static_cast<int16_t>(-300));
    std::fill(b + 32, b + 64, static_cast<int16_t>(300));
    uint8_t out[64];
    store(out, 8, b);
    // The upper four rows are -300 and the lower four 300, so the first byte has to clip to 0 and
    // the last to 255. Plain truncation to eight bits would store 212 and 44.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[63], 255);
  }
  for (AddResidualClipFn add : members_here(&PixelKernelTable::add_residual_clip_8x8)) {
    uint8_t pred[64], out[64];
    int16_t res[64];
    std::fill(pred, pred + 64, 250);
    std::fill(res, res + 64, static_cast<int16_t>(10));
    // 250 + 10 = 260 clips to 255, and 250 - 251 = -1 clips to 0. Arithmetic that wraps at eight
    // bits would give 4 and 255 instead.
    res[1] = -251;
    add(pred, 8, out, 8, res);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
  }
  for (SplitFieldsFn split : members_here(&PixelKernelTable::split_fields_block_pair)) {
    int16_t up[64], lo[64];
    for (int l = 0; l < 8; ++l)
      for (int i = 0; i < 8; ++i) {
        // Each line holds its own number, 0 to 7 in the upper block and 8 to 15 in the lower, so
        // the values after the split tell where each line came from.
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
  const std::vector<BuildHalfPelPlanesFn> members =
      members_here(&PixelKernelTable::build_half_pel_planes);
  for_planes(rng, 18, [&](Plane& src, Plane&, const char* what) {
    for (int32_t n : {16, 8, 0})
      for (BuildHalfPelPlanesFn f : members) {
        GuardedBytes d(4 * 544);
        std::memset(d.data(), 0x5A, d.size());
        f(src.at(), src.stride, d.data(), n);
        ASSERT_TRUE(d.guards_intact()) << what;
        for (int plane = 0; plane < 4; ++plane)
          for (int r = 0; r < 17; ++r)
            for (int i = 0; i < 32; ++i) {
              // Of each 32-byte row just the first 17 bytes are output, and of the 17 rows just 0
              // to n. With n = 8 the rows 9 to 16 and bytes 17 to 31 of each row must still hold
              // the filler.
              const bool written = r <= n && i <= 16;
              if (!written) {
                ASSERT_EQ(d.data()[544 * plane + 32 * r + i], 0x5A) << r << " " << i;
              }
            }
        // The diagonal plane's (r, i) is the four-pixel rounding.
        const uint8_t* s = src.at(3, 5);
        if (n >= 3) {
          // The diagonal plane is the fourth, at 3 * 544 = 1632. Its row 3 exists only when n is
          // at least 3, hence the condition. The + 2 rounds halves up: pixels 1, 1, 2 and 2 sum to
          // 6, and 8 >> 2 is 2.
          EXPECT_EQ(d.data()[1632 + 32 * 3 + 5],
                    (s[0] + s[1] + s[src.stride] + s[src.stride + 1] + 2) >> 2);
        }
      }
  });
}

// Brute-force 16 x box_rows box average of every position.
void box_average_model(uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                       int32_t box_rows) {
  // The average is stored at the box's top left corner. The last 15 columns and the last box_rows
  // - 1 rows have no whole box and aren't written, so they keep the destination's earlier content.
  for (int32_t y = 0; y + box_rows <= h; ++y)
    for (int32_t x = 0; x + 16 <= w; ++x) {
      int32_t sum = 0;
      for (int r = 0; r < box_rows; ++r)
        for (int c = 0; c < 16; ++c) sum += s[(y + r) * stride + x + c];
      // The box has 128 or 256 pixels. Adding one less than half of that rounds exact halves down:
      // with 128 pixels a sum of 64 gives 127 >> 7 = 0 and a sum of 65 gives 128 >> 7 = 1.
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
          // Three bytes of each row lie outside the width, so a member that stores whole groups of
          // pixels past the row's end changes the ramp there and is found.
          const int32_t stride = w + 3;
          Plane src(stride, h);
          src.fill(p, rng);
          Plane model(stride, h), dc(stride, h), dm(stride, h);
          // The three destinations start with the same ramp, which lets the comparisons below
          // cover the positions without a box too. The source is filled once and serves all three.
          model.fill(Pattern::kRamp, rng);
          dc.fill(Pattern::kRamp, rng);
          dm.fill(Pattern::kRamp, rng);
          box_average_model(model.at(), src.at(), stride, w, h, box.rows);
          // Exactly the scratch the kernels need: box rows + 1 rows of 16-bit sums.
          GuardedBytes sc(static_cast<size_t>(w) * 2 * (box.rows + 1)), sm(sc.size());
          box.c(dc.at(), src.at(), stride, w, h, sc.data());
          box.mmx(dm.at(), src.at(), stride, w, h, sm.data());
          // Both kernels are held against the brute-force sums and not against each other, so an
          // error they share can't pass unnoticed.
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
  for (AverageFrameFn f : members_here(&PixelKernelTable::average_frame_8x16)) {
    uint8_t plane[16 * 8];
    for (int i = 0; i < 128; ++i) plane[i] = static_cast<uint8_t>(i);
    uint8_t out[16 * 8];
    std::memset(out, 7, sizeof out);
    // Each member gets a fresh zeroed copy of the scratch, so sums left by the member before it
    // can't affect the result.
    std::vector<uint8_t> area(scratch);
    f(out, plane, 16, 16, 8, area.data());
    // The pixels 0 to 127 sum to 8128, and (8128 + 63) >> 7 is 63: the mean of 63.5 is rounded
    // down. One box fits in the plane, so the other 127 bytes keep their 7.
    EXPECT_EQ(out[0], (127 * 128 / 2 + 63) >> 7);
    for (int i = 1; i < 128; ++i) EXPECT_EQ(out[i], 7) << i;
    std::memset(out, 7, sizeof out);
    // A width of 15 or a height of 7 leaves no room for a box, so neither call may store anything.
    // The two share one destination, which is checked once after both.
    f(out, plane, 16, 15, 8, area.data());
    f(out, plane, 16, 16, 7, area.data());
    for (uint8_t v : out) ASSERT_EQ(v, 7);
  }
}

}  // namespace
