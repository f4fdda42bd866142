// Y'CbCr to RGB output: the published colour rows of the 32-, 24- and 16-bit
// formats, the 16-bit lookup tables, and every studio-range triple of the
// RGB formats against double-precision ITU-R BT.601.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/colour.h"
#include "convert/output_kernels.h"
#include "output_oracle.h"

namespace {

using namespace tarnenc;

// A 4:2:2 picture of w x h: luma per pixel, chroma per pair, from callbacks.
struct Picture422 {
  // The stride equals the width and each chroma row holds width / 2 samples, so the width should
  // be even for the chroma rows to be exactly half a luma stride apart.
  int32_t w, h, stride;
  std::vector<uint8_t> y, cb, cr;
  Picture422(int32_t width, int32_t height)
      : w(width),
        h(height),
        stride(width),
        y(size_t(width) * height),
        cb(size_t(width / 2) * height),
        cr(size_t(width / 2) * height) {}
  // The pointers refer to this object's vectors and hold only while it lives and the vectors are
  // not resized.
  YCbCrPlanes view() { return {y.data(), cb.data(), cr.data()}; }
  // The output has the same size as the source, so this suits only modes that map rows and columns
  // one to one. A half-size mode would read beyond the planes, which is why uniform() builds its
  // own larger source.
  std::vector<uint8_t> convert(OutputGroup g, OutputMode m, OutputKernelClass cls) {
    const int bpp = output_group_bytes_per_pixel(g);
    std::vector<uint8_t> out(size_t(w) * h * bpp);
    const YCbCrPlanes v = view();
    output_converter_kernel(g, m, cls)(out.data(), w * bpp, stride, &v, w, h, 0);
    return out;
  }
};

// One uniform colour through a kernel: the bytes of pixel 0 of row 0 of a
// 16 x 4 frame (the source is twice as wide and high, for the half-size modes).
std::vector<uint8_t> uniform(OutputGroup g, OutputMode m, int y, int cb, int cr) {
  Picture422 p(32, 8);
  std::fill(p.y.begin(), p.y.end(), uint8_t(y));
  std::fill(p.cb.begin(), p.cb.end(), uint8_t(cb));
  std::fill(p.cr.begin(), p.cr.end(), uint8_t(cr));
  const int bpp = output_group_bytes_per_pixel(g);
  std::vector<uint8_t> out(size_t(16) * 4 * bpp);
  const YCbCrPlanes v = p.view();
  output_converter_kernel(g, m, OutputKernelClass::mmx)(out.data(), 16 * bpp, p.stride, &v, 16, 4,
                                                        0);
  // Only the first pixel is returned. That is enough for a flat picture in the RGB formats without
  // dither.
  return {out.begin(), out.begin() + bpp};
}

// full is what bgr4 and bgr3 must give, with black at 0 and white at 255; studio is for r32c and
// r24c, which keep black at 16 and white at 235.
struct RgbRow {
  int y, cb, cr;
  int full[3];    // B, G, R
  int studio[3];  // B, G, R
};

// For the row 250, 255, 128 the studio green is 250 - 0.344136 * 127 * 219 / 224, about 207.3,
// hence 207. Blue exceeds the range and clamps to 255, and red keeps the luma 250 because Cr is
// neutral.
const RgbRow kRgbRows[] = {
    {16, 128, 128, {0, 0, 0}, {16, 16, 16}},
    {235, 128, 128, {255, 255, 255}, {235, 235, 235}},
    {126, 128, 128, {128, 128, 128}, {126, 126, 126}},
    {128, 128, 128, {130, 130, 130}, {128, 128, 128}},
    {0, 128, 128, {0, 0, 0}, {0, 0, 0}},
    {255, 128, 128, {255, 255, 255}, {255, 255, 255}},
    {81, 90, 240, {0, 0, 254}, {15, 16, 235}},
    {145, 54, 34, {1, 255, 0}, {17, 236, 16}},
    {41, 240, 110, {255, 0, 0}, {235, 16, 16}},
    {210, 16, 146, {0, 255, 255}, {16, 235, 235}},
    {170, 166, 16, {255, 255, 1}, {236, 235, 16}},
    {106, 202, 222, {254, 0, 255}, {234, 15, 235}},
    {250, 255, 128, {255, 223, 255}, {255, 207, 250}},
    {255, 255, 255, {255, 125, 255}, {255, 124, 255}},
    {0, 0, 0, {0, 136, 0}, {0, 132, 0}},
};

TEST(OutputColour, RgbRowsInEveryRgbGroupAndMode) {
  for (const RgbRow& c : kRgbRows)
    for (OutputMode m :
         {OutputMode::m420_frame, OutputMode::m420_field, OutputMode::m420_line_double,
          OutputMode::m422, OutputMode::m420_half, OutputMode::m422_half}) {
      const auto full = uniform(OutputGroup::bgr4, m, c.y, c.cb, c.cr);
      const auto studio = uniform(OutputGroup::r32c, m, c.y, c.cb, c.cr);
      EXPECT_EQ(full, (std::vector<uint8_t>{uint8_t(c.full[0]), uint8_t(c.full[1]),
                                            uint8_t(c.full[2]), 255}))
          << c.y << "," << c.cb << "," << c.cr << " mode " << int(m);
      EXPECT_EQ(studio, (std::vector<uint8_t>{uint8_t(c.studio[0]), uint8_t(c.studio[1]),
                                              uint8_t(c.studio[2]), 255}))
          << c.y << "," << c.cb << "," << c.cr << " mode " << int(m);
      const auto bgr3 = uniform(OutputGroup::bgr3, m, c.y, c.cb, c.cr);
      const auto r24c = uniform(OutputGroup::r24c, m, c.y, c.cb, c.cr);
      // The 3-byte groups are compared with the 4-byte results just tested, so they must give the
      // same colour without the fourth byte.
      EXPECT_EQ(bgr3, std::vector<uint8_t>(full.begin(), full.begin() + 3));
      EXPECT_EQ(r24c, std::vector<uint8_t>(studio.begin(), studio.begin() + 3));
    }
}

struct Rgb16Row {
  int y, cb, cr;
  uint16_t r565[2], r555[2];  // without and with the dither
};

// Y, Cb and Cr of 16 show the dither best: exact green is about 134.9, between two levels in
// either format. It gives 33 or 34 in the six bits of r565 (0x0420, 0x0440) and 16 or 17 in the
// five bits of r555. Blue and red clamp to 0.
const Rgb16Row kRgb16Rows[] = {
    {16, 128, 128, {0x0000, 0x0000}, {0x0000, 0x0000}},
    {235, 128, 128, {0xffff, 0xffff}, {0x7fff, 0x7fff}},
    {128, 128, 128, {0x8410, 0x8410}, {0x4210, 0x4210}},
    {16, 16, 16, {0x0420, 0x0440}, {0x0200, 0x0220}},
    {255, 255, 128, {0xff3f, 0xff3f}, {0x7f9f, 0x7f9f}},
};

// The index counts 16-bit words, not bytes, and the low byte comes first.
uint16_t word_at(const std::vector<uint8_t>& v, size_t i) {
  return uint16_t(v[2 * i] | v[2 * i + 1] << 8);
}

TEST(OutputColour, Rgb16RowsAndTheDitherPattern) {
  for (const Rgb16Row& c : kRgb16Rows)
    for (int g = 0; g < 2; ++g) {
      const OutputGroup group = g ? OutputGroup::r555 : OutputGroup::r565;
      const uint16_t* want = g ? c.r555 : c.r565;
      Picture422 p(16, 4);
      std::fill(p.y.begin(), p.y.end(), uint8_t(c.y));
      std::fill(p.cb.begin(), p.cb.end(), uint8_t(c.cb));
      std::fill(p.cr.begin(), p.cr.end(), uint8_t(c.cr));
      const auto out = p.convert(group, OutputMode::m422, OutputKernelClass::mmx);
      // In 4:2:2 mode the dither starts every row at the same phase, so pixel 0 is the plain word
      // and pixel 1 the dithered one.
      EXPECT_EQ(word_at(out, 0), want[0]) << c.y << " group " << g;
      EXPECT_EQ(word_at(out, 1), want[1]) << c.y << " group " << g;
      // Only r555 leaves bit 15 unused, so the loop condition skips the check for r565, where that
      // bit belongs to red.
      for (size_t i = 0; g && i < out.size() / 2; ++i) ASSERT_EQ(word_at(out, i) & 0x8000, 0);
    }
  // A flat Y 16, Cb 16, Cr 16 picture: where each row's alternation starts.
  struct Start {
    OutputMode mode;
    uint16_t first[4];  // first word of rows 0..3
  };
  // Frame mode swaps the starting word on every row, field mode after every two rows so that a
  // line of each field shares a phase, and 4:2:2 never.
  const Start starts[] = {{OutputMode::m420_frame, {0x0420, 0x0440, 0x0420, 0x0440}},
                          {OutputMode::m420_field, {0x0420, 0x0420, 0x0440, 0x0440}},
                          {OutputMode::m422, {0x0420, 0x0420, 0x0420, 0x0420}}};
  for (const Start& s : starts) {
    // Width 20 is no multiple of 8, so the alternation also has to carry on correctly into a
    // ragged row end.
    Picture422 p(20, 4);
    std::fill(p.y.begin(), p.y.end(), uint8_t(16));
    std::fill(p.cb.begin(), p.cb.end(), uint8_t(16));
    std::fill(p.cr.begin(), p.cr.end(), uint8_t(16));
    const auto out = p.convert(OutputGroup::r565, s.mode, OutputKernelClass::k3dnow);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 20; ++x) {
        const uint16_t other = s.first[r] == 0x0420 ? 0x0440 : 0x0420;
        ASSERT_EQ(word_at(out, size_t(r) * 20 + x), (x & 1) ? other : s.first[r])
            << "mode " << int(s.mode) << " row " << r << " x " << x;
      }
  }
}

