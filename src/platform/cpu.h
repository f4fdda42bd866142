// CPU feature word and processor count.
#pragma once
#include <cstdint>

namespace tarnenc {

// The profile key "CPUFeatures": -1 when detection must run, else the word of
// the listed tokens | 7.
int32_t read_cpu_feature_override();

// CpuFeatureFlags of this processor (or of the override). Any thread.
uint32_t detect_cpu_features();

// mode 0: processors of the machine; 2: processors online; any other: the
// processors this process may run on.
int32_t count_processors(int32_t mode);

// The processor's time-stamp counter.
uint64_t read_cycle_counter();

}  // namespace tarnenc
