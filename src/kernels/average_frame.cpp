// Box averaging of a reference plane, with scratch from the instance's allocator
// when the caller gives none.
#include "api/context.h"
#include "kernels/pixel.h"

namespace tarnenc {

namespace {
using RowsFn = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*);

void average_frame(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                   uint8_t* scratch, RowsFn rows, const char* failure) {
    if (w < 16 || h < 8) return;
    uint8_t* own = nullptr;
    if (!scratch) {
        // Ten rows of 16-bit sums, and room for the SIMD member's last vector.
        own = static_cast<uint8_t*>(ctx->host_services.malloc(static_cast<size_t>(w) * 20 + 24));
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

void average_frame_8x16_c(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                          uint8_t* scratch) {
    average_frame(ctx, d, s, stride, w, h, scratch, average_rows_8x16_c,
                  "Critical error: Cannot allocate memory for 8x16 frame averaging.");
}

void average_frame_8x16_mmx(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride, int32_t w,
                            int32_t h, uint8_t* scratch) {
    average_frame(ctx, d, s, stride, w, h, scratch, average_rows_8x16_mmx,
                  "Critical error: Cannot allocate memory for 8x16 frame averaging (SIMD).");
}

}  // namespace tarnenc
