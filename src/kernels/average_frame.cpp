// Box averaging of a plane: the slot members over the row kernels. The caller
// hands in the scratch (average_frame_scratch_bytes).
#include "kernels/pixel.h"

namespace tarnenc {

namespace {
using RowsFn = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);

// Rows is a compile-time argument, so each slot member gets its own instantiation with a direct
// call. BoxRows has to equal the box height Rows works with, since it only feeds the size check.
template <int32_t BoxRows, RowsFn Rows>
void average_frame(uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                   uint8_t* scratch) {
  // No whole box fits in a smaller plane, so d is left unwritten. At w = 16, h = 8 the AVX2 rows
  // write exactly one byte.
  if (w < 16 || h < BoxRows) return;
  Rows(d, s, stride, w, h, scratch);
}
}  // namespace

void average_frame_8x16_c(uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                          uint8_t* scratch) {
  average_frame<8, average_rows_8x16_c>(d, s, stride, w, h, scratch);
}

void average_frame_8x16_mmx(uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                            uint8_t* scratch) {
  average_frame<8, average_rows_8x16_mmx>(d, s, stride, w, h, scratch);
}

#if TARNENC_AVX2_MEMBERS
// Nothing here tests the processor, so the caller must have established AVX2 support first.
void average_frame_8x16_avx2(uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                             uint8_t* scratch) {
  average_frame<8, average_rows_8x16_avx2>(d, s, stride, w, h, scratch);
}
#endif

// With 16 box rows, a 12-row plane returns untouched here, though the 8-row members accept it.
void average_frame_16x16_c(uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                           uint8_t* scratch) {
  average_frame<16, average_rows_16x16_c>(d, s, stride, w, h, scratch);
}

void average_frame_16x16_mmx(uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                             uint8_t* scratch) {
  average_frame<16, average_rows_16x16_mmx>(d, s, stride, w, h, scratch);
}

}  // namespace tarnenc
