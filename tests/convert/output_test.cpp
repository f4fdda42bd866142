// The output entry's planar path: "I420" and "YV12" copies of encoder
// pictures, field chroma of 4:2:2 pictures, line doubling, and the codes it
// leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "convert/output_kernels.h"
#include "convert_guarded_buffer.h"
#include "convert_test_support.h"

namespace {

using namespace tarnenc;
using convert_test::TestPlanes;

// A caller frame of three planes with their own strides, margins included.
struct OutputFrame {
  int32_t width, height;
  std::vector<uint8_t> planes[3];
  // The pointers lead into planes. A copied OutputFrame gets vectors of its own, but its desc
  // still points at the original's bytes, so a copy serves as a snapshot and not as a target for
  // output.
  OutputFrameDesc desc{};
  OutputFrame(int32_t w, int32_t h, uint32_t fourcc, uint32_t seed) : width(w), height(h) {
    // Three different strides make a mix-up of planes show; with w 16 they are 21, 11 and 15. The
    // spare bytes and the spare row catch writes outside the picture.
    const int32_t strides[3] = {w + 5, w / 2 + 3, w / 2 + 7};
    const int32_t rows[3] = {h + 1, h / 2 + 1, h / 2 + 1};
    for (int i = 0; i < 3; ++i) {
      // Frames of one size and seed must start out alike, because several tests convert into two
      // of them and compare every byte.
      planes[i] = convert_test::random_bytes(size_t(strides[i]) * rows[i], seed + i);
      desc.plane[i] = planes[i].data();
      desc.stride[i] = strides[i];
    }
    desc.width = w;
    desc.height = h;
    desc.fourcc = fourcc;
    desc.flags = 0x5a;
  }
  // Reads planes with the stride in desc, so it no longer fits planes 1 and 2 once a test has
  // swapped their strides.
  uint8_t at(int p, int r, int x) const { return planes[p][size_t(r) * desc.stride[p] + x]; }
  // Margins are compared too, so a stray write fails just as a wrong pixel does.
  bool same_bytes(const OutputFrame& o) const {
    return planes[0] == o.planes[0] && planes[1] == o.planes[1] && planes[2] == o.planes[2];
  }
};

uint8_t avg(int a, int b) { return uint8_t((a + b + 1) >> 1); }

// Drops the return value, so the tests of refusal call convert_picture_to_output themselves. The
// final 0 passes no CPU flags.
void output(OutputFrame& f, TestPlanes& src, int32_t chroma_format, int32_t mode, int32_t max_w,
            int32_t max_h) {
  const YCbCrPlanes v = src.view();
  convert_picture_to_output(&f.desc, &v, chroma_format, mode, src.stride, max_w, max_h, 0);
}

// The bytes must survive both directions, so a chroma exchange made for "YV12" in only one of them
// fails. Width 50 gives chroma rows of 25 bytes, an odd length that cannot end on a whole word.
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
    // Caller luma takes 1200 bytes; the chroma planes follow at 1200 and 1500, 25 by 12 bytes
    // each. Plane p is compared with the caller's plane in the same place for both codes, since
    // the two exchanges cancel out.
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
  // b now names its chroma planes in the opposite order, which undoes the exchange of "YV12", so
  // Cb should land in planes[1] of both frames. The strides, 19 and 23, must move along with the
  // pointers.
  std::swap(b.desc.plane[1], b.desc.plane[2]);
  std::swap(b.desc.stride[1], b.desc.stride[2]);
  output(a, src, 1, CONVERT_FIELD, w, h);
  output(b, src, 1, CONVERT_FIELD, w, h);
  EXPECT_TRUE(a.same_bytes(b));
}

TEST(PlanarOutput, SizeIsTheSmallerOfFrameAndPicture) {
  const int32_t w = 40, h = 20;
  TestPlanes src(w, h, false, 7);
  for (int32_t fw : {24, 40, 64}) {
    OutputFrame f(fw, 12, FOURCC_I420, 8);
    const OutputFrame before = f;
    output(f, src, 1, CONVERT_FRAME, w, h);
    const int32_t cw = std::min(fw, w), ch = 12;
    // Runs over the spare row and the padding as well: at frame width 64, columns 40 to 68 must
    // keep their old bytes.
    for (int r = 0; r < f.height + 1; ++r)
      for (int x = 0; x < f.desc.stride[0]; ++x)
        ASSERT_EQ(f.at(0, r, x), r < ch && x < cw ? src.luma(r, x) : before.at(0, r, x))
            << fw << ": " << r << "," << x;
  }
}

