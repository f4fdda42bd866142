// The output entry's planar path: "I420" and "YV12" copies of encoder
// pictures, field chroma of 4:2:2 pictures, line doubling, and the codes it
// leaves alone.
#include <gtest/gtest.h>

#include <vector>

#include "convert/convert.h"
#include "convert_test_support.h"

namespace {

using namespace tarnenc;
using convert_test::TestPlanes;

// A caller frame of three planes with their own strides, margins included.
struct OutputFrame {
  int32_t width, height;
  std::vector<uint8_t> planes[3];
  OutputFrameDesc desc{};
  OutputFrame(int32_t w, int32_t h, uint32_t fourcc, uint32_t seed) : width(w), height(h) {
    const int32_t strides[3] = {w + 5, w / 2 + 3, w / 2 + 7};
    const int32_t rows[3] = {h + 1, h / 2 + 1, h / 2 + 1};
    for (int i = 0; i < 3; ++i) {
      planes[i] = convert_test::random_bytes(size_t(strides[i]) * rows[i], seed + i);
      desc.plane[i] = planes[i].data();
      desc.stride[i] = strides[i];
    }
    desc.width = w;
    desc.height = h;
    desc.fourcc = fourcc;
    desc.flags = 0x5a;
  }
  uint8_t at(int p, int r, int x) const { return planes[p][size_t(r) * desc.stride[p] + x]; }
  bool same_bytes(const OutputFrame& o) const {
    return planes[0] == o.planes[0] && planes[1] == o.planes[1] && planes[2] == o.planes[2];
  }
};

uint8_t avg(int a, int b) { return uint8_t((a + b + 1) >> 1); }

void output(OutputFrame& f, TestPlanes& src, int32_t chroma_format, int32_t mode, int32_t max_w,
            int32_t max_h) {
  const YCbCrPlanes v = src.view();
  convert_picture_to_output(&f.desc, &v, chroma_format, mode, src.stride, max_w, max_h, 0);
}

TEST(PlanarOutput, I420AndYv12RoundTripTheInputCopies) {
  const int32_t w = 50, h = 24;
  for (uint32_t fourcc : {FOURCC_I420, FOURCC_YV12}) {
    // caller picture -> encoder planes -> caller frame of the same code
    std::vector<uint8_t> caller = convert_test::random_bytes(size_t(w) * h * 3 / 2, 17);
    TestPlanes planes(w, h, false, 3);
    const YCbCrPlanes v = planes.view();
    ASSERT_EQ(convert_picture_from_input(&v, planes.stride, w, h, caller.data(), w, w, h, fourcc, 0,
                                         3, 1, 0, 0),
              0);
    OutputFrame out(w, h, fourcc, 4);
    output(out, planes, 1, CONVERT_FRAME, w, h);
    EXPECT_EQ(out.desc.flags, 0x5au);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) ASSERT_EQ(out.at(0, r, x), caller[size_t(r) * w + x]);
    for (int p = 1; p < 3; ++p)
      for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x)
          ASSERT_EQ(
              out.at(p, r, x),
              caller[size_t(w) * h + size_t(p - 1) * (w / 2) * (h / 2) + size_t(r) * (w / 2) + x])
              << p << " " << r << " " << x;
  }
}

TEST(PlanarOutput, Yv12IsI420WithTheChromaPlanesExchanged) {
  const int32_t w = 32, h = 16;
  TestPlanes src(w, h, false, 5);
  OutputFrame a(w, h, FOURCC_I420, 6), b(w, h, FOURCC_YV12, 6);
  std::swap(b.desc.plane[1], b.desc.plane[2]);
  std::swap(b.desc.stride[1], b.desc.stride[2]);
  output(a, src, 1, CONVERT_FIELD, w, h);
  output(b, src, 1, CONVERT_FIELD, w, h);
  EXPECT_TRUE(a.same_bytes(b));
}

TEST(PlanarOutput, SizeIsTheSmallerOfFrameAndPicture) {
  const int32_t w = 40, h = 20;
  TestPlanes src(w, h, false, 7);
  for (int32_t fw : {24, 40, 64, -1}) {
    OutputFrame f(fw > 0 ? fw : 48, fw > 0 ? 12 : 26, FOURCC_I420, 8);
    const OutputFrame before = f;
    if (fw < 0) f.desc.width = f.desc.height = -1;  // all bits set: larger than any picture
    output(f, src, 1, CONVERT_FRAME, w, h);
    const int32_t cw = std::min(fw > 0 ? fw : 48, w), ch = std::min(fw > 0 ? 12 : 26, h);
    for (int r = 0; r < f.height + 1; ++r)
      for (int x = 0; x < f.desc.stride[0]; ++x)
        ASSERT_EQ(f.at(0, r, x), r < ch && x < cw ? src.luma(r, x) : before.at(0, r, x))
            << fw << ": " << r << "," << x;
  }
}

