// The input entry: which codes and layouts are handled, the centre crop, the
// frame/field chroma choice, line doubling and the planar copies.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "convert/convert.h"
#include "convert/input_kernels.h"
#include "convert_oracle.h"
#include "convert_test_support.h"

namespace {

using namespace tarnenc;
using convert_test::TestPlanes;

// Tests that loop over these hold each class to the same expected bytes; no class has a tolerance
// of its own.
const InputKernelClass kClasses[] = {InputKernelClass::mmx, InputKernelClass::k3dnow,
                                     InputKernelClass::sse};

struct Packed {
  uint32_t fourcc;
  InputGroup group;
};
// Several codes may share a group, and the expected picture depends on the group alone. The
// line-doubling test picks entries by index (0, 3, 5, 6 and 10), so inserting or reordering rows
// changes what it covers.
const Packed kPacked[] = {
    {FOURCC_BGR4, InputGroup::bgr4},           {FOURCC_BGRA, InputGroup::bgr4},
    {FOURCC_R32C, InputGroup::r32c},           {FOURCC_BGR3, InputGroup::bgr3},
    {FOURCC_R24C, InputGroup::r24c},           {FOURCC_VUYA, InputGroup::vuya},
    {FOURCC_YUY2, InputGroup::yuy2},           {FOURCC_YUYV, InputGroup::yuy2},
    {FOURCC_YuYv, InputGroup::yuy2_unclamped}, {FOURCC_UYVY, InputGroup::uyvy},
    {FOURCC_UyVy, InputGroup::uyvy_unclamped}};

// Supplies the destination view and its stride and returns the entry's own result, which the tests
// expect to be 0 or 1. It does not check anything itself.
int convert(InputKernelClass cls, TestPlanes& dst, uint32_t dw, uint32_t dh, const uint8_t* src,
            int32_t ss, uint32_t sw, uint32_t sh, uint32_t fourcc, int32_t chroma_mode,
            int32_t progressive, int32_t line_double) {
  const YCbCrPlanes v = dst.view();
  return convert_picture_from_input_with_class(cls, &v, dst.stride, dw, dh, src, ss, sw, sh, fourcc,
                                               0xffffffffu, chroma_mode, progressive, line_double);
}

// The oracle's picture of a packed source cut at (x0 pixels, y0 rows).
TestPlanes expected_packed(InputGroup g, InputMode m, const std::vector<uint8_t>& src, int32_t ss,
                           int32_t x0, int32_t y0, int32_t dw, int32_t dh, int32_t w, int32_t h,
                           uint32_t seed) {
  // The seed must equal that of the planes under test. Both then start with identical bytes, so
  // whatever the oracle leaves alone, margins included, must also be left alone by the converter.
  TestPlanes e(dw, dh, m == InputMode::m422, seed);
  const YCbCrPlanes v = e.view();
  const int bpp = input_group_bytes_per_pixel(g);
  // Only the start pointer moves for a crop; the stride stays that of the full source row. w and h
  // are the converted area, which may be smaller than the dw x dh planes.
  convert_oracle::convert(g, m, src.data() + size_t(y0) * ss + size_t(x0) * bpp, ss, e.stride, v, w,
                          h);
  return e;
}

// A width of 38 gives 19 pairs, an odd number, so wide steps leave a remainder. The height of 12
// is a multiple of four, so the field layout covers every row too.
TEST(InputEntry, EveryPackedCodeConvertsAsItsGroupInEveryLayout) {
  const int32_t w = 38, h = 12;
  for (const Packed& p : kPacked) {
    const int bpp = input_group_bytes_per_pixel(p.group);
    const std::vector<uint8_t> src = convert_test::random_bytes(size_t(w) * bpp * h, p.fourcc);
    struct Layout {
      int32_t chroma_mode, progressive;
      InputMode mode;
    };
    // The last layout sets an extra bit, 2 | 4 = 6, and still expects 4:2:2, since the layout is
    // chosen by the low two bits of chroma_mode. The two 4:2:2 entries also differ in progressive,
    // which must not matter there.
    for (const Layout l : {Layout{3, 1, InputMode::m420_frame}, Layout{3, 0, InputMode::m420_field},
                           Layout{2, 0, InputMode::m422}, Layout{2 | 4, 1, InputMode::m422}}) {
      const TestPlanes want = expected_packed(p.group, l.mode, src, w * bpp, 0, 0, w, h, w, h, 9);
      for (InputKernelClass cls : kClasses) {
        TestPlanes got(w, h, l.mode == InputMode::m422, 9);
        EXPECT_EQ(convert(cls, got, w, h, src.data(), w * bpp, w, h, p.fourcc, l.chroma_mode,
                          l.progressive, 0),
                  0);
        EXPECT_TRUE(got == want) << std::hex << p.fourcc << std::dec << " chroma_mode "
                                 << l.chroma_mode << " progressive " << l.progressive << ": "
                                 << convert_test::first_difference(got, want);
      }
    }
  }
}

TEST(InputEntry, RefusedCodesAndLayoutsWriteNothing) {
  const int32_t w = 16, h = 8;
  // Twice the packed size, because planar codes are passed with the same stride of 64. YV16 then
  // spans 64 * 8 luma bytes plus two planes of 32 * 8, exactly these 1024 bytes.
  const std::vector<uint8_t> src = convert_test::random_bytes(size_t(w) * 4 * h * 2, 7);
  struct Case {
    uint32_t fourcc;
    int32_t chroma_mode;
    int result;
  };
  // Two outcomes without conversion are told apart: 1 means refused, while 0 is expected for
  // certain codes with chroma_mode 0. Codes are case sensitive here: FOURCC_ARGB with mode 0 gives
  // 0, FOURCC_argb gives 1, and a lower-case 'yuy2' is refused.
  const Case cases[] = {
      {FOURCC_R565, 3, 1},
      {FOURCC_R555, 2, 1},
      {FOURCC_ARGB, 3, 1},
      {FOURCC_ARGB, 2, 1},
      {FOURCC_ARGB, 1, 1},
      {FOURCC_ARGB, 0, 0},
      {FOURCC_argb, 3, 1},
      {FOURCC_argb, 0, 1},
      {make_fourcc('y', 'u', 'y', '2'), 3, 1},
      {make_fourcc('X', 'Y', 'Z', 'W'), 2, 1},
      {FOURCC_I420, 1, 1},
      {FOURCC_BGR4, 1, 1},
      {FOURCC_YV16, 1, 1},
      {FOURCC_YUY2, 0, 0},
      {FOURCC_I420, 0, 0},
      {FOURCC_YV16, 0, 0},
      {FOURCC_BGR4, 5, 1},  // only the low two bits count
  };
  for (const Case& c : cases)
    for (int32_t line_double : {0, 1}) {
      TestPlanes got(w, h, false, 4);
      // A full copy, margins included, so a refused call is shown to have written nowhere in the
      // buffers.
      const TestPlanes before = got;
      const int result = convert(InputKernelClass::mmx, got, w, h, src.data(), w * 4, w, h,
                                 c.fourcc, c.chroma_mode, 1, line_double);
      EXPECT_EQ(result, c.result) << std::hex << c.fourcc << std::dec << " chroma_mode "
                                  << c.chroma_mode;
      // Nothing converted; with line doubling only the pass may write (result 0).
      if (result == 1 || !line_double) {
        EXPECT_TRUE(got == before) << std::hex << c.fourcc;
      }
    }
}

// Source larger than the destination: cut about the centre.
TEST(InputEntry, CropsLargerSourcesAboutTheirCentre) {
  struct Case {
    uint32_t fourcc;
    InputGroup group;
    int32_t sw, sh, dw, dh;
    int32_t x0, y0;  // where the picture is read from, in pixels and rows
  };
  // The offset is half the excess, rounded down. Rows are then rounded up to an even number, which
  // keeps the line parity: 486 to 480 gives 3, then 4. Columns are rounded up to even only for the
  // packed 4:2:2 groups, whose pixels share chroma in pairs; the RGB and VUYA cases can start at
  // pixel 1.
  const Case cases[] = {
      {FOURCC_BGR4, InputGroup::bgr4, 720, 576, 720, 480, 0, 48},
      {FOURCC_BGR4, InputGroup::bgr4, 720, 486, 720, 480, 0, 4},
      {FOURCC_BGR3, InputGroup::bgr3, 722, 480, 720, 480, 1, 0},
      {FOURCC_VUYA, InputGroup::vuya, 722, 480, 720, 480, 1, 0},
      {FOURCC_YUY2, InputGroup::yuy2, 722, 480, 720, 480, 2, 0},  // second pixel pair
      {FOURCC_UYVY, InputGroup::uyvy, 723, 483, 720, 480, 2,
       2},  // odd excess: crop 1 -> pair 1; rows 1 -> 2
      {FOURCC_YuYv, InputGroup::yuy2_unclamped, 726, 481, 720, 480, 4, 0},  // crop 3 rounds up to 4
      {FOURCC_R32C, InputGroup::r32c, 725, 482, 720, 480, 2, 2},
  };
  for (const Case& c : cases) {
    const int bpp = input_group_bytes_per_pixel(c.group);
    const std::vector<uint8_t> src =
        convert_test::random_bytes(size_t(c.sw) * bpp * c.sh, uint32_t(c.sw + c.sh));
    // Both chroma layouts must start from the same cropped row, so each case runs once per
    // setting.
    for (int32_t progressive : {0, 1}) {
      const InputMode m = progressive ? InputMode::m420_frame : InputMode::m420_field;
      const TestPlanes want =
          expected_packed(c.group, m, src, c.sw * bpp, c.x0, c.y0, c.dw, c.dh, c.dw, c.dh, 11);
      TestPlanes got(c.dw, c.dh, false, 11);
      EXPECT_EQ(convert(InputKernelClass::mmx, got, c.dw, c.dh, src.data(), c.sw * bpp, c.sw, c.sh,
                        c.fourcc, 3, progressive, 0),
                0);
      EXPECT_TRUE(got == want) << c.sw << "x" << c.sh << " " << std::hex << c.fourcc << std::dec
                               << ": " << convert_test::first_difference(got, want);
    }
  }
}

TEST(InputEntry, SmallerSourceFillsOnlyItsOwnArea) {
  const int32_t sw = 704, sh = 470, dw = 720, dh = 480;
  const std::vector<uint8_t> src = convert_test::random_bytes(size_t(sw) * 4 * sh, 3);
  // The source sits at the top left without centring. In field mode rows are taken in fours, so
  // 470 rows give 468 converted ones; rows 468 and 469, like the area to the right and below, must
  // keep their seeded bytes.
  const TestPlanes want = expected_packed(InputGroup::bgr4, InputMode::m420_field, src, sw * 4, 0,
                                          0, dw, dh, sw, sh & ~3, 12);
  TestPlanes got(dw, dh, false, 12);
  EXPECT_EQ(convert(InputKernelClass::k3dnow, got, dw, dh, src.data(), sw * 4, sw, sh, FOURCC_BGR4,
                    3, 0, 0),
            0);
  EXPECT_TRUE(got == want) << convert_test::first_difference(got, want);
}

// Line doubling keeps the even source rows: luma row 2j is the luma of source
// row 2j, every odd row the rounded average of its neighbours, the last odd
// row a copy; 4:2:0 chroma row 2k comes from source rows 4k and 4k+2.
void expect_line_doubled(const TestPlanes& got, const std::vector<uint8_t>& src, int32_t ss,
                         InputGroup g, int32_t w, int32_t h, bool chroma_422,
                         const std::string& what) {
  TestPlanes want = got;  // bytes outside the picture are compared as they are
  auto src_row = [&](int r) { return src.data() + size_t(r) * ss; };
  // Fills the odd rows of one plane from its even rows, which must already hold their final
  // values. With rows = 6, rows 1 and 3 are averages and row 5 copies row 4. Taking the accessor
  // as a parameter lets luma and both chroma planes share the code.
  auto double_plane = [&](const std::function<uint8_t&(int, int)>& at, int rows, int cols) {
    const int n = rows >> 1;
    for (int k = 0; k + 1 < n; ++k)
      for (int x = 0; x < cols; ++x)
        at(2 * k + 1, x) = uint8_t((at(2 * k, x) + at(2 * k + 2, x) + 1) >> 1);
    // Without this guard a plane of fewer than two rows would address row -1.
    if (n > 0)
      for (int x = 0; x < cols; ++x) at(2 * n - 1, x) = at(2 * n - 2, x);
  };
  const int pairs = w >> 1;
  for (int r = 0; r < (h & ~1); r += 2)
    for (int x = 0; x < 2 * pairs; ++x) want.luma(r, x) = convert_oracle::luma_at(g, src_row(r), x);
  // Has to follow the loop above, because it reads the even luma rows written there.
  double_plane([&](int r, int x) -> uint8_t& { return want.luma(r, x); }, h & ~1, 2 * pairs);
  // For 4:2:0 this can be odd: h = 482 gives 241 chroma rows, the last of them an even row with no
  // odd row after it.
  const int chroma_rows = chroma_422 ? (h & ~1) : (h & ~1) >> 1;
  for (int k = 0; k < chroma_rows; k += 2)
    for (int p = 0; p < pairs; ++p) {
      uint8_t* cb = &want.chroma_b(k, p);
      uint8_t* cr = &want.chroma_r(k, p);
      if (chroma_422) {
        convert_oracle::chroma_of_pair(g, src_row(k), p, cb, cr);
      } else {
        // The lower row is held at the last even source row. For h = 482, chroma row 240 would
        // want rows 480 and 482, so it uses row 480 twice.
        const int upper = 2 * k, lower = std::min(2 * k + 2, (h & ~1) - 2);
        convert_oracle::chroma_of_block(g, src_row(upper), src_row(lower), p, cb, cr);
      }
    }
  if (chroma_422 && (h & 1)) {  // the 4:2:2 kernel converts every row, the last odd one too
    for (int x = 0; x < 2 * pairs; ++x)
      want.luma(h - 1, x) = convert_oracle::luma_at(g, src_row(h - 1), x);
    for (int p = 0; p < pairs; ++p)
      convert_oracle::chroma_of_pair(g, src_row(h - 1), p, &want.chroma_b(h - 1, p),
                                     &want.chroma_r(h - 1, p));
  }
  // Counts only complete pairs of chroma rows. For h = 482 in 4:2:0 it is 240, so row 239 copies
  // row 238 instead of averaging with row 240, and row 240 keeps its converted value.
  const int chroma_doubled = chroma_422 ? h & ~1 : (h >> 2) * 2;
  double_plane([&](int r, int x) -> uint8_t& { return want.chroma_b(r, x); }, chroma_doubled,
               pairs);
  double_plane([&](int r, int x) -> uint8_t& { return want.chroma_r(r, x); }, chroma_doubled,
               pairs);
  EXPECT_TRUE(got == want) << what << ": " << convert_test::first_difference(got, want);
}

TEST(InputEntry, LineDoublingKeepsTheEvenRowsOfPackedSources) {
  // The indices select BGR4, BGR3, VUYA, YUY2 and UyVy: both RGB pixel sizes, the 4:4:4 layout,
  // and both packed byte orders, one clamped and one not. Among the heights, 482 and 6 leave an
  // unpaired chroma row in 4:2:0, and 483 adds an odd source row.
  for (InputKernelClass cls : kClasses)
    for (const Packed& p : {kPacked[0], kPacked[3], kPacked[5], kPacked[6], kPacked[10]})
      for (int32_t h : {480, 482, 483, 16, 6, 4})
        for (int32_t chroma_mode : {3, 2}) {
          const int32_t w = 46;
          const int bpp = input_group_bytes_per_pixel(p.group);
          const std::vector<uint8_t> src =
              convert_test::random_bytes(size_t(w) * bpp * h, uint32_t(h));
          TestPlanes got(w, h, chroma_mode == 2, 13);
          // progressive 0: line doubling takes frame chroma whatever the flag says
          EXPECT_EQ(convert(cls, got, w, h, src.data(), w * bpp, w, h, p.fourcc, chroma_mode, 0, 1),
                    0);
          expect_line_doubled(got, src, w * bpp, p.group, w, h, chroma_mode == 2,
                              "height " + std::to_string(h) + " chroma_mode " +
                                  std::to_string(chroma_mode) + " group " +
                                  std::to_string(int(p.group)));
        }
}

TEST(InputEntry, ProgressiveFlagChoosesFrameOrFieldChroma) {
  // Even rows one colour, odd rows another.
  const int32_t w = 32, h = 8;
  // Zero-initialised, so the fourth byte of each pixel, which the loop does not set, is 0.
  std::vector<uint8_t> src(size_t(w) * 4 * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &src[(size_t(r) * w + x) * 4];
      px[0] = r % 2 ? 255 : 0;  // blue on odd rows
      px[1] = 0;
      px[2] = r % 2 ? 0 : 255;  // red on even rows
    }
  // Eight rows give four chroma rows, two per field. Rows are uniform in colour, so any column
  // would do; the checks below read column 3.
  TestPlanes field(w, h, false, 1), frame(w, h, false, 1);
  convert(InputKernelClass::mmx, field, w, h, src.data(), w * 4, w, h, FOURCC_BGR4, 3, 0, 0);
  convert(InputKernelClass::mmx, frame, w, h, src.data(), w * 4, w, h, FOURCC_BGR4, 3, 1, 0);
  for (int k = 0; k < h / 2; ++k) {
    // In field mode a chroma row sees one colour only. For red, Cr is (7167 + 8224) / 64, which is
    // 240, and Cb is (-2420 + 8224) / 64, which is 90; the blue rows give 110 and 240.
    EXPECT_EQ(field.chroma_r(k, 3), k % 2 ? 110 : 240) << k;  // each field keeps its own colour
    EXPECT_EQ(field.chroma_b(k, 3), k % 2 ? 240 : 90) << k;
    // By the oracle's formula a red row above a blue one gives d = 11440 - 1860 = 9580 and so Cr =
    // 175, well between the two field values.
    EXPECT_GT(frame.chroma_r(k, 3), 110);  // every frame row mixes both
    EXPECT_LT(frame.chroma_r(k, 3), 240);
    EXPECT_EQ(frame.chroma_r(k, 3), frame.chroma_r(0, 3));
  }
}

// Compares two routes to the same conversion, not the result with the oracle: one passes processor
// flags, the other first turns the same flags into a class. The planes share a seed, so
// differences outside the picture would show as well.
TEST(InputEntry, EntryUsesTheProcessorsClass) {
  const int32_t w = 40, h = 8;
  const std::vector<uint8_t> src = convert_test::random_bytes(size_t(w) * 2 * h, 21);
  TestPlanes a(w, h, false, 2), b(w, h, false, 2);
  const YCbCrPlanes av = a.view();
  EXPECT_EQ(convert_picture_from_input(&av, a.stride, w, h, src.data(), w * 2, w, h, FOURCC_UYVY, 0,
                                       3, 0, 0, CPU_MMX | CPU_SSE2),
            0);
  convert(input_kernel_class(CPU_MMX | CPU_SSE2), b, w, h, src.data(), w * 2, w, h, FOURCC_UYVY, 3,
          0, 0);
  EXPECT_TRUE(a == b);
}

// --- planar codes ---

// A caller's planar picture: luma, then two chroma planes at half the stride.
struct PlanarSource {
  // chroma_rows fixes where the second chroma plane begins, so it must match the code being
  // tested: the full height for YV16, half of it for I420 and YV12.
  int32_t stride, width, height, chroma_rows;
  std::vector<uint8_t> bytes;
  PlanarSource(int32_t w, int32_t h, int32_t s, bool yv16, uint32_t seed)
      : stride(s), width(w), height(h), chroma_rows(yv16 ? h : h / 2) {
    // With a 64 x 32 picture and stride 64, the 4:2:0 form takes 2048 + 2 * 512 = 3072 bytes. Any
    // row padding is random too, so copying it into the picture would be noticed.
    bytes = convert_test::random_bytes(size_t(s) * h + 2 * size_t(s / 2) * chroma_rows, seed);
  }
  uint8_t luma(int r, int x) const { return bytes[size_t(r) * stride + x]; }
  // Named by position, not colour: the first plane holds Cb in I420 but Cr in YV12 and YV16. Each
  // test maps the planes itself.
  uint8_t first(int r, int x) const {
    return bytes[size_t(stride) * height + size_t(r) * (stride / 2) + x];
  }
  uint8_t second(int r, int x) const {
    return bytes[size_t(stride) * height + size_t(stride / 2) * chroma_rows +
                 size_t(r) * (stride / 2) + x];
  }
};

// Rounds halves up: avg(10, 13) is 12.
uint8_t avg(int a, int b) { return uint8_t((a + b + 1) >> 1); }
// Weights 3:1 with the nearer row as first argument, so the order matters: i31(10, 20) is 13,
// i31(20, 10) is 18.
uint8_t i31(int a, int b) { return uint8_t((3 * a + b + 2) >> 2); }

TEST(PlanarInput, I420AndYv12CopyIntoA420Target) {
  struct Case {
    int32_t sw, sh, stride, dw, dh;
  };
  // whole-plane copy; padded caller rows; crop; smaller source
  for (const Case& c : {Case{64, 32, 64, 64, 32}, Case{64, 32, 80, 64, 32},
                        Case{70, 40, 70, 64, 32}, Case{40, 20, 48, 64, 32}})
    for (uint32_t fourcc : {FOURCC_I420, FOURCC_YV12}) {
      const PlanarSource s(c.sw, c.sh, c.stride, false, uint32_t(c.sw * c.sh));
      TestPlanes got(c.dw, c.dh, false, 5);
      TestPlanes want = got;
      const int32_t w = std::min(c.sw, c.dw), h = std::min(c.sh, c.dh);
      // Not rounded to even, unlike the row offset. For 70 to 64 it is 3, and the chroma planes
      // start at column 3 / 2 = 1.
      const int32_t cx = c.sw > c.dw ? (c.sw - c.dw) / 2 : 0;
      // An even row offset makes cy / 2 exact for chroma: 40 to 32 rows skips 4 luma rows and 2
      // chroma rows.
      const int32_t cy = c.sh > c.dh ? (((c.sh - c.dh) / 2) + 1) & ~1 : 0;
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) want.luma(r, x) = s.luma(r + cy, x + cx);
      for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
          // Both caller planes are read at the same place; the code only decides which of them is
          // Cb.
          const uint8_t a = s.first(r + cy / 2, x + cx / 2), b = s.second(r + cy / 2, x + cx / 2);
          want.chroma_b(r, x) = fourcc == FOURCC_I420 ? a : b;
          want.chroma_r(r, x) = fourcc == FOURCC_I420 ? b : a;
        }
      EXPECT_EQ(convert(InputKernelClass::mmx, got, c.dw, c.dh, s.bytes.data(), c.stride, c.sw,
                        c.sh, fourcc, 3, 1, 0),
                0);
      EXPECT_TRUE(got == want) << c.sw << "x" << c.sh << " stride " << c.stride << ": "
                               << convert_test::first_difference(got, want);
    }
}

