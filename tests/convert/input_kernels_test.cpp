// Every input kernel of both classes against the scalar oracle, over widths
// with and without whole steps and ragged ends, heights around each mode's row
// group, exact, padded and negative source strides, and source rows that end
// (or begin) at an unreadable page.
#include "convert/input_kernels.h"

#include <gtest/gtest.h>

#include <cstring>

#include "convert_guarded_buffer.h"
#include "convert_oracle.h"
#include "convert_test_support.h"

namespace {

using tarnenc::InputGroup;
using tarnenc::InputKernelClass;
using tarnenc::InputMode;
using tarnenc_test::GuardedBuffer;

// The row order counts twice: the test parameter picks a group by position, while failure messages
// index kGroupNames by enumerator value. Both agree only while this table, kGroupNames and the
// enum share one order.
const InputGroup kGroups[] = {
    InputGroup::bgr4,           InputGroup::r32c, InputGroup::bgr3,
    InputGroup::r24c,           InputGroup::vuya, InputGroup::yuy2,
    InputGroup::yuy2_unclamped, InputGroup::uyvy, InputGroup::uyvy_unclamped};
// Picked by parameter % 3, so this order has to match kModeNames and the enumerator values as
// well.
const InputMode kModes[] = {InputMode::m420_frame, InputMode::m420_field, InputMode::m422};
const char* const kGroupNames[] = {"bgr4", "r32c",           "bgr3", "r24c",          "vuya",
                                   "yuy2", "yuy2_unclamped", "uyvy", "uyvy_unclamped"};
const char* const kModeNames[] = {"420_frame", "420_field", "422"};

// The *_end layouts put the last source byte next to the unreadable page and catch reads past the
// picture; exact_start puts the first byte there instead and catches reads before it.
enum class Layout { exact_end, padded_end, negative_end, exact_start };
const char* layout_name(Layout l) {
  switch (l) {
    case Layout::exact_end:
      return "exact stride, guard after";
    case Layout::padded_end:
      return "padded stride, guard after";
    case Layout::negative_end:
      return "negative stride, guard after";
    default:
      return "exact stride, guard before";
  }
}

// Runs the kernel of one class and the oracle on the same source and the same
// random destination; both must leave identical bytes everywhere.
void check_case(InputGroup g, InputMode m, int32_t w, int32_t h, Layout layout, uint32_t seed) {
  const int bpp = tarnenc::input_group_bytes_per_pixel(g);
  const int32_t row_bytes = w * bpp;
  // The 13 odd bytes shift each row against the previous one, so rows do not all share one
  // alignment even when row_bytes is a multiple of 8.
  const int32_t pitch = layout == Layout::padded_end ? row_bytes + 13 : row_bytes;
  // The last row carries no padding, so the final pixel touches the guard even with a padded
  // stride. For w 16, 4 bytes per pixel and h 3 that is 77 * 2 + 64 = 218 bytes. Height 0 is split
  // off because h - 1 would be negative.
  const size_t size = h > 0 ? size_t(pitch) * (h - 1) + row_bytes : 0;
  GuardedBuffer buffer(size, layout == Layout::exact_start ? GuardedBuffer::Place::against_start
                                                           : GuardedBuffer::Place::against_end);
  const std::vector<uint8_t> bytes = convert_test::random_bytes(size, seed);
  // An empty picture skips the copy, since memcpy may not be given a null pointer even for zero
  // bytes.
  if (size) std::memcpy(buffer.data(), bytes.data(), size);
  // With a negative stride the top row is the last row in memory.
  const uint8_t* top = buffer.data();
  int32_t stride = pitch;
  // At height 0 there is no last row to point at, so top and stride stay as they are.
  if (layout == Layout::negative_end && h > 0) {
    top = buffer.data() + size_t(pitch) * (h - 1);
    stride = -pitch;
  }
  const bool is422 = m == InputMode::m422;
  convert_test::TestPlanes expected(w, h, is422, seed + 1);
  const tarnenc::YCbCrPlanes ev = expected.view();
  convert_oracle::convert(g, m, top, stride, expected.stride, ev, w, h);
  for (InputKernelClass cls :
       {InputKernelClass::mmx, InputKernelClass::k3dnow, InputKernelClass::sse}) {
    // Each class gets a fresh destination filled from the same seed as the oracle's. A byte
    // neither side writes therefore compares equal, and a stray write shows up as a difference.
    convert_test::TestPlanes got(w, h, is422, seed + 1);
    const tarnenc::YCbCrPlanes gv = got.view();
    tarnenc::input_converter_kernel(g, m, cls)(top, stride, got.stride, &gv, w, h);
    // 0xffff tags all eight x87 registers as empty. A kernel that returns without clearing its MMX
    // state would upset later x87 floating-point code.
    ASSERT_EQ(convert_test::x87_tag_word(), 0xffff) << "MMX state left behind";
    ASSERT_TRUE(got == expected) << kGroupNames[int(g)] << "_to_planar_" << kModeNames[int(m)]
                                 << "_"
                                 << (cls == InputKernelClass::mmx   ? "mmx"
                                     : cls == InputKernelClass::sse ? "sse"
                                                                    : "3dnow")
                                 << " " << w << "x" << h << ", " << layout_name(layout) << ", seed "
                                 << seed << ": first difference "
                                 << convert_test::first_difference(got, expected);
  }
}

class InputKernelTest : public ::testing::TestWithParam<int> {};

TEST_P(InputKernelTest, BothClassesMatchOracleWithoutTouchingOutside) {
  // The parameter packs group and mode as group * 3 + mode: 14 gives group 4 (vuya) and mode 2
  // (422).
  const InputGroup g = kGroups[GetParam() / 3];
  const InputMode m = kModes[GetParam() % 3];
  const int32_t widths[] = {0,  1,  2,  3,  7,  14, 15, 16, 17, 18,  20,
                            30, 31, 32, 33, 37, 40, 46, 48, 66, 720, 1920};
  const int32_t heights[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};
  // The seed is raised before each case, so cases within an instance differ, and the seed printed
  // on failure identifies the data.
  uint32_t seed = 1000u * uint32_t(GetParam());
  for (int32_t w : widths)
    for (int32_t h : heights)
      for (Layout l :
           {Layout::exact_end, Layout::padded_end, Layout::negative_end, Layout::exact_start}) {
        check_case(g, m, w, h, l, ++seed);
        // A failed ASSERT only returns from check_case, so the loop has to look for it here or it
        // would go on through the remaining sizes.
        if (HasFatalFailure()) return;
      }
  // Full-height pictures, and rows wider than the 3DNow class's row buffer.
  for (int32_t w : {37, 720})
    for (Layout l : {Layout::exact_end, Layout::negative_end}) {
      check_case(g, m, w, 480, l, ++seed);
      if (HasFatalFailure()) return;
    }
  check_case(g, m, 2100, 6, Layout::padded_end, ++seed);
  for (int32_t w : {2048, 4096, 4112})
    for (int32_t h : {1, 4, 5, 13}) {
      // One layout per size keeps these large pictures cheap: heights 1, 5 and 13 run bottom-up,
      // height 4 top-down.
      check_case(g, m, w, h, h & 1 ? Layout::negative_end : Layout::exact_end, ++seed);
      if (HasFatalFailure()) return;
    }
}

// 27 is 9 groups times 3 modes, with the end excluded. A new group or mode needs this bound
// changed, and a new mode also the 3 in each division and remainder.
INSTANTIATE_TEST_SUITE_P(AllGroupsAndModes, InputKernelTest, ::testing::Range(0, 27),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kGroupNames[info.param / 3]) + "_" +
                                  kModeNames[info.param % 3];
                         });

