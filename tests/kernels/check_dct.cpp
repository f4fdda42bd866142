// Forward and inverse DCT: the checks of their slots (every member bit for bit
// against the portable one on random and extreme blocks), the forward
// transform against a double-precision reference, and the inverse transform
// by the IEEE 1180 procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "kernels/dct.h"
#include "slot_checks.h"

using namespace tarnenc;
using kernels_check::Random;

namespace {

// Orthonormal 2-D DCT in double; element u * 8 + v is vertical frequency u.
void reference_fdct(const double in[64], double out[64]) {
  double tmp[64];
  for (int x = 0; x < 8; ++x)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += in[8 * x + y] * std::cos((2 * y + 1) * v * M_PI / 16);
      tmp[8 * x + v] = s * (v == 0 ? std::sqrt(0.125) : 0.5);
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += tmp[8 * x + v] * std::cos((2 * x + 1) * u * M_PI / 16);
      out[8 * u + v] = s * (u == 0 ? std::sqrt(0.125) : 0.5);
    }
}

void reference_idct(const double in[64], double out[64]) {
  double tmp[64];
  for (int u = 0; u < 8; ++u)
    for (int y = 0; y < 8; ++y) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        s += in[8 * u + v] * (v == 0 ? std::sqrt(0.125) : 0.5) *
             std::cos((2 * y + 1) * v * M_PI / 16);
      tmp[8 * u + y] = s;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int u = 0; u < 8; ++u)
        s += tmp[8 * u + y] * (u == 0 ? std::sqrt(0.125) : 0.5) *
             std::cos((2 * x + 1) * u * M_PI / 16);
      out[8 * x + y] = s;
    }
}

// Residual patterns that match single basis functions at +-amplitude: each
// drives its coefficient, and the sums leading to it, to their largest.
std::vector<std::vector<int16_t>> basis_blocks(int amplitude) {
  std::vector<std::vector<int16_t>> blocks;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v)
      for (int sign : {1, -1}) {
        std::vector<int16_t> b(64);
        for (int i = 0; i < 64; ++i) {
          const double basis = std::cos((2 * (i / 8) + 1) * u * M_PI / 16) *
                               std::cos((2 * (i % 8) + 1) * v * M_PI / 16);
          b[i] = static_cast<int16_t>(basis > 0 ? amplitude * sign : -amplitude * sign);
        }
        blocks.push_back(b);
      }
  return blocks;
}

// The block patterns worth running through both members.
std::vector<std::vector<int16_t>> extreme_pixel_blocks() {
  std::vector<std::vector<int16_t>> blocks;
  auto add = [&](auto f) {
    std::vector<int16_t> b(64);
    for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(f(i / 8, i % 8));
    blocks.push_back(b);
  };
  for (int v : {0, 255, -255, 1, -1}) add([v](int, int) { return v; });
  for (int hi : {255, -255}) {
    const int lo = hi > 0 ? 0 : 255;  // 0/255 and -255/255 contrasts
    add([=](int r, int c) { return ((r + c) & 1) ? hi : lo; });
    add([=](int r, int) { return (r & 1) ? hi : lo; });
    add([=](int, int c) { return (c & 1) ? hi : lo; });
    add([=](int r, int c) { return (r < 4) != (c < 4) ? hi : lo; });
    add([=](int, int c) { return c < 4 ? hi : lo; });
    add([=](int r, int) { return r < 4 ? hi : lo; });
  }
  for (const auto& b : basis_blocks(255)) blocks.push_back(b);
  return blocks;
}

::testing::AssertionResult same_block(const int16_t* a, const int16_t* b) {
  if (std::memcmp(a, b, 128) == 0) return ::testing::AssertionSuccess();
  kernels_check::print_block_pair(a, b);
  return ::testing::AssertionFailure() << "portable | tested blocks differ";
}

// Both members transform a copy of the input, the tested one unaligned; false
// (after one failure with the blocks printed) where they differ.
bool members_agree(TransformFn portable, TransformFn tested, const std::vector<int16_t>& input) {
  kernels_check::GuardedBlocks want(1), got(1, true);
  std::memcpy(want.block(0), input.data(), 128);
  std::memcpy(got.block(0), input.data(), 128);
  portable(want.block(0));
  tested(got.block(0));
  const ::testing::AssertionResult same = same_block(want.block(0), got.block(0));
  EXPECT_TRUE(same);
  EXPECT_TRUE(want.guards_intact() && got.guards_intact());
  return same && want.guards_intact() && got.guards_intact();
}

