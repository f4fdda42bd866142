// The four line resamplers against the filter's definition, with the values
// the stored kernels must give and the margins they overwrite.
#include "dvpixels/resample.h"

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "convert_guarded_buffer.h"
#include "dv_oracle.h"
#include "foundation_printers.h"

namespace dv_test {
namespace {

using namespace tarnenc;
using tarnenc_test::GuardedBuffer;

struct Resampler {
  const char* name;
  Ratio ratio;
  const LineResampler* rs;
  std::vector<uint32_t> lengths;  // those in use, and the smallest admitted
};

const Resampler resamplers[] = {
    {"3:2", Ratio::r3to2, &resampler_3to2, {1920, 960, 24}},
    {"2:3", Ratio::r2to3, &resampler_2to3, {1280, 640, 16}},
    {"4:3", Ratio::r4to3, &resampler_4to3, {1920, 1280, 960, 640, 16}},
    {"3:4", Ratio::r3to4, &resampler_3to4, {1440, 960, 720, 480, 240, 24}},
};

// The line with exactly its two margins inside an unreadable frame, the output
// exactly its length before an unreadable page.
struct GuardedLine {
  GuardedBuffer src, dst;
  uint32_t length;
  GuardedLine(uint32_t n, uint32_t out)
      : src(n + 2 * resample_margin, GuardedBuffer::Place::against_end),
        dst(out, GuardedBuffer::Place::against_end),
        length(n) {}
  uint8_t* line() { return src.data() + resample_margin; }
};

std::vector<uint8_t> run(const Resampler& r, const std::vector<uint8_t>& in) {
  const uint32_t out = uint32_t(in.size()) / r.rs->source_per_step * r.rs->output_per_step;
  GuardedLine g(uint32_t(in.size()), out);
  std::memcpy(g.line(), in.data(), in.size());
  r.rs->run(g.line(), r.rs->table, uint32_t(in.size()), g.dst.data());
  return std::vector<uint8_t>(g.dst.data(), g.dst.data() + out);
}

TEST(Resamplers, MatchTheFilterDefinitionAtEveryLength) {
  std::mt19937 rng(32768);
  for (const Resampler& r : resamplers) {
    SCOPED_TRACE(r.name);
    for (uint32_t n : r.lengths) {
      SCOPED_TRACE(n);
      // Noise, and a hard edge whose overshoot must clamp to 0 and 255.
      std::vector<uint8_t> noise(n), edge(n);
      for (uint32_t i = 0; i < n; ++i) {
        noise[i] = uint8_t(rng());
        edge[i] = i < n / 2 ? 0 : 255;
      }
      EXPECT_EQ(run(r, noise), resample_oracle(r.ratio, noise));
      const auto e = run(r, edge);
      EXPECT_EQ(e, resample_oracle(r.ratio, edge));
    }
  }
}

// The twins are chosen on the processor's own SSE2 bit: a "CPUFeatures" line
// in the profile neither grants them nor takes them away.
// Labels: profile
TEST(Resamplers, Sse2TwinsFollowTheProcessorNotTheProfile) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool sse2 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & (1u << 26));
  for (const char* features : {"mmx", "sse2", ""}) {
    tarnenc_test::ScopedProfile profile(std::string("[TARNENC]\nCPUFeatures=") + features + "\n");
    EXPECT_EQ(resamplers_sse2_usable(), sse2) << "CPUFeatures=" << features;
  }
}

TEST(Resamplers, Sse2TwinsWriteTheSameBytes) {
  if (!resamplers_sse2_usable()) GTEST_SKIP() << "no SSE2 on this processor";
  const LineResampler* twins[] = {&resampler_3to2_sse2, &resampler_2to3_sse2, &resampler_4to3_sse2,
                                  &resampler_3to4_sse2};
  std::mt19937 rng(2);
  for (size_t k = 0; k < 4; ++k) {
    const Resampler& r = resamplers[k];
    SCOPED_TRACE(r.name);
    for (uint32_t n : r.lengths)
      for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<uint8_t> line(n);
        for (uint32_t i = 0; i < n; ++i)
          line[i] = pattern == 0   ? uint8_t(rng())
                    : pattern == 1 ? uint8_t(i % 7 ? 0 : 255)
                                   : uint8_t(i < n / 2 ? 255 : 0);
        const Resampler twin{r.name, r.ratio, twins[k], r.lengths};
        EXPECT_EQ(run(twin, line), run(r, line)) << n << " pattern " << pattern;
      }
  }
}

