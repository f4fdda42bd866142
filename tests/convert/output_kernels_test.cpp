// The output kernels against the scalar oracle: every format group, row mode
// and class over small, odd and wide widths, heights 0 to 13, tight, wide and
// negative destination strides. Source planes end against an unreadable page
// (a read past the last sample a mode may use faults), the destination too
// (a write past the last row faults), and every byte of the destination that
// is not a written pixel (row gaps, unwritten rows) must keep its canary.
#include "convert/output_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "convert_guarded_buffer.h"
#include "convert_test_support.h"
#include "output_oracle.h"

namespace {

using namespace tarnenc;
using tarnenc_test::GuardedBuffer;

const char* const kGroupNames[] = {"r32c", "bgr4", "bgr3", "r24c",           "r565",
                                   "r555", "vuya", "yuy2", "yuy2_unclamped", "uyvy"};
const char* const kModeNames[] = {"420_frame", "420_half",        "420_half_fields",
                                  "420_field", "420_line_double", "420_line_double_copy",
                                  "422",       "422_half"};
const char* const kClassNames[] = {"mmx", "3dnow", "sse"};

bool half_size(OutputMode m) {
  return m == OutputMode::m420_half || m == OutputMode::m420_half_fields ||
         m == OutputMode::m422_half;
}

// Rows of the source a mode may read for h output rows (luma, chroma).
void rows_read(OutputMode m, int32_t h, int32_t* luma, int32_t* chroma) {
  const int32_t pairs = h >> 1, quads = h >> 2;
  switch (m) {
    case OutputMode::m420_frame:
      *luma = 2 * pairs, *chroma = pairs;
      return;
    case OutputMode::m420_field:
      *luma = 4 * quads, *chroma = 2 * quads;
      return;
    case OutputMode::m420_line_double:
    case OutputMode::m420_line_double_copy:
      *luma = quads ? 4 * quads - 1 : 0, *chroma = quads ? 2 * quads - 1 : 0;
      return;
    case OutputMode::m422:
      *luma = *chroma = h;
      return;
    case OutputMode::m420_half:
      *luma = pairs ? 4 * pairs - 1 : 0, *chroma = pairs ? 2 * pairs - 1 : 0;
      return;
    case OutputMode::m420_half_fields:
      *luma = quads ? 8 * quads - 2 : 0, *chroma = quads ? 4 * quads - 2 : 0;
      return;
    case OutputMode::m422_half:
      *luma = *chroma = h ? 2 * h - 1 : 0;
      return;
  }
}

// A plane of `rows` rows whose last used byte is the last readable one.
struct GuardedPlane {
  std::unique_ptr<GuardedBuffer> buf;
  uint8_t* data = nullptr;
  GuardedPlane(int32_t rows, int32_t stride, int32_t used, std::mt19937& rng) {
    const size_t size = rows ? size_t(rows - 1) * stride + size_t(used) : 0;
    buf = std::make_unique<GuardedBuffer>(size, GuardedBuffer::Place::against_end);
    data = buf->data();
    for (size_t i = 0; i < size; ++i) {
      const uint32_t v = rng();
      // Mostly random, with runs of the extremes the clamps and saturations see.
      data[i] = (v & 0x700) == 0 ? ((v & 1) ? 255 : 0) : uint8_t(v);
    }
  }
};

struct Case {
  OutputGroup group;
  OutputMode mode;
  OutputKernelClass cls;
  int32_t width, height;
  int stride_kind;  // 0 tight, 1 wide with a gap, 2 negative (bottom-up frame)
  uint32_t field_flags;
};

std::string describe(const Case& c) {
  static const char* const kStrides[] = {"tight", "wide", "negative"};
  return std::string("planar_to_") + kGroupNames[int(c.group)] + "_" + kModeNames[int(c.mode)] +
         "_" + kClassNames[int(c.cls)] + " w=" + std::to_string(c.width) +
         " h=" + std::to_string(c.height) + " stride=" + kStrides[c.stride_kind] +
         " F=" + std::to_string(c.field_flags);
}

// Runs one case; returns an empty string when every byte is as the oracle says.
std::string run_case(const Case& c, std::mt19937& rng) {
  const int32_t w = c.width, h = c.height;
  const bool half = half_size(c.mode);
  const int32_t luma_used = half ? 2 * w : w;
  const int32_t chroma_used = half ? 2 * (w >> 1) : (w >> 1);
  const int32_t src_stride = ((luma_used + 1) & ~1) + 2 * int32_t(rng() % 24);
  int32_t luma_rows = 0, chroma_rows = 0;
  rows_read(c.mode, h, &luma_rows, &chroma_rows);
  GuardedPlane y(luma_rows, src_stride, luma_used, rng);
  GuardedPlane cb(chroma_rows, src_stride >> 1, chroma_used, rng);
  GuardedPlane cr(chroma_rows, src_stride >> 1, chroma_used, rng);
  const YCbCrPlanes planes{y.data, cb.data, cr.data};

  const int bpp = output_group_bytes_per_pixel(c.group);
  const int32_t row_bytes = w * bpp;
  const int32_t pitch = row_bytes + (c.stride_kind == 1 ? 37 : 0);
  const size_t size = h ? size_t(h - 1) * pitch + size_t(row_bytes) : 0;
  GuardedBuffer dst(size, GuardedBuffer::Place::against_end);
  std::vector<uint8_t> expect(size);
  for (size_t i = 0; i < size; ++i) expect[i] = uint8_t(0xa5 ^ (i * 7));
  if (size) std::memcpy(dst.data(), expect.data(), size);
  const bool up = c.stride_kind == 2;
  uint8_t* top = up ? dst.data() + size_t(h - 1) * pitch : dst.data();
  const int32_t dst_stride = up ? -pitch : pitch;

  const output_oracle::Source src{y.data, cb.data, cr.data, src_stride};
  for (int32_t r = 0; r < h; ++r) {
    bool written;
    const std::vector<uint8_t> row =
        output_oracle::output_row(c.mode, c.group, src, w, h, c.field_flags, r, &written);
    const size_t at = size_t((top - dst.data()) + ptrdiff_t(r) * dst_stride);
    if (written && row_bytes) std::memcpy(&expect[at], row.data(), size_t(row_bytes));
  }
  output_converter_kernel(c.group, c.mode, c.cls)(top, dst_stride, src_stride, &planes, w, h,
                                                  c.field_flags);
  if (convert_test::x87_tag_word() != 0xffff) return "MMX state left behind";
  for (size_t i = 0; i < size; ++i)
    if (dst.data()[i] != expect[i]) {
      const size_t row = up ? (h - 1) - i / pitch : i / pitch;
      return "byte " + std::to_string(i % pitch) + " of row " + std::to_string(row) + ": " +
             std::to_string(dst.data()[i]) + ", oracle " + std::to_string(expect[i]);
    }
  return {};
}

// One instance per format group (they run in parallel under ctest).
class OutputKernelTable : public ::testing::TestWithParam<int> {};

TEST_P(OutputKernelTable, EveryModeAndClassWritesWhatTheFormulasGive) {
  const int g = GetParam();
  const int32_t small_widths[] = {0, 1, 2, 3, 14, 15, 16, 17, 18, 31, 32, 33, 40, 46, 48, 66};
  const int32_t wide_widths[] = {720, 2048, 4096, 4112};
  const uint32_t flags[] = {0, 0x30, 0x20, 0x10};
  std::mt19937 rng(20261226u + uint32_t(g));
  int failures = 0, cases = 0;
  auto check = [&](const Case& c) {
    ++cases;
    const std::string diff = run_case(c, rng);
    if (!diff.empty() && ++failures <= 20) ADD_FAILURE() << describe(c) << ": " << diff;
  };
  for (int m = 0; m < kOutputModeCount; ++m)
    for (int k = 0; k < kOutputClassCount; ++k) {
      for (int32_t w : small_widths)
        for (int32_t h = 0; h <= 13; ++h)
          check({OutputGroup(g), OutputMode(m), OutputKernelClass(k), w, h, (w + h) % 3,
                 flags[(w + h) & 3]});
      for (int32_t w : wide_widths)
        for (int32_t h : {1, 4, 9, 13})
          check({OutputGroup(g), OutputMode(m), OutputKernelClass(k), w, h, (w + h + g) % 3,
                 flags[h & 3]});
    }
  EXPECT_EQ(failures, 0) << "of " << cases << " cases";
}

INSTANTIATE_TEST_SUITE_P(Groups, OutputKernelTable, ::testing::Range(0, kOutputGroupCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kGroupNames[info.param]);
                         });