// A width or height of -1 asks for the picture's own: the frame gets the
// bytes of a frame that names the picture's size (or the other size it
// names), for the planar path and the packed kernels alike.
TEST(OutputDispatch, SizeOfMinusOneIsThePictures) {
  const int32_t w = 40, h = 20;
  struct Case {
    int32_t width, height, want_width, want_height;
  };
  // The last case mixes two rules: 64 is cut to the picture's 40, while -1 becomes its 20 rows.
  const Case cases[] = {{-1, -1, w, h}, {-1, 12, w, 12}, {24, -1, 24, h}, {64, -1, w, h}};
  for (uint32_t fourcc : {FOURCC_I420, FOURCC_YV12, FOURCC_BGR4, FOURCC_UYVY})
    for (int32_t chroma_format : {1, 2})
      for (const Case& c : cases) {
        TestPlanes src(w, h, chroma_format == 2, 31);
        // Frames of four bytes a pixel hold every code's rows.
        OutputFrame got(4 * w, h, fourcc, 32), want(4 * w, h, fourcc, 32);
        // Only the size in desc changes. The strides stay those of the 160-pixel frame, 165 bytes
        // for plane 0, which holds 40 pixels of four bytes.
        got.desc.width = c.width;
        got.desc.height = c.height;
        want.desc.width = c.want_width;
        want.desc.height = c.want_height;
        output(got, src, chroma_format, CONVERT_FRAME, w, h);
        output(want, src, chroma_format, CONVERT_FRAME, w, h);
        EXPECT_TRUE(got.same_bytes(want))
            << std::hex << fourcc << std::dec << " " << c.width << "x" << c.height;
        // Two refused calls would also match each other, so this check shows that something was
        // written.
        const OutputFrame untouched(4 * w, h, fourcc, 32);
        EXPECT_FALSE(got.same_bytes(untouched)) << std::hex << fourcc;
      }
}

// Any other negative width or height names no frame. Compared as unsigned
// numbers they would count as larger than the picture, and the whole picture
// would be written into planes that hold nothing: here planes of no bytes, in
// front of an unreadable page.
TEST(OutputDispatch, NegativeSizesAreRefusedWithoutWriting) {
  const int32_t w = 32, h = 16;
  TestPlanes src(w, h, true, 7);
  tarnenc_test::GuardedBuffer nothing(0, tarnenc_test::GuardedBuffer::Place::against_end);
  const YCbCrPlanes v = src.view();
  // The sizes cover each side being bad alone, a -1 beside a bad value, which must not excuse it,
  // and INT32_MIN, whose negation overflows.
  for (uint32_t fourcc : {FOURCC_I420, FOURCC_BGR4, FOURCC_UYVY, FOURCC_R565})
    for (int32_t chroma_format : {1, 2})
      for (const auto& size : {std::pair<int32_t, int32_t>{-2, -2},
                               {-2, 8},
                               {8, -2},
                               {-1, -2},
                               {INT32_MIN, -1},
                               {8, INT32_MIN}}) {
        OutputFrameDesc d{};
        d.width = size.first;
        d.height = size.second;
        d.fourcc = fourcc;
        for (int i = 0; i < 3; ++i) {
          d.plane[i] = nothing.data();
          d.stride[i] = 64;
        }
        EXPECT_FALSE(
            convert_picture_to_output(&d, &v, chroma_format, CONVERT_FRAME, src.stride, w, h, 0));
        // d starts zeroed, so this holds a refusal to leaving the flags alone too.
        EXPECT_EQ(d.flags, 0u);
      }
}