TEST(PlanarOutput, FieldChromaOfA422Picture) {
  const int32_t w = 16, h = 8;
  TestPlanes src(w, h, true, 9);
  OutputFrame f(w, h, FOURCC_I420, 10);
  output(f, src, 2, CONVERT_FIELD, w, h);
  const int from[4] = {0, 1, 4, 5};
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < w / 2; ++x) {
      EXPECT_EQ(f.at(1, r, x), src.chroma_b(from[r], x));
      EXPECT_EQ(f.at(2, r, x), src.chroma_r(from[r], x));
    }
  OutputFrame g(w, h, FOURCC_I420, 10);
  output(g, src, 2, CONVERT_LINE_DOUBLE, w, h);  // chroma rows 0, 2, 4, 6; luma doubled
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < w / 2; ++x) EXPECT_EQ(g.at(1, r, x), src.chroma_b(2 * r, x));
  EXPECT_EQ(g.at(0, 1, 3), avg(src.luma(0, 3), src.luma(2, 3)));
}

TEST(PlanarOutput, LineDoublingOfA420Picture) {
  const int32_t w = 16;
  for (int32_t h : {8, 9}) {
    TestPlanes src(w, h, false, 11);
    OutputFrame f(w, h, FOURCC_I420, 12);
    const OutputFrame before = f;
    output(f, src, 1, CONVERT_LINE_DOUBLE, w, h);
    for (int x = 0; x < w; ++x) {
      const int luma_copy[8] = {0, -1, 2, -1, 4, -1, 6, 6};
      for (int r = 0; r < 8; ++r)
        EXPECT_EQ(f.at(0, r, x), luma_copy[r] >= 0 ? src.luma(luma_copy[r], x)
                                                   : avg(src.luma(r - 1, x), src.luma(r + 1, x)))
            << h << " row " << r;
      if (h == 9) {
        EXPECT_EQ(f.at(0, 8, x), before.at(0, 8, x));
      }
    }
    for (int x = 0; x < w / 2; ++x) {
      EXPECT_EQ(f.at(1, 0, x), src.chroma_b(0, x));
      EXPECT_EQ(f.at(1, 1, x), avg(src.chroma_b(0, x), src.chroma_b(2, x)));
      EXPECT_EQ(f.at(1, 2, x), src.chroma_b(2, x));
      EXPECT_EQ(f.at(1, 3, x), src.chroma_b(2, x));
    }
  }
}

TEST(PlanarOutput, ModesOutsideTheListActAsFrame) {
  const int32_t w = 24, h = 12;
  for (int32_t chroma_format : {1, 2}) {
    TestPlanes src(w, h, chroma_format == 2, 13);
    OutputFrame a(w, h, FOURCC_YV12, 14), b(w, h, FOURCC_YV12, 14);
    output(a, src, chroma_format, CONVERT_FRAME, w, h);
    output(b, src, chroma_format, 3, w, h);
    EXPECT_TRUE(a.same_bytes(b));
  }
}

TEST(PlanarOutput, OtherCodesAndFormatsLeaveTheFrameAlone) {
  const int32_t w = 16, h = 8;
  TestPlanes src(w, h, false, 15);
  for (uint32_t fourcc :
       {FOURCC_R24C, FOURCC_UyVy, FOURCC_VUYA, FOURCC_YV16, FOURCC_ARGB, FOURCC_argb}) {
    OutputFrame f(w, h, fourcc, 16);
    const OutputFrame before = f;
    output(f, src, 1, CONVERT_FRAME, w, h);
    EXPECT_TRUE(f.same_bytes(before)) << std::hex << fourcc;
  }
  OutputFrame f(w, h, FOURCC_I420, 17);
  const OutputFrame before = f;
  output(f, src, 3, CONVERT_FRAME, w, h);  // 4:4:4: luma only
  EXPECT_EQ(f.planes[1], before.planes[1]);
  EXPECT_EQ(f.planes[2], before.planes[2]);
  EXPECT_EQ(f.at(0, 7, 15), src.luma(7, 15));
}

}  // namespace
