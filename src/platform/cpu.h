// CPU feature word and processor count.
#pragma once
#include <cstdint>

namespace tarnenc {

// The profile key "CPUFeatures": -1 when detection must run, else the word of
// the listed tokens | 7.
int32_t read_cpu_feature_override();

// CpuFeatureFlags of this processor (or of the override). Any thread.
uint32_t detect_cpu_features();

// True when this processor runs SSE2, by its own CPUID whatever the profile
// says; asked of the processor once per process. For code that no encoder
// instance owns (it has no CPU word to follow). Any thread.
bool processor_runs_sse2();

// mode 0: processors of the machine; 2: processors online; any other: the
// processors this process may run on.
int32_t count_processors(int32_t mode);

// Later instruction sets the SIMD members of a kernel class may run, each set
// only where CPUID reports it (AVX2 also needs the OS to save the YMM state,
// XGETBV). They are an internal choice inside a class: the feature word, the
// class and what the host is told do not change with them.
enum SimdExtension : uint32_t {
  SIMD_SSSE3 = 1u << 0,
  SIMD_SSE41 = 1u << 1,
  SIMD_AVX2 = 1u << 2,
};
uint32_t detect_simd_extensions();

// The processor's time-stamp counter.
uint64_t read_cycle_counter();

}  // namespace tarnenc
