// Box averaging of a reference plane, with scratch from the instance's allocator
// when the caller gives none.
#include "common/context.h"
#include "kernels/pixel.h"

namespace tarnenc {

namespace {
using RowsFn = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);

void average_frame(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride, int32_t w,
                   int32_t h, uint8_t* scratch, int32_t box_rows, RowsFn rows,
                   const char* failure) {
  if (w < 16 || h < box_rows) return;
  uint8_t* own = nullptr;
  if (!scratch) {
    // Column sums and a ring of box_rows rows of horizontal sums, 16 bits each.
    own = static_cast<uint8_t*>(
        ctx->host_services.malloc(static_cast<size_t>(w) * 2 * (box_rows + 1)));
    if (!own) {
      ctx->host_services.err_printf("%s", failure);
      ctx->fatal_status = 2;
      return;
    }
    scratch = own;
  }
  rows(d, s, stride, w, h, scratch);
  if (own) ctx->host_services.free(own);
}
}  // namespace

void average_frame_8x16_c(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride,
                          int32_t w, int32_t h, uint8_t* scratch) {
  average_frame(ctx, d, s, stride, w, h, scratch, 8, average_rows_8x16_c,
                "Critical error: Cannot allocate memory for 8x16 frame averaging.");
}

void average_frame_8x16_mmx(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride,
                            int32_t w, int32_t h, uint8_t* scratch) {
  average_frame(ctx, d, s, stride, w, h, scratch, 8, average_rows_8x16_mmx,
                "Critical error: Cannot allocate memory for 8x16 frame averaging (SIMD).");
}

void average_frame_16x16_c(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride,
                           int32_t w, int32_t h, uint8_t* scratch) {
  average_frame(ctx, d, s, stride, w, h, scratch, 16, average_rows_16x16_c,
                "Critical error: Cannot allocate memory for 16x16 frame averaging.");
}

void average_frame_16x16_mmx(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride,
                             int32_t w, int32_t h, uint8_t* scratch) {
  average_frame(ctx, d, s, stride, w, h, scratch, 16, average_rows_16x16_mmx,
                "Critical error: Cannot allocate memory for 16x16 frame averaging (SIMD).");
}

}  // namespace tarnenc
