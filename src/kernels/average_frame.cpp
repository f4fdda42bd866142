// Box averaging of a reference plane through the instance's allocator.
#include <cstdlib>

#include "kernels/pixel.h"

namespace tarnenc {

namespace {
void average_frame(::EncoderContext*, uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                   uint8_t* scratch, void (*rows)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*)) {
    // Temporary until the context lands: scratch from the C runtime.
    uint8_t* own = nullptr;
    if (!scratch) scratch = own = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * 20 + 24));
    if (!scratch) return;
    rows(d, s, stride, w, h, scratch);
    std::free(own);
}
}  // namespace

void average_frame_8x16_c(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride, int32_t w, int32_t h,
                          uint8_t* scratch) {
    average_frame(ctx, d, s, stride, w, h, scratch, average_rows_8x16_c);
}
void average_frame_8x16_mmx(::EncoderContext* ctx, uint8_t* d, const uint8_t* s, int32_t stride, int32_t w,
                            int32_t h, uint8_t* scratch) {
    average_frame(ctx, d, s, stride, w, h, scratch, average_rows_8x16_mmx);
}

}  // namespace tarnenc
