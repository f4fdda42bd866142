// CPU feature override and detection, processor count.
#include "platform/cpu.h"

#include <gtest/gtest.h>

#include "case_names.h"
#include "foundation_printers.h"
#include "tarnenc/tarnenc.h"

namespace {

using tarnenc_test::ScopedProfile;

// Checks the CPU feature word from its two sources. The parameterised cases write a CPUFeatures
// value into a temporary profile and expect detection to return the parsed word unchanged. The
// detection tests use an empty profile, so the real processor decides. Processor counts are
// compared with each other because their values depend on the machine.
struct OverrideCase {
  const char* value;
  int32_t word;  // -1: detection runs
};

// GoogleTest finds this by argument-dependent lookup; an empty value gets a word so that its case
// stays recognisable.
void PrintTo(const OverrideCase& c, std::ostream* os) { *os << (c.value[0] ? c.value : "empty"); }

class CpuOverrideTest : public ::testing::TestWithParam<OverrideCase> {};

// Labels: profile
TEST_P(CpuOverrideTest, ReadsTheTokens) {
  ScopedProfile profile(std::string("[TARNENC]\nCPUFeatures=") + GetParam().value + "\n");
  EXPECT_EQ(tarnenc::read_cpu_feature_override(), GetParam().word);
  // With -1 the result depends on the machine, so there is no fixed word to compare.
  if (GetParam().word != -1) {
    EXPECT_EQ(tarnenc::detect_cpu_features(), static_cast<uint32_t>(GetParam().word));
  }
}

// Recognised tokens add bits to a base of 7: "pentium, mmx,," gives 0x27, and cmov raises that to
// 0x67. Token case is ignored, but "auto" must be lower case: "Auto" counts as an unknown token
// and leaves 7.
INSTANTIATE_TEST_SUITE_P(Tokens, CpuOverrideTest,
                         ::testing::Values(OverrideCase{"MMX, cmov", 0x67}, OverrideCase{"Auto", 7},
                                           OverrideCase{"auto", -1}, OverrideCase{"", -1},
                                           OverrideCase{"sse", 0x607}, OverrideCase{"3dnow", 0x27},
                                           OverrideCase{"3DNowExt", 0x27},
                                           OverrideCase{"mmxext\tsse2", 0x2207},
                                           OverrideCase{"sse3 ht tsc", 0xc017},
                                           OverrideCase{"k6_mtrr,p6_mtrr", 0x1807},
                                           OverrideCase{"pentium, mmx,,", 0x27}),
                         tarnenc_test::ReadableName());

// Labels: profile
TEST(CpuDetection, ThisProcessorHasTheX86_64Baseline) {
  ScopedProfile profile("");
  uint32_t f = tarnenc::detect_cpu_features();
  EXPECT_EQ(f & 0x3u, 0x3u);
  // Every x86-64 processor has TSC, MMX, CMOV, SSE and SSE2.
  EXPECT_EQ(f & (CPU_TSC | CPU_MMX | CPU_CMOV | CPU_MMXEXT | CPU_SSE | CPU_SSE2),
            CPU_TSC | CPU_MMX | CPU_CMOV | CPU_MMXEXT | CPU_SSE | CPU_SSE2);
  EXPECT_NE(f & CPU_EXT_FEATURES, 0u);
}

// The later instruction sets as the compiler's own run-time check sees them
// (it too asks the OS whether the YMM state is saved).
// Labels: profile
TEST(CpuDetection, LaterInstructionSetsAsTheCompilerRuntimeSeesThem) {
  const uint32_t found = tarnenc::detect_simd_extensions();
  // Both sides are reduced to bool because the builtin may return any nonzero value.
  EXPECT_EQ((found & tarnenc::SIMD_SSSE3) != 0, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ((found & tarnenc::SIMD_SSE41) != 0, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ((found & tarnenc::SIMD_AVX2) != 0, __builtin_cpu_supports("avx2") != 0);
}

TEST(ProcessorCount, ModesAreConsistent) {
  int32_t all = tarnenc::count_processors(0);
  int32_t online = tarnenc::count_processors(2);
  int32_t mine = tarnenc::count_processors(1);
  EXPECT_GE(all, online);
  EXPECT_GE(online, 1);
  EXPECT_GE(mine, 1);
  EXPECT_LE(mine, online);
  // A mode outside 0 to 2 answers like mode 1.
  EXPECT_EQ(tarnenc::count_processors(7), mine);
}

}  // namespace
