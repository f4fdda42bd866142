// Writer families against each other: RGB32 stores RGB24's bytes plus a
// fourth, the two AYUV families agree but in full-size 4:1:1, YUY2 is UYVY
// reordered, and the clamped families equal the plain ones on studio-range
// samples.
#include <gtest/gtest.h>

#include "writer_support.h"

namespace dv_test {
namespace {

using namespace tarnenc;

std::vector<uint8_t> written(WriterCtor ctor, uint32_t bpp, const WriterCase& c,
                             const std::vector<MacroblockPixels>& mbs) {
  Destination d(c.width, c.height, bpp);
  EXPECT_TRUE(write_all({"", ctor, bpp}, c, d, mbs));
  std::vector<uint8_t> out;
  for (uint32_t l = 0; l < c.height; ++l)
    out.insert(out.end(), d.line(l), d.line(l) + c.width * bpp);
  return out;
}

bool widened(const WriterCase& c) {
  const auto g = dv_geometry_of(c.code);
  return dv_geometry_is_hd(g) && c.width != hd_raster_of(g).raster_width &&
         c.width != hd_raster_of(g).raster_width / 2;
}

TEST(WriterFamilies, AgreeWhereTheirFormatsDo) {
  for (const WriterCase& c : every_writer_geometry()) {
    SCOPED_TRACE(c.what);
    auto mbs = random_macroblocks(c, 13);
    const auto g = dv_geometry_of(c.code);
    const bool tiled = g == DvGeometry::sd_411 && !c.half;
    const LetterboxPlacement p = letterbox_placement(c.height, c.code, uint32_t(c.squeeze));
    // RGB32 = RGB24 plus X: 0xFF in the picture, 0 in the black lines and in
    // the direct half-size 720-line store; lines no operation writes keep the
    // canary in both.
    for (auto [c24, c32] : {std::pair{new_rgb24_writer, new_rgb32_writer},
                            {new_rgb24_studio_writer, new_rgb32_studio_writer}}) {
      const auto a = written(c24, 3, c, mbs), b = written(c32, 4, c, mbs);
      const bool half_720_direct = g == DvGeometry::hd_720 && c.width == 480;
      for (size_t px = 0; px < a.size() / 3; ++px) {
        const uint32_t line = uint32_t(px / c.width);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(a[3 * px + k], b[4 * px + k]) << "pixel " << px;
        const bool black_line =
            !dv_geometry_is_hd(g) && !tiled && (line < p.top || line >= p.top + p.lines);
        const uint8_t x = b[4 * px + 3];
        const int want = line_left_alone(c, line)        ? canary
                         : black_line || half_720_direct ? 0
                                                         : 0xFF;
        ASSERT_EQ(x, want) << "pixel " << px;
      }
    }
    if (!tiled) {
      EXPECT_EQ(written(new_ayuv_writer, 4, c, mbs), written(new_ayuv_writer_mmx, 4, c, mbs));
    }
    // YUY2 is UYVY with each pair's bytes reordered.
    const auto u = written(new_uyvy_writer, 2, c, mbs), y = written(new_yuy2_writer, 2, c, mbs);
    for (size_t i = 0; i < u.size(); i += 4) {
      ASSERT_EQ(y[i], u[i + 1]);
      ASSERT_EQ(y[i + 1], u[i]);
      ASSERT_EQ(y[i + 2], u[i + 3]);
      ASSERT_EQ(y[i + 3], u[i + 2]);
    }
    // Samples inside the studio ranges pass the clamp unchanged (widened HD
    // rows may overshoot after resampling, so they are left out).
    if (widened(c)) continue;
    for (auto& m : mbs)
      for (int s = 0; s < 8; ++s) {
        const bool luma = s < 4;
        for (int i = 0; i < 64; ++i) {
          uint8_t& v = m.slot(s)[i];
          v = uint8_t(16 + v % (luma ? 220 : 225));
        }
      }
    EXPECT_EQ(written(new_uyvy_writer, 2, c, mbs), written(new_uyvy_clamped_writer, 2, c, mbs));
    EXPECT_EQ(written(new_yuy2_writer, 2, c, mbs), written(new_yuy2_clamped_writer, 2, c, mbs));
  }
}

}  // namespace
}  // namespace dv_test
