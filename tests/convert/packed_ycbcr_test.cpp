// Packed Y'CbCr input: the clamp on reading, the halving of two chroma rows
// and the "VUYA" averages, checked against worked values rather than the
// oracle; and the rows and pixels the plain-MMX class must not read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/input_kernels.h"
#include "convert_guarded_buffer.h"
#include "convert_test_support.h"

namespace {

using namespace tarnenc;
using convert_test::TestPlanes;

// Two rows of one pixel pair (4:2:2 codes) or two pixels ("VUYA"), repeated
// over 16 pixels so that both the full step and the ragged end see them.
TestPlanes run(InputGroup g, InputMode m, InputKernelClass cls, const std::vector<uint8_t>& unit_a,
               const std::vector<uint8_t>& unit_b, int32_t w) {
  const size_t unit = unit_a.size();  // bytes of two pixels
  std::vector<uint8_t> src(unit * (w / 2) * 2);
  for (int p = 0; p < w / 2; ++p) {
    std::memcpy(&src[unit * p], unit_a.data(), unit);
    std::memcpy(&src[unit * (w / 2 + p)], unit_b.data(), unit);
  }
  TestPlanes out(w, 2, m == InputMode::m422, 1);
  const YCbCrPlanes v = out.view();
  input_converter_kernel(g, m, cls)(src.data(), int32_t(unit * (w / 2)), out.stride, &v, w, 2);
  return out;
}

TEST(PackedYcbcr, ClampOnReadingAndTruncatingHalves) {
  struct Case {
    InputGroup group;
    InputMode mode;
    std::vector<uint8_t> a, b;
    int y0, y1, cb, cr;
  };
  const Case cases[] = {
      {InputGroup::yuy2,
       InputMode::m422,
       {5, 128, 250, 128},
       {5, 128, 250, 128},
       16,
       235,
       128,
       128},
      {InputGroup::yuy2_unclamped,
       InputMode::m422,
       {5, 128, 250, 128},
       {5, 128, 250, 128},
       5,
       250,
       128,
       128},
      {InputGroup::uyvy,
       InputMode::m422,
       {0, 100, 255, 200},
       {0, 100, 255, 200},
       100,
       200,
       16,
       240},
      {InputGroup::uyvy_unclamped,
       InputMode::m422,
       {0, 100, 255, 200},
       {0, 100, 255, 200},
       100,
       200,
       0,
       255},
      // 4:2:0: chroma 0 over 255 clamped (16 + 240) >> 1, unclamped (0 + 255) >> 1; 100/101;
      // 100/103
      {InputGroup::yuy2,
       InputMode::m420_frame,
       {50, 0, 60, 100},
       {50, 255, 60, 101},
       50,
       60,
       128,
       100},
      {InputGroup::yuy2_unclamped,
       InputMode::m420_frame,
       {50, 0, 60, 100},
       {50, 255, 60, 103},
       50,
       60,
       127,
       101},
      {InputGroup::uyvy_unclamped,
       InputMode::m420_frame,
       {100, 7, 103, 9},
       {101, 7, 100, 9},
       7,
       9,
       100,
       101},
      // "VUYA" (Cr, Cb, Y, A): 4:2:0 Cb 10, 11 over 10, 11 -> (42 + 2) >> 2; Cr 10, 10 over 10, 11
      // -> 10
      {InputGroup::vuya,
       InputMode::m420_frame,
       {10, 10, 1, 0, 10, 11, 2, 255},
       {11, 10, 3, 9, 10, 11, 4, 7},
       1,
       2,
       11,
       10},
      // 4:2:2: Cr 10 and 11 -> 10
      {InputGroup::vuya,
       InputMode::m422,
       {10, 20, 1, 0, 11, 23, 2, 99},
       {10, 20, 1, 0, 11, 23, 2, 99},
       1,
       2,
       21,
       10},
  };
  for (const Case& c : cases)
    for (InputKernelClass cls : {InputKernelClass::mmx, InputKernelClass::k3dnow})
      for (int32_t w : {2, 16, 20}) {
        TestPlanes o = run(c.group, c.mode, cls, c.a, c.b, w);
        for (int p = 0; p < w / 2; ++p) {
          EXPECT_EQ(o.luma(0, 2 * p), c.y0) << int(c.group) << " width " << w;
          EXPECT_EQ(o.luma(0, 2 * p + 1), c.y1) << int(c.group) << " width " << w;
          EXPECT_EQ(o.chroma_b(0, p), c.cb) << int(c.group) << " width " << w;
          EXPECT_EQ(o.chroma_r(0, p), c.cr) << int(c.group) << " width " << w;
        }
      }
}

// The plain-MMX class reads only the pixels it converts: not the last pixel of
// an odd width, not the rows a mode leaves over. The buffer ends right after
// the last converted pixel of the last row used.
TEST(PlainMmxClass, ReadsNothingBeyondTheConvertedPixels) {
  for (int gi = 0; gi < kInputGroupCount; ++gi)
    for (int mi = 0; mi < kInputModeCount; ++mi)
      for (int32_t w : {3, 17, 33, 35})
        for (int32_t h : {3, 5, 7, 9}) {
          const InputGroup g = InputGroup(gi);
          const InputMode m = InputMode(mi);
          const int bpp = input_group_bytes_per_pixel(g);
          const int32_t used_rows = m == InputMode::m420_frame   ? h & ~1
                                    : m == InputMode::m420_field ? h & ~3
                                                                 : h;
          if (used_rows == 0) continue;
          const int32_t pitch = w * bpp;
          const size_t size = size_t(pitch) * (used_rows - 1) + size_t(w & ~1) * bpp;
          tarnenc_test::GuardedBuffer buffer(size, tarnenc_test::GuardedBuffer::Place::against_end);
          const std::vector<uint8_t> bytes = convert_test::random_bytes(size, uint32_t(w * h));
          std::memcpy(buffer.data(), bytes.data(), size);
          TestPlanes out(w, h, m == InputMode::m422, 2);
          const YCbCrPlanes v = out.view();
          input_converter_kernel(g, m, InputKernelClass::mmx)(buffer.data(), pitch, out.stride, &v,
                                                              w, h);
        }
}

}  // namespace
