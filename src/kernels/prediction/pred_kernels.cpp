// Portable half-pel prediction kernels and the set selection.
#include "kernels/prediction/pred_kernels.h"

#include "tarnenc/tarnenc.h"

namespace tarnenc {

namespace {

// One shared loop copies a block, or averages each pixel with its right neighbour, the one below
// or all three around it, and can then average the result into the destination. The named members
// fix those choices at compile time, pred_kernels_c lists them by index, and select_pred_kernels
// returns that table or a SIMD one.
inline uint8_t avg2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t avg4(int a, int b, int c, int d) {
  return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}

// The eight members differ only in how v is formed and whether it is averaged
// in; one template keeps the loops identical.
template <int H, int V, bool Avg>
void pred_generic(const uint8_t* src, uint8_t* dst, int width, int rows, int ss, int ds) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* p = src + r * ss;
    uint8_t* d = dst + r * ds;
    for (int i = 0; i < width; ++i) {
      int v;
      // Averaging to the right reads width + 1 pixels of a row and averaging downward reads rows +
      // 1 rows, so the source must extend past the block.
      if (H && V)
        v = avg4(p[i], p[i + 1], p[i + ss], p[i + ss + 1]);
      else if (H)
        v = avg2(p[i], p[i + 1]);
      else if (V)
        v = avg2(p[i], p[i + ss]);
      else
        v = p[i];
      // This rounds a second time: a destination of 0 with source pixels 0 and 1 gives v = 1 and
      // then 1, though the weighted mean is 0.25.
      d[i] = Avg ? avg2(d[i], v) : static_cast<uint8_t>(v);
    }
  }
}

}  // namespace

void pred_copy_c(const uint8_t* s, uint8_t* d, int w, int r, int ss, int ds) {
  pred_generic<0, 0, false>(s, d, w, r, ss, ds);
}
void pred_copy_avg_c(const uint8_t* s, uint8_t* d, int w, int r, int ss, int ds) {
  pred_generic<0, 0, true>(s, d, w, r, ss, ds);
}
void pred_half_v_c(const uint8_t* s, uint8_t* d, int w, int r, int ss, int ds) {
  pred_generic<0, 1, false>(s, d, w, r, ss, ds);
}
void pred_half_v_avg_c(const uint8_t* s, uint8_t* d, int w, int r, int ss, int ds) {
  pred_generic<0, 1, true>(s, d, w, r, ss, ds);
}
void pred_half_h_c(const uint8_t* s, uint8_t* d, int w, int r, int ss, int ds) {
  pred_generic<1, 0, false>(s, d, w, r, ss, ds);
}
void pred_half_h_avg_c(const uint8_t* s, uint8_t* d, int w, int r, int ss, int ds) {
  pred_generic<1, 0, true>(s, d, w, r, ss, ds);
}
void pred_half_hv_c(const uint8_t* s, uint8_t* d, int w, int r, int ss, int ds) {
  pred_generic<1, 1, false>(s, d, w, r, ss, ds);
}
void pred_half_hv_avg_c(const uint8_t* s, uint8_t* d, int w, int r, int ss, int ds) {
  pred_generic<1, 1, true>(s, d, w, r, ss, ds);
}

// The index is 4 * H + 2 * V + Avg, so pred_half_h_avg_c sits at 5; reordering entries would
// change what an index selects.
const PredKernelTable pred_kernels_c = {{
    pred_copy_c,
    pred_copy_avg_c,
    pred_half_v_c,
    pred_half_v_avg_c,
    pred_half_h_c,
    pred_half_h_avg_c,
    pred_half_hv_c,
    pred_half_hv_avg_c,
}};

const PredKernelTable* select_pred_kernels(uint32_t cpu_flags) {
  if (!(cpu_flags & CPU_SSE2)) return &pred_kernels_c;  // the SIMD sets run SSE2 code
  return (cpu_flags & CPU_3DNOW) ? &pred_kernels_3dnow : &pred_kernels_mmx;
}

PredKernelTable* fill_pred_kernels_c(PredKernelTable* record) {
  *record = pred_kernels_c;
  return record;
}
PredKernelTable* fill_pred_kernels_mmx(PredKernelTable* record) {
  *record = pred_kernels_mmx;
  return record;
}

}  // namespace tarnenc
