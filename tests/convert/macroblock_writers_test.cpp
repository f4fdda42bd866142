// Macroblock writers: a block written at any position writes exactly what the
// output kernel of its group and layout writes for a 16 x 16 picture made of
// the block, and no other byte, with positive and negative strides.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "convert/output_kernels.h"
#include "convert_test_support.h"

namespace {

using namespace tarnenc;

// The reference block comes from the mmx output kernel. It is pasted into a picture of canary
// bytes, and the whole picture is compared with what the writer produced, so a misplaced pixel and
// a stray byte both fail.
TEST(MacroblockWriters, EachWriterIsItsKernelAtAPosition) {
  std::vector<OutputGroup> groups;
  for (int g = 0; g < kOutputGroupCount; ++g) groups.push_back(OutputGroup(g));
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
        // About one byte in eight is forced to an extreme so that clamping is exercised: 0x0801
        // has bits 8 to 10 clear and bit 0 set and gives 255, while 0x0142 simply gives 0x42.
        b = (v & 0x700) == 0 ? ((v & 1) ? 255 : 0) : uint8_t(v);
      }
      // The same samples as planes with stride 16 (chroma 8).
      const int chroma_rows = k422 ? 16 : 8;
      std::vector<uint8_t> y(mb.bytes, mb.bytes + 256);
      // The block stores 256 luma bytes, then Cb, then Cr. Cr therefore starts at 256 + 64 = 320
      // in 4:2:0 and at 256 + 128 = 384 in 4:2:2.
      std::vector<uint8_t> cb(mb.bytes + 256, mb.bytes + 256 + 8 * chroma_rows);
      std::vector<uint8_t> cr(mb.bytes + 256 + 8 * chroma_rows, mb.bytes + 256 + 16 * chroma_rows);
      const YCbCrPlanes planes{y.data(), cb.data(), cr.data()};
      const int bpp = output_group_bytes_per_pixel(g);
      std::vector<uint8_t> ref(size_t(16) * 16 * bpp);
      output_converter_kernel(g, l.mode, OutputKernelClass::mmx)(ref.data(), 16 * bpp, 16, &planes,
                                                                 16, 16, 0);
      ASSERT_NE(macroblock_writer(g, l.layout), nullptr);
      EXPECT_EQ(convert_test::x87_tag_word(), 0xffff);
      for (int32_t stride : {200, -200}) {
        // Starting at row 1 of 20 leaves row 0 and rows 17 to 19 untouched, and starting at pixel
        // 3 leaves canary bytes on both sides of the block.
        const int32_t x = 3, yy = 1, rows = 20;
        std::vector<uint8_t> pic(size_t(rows) * 200, 0x5c), want = pic;
        // With a negative stride, picture row 0 is the last row in memory, at offset 3800. The
        // block's first row then lands at 3800 - 200 = 3600, plus x * bpp, and its last at 600.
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
}

// Flat macroblocks in every layout: bytes of chosen colours and the 16-bit
// dither pattern anchored at the block's top-left pixel.
TEST(MacroblockWriters, FlatBlocksGiveTheirColoursAndDither) {
  struct Flat {
    OutputGroup group;
    int y, cb, cr;
    std::vector<uint8_t> pixel;  // bytes of every pixel (16-bit groups: undithered)
  };
  // Each pair of related groups shows its difference: yuy2 clamps Y 0 and Cb 255 to 16 and 240
  // where yuy2_unclamped keeps them, and black Y 16 becomes 0 in bgr3 but stays 16 in r24c. The
  // r565 colour gives the word 0xff3f, low byte first, with or without dither.
  const Flat flats[] = {
      {OutputGroup::bgr3, 240, 255, 128, {255, 211, 255}},
      {OutputGroup::bgr3, 16, 128, 128, {0, 0, 0}},
      {OutputGroup::bgr3, 235, 128, 128, {255, 255, 255}},
      {OutputGroup::r24c, 16, 128, 128, {16, 16, 16}},
      {OutputGroup::r24c, 128, 0, 0, {0, 255, 0}},
      {OutputGroup::bgr4, 255, 255, 128, {255, 229, 255, 255}},
      {OutputGroup::r32c, 235, 128, 128, {235, 235, 235, 255}},
      {OutputGroup::vuya, 16, 128, 128, {128, 128, 16, 255}},
      {OutputGroup::r565, 255, 255, 128, {0x3f, 0xff}},
      {OutputGroup::yuy2, 0, 255, 255, {16, 240}},
      {OutputGroup::yuy2_unclamped, 0, 255, 255, {0, 255}},
  };
  for (const Flat& f : flats)
    for (int layout = 0; layout < 3; ++layout) {
      RasterMacroblock mb;
      std::memset(mb.bytes, f.y, 256);
      // The loop relies on enumerator 2 being the 4:2:2 layout, which has 8 x 16 samples per
      // chroma plane instead of 8 x 8.
      const int chroma = layout == 2 ? 128 : 64;
      std::memset(mb.bytes + 256, f.cb, size_t(chroma));
      std::memset(mb.bytes + 256 + chroma, f.cr, size_t(chroma));
      const int bpp = output_group_bytes_per_pixel(f.group);
      std::vector<uint8_t> pic(size_t(16) * 16 * bpp);
      uint8_t* base = pic.data();
      const int32_t stride = 16 * bpp;
      macroblock_writer(f.group, MacroblockLayout(layout))(&base, &stride, 0, 0, &mb);
      // In yuy2 an even pixel holds Y and Cb and an odd one Y and Cr, so only the even pixels can
      // be compared with a single pattern.
      for (int i = 0; i < 256; i += 2)  // every even pixel (yuy2: bytes 2i, 2i+1)
        ASSERT_EQ(std::vector<uint8_t>(pic.begin() + i * bpp, pic.begin() + (i + 1) * bpp), f.pixel)
            << "group " << int(f.group) << " layout " << layout << " pixel " << i;
    }
  // "R555" of grey Y 21: 0x0421 on dithered pixels, 0 elsewhere.
  for (int layout = 0; layout < 3; ++layout) {
    RasterMacroblock mb;
    std::memset(mb.bytes, 21, 256);
    // 256 bytes cover both chroma planes in 4:2:2, and so the smaller 4:2:0 planes too.
    std::memset(mb.bytes + 256, 128, 256);
    std::vector<uint8_t> pic(512);
    uint8_t* base = pic.data();
    const int32_t stride = 32;
    macroblock_writer(OutputGroup::r555, MacroblockLayout(layout))(&base, &stride, 0, 0, &mb);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        // The dither shifts by one pixel on every row in frame layout, on every second row in
        // field layout, and not at all in 4:2:2. In field layout, row 2 has phase 1, so its column
        // 0 is dithered and column 1 is not.
        const int phase = layout == 0 ? r : layout == 1 ? r / 2 : 0;
        // 0x0421 is level 1 in each of the three 5-bit channels.
        const uint16_t want = ((c + phase) & 1) ? 0x0421 : 0;
        ASSERT_EQ(pic[size_t(r) * 32 + 2 * c] | pic[size_t(r) * 32 + 2 * c + 1] << 8, want)
            << "layout " << layout << " " << c << "," << r;
      }
  }
}

}  // namespace