TEST(PlanarInput, WholePlaneCopyWhenLayoutsMatch) {
  // Destination stride equal to the caller's: one block per plane.
  const int32_t w = 64, h = 32;
  const PlanarSource s(w, h, w, false, 77);
  // Plain vectors are used because TestPlanes adds 18 to its stride and so could not match the
  // caller's. There are no margins here, and the three planes must equal consecutive ranges of the
  // source, starting at 0, 2048 and 2560.
  std::vector<uint8_t> y(size_t(w) * h), cb(size_t(w / 2) * (h / 2)), cr(cb.size());
  const YCbCrPlanes v = {y.data(), cb.data(), cr.data()};
  EXPECT_EQ(
      convert_picture_from_input(&v, w, w, h, s.bytes.data(), w, w, h, FOURCC_I420, 0, 3, 1, 0, 0),
      0);
  EXPECT_TRUE(std::equal(y.begin(), y.end(), s.bytes.begin()));
  EXPECT_TRUE(std::equal(cb.begin(), cb.end(), s.bytes.begin() + y.size()));
  EXPECT_TRUE(std::equal(cr.begin(), cr.end(), s.bytes.begin() + y.size() + cb.size()));
}

// Doubles 240 chroma rows to 480. Each expected row is a 3:1 mix of two source rows, except at the
// edges, where the nearest row is used unmixed.
TEST(PlanarInput, Yv12IntoA422TargetInterpolatesChroma) {
  const int32_t w = 36, h = 480;
  const PlanarSource s(w, h, w, false, 91);
  for (int32_t progressive : {1, 0}) {
    TestPlanes got(w, h, true, 6);
    EXPECT_EQ(convert(InputKernelClass::mmx, got, w, h, s.bytes.data(), w, w, h, FOURCC_YV12, 2,
                      progressive, 0),
              0);
    for (int x = 0; x < w / 2; ++x) {
      auto cb = [&](int r) { return s.second(r, x); };  // "YV12": Cr first
      auto cr = [&](int r) { return s.first(r, x); };
      if (progressive) {
        EXPECT_EQ(got.chroma_b(0, x), cb(0));
        EXPECT_EQ(got.chroma_b(479, x), cb(239));
        EXPECT_EQ(got.chroma_b(1, x), i31(cb(0), cb(1)));
        EXPECT_EQ(got.chroma_b(2, x), i31(cb(1), cb(0)));
        // Output row 2j + 1 leans on source row j, with j + 1 as the lighter one; row 301
        // therefore takes rows 150 and 151.
        EXPECT_EQ(got.chroma_r(301, x), i31(cr(150), cr(151)));
      } else {
        EXPECT_EQ(got.chroma_b(0, x), cb(0));
        EXPECT_EQ(got.chroma_b(1, x), cb(1));
        // Interlaced chroma is interpolated within one field, so row parity is kept: even output
        // rows use even source rows and odd ones use odd. This leaves two unmixed rows at each
        // end, 0 and 1, then 478 and 479.
        EXPECT_EQ(got.chroma_b(2, x), i31(cb(0), cb(2)));
        EXPECT_EQ(got.chroma_b(3, x), i31(cb(1), cb(3)));
        EXPECT_EQ(got.chroma_b(4, x), i31(cb(2), cb(0)));
        EXPECT_EQ(got.chroma_b(5, x), i31(cb(3), cb(1)));
        EXPECT_EQ(got.chroma_r(478, x), cr(238));
        EXPECT_EQ(got.chroma_r(479, x), cr(239));
      }
    }
    // The step of 7 is odd, so the samples fall on both even and odd rows.
    for (int r = 0; r < h; r += 7) EXPECT_EQ(got.luma(r, 5), s.luma(r, 5));
  }
}

