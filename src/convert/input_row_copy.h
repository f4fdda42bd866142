// The row-copying classes of the input kernels (the 3DNow and the SSE
// class), over one memory policy Mem: each source row is touched, prefetched
// line by line (Mem::prefetch) and copied into a stack buffer before it is
// converted; the conversion reads only the copies. The converted rows are
// staged and written out in sequential runs (Mem::copy_out; a policy that
// does not stage the upper luma row lets the step store it in place), and
// Mem::finish runs on the kernel's way out.
//
// The copy buffers have a fixed size: a row wider than kSegmentPixels is
// converted in segments of that many pixels, so the stack use does not grow
// with the caller's width. Each copy keeps kMaxStepBytes of zeroed slack behind
// it for the lanes of the last partial step, whose results are dropped.
#pragma once
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "convert/input_steps.h"

namespace tarnenc {
namespace input_row_copy {

constexpr int32_t kSegmentPixels = 1024;  // a multiple of 16: segments end on whole steps
static_assert(kSegmentPixels % 16 == 0, "segments must hold whole steps");

inline void touch(const uint8_t* p) { (void)*static_cast<const volatile uint8_t*>(p); }

// Prefetch every 32-byte line that starts inside [p, p + n).
template <class Mem>
inline void prefetch_span(const uint8_t* p, int32_t n) {
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31);
  for (uintptr_t a = start; a < reinterpret_cast<uintptr_t>(p) + uintptr_t(n); a += 32)
    Mem::prefetch(reinterpret_cast<const char*>(a));
}

template <class Mem, int Bpp>
struct RowCopy {
  alignas(16) uint8_t bytes[kSegmentPixels * Bpp + input_steps::kMaxStepBytes];

  // Copies pixels [x0, x0 + count) of the row.
  const uint8_t* load(const uint8_t* row, int32_t x0, int32_t count) {
    const uint8_t* from = row + static_cast<ptrdiff_t>(x0) * Bpp;
    prefetch_span<Mem>(from, count * Bpp);
    std::memcpy(bytes, from, size_t(count) * Bpp);
    std::memset(bytes + count * Bpp, 0, input_steps::kMaxStepBytes);
    return bytes;
  }
};

struct Staging {
  alignas(16) uint8_t y_upper[kSegmentPixels];  // the first row, where Mem stages it
  alignas(16) uint8_t y[kSegmentPixels];
  alignas(16) uint8_t cb[kSegmentPixels / 2];
  alignas(16) uint8_t cr[kSegmentPixels / 2];
};

template <class Mem>
struct RowCopyPass {
  static void finish() { Mem::finish(); }

  template <class Step>
  static void pass420(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* cb,
                      uint8_t* cr, int32_t width) {
    constexpr int bpp = Step::kBytesPerPixel;
    RowCopy<Mem, bpp> copy_a, copy_b;
    Staging stage;
    const int32_t pairs = width >> 1;
    touch(a);
    touch(a + static_cast<ptrdiff_t>(width) * bpp - 1);
    touch(b);
    touch(b + static_cast<ptrdiff_t>(width) * bpp - 1);
    for (int32_t x0 = 0; x0 < 2 * pairs; x0 += kSegmentPixels) {
      const int32_t count = std::min(kSegmentPixels, width - x0);
      const uint8_t* ra = copy_a.load(a, x0, count);
      const uint8_t* rb = copy_b.load(b, x0, count);
      const int32_t seg_pairs = std::min(kSegmentPixels / 2, pairs - x0 / 2);
      uint8_t* const row_ya = ya + x0;
      uint8_t* const first = Mem::kStageFirstRow ? stage.y_upper : row_ya;
      int32_t c = 0;
      for (; c + 8 <= seg_pairs; c += 8)
        Step::step420(ra + 2 * c * bpp, rb + 2 * c * bpp, first + 2 * c, stage.y + 2 * c,
                      stage.cb + c, stage.cr + c);
      if (Mem::kStageFirstRow) Mem::copy_out(row_ya, stage.y_upper, 2 * c);
      Mem::copy_out(yb + x0, stage.y, 2 * c);
      Mem::copy_out(cb + x0 / 2, stage.cb, c);
      Mem::copy_out(cr + x0 / 2, stage.cr, c);
      if (c < seg_pairs) {
        const int32_t r = seg_pairs - c;
        alignas(16) uint8_t out_ya[16], out_yb[16], out_cb[8], out_cr[8];
        Step::step420(ra + 2 * c * bpp, rb + 2 * c * bpp, out_ya, out_yb, out_cb, out_cr);
        std::memcpy(row_ya + 2 * c, out_ya, size_t(2 * r));
        std::memcpy(yb + x0 + 2 * c, out_yb, size_t(2 * r));
        std::memcpy(cb + x0 / 2 + c, out_cb, size_t(r));
        std::memcpy(cr + x0 / 2 + c, out_cr, size_t(r));
      }
    }
  }

  template <class Step>
  static void pass422(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width) {
    constexpr int bpp = Step::kBytesPerPixel;
    RowCopy<Mem, bpp> copy;
    Staging stage;
    const int32_t pairs = width >> 1;
    touch(s);
    for (int32_t x0 = 0; x0 < 2 * pairs; x0 += kSegmentPixels) {
      const int32_t count = std::min(kSegmentPixels, width - x0);
      const uint8_t* rs = copy.load(s, x0, count);
      const int32_t seg_pairs = std::min(kSegmentPixels / 2, pairs - x0 / 2);
      int32_t c = 0;
      for (; c + 8 <= seg_pairs; c += 8)
        Step::step422(rs + 2 * c * bpp, stage.y + 2 * c, stage.cb + c, stage.cr + c);
      Mem::copy_out(y + x0, stage.y, 2 * c);
      Mem::copy_out(cb + x0 / 2, stage.cb, c);
      Mem::copy_out(cr + x0 / 2, stage.cr, c);
      if (c < seg_pairs) {
        const int32_t r = seg_pairs - c;
        alignas(16) uint8_t out_y[16], out_cb[8], out_cr[8];
        Step::step422(rs + 2 * c * bpp, out_y, out_cb, out_cr);
        std::memcpy(y + x0 + 2 * c, out_y, size_t(2 * r));
        std::memcpy(cb + x0 / 2 + c, out_cb, size_t(r));
        std::memcpy(cr + x0 / 2 + c, out_cr, size_t(r));
      }
    }
  }
};

}  // namespace input_row_copy
}  // namespace tarnenc