void check_forward(TransformFn portable, TransformFn tested, Random& rng) {
  std::vector<int16_t> b(64);
  bool ok = true;
  for (int n = 0; n < 2000 && ok; ++n) {
    rng.fill(b.data(), 64, 0, 255);
    ok = members_agree(portable, tested, b);
    rng.fill(b.data(), 64, -255, 255);
    ok = ok && members_agree(portable, tested, b);
    // Far beyond what the coder hands in: the saturating paths must agree too.
    rng.fill(b.data(), 64, -32768, 32767);
    ok = ok && members_agree(portable, tested, b);
    // Small residuals, which a member may transform in narrower lanes, and
    // the magnitudes on either side of where such a path would stop.
    rng.fill(b.data(), 64, -112, 112);
    ok = ok && members_agree(portable, tested, b);
    rng.fill(b.data(), 64, -128, 127);
    ok = ok && members_agree(portable, tested, b);
  }
  for (const auto& e : extreme_pixel_blocks()) ok = ok && members_agree(portable, tested, e);
  for (int amplitude : {112, 113, 127, 128})
    for (const auto& e : basis_blocks(amplitude)) ok = ok && members_agree(portable, tested, e);
}

// Lists of up to twelve blocks in a random order of their stores, each block
// small enough for narrow lanes or not, at random: a member that takes blocks
// together must still give every block its own coefficients, and leave the
// stores around them alone.
void check_forward_blocks(TransformBlocksFn portable, TransformBlocksFn tested, Random& rng) {
  constexpr int kMost = 12;
  static const int32_t kRanges[][2] = {{-112, 112}, {-113, 113}, {0, 255}, {-255, 255}, {0, 0}};
  kernels_check::GuardedBlocks want(kMost), got(kMost, true);
  bool ok = true;
  for (int n = 0; n < 3000 && ok; ++n) {
    const int count = n % (kMost + 1);
    int order[kMost];
    for (int i = 0; i < kMost; ++i) order[i] = i;
    std::shuffle(order, order + kMost,
                 std::mt19937(static_cast<uint32_t>(rng.uniform(0, 1 << 30))));
    int16_t* want_list[kMost];
    int16_t* got_list[kMost];
    for (int i = 0; i < kMost; ++i) {
      const int32_t* range = kRanges[rng.uniform(0, 4)];
      rng.fill(want.block(i), 64, range[0], range[1]);
      std::memcpy(got.block(i), want.block(i), 128);
      want_list[i] = want.block(order[i]);
      got_list[i] = got.block(order[i]);
    }
    portable(want_list, count);
    tested(got_list, count);
    for (int i = 0; i < kMost && ok; ++i) {
      const ::testing::AssertionResult same = same_block(want.block(i), got.block(i));
      EXPECT_TRUE(same) << "block " << i << " of a list of " << count;
      ok = same;
    }
    EXPECT_TRUE(want.guards_intact() && got.guards_intact());
    ok = ok && want.guards_intact() && got.guards_intact();
  }
}

void check_inverse(TransformFn portable, TransformFn tested, Random& rng) {
  std::vector<int16_t> b(64);
  bool ok = true;
  for (int n = 0; n < 2000 && ok; ++n) {
    rng.fill(b.data(), 64, -2048, 2047);
    ok = members_agree(portable, tested, b);
    // Far beyond what dequantisation produces.
    rng.fill(b.data(), 64, -32768, 32767);
    ok = ok && members_agree(portable, tested, b);
  }
  for (int v : {2047, -2048, 32767, -32768}) {
    std::fill(b.begin(), b.end(), static_cast<int16_t>(v));
    ok = ok && members_agree(portable, tested, b);
    for (int k = 0; k < 64; ++k) {
      std::fill(b.begin(), b.end(), 0);
      b[k] = static_cast<int16_t>(v);
      ok = ok && members_agree(portable, tested, b);
    }
  }
  // Inverse inputs as the encoder forms them: forward transform of pixels.
  for (int n = 0; n < 500 && ok; ++n) {
    rng.fill(b.data(), 64, -255, 255);
    fdct_8x8_c(b.data());
    for (auto& x : b) x = static_cast<int16_t>(std::max(-2048, std::min(2047, x / 16)));
    ok = members_agree(portable, tested, b);
  }
}