TEST(PlanarInput, Yv16IntoA420TargetAveragesChromaRows) {
  const int32_t w = 30, h = 480;
  const PlanarSource s(w, h, w, true, 92);
  TestPlanes got(w, h, false, 7);
  TestPlanes want = got;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) want.luma(r, x) = s.luma(r, x);
  for (int k = 0; k < h / 2; ++k)
    for (int x = 0; x < w / 2; ++x) {
      // Adjacent rows are averaged although progressive is 0 in this call: chroma row 1 comes from
      // rows 2 and 3, not from two rows of one field.
      want.chroma_r(k, x) = avg(s.first(2 * k, x), s.first(2 * k + 1, x));
      want.chroma_b(k, x) = avg(s.second(2 * k, x), s.second(2 * k + 1, x));
    }
  EXPECT_EQ(
      convert(InputKernelClass::mmx, got, w, h, s.bytes.data(), w, w, h, FOURCC_YV16, 3, 0, 0), 0);
  EXPECT_TRUE(got == want) << convert_test::first_difference(got, want);
}

TEST(PlanarInput, Yv16IntoA422TargetCopies) {
  // The stride of 40 exceeds the width, so both luma and chroma rows carry padding that must be
  // skipped; the destination stride is 48, which rules out a single block copy.
  const int32_t w = 30, h = 20, stride = 40;
  const PlanarSource s(w, h, stride, true, 93);
  TestPlanes got(w, h, true, 8);
  TestPlanes want = got;
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) want.luma(r, x) = s.luma(r, x);
    for (int x = 0; x < w / 2; ++x) {
      want.chroma_r(r, x) = s.first(r, x);
      want.chroma_b(r, x) = s.second(r, x);
    }
  }
  EXPECT_EQ(
      convert(InputKernelClass::mmx, got, w, h, s.bytes.data(), stride, w, h, FOURCC_YV16, 2, 0, 0),
      0);
  EXPECT_TRUE(got == want) << convert_test::first_difference(got, want);
}

