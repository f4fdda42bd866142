// Half-pel block-copy kernels of motion-compensated prediction.
#pragma once

#include <cstdint>

namespace tarnenc {

// One prediction kernel: for each of `rows` rows it computes v per pixel from
// the source and stores v, or (d + v + 1) >> 1 into the destination pixel d
// (averaging entries). The portable members honour `width`; the SIMD members
// always process exactly 8 pixels per row. Members marked "4 rows per step"
// need a row count that is a multiple of 4 (callers pass 16, 8 or 4).
// Reads: width (+1 for horizontal half) columns and rows (+1 for vertical
// half) rows of the source. Writes only width x rows destination bytes.
using PredKernelFn = void (*)(const uint8_t* src, uint8_t* dst, int width, int rows, int src_stride,
                              int dst_stride);

// Index = horizontal half flag x 4 + vertical half flag x 2 + average flag.
enum PredKernelIndex {
  PRED_COPY = 0,      // p[x]
  PRED_COPY_AVG = 1,  // p[x], averaged in
  PRED_HALF_V = 2,    // (p[x] + p[x+s] + 1) >> 1
  PRED_HALF_V_AVG = 3,
  PRED_HALF_H = 4,  // (p[x] + p[x+1] + 1) >> 1
  PRED_HALF_H_AVG = 5,
  PRED_HALF_HV = 6,      // (p[x] + p[x+1] + p[x+s] + p[x+s+1] + 2) >> 2
  PRED_HALF_HV_AVG = 7,  // rounds twice: (d + hv + 1) >> 1
};

struct PredKernelTable {
  PredKernelFn entry[8];
};

extern const PredKernelTable pred_kernels_c;
extern const PredKernelTable pred_kernels_mmx;
extern const PredKernelTable pred_kernels_3dnow;

// The set for a CPU feature word: 3DNow! (0x80) first, then MMX (0x20), else
// portable. All three give identical bytes.
const PredKernelTable* select_pred_kernels(uint32_t cpu_flags);

// Copy one set's members into an eight-entry record, in index order.
PredKernelTable* fill_pred_kernels_c(PredKernelTable* record);
PredKernelTable* fill_pred_kernels_mmx(PredKernelTable* record);
PredKernelTable* fill_pred_kernels_3dnow(PredKernelTable* record);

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