TEST(Resamplers, ConstantLinesStayConstant) {
  for (const Resampler& r : resamplers)
    for (int v : {0, 1, 16, 128, 235, 254, 255}) {
      const auto out = run(r, std::vector<uint8_t>(r.lengths[0], uint8_t(v)));
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], v) << r.name << " output " << i;
    }
}

TEST(Resamplers, ThreeToTwoImpulse) {
  std::vector<uint8_t> line(48, 100);
  line[12] = 200;
  const std::vector<uint8_t> want = {100, 100, 99,  100, 98,  102, 94,  112, 163, 91,  104,
                                     97,  101, 99,  100, 100, 100, 100, 100, 100, 100, 100,
                                     100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  EXPECT_EQ(run(resamplers[0], line), want);
}

TEST(Resamplers, TwoToThreeOnTheGridKeepsTheSampleLessARemainder) {
  // Outputs 1, 4, 7, ... weigh their sample by 32767 and the one before by 1.
  std::vector<uint8_t> line(64);
  for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(i % 2 ? 90 : 91 + i % 3);
  const auto out = run(resamplers[1], line);
  for (size_t n = 1; n < out.size(); n += 3) {
    const size_t c = (1 + 2 * n) / 3;
    EXPECT_EQ(out[n], line[c - 1] >= line[c] ? line[c] : line[c] - 1) << n;
  }
}

TEST(Resamplers, MarginsHoldTheMirroredLine) {
  for (const Resampler& r : resamplers) {
    const uint32_t n = r.lengths.back();
    GuardedLine g(n, n / r.rs->source_per_step * r.rs->output_per_step);
    std::memset(g.src.data(), 0xEE, g.src.size());
    for (uint32_t i = 0; i < n; ++i) g.line()[i] = uint8_t(3 * i + 1);
    r.rs->run(g.line(), r.rs->table, n, g.dst.data());
    for (uint32_t i = 0; i < resample_margin; ++i) {
      EXPECT_EQ(g.line()[-1 - int(i)], g.line()[i]) << r.name;
      EXPECT_EQ(g.line()[n + i], g.line()[n - 1 - i]) << r.name;
    }
  }
}

TEST(Resamplers, StoredTablesHoldTheWeightsInQuads) {
  // Every output's 24 stored weights sum to 1.0 (Q15); the 4:3 table ends
  // with two quads of zeros.
  auto sum_grouped = [](const int16_t* t, int k) {
    int32_t s = 0;
    for (int q = 0; q < 6; ++q)
      for (int i = 0; i < 4; ++i) s += t[((k / 4) * 24 + 4 * q + k % 4) * 4 + i];
    return s;
  };
  for (int k = 0; k < 8; ++k) EXPECT_EQ(sum_grouped(kernel_3to2.data(), k), 32768) << k;
  for (int k = 0; k < 12; ++k) EXPECT_EQ(sum_grouped(kernel_2to3.data(), k), 32768) << k;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(sum_grouped(kernel_3to4.data(), k), 32768) << k;
  for (int k = 0; k < 3; ++k) {
    int32_t s = 0;
    for (int q = 0; q < 6; ++q)
      for (int i = 0; i < 4; ++i) s += kernel_4to3[size_t((3 * q + k) * 4 + i)];
    EXPECT_EQ(s, 32768) << k;
  }
  for (size_t i = 72; i < 80; ++i) EXPECT_EQ(kernel_4to3[i], 0);
  // Output 8 of 3:2 (centre 12 1/4) is output 0 of the second step, whose
  // window starts at source 2: sample 12 is window sample 10, lane 2 of quad 8.
  EXPECT_EQ(kernel_3to2[8 * 4 + 2], 20779);
}

}  // namespace
}  // namespace dv_test
