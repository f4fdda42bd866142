// Macroblock writers: a block written at any position writes exactly what the
// output kernel of its group and layout writes for a 16 x 16 picture made of
// the block, and no other byte, with positive and negative strides.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "convert/output_kernels.h"

namespace {

using namespace tarnenc;

TEST(MacroblockWriters, EachWriterIsItsKernelAtAPosition) {
  const OutputGroup groups[] = {OutputGroup::r32c, OutputGroup::bgr4,           OutputGroup::r565,
                                OutputGroup::yuy2, OutputGroup::yuy2_unclamped, OutputGroup::uyvy};
  const struct {
    MacroblockLayout layout;
    OutputMode mode;
  } layouts[] = {{MacroblockLayout::m420_frame, OutputMode::m420_frame},
                 {MacroblockLayout::m420_field, OutputMode::m420_field},
                 {MacroblockLayout::m422, OutputMode::m422}};
  std::mt19937 rng(9);
  for (OutputGroup g : groups)
    for (const auto& l : layouts) {
      const bool k422 = l.layout == MacroblockLayout::m422;
      RasterMacroblock mb;
      for (auto& b : mb.bytes) {
        const uint32_t v = rng();
        b = (v & 0x700) == 0 ? ((v & 1) ? 255 : 0) : uint8_t(v);
      }
      // The same samples as planes with stride 16 (chroma 8).
      const int chroma_rows = k422 ? 16 : 8;
      std::vector<uint8_t> y(mb.bytes, mb.bytes + 256);
      std::vector<uint8_t> cb(mb.bytes + 256, mb.bytes + 256 + 8 * chroma_rows);
      std::vector<uint8_t> cr(mb.bytes + 256 + 8 * chroma_rows, mb.bytes + 256 + 16 * chroma_rows);
      const YCbCrPlanes planes{y.data(), cb.data(), cr.data()};
      const int bpp = output_group_bytes_per_pixel(g);
      std::vector<uint8_t> ref(size_t(16) * 16 * bpp);
      output_converter_kernel(g, l.mode, OutputKernelClass::mmx)(ref.data(), 16 * bpp, 16, &planes,
                                                                 16, 16, 0);
      ASSERT_NE(macroblock_writer(g, l.layout), nullptr);
      for (int32_t stride : {200, -200}) {
        const int32_t x = 3, yy = 1, rows = 20;
        std::vector<uint8_t> pic(size_t(rows) * 200, 0x5c), want = pic;
        uint8_t* base = stride > 0 ? pic.data() : pic.data() + size_t(rows - 1) * 200;
        const ptrdiff_t base_off = base - pic.data();
        for (int r = 0; r < 16; ++r)
          std::memcpy(&want[size_t(base_off + ptrdiff_t(yy + r) * stride + x * bpp)],
                      &ref[size_t(r) * 16 * bpp], size_t(16) * bpp);
        macroblock_writer(g, l.layout)(&base, &stride, x, yy, &mb);
        EXPECT_EQ(pic, want) << "group " << int(g) << " layout " << int(l.layout) << " stride "
                             << stride;
      }
    }
  EXPECT_EQ(macroblock_writer(OutputGroup::bgr3, MacroblockLayout::m422), nullptr);
}

}  // namespace