// A frame too short for the rows a mode writes at a time (both fields of
// 4:2:0 packed output, line doubling, 4:2:2 field chroma) would get nothing
// written: it is refused, untouched. With the rows there it is written.
TEST(OutputDispatch, FramesShorterThanTheirRowStepAreRefused) {
  // rows is the frame's height. In field mode the same 4:2:2 picture fits two rows as "UYVY" but
  // not as "I420", because the planar path regroups chroma rows by field and needs more rows at a
  // time.
  struct Case {
    uint32_t fourcc;
    int32_t chroma_format, mode, rows;
    bool written;
  } cases[] = {
      {FOURCC_YUY2, 1, CONVERT_FIELD, 2, false},       {FOURCC_YUY2, 1, CONVERT_FIELD, 4, true},
      {FOURCC_BGR4, 1, CONVERT_LINE_DOUBLE, 3, false}, {FOURCC_BGR4, 1, CONVERT_FRAME, 2, true},
      {FOURCC_UYVY, 2, CONVERT_FIELD, 2, true},        {FOURCC_I420, 2, CONVERT_FIELD, 2, false},
      {FOURCC_I420, 1, CONVERT_FIELD, 2, true},
  };
  const int32_t w = 32, h = 16;
  for (const Case& c : cases) {
    TestPlanes src(w, h, c.chroma_format == 2, 5);
    const YCbCrPlanes v = src.view();
    std::vector<uint8_t> bytes[3];
    OutputFrameDesc d{};
    d.width = w;
    d.height = c.rows;
    d.fourcc = c.fourcc;
    for (int i = 0; i < 3; ++i) {
      bytes[i].assign(size_t(w) * 4 * 8, 0xEE);
      d.plane[i] = bytes[i].data();
      d.stride[i] = w * 4;
    }
    // The reported step and the decision to write must agree, so both are held to the same flag.
    EXPECT_EQ(output_row_step(&d, c.chroma_format, c.mode) <= c.rows, c.written) << c.rows;
    EXPECT_EQ(convert_picture_to_output(&d, &v, c.chroma_format, c.mode, src.stride, w, h, 0),
              c.written)
        << std::hex << c.fourcc << std::dec << " " << c.chroma_format << " " << c.mode;
    // Plane 0 is enough, as it takes the packed pixels or, for "I420", the luma.
    const bool touched =
        std::any_of(bytes[0].begin(), bytes[0].end(), [](uint8_t b) { return b != 0xEE; });
    EXPECT_EQ(touched, c.written);
  }
}

// The dispatcher's choice of kernel, class and mode: its frame has the bytes
// of the kernel it names, called with the clamped size.
TEST(OutputDispatch, PackedCodesReachTheirKernel) {
  struct Route {
    uint32_t fourcc;
    int32_t chroma_format, mode;
    OutputGroup group;
    OutputMode kernel_mode;
  };
  // 4:2:2 pictures go to m422 whatever mode is asked for, and 3, which is no listed mode, goes to
  // m420_frame. "YUYV" shares the yuy2 group, while the mixed-case "YuYv" goes to yuy2_unclamped.
  const Route routes[] = {
      {FOURCC_BGR4, 1, CONVERT_FRAME, OutputGroup::bgr4, OutputMode::m420_frame},
      {FOURCC_BGRA, 1, CONVERT_FIELD, OutputGroup::bgr4, OutputMode::m420_field},
      {FOURCC_R32C, 1, CONVERT_LINE_DOUBLE, OutputGroup::r32c, OutputMode::m420_line_double},
      {FOURCC_BGR3, 2, CONVERT_FIELD, OutputGroup::bgr3, OutputMode::m422},
      {FOURCC_R565, 1, 3, OutputGroup::r565, OutputMode::m420_frame},
      {FOURCC_R555, 2, CONVERT_LINE_DOUBLE, OutputGroup::r555, OutputMode::m422},
      {FOURCC_YUY2, 1, CONVERT_FIELD, OutputGroup::yuy2, OutputMode::m420_field},
      {FOURCC_YUYV, 1, CONVERT_FRAME, OutputGroup::yuy2, OutputMode::m420_frame},
      {FOURCC_YuYv, 2, CONVERT_FRAME, OutputGroup::yuy2_unclamped, OutputMode::m422},
      {FOURCC_UYVY, 1, CONVERT_LINE_DOUBLE, OutputGroup::uyvy, OutputMode::m420_line_double},
  };
  const int32_t w = 48, h = 24, fw = 40, fh = 30;  // the frame is narrower and taller
  for (const Route& r : routes)
    for (uint32_t cpu : {0u, uint32_t(CPU_3DNOW), uint32_t(CPU_MMX | CPU_SSE)}) {
      TestPlanes src(w, h, r.chroma_format == 2, 21);
      const YCbCrPlanes v = src.view();
      const int bpp = output_group_bytes_per_pixel(r.group);
      const int32_t stride = fw * bpp + 4;
      // want is copied from got before the call, so the 4 padding bytes of each row and rows 24 to
      // 29, which neither call should touch, are compared as well.
      std::vector<uint8_t> got = convert_test::random_bytes(size_t(stride) * fh, 22), want = got;
      OutputFrameDesc d{};
      d.width = fw;
      d.height = fh;
      d.fourcc = r.fourcc;
      d.plane[0] = got.data();
      d.stride[0] = stride;
      ASSERT_TRUE(
          convert_picture_to_output(&d, &v, r.chroma_format, r.mode, src.stride, w, h, cpu));
      // Only the 3DNow flag selects the other class; MMX with SSE is expected to use the same
      // kernel as no flags.
      const OutputKernelClass cls =
          (cpu & CPU_3DNOW) ? OutputKernelClass::k3dnow : OutputKernelClass::mmx;
      output_converter_kernel(r.group, r.kernel_mode, cls)(want.data(), stride, src.stride, &v,
                                                           std::min(fw, w), std::min(fh, h), 0);
      EXPECT_EQ(got, want) << std::hex << r.fourcc << " cpu " << cpu;
    }
}

