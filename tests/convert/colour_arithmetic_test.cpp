// RGB to Y'CbCr: exact values of chosen colours, the row order of a 2x2
// block, and every 24-bit colour against double-precision ITU-R BT.601.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "convert/input_kernels.h"
#include "convert_oracle.h"
#include "convert_test_support.h"

namespace {

using tarnenc::InputGroup;
using tarnenc::InputKernelClass;
using tarnenc::InputMode;

// One RGB input with the exact Y, Cb, Cr expected from the two families of kernels. The full
// column squeezes luma into 16..235, while the studio column leaves the RGB levels as they are, so
// black gives 16 in one and 0 in the other.
struct ColourCase {
  int r, g, b;
  int full[3];
  int studio[3];
};

// Red 255,0,0 has a weighted luma of 76.2: the full column scales it by 219/255 and adds 16,
// giving 81, and the studio column rounds it to 76. Saturated colours also pin the limiting in the
// studio column, since red's Cr works out at about 258 and must come back as 255, and yellow's Cb
// falls below zero and must come back as 0.
const ColourCase kColours[] = {
    {0, 0, 0, {16, 128, 128}, {0, 128, 128}},
    {255, 255, 255, {235, 128, 128}, {255, 128, 128}},
    {128, 128, 128, {126, 128, 128}, {128, 128, 128}},
    {16, 16, 16, {30, 128, 128}, {16, 128, 128}},
    {235, 235, 235, {218, 128, 128}, {235, 128, 128}},
    {255, 0, 0, {81, 90, 240}, {76, 84, 255}},
    {0, 255, 0, {145, 54, 34}, {150, 42, 19}},
    {0, 0, 255, {41, 240, 110}, {29, 255, 107}},
    {255, 255, 0, {210, 16, 146}, {226, 0, 149}},
    {0, 255, 255, {170, 166, 16}, {179, 172, 0}},
    {255, 0, 255, {106, 202, 222}, {105, 214, 237}},
    {235, 16, 16, {86, 96, 224}, {81, 90, 240}},
    {16, 235, 16, {140, 64, 47}, {145, 54, 34}},
    {16, 16, 235, {51, 224, 112}, {41, 240, 110}},
    {1, 2, 3, {18, 129, 128}, {2, 129, 127}},
    {254, 253, 252, {233, 127, 129}, {253, 127, 129}},
};

// A 16x4 picture of one colour through a kernel; returns Y, Cb, Cr of pixel 0.
convert_oracle::Ycc through_kernel(InputGroup g, InputMode m, InputKernelClass cls, int r, int gr,
                                   int b) {
  const int bpp = tarnenc::input_group_bytes_per_pixel(g);
  // Rows are packed without padding, so the source stride passed to the kernel has to be 16 * bpp
  // as well.
  std::vector<uint8_t> src(size_t(16 * bpp) * 4);
  for (size_t i = 0; i < src.size(); i += bpp) {
    src[i] = uint8_t(b);
    src[i + 1] = uint8_t(gr);
    src[i + 2] = uint8_t(r);
    // A varying filler makes a kernel that lets this byte leak into a sample miss the expected
    // values.
    if (bpp == 4) src[i + 3] = uint8_t(i * 37);  // the fourth byte takes no part
  }
  convert_test::TestPlanes p(16, 4, m == InputMode::m422, 1);
  const tarnenc::YCbCrPlanes v = p.view();
  tarnenc::input_converter_kernel(g, m, cls)(src.data(), 16 * bpp, p.stride, &v, 16, 4);
  // Indices are row, then column. The samples come from the far end of the last luma row, and any
  // position would do because the picture is uniform. Chroma row 1 exists in every mode: 4:2:0
  // leaves two chroma rows of the four.
  return {p.luma(3, 15), p.chroma_b(1, 7), p.chroma_r(1, 7)};
}

TEST(RgbToYcbcr, UniformColoursGiveTheTabulatedSamplesInEveryKernel) {
  for (const ColourCase& c : kColours)
    for (InputGroup g : {InputGroup::bgr4, InputGroup::bgr3, InputGroup::r32c, InputGroup::r24c}) {
      // The r32c and r24c groups keep studio levels; the two bgr groups expand to the full
      // column's scaling.
      const bool studio = g == InputGroup::r32c || g == InputGroup::r24c;
      const int* want = studio ? c.studio : c.full;
      // With one colour everywhere, the mode's choice of rows to average for chroma cannot alter
      // the result, so all three modes share one set of expected values.
      for (InputMode m : {InputMode::m420_frame, InputMode::m420_field, InputMode::m422})
        for (InputKernelClass cls :
             {InputKernelClass::mmx, InputKernelClass::k3dnow, InputKernelClass::sse}) {
          const convert_oracle::Ycc got = through_kernel(g, m, cls, c.r, c.g, c.b);
          EXPECT_EQ(got.y, want[0])
              << c.r << "," << c.g << "," << c.b << " group " << int(g) << " mode " << int(m);
          EXPECT_EQ(got.cb, want[1])
              << c.r << "," << c.g << "," << c.b << " group " << int(g) << " mode " << int(m);
          EXPECT_EQ(got.cr, want[2])
              << c.r << "," << c.g << "," << c.b << " group " << int(g) << " mode " << int(m);
        }
    }
}

TEST(RgbToYcbcr, TheUpperAndLowerRowsOfABlockAreNotInterchangeable) {
  const uint8_t upper[8] = {145, 14, 189, 0, 98, 93, 95, 0};  // B, G, R, x
  const uint8_t lower[8] = {21, 192, 14, 0, 56, 169, 42, 0};
  for (InputKernelClass cls :
       {InputKernelClass::mmx, InputKernelClass::k3dnow, InputKernelClass::sse}) {
    for (bool swapped : {false, true}) {
      // Two rows of 64 bytes, of which only the first 8 bytes (two pixels) of each are converted.
      std::vector<uint8_t> src(64 * 2);
      std::memcpy(src.data(), swapped ? lower : upper, 8);
      std::memcpy(src.data() + 64, swapped ? upper : lower, 8);
      convert_test::TestPlanes p(16, 2, false, 2);
      const tarnenc::YCbCrPlanes v = p.view();
      tarnenc::input_converter_kernel(InputGroup::bgr4, InputMode::m420_frame, cls)(
          src.data(), 64, p.stride, &v, 2, 2);
      // The block's mean is B 80, G 117, R 85, which puts the ideal Cb at about 116.49, just under
      // a rounding boundary. The order of the rows is enough to tip it between 116 and 117, and
      // every kernel class must tip the same way. Cr, ideally about 116.59, gives 117 in both
      // orders.
      EXPECT_EQ(p.chroma_b(0, 0), swapped ? 116 : 117);
      EXPECT_EQ(p.chroma_r(0, 0), 117);
      const int luma_upper[2] = {86, 97}, luma_lower[2] = {118, 117};
      // Luma is computed per pixel, so its values simply move with their row.
      for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(p.luma(swapped ? 1 : 0, x), luma_upper[x]);
        EXPECT_EQ(p.luma(swapped ? 0 : 1, x), luma_lower[x]);
      }
    }
  }
}