// 65536 / dct_scale_factors is the scale of each forward output.
double forward_scale(int k) { return 65536.0 / dct_scale_factors[k]; }

TEST(Dct, ForwardMatchesScaledReference) {
  Random rng(kernels_check::test_seed("Dct.ForwardMatchesScaledReference"));
  int peak = 0;
  for (int n = 0; n < 3000; ++n) {
    int16_t b[64];
    double in[64], ref[64];
    rng.fill(b, 64, n & 1 ? -255 : 0, 255);
    for (int i = 0; i < 64; ++i) in[i] = b[i];
    reference_fdct(in, ref);
    fdct_8x8_c(b);
    for (int k = 0; k < 64; ++k) {
      const double expected = std::max(-32768.0, std::min(32767.0, ref[k] * forward_scale(k)));
      const int err = static_cast<int>(std::lround(std::fabs(b[k] - expected)));
      peak = std::max(peak, err);
    }
  }
  // The truncating products accumulate a little more than 8 units at worst.
  std::printf("fdct_8x8 against F x S over random blocks: peak error %d\n", peak);
  EXPECT_LE(peak, 10);
}

// A full-contrast block drives intermediate sums past 16 bits; saturation must
// keep every large coefficient's sign (a wrapped sum flips it).
TEST(Dct, ForwardKeepsSignsOnFullContrastBlocks) {
  int saturated = 0;
  double peak = 0;
  for (const auto& e : extreme_pixel_blocks()) {
    int16_t b[64];
    double in[64], ref[64];
    std::memcpy(b, e.data(), 128);
    for (int i = 0; i < 64; ++i) in[i] = b[i];
    reference_fdct(in, ref);
    fdct_8x8_c(b);
    for (int k = 0; k < 64; ++k) {
      const double expected = ref[k] * forward_scale(k);
      if (std::fabs(expected) > 32767) ++saturated;
      if (std::fabs(expected) >= 64) {
        ASSERT_EQ(b[k] > 0, expected > 0)
            << "coefficient " << k << " expected " << expected << " got " << b[k];
      }
      // Where the scaled coefficient fits int16 the result stays accurate.
      if (std::fabs(expected) <= 32767 - 64) peak = std::max(peak, std::fabs(b[k] - expected));
      if (std::fabs(expected) > 32767) {
        EXPECT_EQ(std::abs(b[k]), expected > 0 ? 32767 : 32768);
      }
    }
  }
  std::printf("full-contrast set: %d coefficients saturated, peak error of the others %.1f\n",
              saturated, peak);
  EXPECT_LE(peak, 16);
}

TEST(Dct, ForwardEdgeValues) {
  int16_t b[64];
  for (int v : {0, 255, -255}) {
    std::fill(b, b + 64, static_cast<int16_t>(v));
    fdct_8x8_c(b);
    EXPECT_EQ(b[0], v * 128);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(b[k], 0) << k;
  }
}

TEST(Dct, InverseEdgeValues) {
  struct Case {
    int dc;
    int lo, hi;  // every output within [lo, hi]
  } cases[] = {{0, 0, 0}, {2047, 256, 256}, {-2048, -256, -256}, {8, 1, 1}, {3, 0, 0}, {-3, 0, 0}};
  for (const auto& c : cases)
    for (TransformFn f : kernels_check::members_here(&PixelKernelTable::idct_8x8)) {
      int16_t b[64] = {};
      b[0] = static_cast<int16_t>(c.dc);
      f(b);
      for (int k = 0; k < 64; ++k) {
        EXPECT_GE(b[k], c.lo) << "dc " << c.dc << " k " << k;
        EXPECT_LE(b[k], c.hi) << "dc " << c.dc << " k " << k;
      }
    }
  int16_t b[64] = {4};
  idct_8x8_c(b);
  int ones = 0, zeros = 0;
  for (int k = 0; k < 64; ++k) {
    if (b[k] == 1) ++ones;
    if (b[k] == 0) ++zeros;
  }
  EXPECT_GT(ones, 0);
  EXPECT_GT(zeros, 0);
  EXPECT_EQ(ones + zeros, 64);
}