TEST(OutputColour, Rgb16TablesFollowTheirIntegerRules) {
  struct Telling {
    int index;
    int luma[3], cb[3], cr[3];  // B, G, R
  };
  // The blue luma lane climbs from 31 at index 16 to 16351 at 235, a span of 16320 = 64 * 255.
  // Entries are thus RGB levels in steps of 1/64, and 31 adds just under half a level for
  // rounding. The chroma lanes pass through zero around the neutral index 128.
  const Telling rows[] = {
      {0, {-1161, -1162, -1161}, {-16525, 3209, 0}, {0, 6659, -13074}},
      {16, {31, 30, 31}, {-14459, 2808, 0}, {0, 5827, -11439}},
      {17, {105, 105, 105}, {-14330, 2783, 0}, {0, 5775, -11337}},
      {91, {5620, 5619, 5619}, {-4776, 927, 0}, {0, 1925, -3778}},
      {127, {8302, 8302, 8302}, {-128, 25, 0}, {0, 52, -101}},
      {128, {8377, 8377, 8377}, {1, 0, 0}, {0, 0, 1}},
      {129, {8451, 8451, 8451}, {130, -26, 0}, {0, -53, 103}},
      {235, {16351, 16350, 16350}, {13815, -2683, 0}, {0, -5568, 10931}},
      {240, {16723, 16723, 16723}, {14461, -2809, 0}, {0, -5828, 11441}},
      {255, {17841, 17841, 17841}, {16398, -3185, 0}, {0, -6608, 12974}},
  };
  for (const Telling& t : rows)
    for (int lane = 0; lane < 3; ++lane) {
      EXPECT_EQ(rgb16_luma_table[size_t(t.index)].lane[lane], t.luma[lane]) << t.index;
      EXPECT_EQ(rgb16_cb_table[size_t(t.index)].lane[lane], t.cb[lane]) << t.index;
      EXPECT_EQ(rgb16_cr_table[size_t(t.index)].lane[lane], t.cr[lane]) << t.index;
    }
  for (int i = 0; i < 256; ++i) {
    // The position in this array is passed to the oracle as its table number, so the order luma,
    // Cb, Cr must stay as the oracle expects it.
    const std::array<Rgb16Entry, 256>* tables[3] = {&rgb16_luma_table, &rgb16_cb_table,
                                                    &rgb16_cr_table};
    for (int t = 0; t < 3; ++t) {
      int lanes[3];
      output_oracle::rgb16_entry(t, i, lanes);
      for (int lane = 0; lane < 3; ++lane)
        ASSERT_EQ((*tables[t])[size_t(i)].lane[lane], lanes[lane]);
      // The fourth lane carries no colour and must stay zero in all three tables.
      ASSERT_EQ((*tables[t])[size_t(i)].lane[3], 0);
    }
  }
}