TEST(RgbToYcbcr, StudioGreyRampKeepsItsLevels) {
  // The ramp includes levels below 16 and above 235, which must pass through unlimited.
  for (int v = 0; v < 256; ++v) {
    const convert_oracle::Ycc c =
        through_kernel(InputGroup::r32c, InputMode::m422, InputKernelClass::mmx, v, v, v);
    EXPECT_EQ(c.y, v);
    EXPECT_EQ(c.cb, 128);
    EXPECT_EQ(c.cr, 128);
  }
}

// BT.601 in double precision: full-range RGB to studio-range Y'CbCr, or
// studio-range RGB kept at its levels; rounded and limited to 0..255.
convert_oracle::Ycc bt601(bool studio, int r, int g, int b) {
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  // 219/255 maps 0..255 onto the 219 steps from 16 to 235.
  const double scale = studio ? 1.0 : 219.0 / 255.0;
  const double cscale = studio ? 112.0 / 219.0 : 112.0 / 255.0;
  auto lim = [](double v) { return int(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
  // Dividing by 0.886 and 0.701, the largest values of b - y and r - y for a unit range, makes a
  // fully saturated blue or red swing chroma by exactly 112 over the nominal range.
  return {lim((studio ? 0.0 : 16.0) + scale * y), lim(128.0 + cscale * (b - y) / (1.0 - 0.114)),
          lim(128.0 + cscale * (r - y) / (1.0 - 0.299))};
}

// Every 24-bit colour as a uniform 2x2 block of a 512x512 "BGR4" picture
// (green across, blue down, one picture per red level), 4:2:0 frame kernel.
TEST(RgbToYcbcr, EveryColourIsWithinOneOfDoublePrecisionBt601) {
  // 256 levels times two pixels per block side, so each chroma sample covers pixels of a single
  // colour.
  const int w = 512, h = 512;
  std::vector<uint8_t> src(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &src[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(y >> 1);
      p[1] = uint8_t(x >> 1);
      p[3] = 0;
    }
  convert_test::TestPlanes planes(w, h, false, 3);
  const tarnenc::YCbCrPlanes v = planes.view();
  for (bool studio : {false, true}) {
    int worst[3] = {0, 0, 0};
    for (int r = 0; r < 256; ++r) {
      // Blue and green stay in place between pictures; only the red bytes at offset 2 are
      // rewritten for each level.
      for (size_t i = 2; i < src.size(); i += 4) src[i] = uint8_t(r);
      (studio ? tarnenc::r32c_to_planar_420_frame_mmx : tarnenc::bgr4_to_planar_420_frame_mmx)(
          src.data(), w * 4, planes.stride, &v, w, h);
      for (int b = 0; b < 256; ++b)
        for (int g = 0; g < 256; ++g) {
          const convert_oracle::Ycc want = bt601(studio, r, g, b);
          // Blue 10, green 20 fills rows 20..21 and columns 40..41: luma is read at row 21, column
          // 40, and chroma at row 10, column 20.
          const int got[3] = {planes.luma(2 * b + 1, 2 * g), planes.chroma_b(b, g),
                              planes.chroma_r(b, g)};
          const int ref[3] = {want.y, want.cb, want.cr};
          for (int c = 0; c < 3; ++c) {
            const int d = std::abs(got[c] - ref[c]);
            if (d > worst[c]) worst[c] = d;
            if (d > 1)
              ADD_FAILURE() << (studio ? "studio" : "full") << " RGB " << r << "," << g << "," << b
                            << " component " << c << ": " << got[c] << " vs " << ref[c];
          }
        }
      // Stopping after the first red level with a failure keeps a broken kernel from reporting
      // millions of colours.
      if (HasFailure()) return;
    }
    EXPECT_LE(worst[0], 1);
  }
}

}  // namespace
