// Plain-MMX class of the input kernels: converts straight from the caller's
// rows into the planes, with a fixed stack frame whatever the width. The
// ragged right end of a row (1 to 7 pixel pairs) is copied into a padded block
// first, so no byte past the last converted pixel is ever read; a source row
// that ends at the end of readable memory is safe.
#include <cstring>

#include "convert/input_steps.h"

namespace tarnenc {
namespace {

struct InPlacePass {
  static void finish() { _mm_empty(); }

  template <class Step>
  static void pass420(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* cb,
                      uint8_t* cr, int32_t width) {
    constexpr int bpp = Step::kBytesPerPixel;
    const int32_t pairs = width >> 1;
    int32_t c = 0;
    for (; c + 8 <= pairs; c += 8)
      Step::step420(a + 2 * c * bpp, b + 2 * c * bpp, ya + 2 * c, yb + 2 * c, cb + c, cr + c);
    if (c == pairs) return;
    const int32_t r = pairs - c;
    alignas(16) uint8_t ta[input_steps::kMaxStepBytes] = {};
    alignas(16) uint8_t tb[input_steps::kMaxStepBytes] = {};
    alignas(16) uint8_t out_ya[16], out_yb[16], out_cb[8], out_cr[8];
    std::memcpy(ta, a + 2 * c * bpp, 2 * r * bpp);
    std::memcpy(tb, b + 2 * c * bpp, 2 * r * bpp);
    Step::step420(ta, tb, out_ya, out_yb, out_cb, out_cr);
    std::memcpy(ya + 2 * c, out_ya, 2 * r);
    std::memcpy(yb + 2 * c, out_yb, 2 * r);
    std::memcpy(cb + c, out_cb, r);
    std::memcpy(cr + c, out_cr, r);
  }

  template <class Step>
  static void pass422(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width) {
    constexpr int bpp = Step::kBytesPerPixel;
    const int32_t pairs = width >> 1;
    int32_t c = 0;
    for (; c + 8 <= pairs; c += 8) Step::step422(s + 2 * c * bpp, y + 2 * c, cb + c, cr + c);
    if (c == pairs) return;
    const int32_t r = pairs - c;
    alignas(16) uint8_t ts[input_steps::kMaxStepBytes] = {};
    alignas(16) uint8_t out_y[16], out_cb[8], out_cr[8];
    std::memcpy(ts, s + 2 * c * bpp, 2 * r * bpp);
    Step::step422(ts, out_y, out_cb, out_cr);
    std::memcpy(y + 2 * c, out_y, 2 * r);
    std::memcpy(cb + c, out_cb, r);
    std::memcpy(cr + c, out_cr, r);
  }
};

}  // namespace

TARNENC_DEFINE_INPUT_KERNEL_CLASS(mmx, InPlacePass)

}  // namespace tarnenc