// Entry n forwards to the kernel of class n / 24, group (n mod 24) / 3 and
// mode n mod 3, and every entry has a target of its own.
TEST(OutputKernels, EntryTableForwardsToItsKernels) {
  const OutputGroup groups[] = {OutputGroup::bgr4,           OutputGroup::r32c, OutputGroup::bgr3,
                                OutputGroup::r24c,           OutputGroup::vuya, OutputGroup::yuy2,
                                OutputGroup::yuy2_unclamped, OutputGroup::uyvy};
  const OutputMode modes[] = {OutputMode::m420_frame, OutputMode::m420_field, OutputMode::m422};
  const OutputKernelClass classes[] = {OutputKernelClass::mmx, OutputKernelClass::sse};
  const int32_t w = 40, h = 12, stride = 40 * 4 + 8;
  std::vector<uint8_t> y = convert_test::random_bytes(size_t(w) * h, 1);
  std::vector<uint8_t> cb = convert_test::random_bytes(size_t(w / 2) * h, 2);
  std::vector<uint8_t> cr = convert_test::random_bytes(size_t(w / 2) * h, 3);
  const YCbCrPlanes planes{y.data(), cb.data(), cr.data()};
  std::vector<OutputConverterKernel> targets;
  for (int n = 0; n < kOutputKernelEntryCount; ++n) {
    const OutputConverterKernel target =
        output_converter_kernel(groups[(n % 24) / 3], modes[n % 3], classes[n / 24]);
    ASSERT_NE(output_kernel_entry(n), nullptr);
    std::vector<uint8_t> a(size_t(stride) * h, 0x33), b = a;
    output_kernel_entry(n)(a.data(), stride, w, &planes, w, h, 0);
    target(b.data(), stride, w, &planes, w, h, 0);
    EXPECT_EQ(a, b) << "entry " << n;
    EXPECT_NE(a, std::vector<uint8_t>(a.size(), 0x33)) << "entry " << n << " wrote nothing";
    for (OutputConverterKernel t : targets) EXPECT_NE(t, target) << "entry " << n;
    targets.push_back(target);
  }
  EXPECT_EQ(output_kernel_entry(kOutputKernelEntryCount), nullptr);
}

}  // namespace