// IEEE 1180-1990 random generator (32-bit long arithmetic).
class Ieee1180Random {
 public:
  int32_t next(int32_t lo, int32_t hi) {
    randx_ = randx_ * 1103515245u + 12345u;
    const uint32_t i = randx_ & 0x7ffffffeu;
    double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
    x *= lo + hi + 1;
    return static_cast<int32_t>(x) - lo;
  }

 private:
  uint32_t randx_ = 1;
};

struct Ieee1180Result {
  int peak = 0;
  double worst_pixel_mse = 0, overall_mse = 0, worst_pixel_mean = 0, overall_mean = 0;
};

Ieee1180Result run_ieee1180(TransformFn idct, int32_t lo, int32_t hi, int sign, int blocks) {
  Ieee1180Random rng;
  double err_sum[64] = {}, err_sq[64] = {};
  Ieee1180Result r;
  for (int n = 0; n < blocks; ++n) {
    double in[64], coef[64], ref[64];
    for (int i = 0; i < 64; ++i) {
      in[i] = sign * rng.next(lo, hi);
    }
    reference_fdct(in, coef);
    int16_t test[64];
    double rounded[64];
    for (int i = 0; i < 64; ++i) {
      const double c = std::max(-2048.0, std::min(2047.0, std::floor(coef[i] + 0.5)));
      rounded[i] = c;
      test[i] = static_cast<int16_t>(c);
    }
    reference_idct(rounded, ref);
    idct(test);
    for (int i = 0; i < 64; ++i) {
      const double expected = std::max(-256.0, std::min(255.0, std::floor(ref[i] + 0.5)));
      const double got = std::max(-256, std::min(255, static_cast<int>(test[i])));
      const double e = got - expected;
      err_sum[i] += e;
      err_sq[i] += e * e;
      r.peak = std::max(r.peak, static_cast<int>(std::fabs(e)));
    }
  }
  double total = 0, total_sq = 0;
  for (int i = 0; i < 64; ++i) {
    r.worst_pixel_mse = std::max(r.worst_pixel_mse, err_sq[i] / blocks);
    r.worst_pixel_mean = std::max(r.worst_pixel_mean, std::fabs(err_sum[i] / blocks));
    total += err_sum[i];
    total_sq += err_sq[i];
  }
  r.overall_mse = total_sq / (64.0 * blocks);
  r.overall_mean = std::fabs(total / (64.0 * blocks));
  return r;
}

TEST(Dct, InverseMeetsIeee1180Accuracy) {
  struct Range {
    int32_t lo, hi;
  } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  for (const auto& range : ranges)
    for (int sign : {1, -1}) {
      const Ieee1180Result r = run_ieee1180(idct_8x8_c, range.lo, range.hi, sign, 10000);
      std::printf(
          "IEEE 1180 range -%d..%d sign %+d: peak %d, pixel mse %.4f, overall mse %.4f, "
          "pixel mean %.4f, overall mean %.5f\n",
          range.lo, range.hi, sign, r.peak, r.worst_pixel_mse, r.overall_mse, r.worst_pixel_mean,
          r.overall_mean);
      EXPECT_LE(r.peak, 1);
      EXPECT_LE(r.worst_pixel_mse, 0.06);
      EXPECT_LE(r.overall_mse, 0.02);
      EXPECT_LE(r.worst_pixel_mean, 0.015);
      EXPECT_LE(r.overall_mean, 0.0015);
    }
  int16_t zero[64] = {};
  idct_8x8_c(zero);
  for (int16_t v : zero) EXPECT_EQ(v, 0);
}

}  // namespace

std::vector<PixelSlotCheck> dct_slot_checks() {
  return {kernels_check::slot_check<PixelKernelTable, TransformFn>(
              "fdct_8x8", &PixelKernelTable::fdct_8x8, check_forward),
          kernels_check::slot_check<PixelKernelTable, TransformBlocksFn>(
              "fdct_blocks", &PixelKernelTable::fdct_blocks, check_forward_blocks),
          kernels_check::slot_check<PixelKernelTable, TransformFn>(
              "idct_8x8", &PixelKernelTable::idct_8x8, check_inverse)};
}