TEST(PlanarInput, LineDoublingOfPlanarSources) {
  const int32_t w = 24, h = 16;
  for (uint32_t fourcc : {FOURCC_I420, FOURCC_YV16}) {
    const PlanarSource s(w, h, w, fourcc == FOURCC_YV16, 94);
    TestPlanes got(w, h, false, 9);
    EXPECT_EQ(convert(InputKernelClass::mmx, got, w, h, s.bytes.data(), w, w, h, fourcc, 3, 1, 1),
              0);
    for (int x = 0; x < w; ++x) {
      for (int r = 0; r < h; r += 2) EXPECT_EQ(got.luma(r, x), s.luma(r, x));
      // Odd rows are checked against the output's own neighbours, whose values the loop above has
      // compared with the source.
      for (int r = 1; r < h - 1; r += 2)
        EXPECT_EQ(got.luma(r, x), avg(got.luma(r - 1, x), got.luma(r + 1, x)));
      EXPECT_EQ(got.luma(h - 1, x), got.luma(h - 2, x));
    }
    for (int x = 0; x < w / 2; ++x) {
      for (int k = 0; k < h / 2; k += 2) {
        // Both expressions give Cb. An I420 source already has half the chroma rows, so row k is
        // copied; YV16 has one per line, so rows 2k and 2k + 2 are averaged, skipping the odd
        // line. The largest k is 6, which reads rows 12 and 14 of 16.
        const uint8_t want =
            fourcc == FOURCC_I420 ? s.first(k, x) : avg(s.second(2 * k, x), s.second(2 * k + 2, x));
        EXPECT_EQ(got.chroma_b(k, x), want) << k;
      }
      for (int k = 1; k < h / 2 - 1; k += 2)
        EXPECT_EQ(got.chroma_b(k, x), avg(got.chroma_b(k - 1, x), got.chroma_b(k + 1, x)));
      // The last odd chroma row has no even row below it, so row 7 repeats row 6.
      EXPECT_EQ(got.chroma_b(h / 2 - 1, x), got.chroma_b(h / 2 - 2, x));
    }
  }
}

}  // namespace
