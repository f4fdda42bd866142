// Where a block's levels lie in a scan: bit k of the result is set where the
// coefficient at scan position k is not zero (alternate 0: zig-zag, else the
// alternate scan). The members of the kernel slot scan_nonzero.
#pragma once

#include <cstdint>

namespace tarnenc {

uint64_t scan_nonzero_c(const int16_t* block, int32_t alternate);
uint64_t scan_nonzero_mmx(const int16_t* block, int32_t alternate);
// Byte shuffles of the compare masks into scan order (SIMD_AVX2 processors
// only; not in builds without TARNENC_AVX2_MEMBERS).
uint64_t scan_nonzero_avx2(const int16_t* block, int32_t alternate);

}  // namespace tarnenc