// Every Y 16..235, Cb and Cr 16..240 is within one level of the exact BT.601
// result (clamped to 0..255), for full-range and studio-level RGB.
TEST(OutputColour, EveryStudioTripleWithinOneOfBt601) {
  // 16 to 240 is 225 values. With one chroma sample per pixel pair, a picture of 450 x 225 holds
  // every Cb and Cr combination once.
  const int n_c = 225;
  Picture422 p(2 * n_c, n_c);  // pair j carries Cb 16 + j, row r Cr 16 + r
  for (int r = 0; r < n_c; ++r)
    for (int j = 0; j < n_c; ++j) {
      p.cb[size_t(r) * n_c + j] = uint8_t(16 + j);
      p.cr[size_t(r) * n_c + j] = uint8_t(16 + r);
    }
  double worst[2] = {0, 0};
  // The chroma planes stay as filled and only the luma changes, so 220 conversions per format
  // cover all 220 * 50625 = 11137500 triples.
  for (int yv = 16; yv <= 235; ++yv) {
    std::fill(p.y.begin(), p.y.end(), uint8_t(yv));
    for (int studio = 0; studio < 2; ++studio) {
      const auto out = p.convert(studio ? OutputGroup::r32c : OutputGroup::bgr4, OutputMode::m422,
                                 OutputKernelClass::mmx);
      const double range = studio ? 219.0 : 255.0;
      for (int r = 0; r < n_c; ++r)
        for (int j = 0; j < n_c; ++j) {
          // Chroma spans 224 codes and is scaled to the output range first: Cb 240 at full range
          // gives 112 * 255 / 224 = 127.5.
          const double u = (16 + j - 128) * range / 224.0, v = (16 + r - 128) * range / 224.0;
          // Studio output keeps the luma as it is, while full range stretches 16..235 to 0..255.
          const double l = studio ? yv : (yv - 16) * 255.0 / 219.0;
          const double want[3] = {l + 1.772 * u, l - 0.344136 * u - 0.714136 * v, l + 1.402 * v};
          // Both pixels of a pair share luma and chroma here, so reading the first one, at column
          // 2 * j, is enough.
          const uint8_t* px = &out[(size_t(r) * p.w + 2 * j) * 4];
          for (int ch = 0; ch < 3; ++ch) {
            // The exact value is clamped before comparing because the output bytes saturate: Y 235
            // with Cb 240 asks for a blue of about 481 and can only give 255.
            const double e = std::fabs(px[ch] - std::min(255.0, std::max(0.0, want[ch])));
            worst[studio] = std::max(worst[studio], e);
            ASSERT_LE(e, 1.0) << "Y " << yv << " Cb " << 16 + j << " Cr " << 16 + r << " channel "
                              << ch << (studio ? " studio" : " full");
          }
        }
    }
  }
  // The largest errors go into the test report as properties. An ASSERT failure above returns
  // first, so they are recorded only when every triple passed.
  RecordProperty("worst_full", std::to_string(worst[0]));
  RecordProperty("worst_studio", std::to_string(worst[1]));
}

}  // namespace