TEST(PlanarOutput, FieldChromaOfA422Picture) {
  const int32_t w = 16, h = 8;
  TestPlanes src(w, h, true, 9);
  OutputFrame f(w, h, FOURCC_I420, 10);
  output(f, src, 2, CONVERT_FIELD, w, h);
  // Each field gives every second one of its rows: 0 and 4 from the even field, 1 and 5 from the
  // odd one. Output row r thus reads 4 * (r >> 1) + (r & 1).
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
  // The chroma rows above are plain copies, so this luma pixel is what shows the averaging of
  // doubled lines.
  EXPECT_EQ(g.at(0, 1, 3), avg(src.luma(0, 3), src.luma(2, 3)));
}

TEST(PlanarOutput, LineDoublingOfA420Picture) {
  const int32_t w = 16;
  // Height 9 rounds down to two groups of four rows: row 7 still repeats row 6, though source row
  // 8 exists, and row 8 of the frame stays as it was.
  for (int32_t h : {8, 9}) {
    TestPlanes src(w, h, false, 11);
    OutputFrame f(w, h, FOURCC_I420, 12);
    const OutputFrame before = f;
    output(f, src, 1, CONVERT_LINE_DOUBLE, w, h);
    for (int x = 0; x < w; ++x) {
      // -1 marks a row averaged from the even rows above and below it.
      const int luma_copy[8] = {0, -1, 2, -1, 4, -1, 6, 6};
      for (int r = 0; r < 8; ++r)
        EXPECT_EQ(f.at(0, r, x), luma_copy[r] >= 0 ? src.luma(luma_copy[r], x)
                                                   : avg(src.luma(r - 1, x), src.luma(r + 1, x)))
            << h << " row " << r;
      if (h == 9) {
        EXPECT_EQ(f.at(0, 8, x), before.at(0, 8, x));
      }
    }
    // Chroma follows the luma pattern on its own four rows: 0 and 2 are copied, 1 is their
    // average, and 3 repeats 2 for want of a row 4.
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

// A refusal has to show twice, in the return value and in unchanged bytes, margins included.
TEST(PlanarOutput, OtherCodesAndFormatsLeaveTheFrameAlone) {
  const int32_t w = 16, h = 8;
  TestPlanes src(w, h, false, 15);
  for (uint32_t fourcc :
       {FOURCC_R24C, FOURCC_UyVy, FOURCC_VUYA, FOURCC_YV16, FOURCC_ARGB, FOURCC_argb}) {
    OutputFrame f(w, h, fourcc, 16);
    const OutputFrame before = f;
    const YCbCrPlanes v = src.view();
    EXPECT_FALSE(convert_picture_to_output(&f.desc, &v, 1, CONVERT_FRAME, src.stride, w, h, 0));
    EXPECT_TRUE(f.same_bytes(before)) << std::hex << fourcc;
  }
  for (uint32_t fourcc : {FOURCC_BGR4, FOURCC_YUY2, FOURCC_R565}) {  // packed, 4:4:4 source
    OutputFrame f(w, h, fourcc, 16);
    const OutputFrame before = f;
    const YCbCrPlanes v = src.view();
    EXPECT_FALSE(convert_picture_to_output(&f.desc, &v, 3, CONVERT_FRAME, src.stride, w, h, 0));
    EXPECT_TRUE(f.same_bytes(before)) << std::hex << fourcc;
  }
  // Unlike the packed codes above, the planar path does not refuse a 4:4:4 source outright. Row 7,
  // column 15 is the last luma pixel, so it shows that the copy reached the far corner.
  OutputFrame f(w, h, FOURCC_I420, 17);
  const OutputFrame before = f;
  output(f, src, 3, CONVERT_FRAME, w, h);  // 4:4:4: luma only
  EXPECT_EQ(f.planes[1], before.planes[1]);
  EXPECT_EQ(f.planes[2], before.planes[2]);
  EXPECT_EQ(f.at(0, 7, 15), src.luma(7, 15));
}

}  // namespace
