// Half-pel block-copy kernels of motion-compensated prediction.
#pragma once

#include <cstdint>

#include "common/pred_table.h"

namespace tarnenc {

extern const PredKernelTable pred_kernels_c;
extern const PredKernelTable pred_kernels_mmx;
extern const PredKernelTable pred_kernels_3dnow;

// The set for a CPU feature word: the SIMD sets (SSE2 code) only with CPU_SSE2,
// the 3DNow! class's where CPU_3DNOW is set too; else portable. All three give
// identical bytes.
const PredKernelTable* select_pred_kernels(uint32_t cpu_flags);

// Copy one set's members into an eight-entry record, in index order.
PredKernelTable* fill_pred_kernels_c(PredKernelTable* record);
PredKernelTable* fill_pred_kernels_mmx(PredKernelTable* record);

// Portable members (also used by tests as the reference).
void pred_copy_c(const uint8_t*, uint8_t*, int, int, int, int);
void pred_copy_avg_c(const uint8_t*, uint8_t*, int, int, int, int);
void pred_half_v_c(const uint8_t*, uint8_t*, int, int, int, int);
void pred_half_v_avg_c(const uint8_t*, uint8_t*, int, int, int, int);
void pred_half_h_c(const uint8_t*, uint8_t*, int, int, int, int);
void pred_half_h_avg_c(const uint8_t*, uint8_t*, int, int, int, int);
void pred_half_hv_c(const uint8_t*, uint8_t*, int, int, int, int);
void pred_half_hv_avg_c(const uint8_t*, uint8_t*, int, int, int, int);

}  // namespace tarnenc