// Every widths 0..66 and heights 0..13, both classes byte for byte (the
// oracle above proves what the bytes are; here the classes meet each other
// on every ragged-end length and every row-group remainder).
TEST(InputKernelClasses, AgreeOnEverySmallSize) {
  for (InputGroup g : kGroups)
    for (InputMode m : kModes)
      for (int32_t w = 0; w <= 66; w += 1)
        for (int32_t h = 0; h <= 13; h += 1) {
          // Widths up to 20 run with every height. Above that only heights that make w * 7 + h a
          // multiple of 5 remain, and they move with the width: 3, 8 and 13 for width 21, but 1, 6
          // and 11 for width 22.
          if ((w * 7 + h) % 5 != 0 && w > 20) continue;  // thin out the larger widths
          const int bpp = tarnenc::input_group_bytes_per_pixel(g);
          // The extra byte keeps the vector non-empty, so src.data() points at real storage even
          // when w or h is 0.
          const std::vector<uint8_t> src =
              convert_test::random_bytes(size_t(w * bpp) * h + 1, uint32_t(w * 31 + h));
          // All three destinations start from seed 5, so bytes that no class writes cannot cause a
          // mismatch.
          convert_test::TestPlanes a(w, h, m == InputMode::m422, 5),
              b(w, h, m == InputMode::m422, 5);
          const tarnenc::YCbCrPlanes av = a.view(), bv = b.view();
          tarnenc::input_converter_kernel(g, m, InputKernelClass::mmx)(src.data(), w * bpp,
                                                                       a.stride, &av, w, h);
          tarnenc::input_converter_kernel(g, m, InputKernelClass::k3dnow)(src.data(), w * bpp,
                                                                          b.stride, &bv, w, h);
          convert_test::TestPlanes c(w, h, m == InputMode::m422, 5);
          const tarnenc::YCbCrPlanes cv = c.view();
          tarnenc::input_converter_kernel(g, m, InputKernelClass::sse)(src.data(), w * bpp,
                                                                       c.stride, &cv, w, h);
          // The mmx result is the common reference: if sse and 3dnow both equal it, they also
          // equal each other.
          ASSERT_TRUE(a == c) << "sse " << kGroupNames[int(g)] << " " << kModeNames[int(m)] << " "
                              << w << "x" << h;
          ASSERT_TRUE(a == b) << kGroupNames[int(g)] << " " << kModeNames[int(m)] << " " << w << "x"
                              << h;
        }
}

}  // namespace
