// Readers and writers together: what the geometry makes exact comes back
// exact, and HD lines shrunk then widened come back within the filters' error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "reader_support.h"
#include "writer_support.h"

namespace dv_test {
namespace {

using namespace tarnenc;

struct Pair {
  const char* what;
  ReaderCtor reader;
  WriterCtor writer;
  bool clamp_picture;
};
const Pair pairs[] = {{"UYVY", new_uyvy_reader, new_uyvy_writer, false},
                      {"YUY2", new_yuy2_reader, new_yuy2_writer, false},
                      {"UYVY clamped", new_uyvy_clamped_reader, new_uyvy_clamped_writer, true},
                      {"YUY2 clamped", new_yuy2_clamped_reader, new_yuy2_clamped_writer, true}};

// Reads every macroblock of `pic` and writes it into `d`.
void read_then_write(const Pair& p, DvGeometryCode code, const GuardedPicture& pic, uint32_t w,
                     uint32_t h, Destination& d) {
  PictureReader* r = p.reader(0, code);
  ASSERT_EQ(r->setup(r, pic.data(), pic.stride, w, h), DV_SETUP_DONE);
  r->prepare_picture(r);
  PictureWriter* wr = p.writer(0, code, 0, 0);
  ASSERT_EQ(wr->setup(wr, d.data(), d.stride, d.width, d.height), DV_SETUP_DONE);
  const auto g = dv_geometry_of(code);
  const uint32_t grid_width = dv_geometry_is_hd(g) ? hd_raster_of(g).raster_width : sd_width;
  for (const Position& pos : grid(code, grid_width, h)) {
    MacroblockPixels m;
    r->get_macroblock(r, pos.x, pos.y, &m);
    wr->put_macroblock(wr, pos.x, pos.y, &m);
  }
  wr->finish_picture(wr);
  wr->destroy(wr);
  r->destroy(r);
}

TEST(ReadThenWrite, DirectGeometriesComeBackExact) {
  // 4:2:2 and the HD rasters copy every sample both ways: the picture comes
  // back byte for byte; the full-size 4:2:0 and 4:1:1 geometries give back
  // their luma.
  struct Case {
    const char* what;
    DvGeometryCode code;
    uint32_t width, height;
    bool luma_only;
  } cases[] = {{"4:2:2", 4, 720, 480, false},
               {"720-line raster", 20, 960, 720, false},
               {"1080 on 1280", 37, 1280, 1080, false},
               {"1080 on 1440", 36, 1440, 1080, false},
               {"4:2:0", 0, 720, 576, true},
               {"4:1:1", 3, 720, 480, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Pair& p : pairs) {
      SCOPED_TRACE(p.what);
      Picture422 src(c.width, c.height, 21);
      if (p.clamp_picture) src = clamped(src);
      const bool yuy2 = p.reader == new_yuy2_reader || p.reader == new_yuy2_clamped_reader;
      const GuardedPicture pic = pack_422(src, yuy2 ? Order::yuy2 : Order::uyvy);
      Destination d(c.width, c.height, 2);
      read_then_write(p, c.code, pic, c.width, c.height, d);
      for (uint32_t l = 0; l < c.height; ++l) {
        const uint8_t* want = pic.data() + size_t(l) * pic.stride;
        for (uint32_t i = 0; i < c.width * 2; ++i) {
          const bool is_luma = yuy2 ? i % 2 == 0 : i % 2 == 1;
          if (c.luma_only && !is_luma) continue;
          ASSERT_EQ(d.line(l)[i], want[i]) << "line " << l << " byte " << i;
        }
      }
    }
  }
}

TEST(ReadWriteRead, GivesBackWhatTheFirstReadGave) {
  // 4:2:0 (the writer repeats each field chroma row on the two lines that the
  // reader averages), 4:2:2 and the HD rasters.
  for (const ReaderCase& c : every_geometry()) {
    const auto g = dv_geometry_of(c.code);
    const bool direct = g == DvGeometry::sd_420 || g == DvGeometry::sd_422 ||
                        (dv_geometry_is_hd(g) && c.width == hd_raster_of(g).raster_width);
    if (!direct || c.width == sd_half_width) continue;
    SCOPED_TRACE(c.what);
    const GuardedPicture pic = pack_422(Picture422(c.width, c.height, 5), Order::uyvy);
    const auto first = read_all(new_uyvy_reader, c, pic);
    Destination d(c.width, c.height, 2);
    read_then_write(pairs[0], c.code, pic, c.width, c.height, d);
    std::vector<uint8_t> bytes(size_t(c.width) * 2 * c.height);
    for (uint32_t l = 0; l < c.height; ++l)
      std::memcpy(&bytes[size_t(l) * c.width * 2], d.line(l), c.width * 2);
    const GuardedPicture again = pack_bytes(bytes, c.width * 2, c.height);
    EXPECT_EQ(first_difference(c, read_all(new_uyvy_reader, c, again), first), "");
  }
}

TEST(ReadThenWrite, HdShrunkThenWidened) {
  // Lines of one value come back unchanged; a sine of a 40-pixel period comes
  // back within 3 levels once the conversions' delay is allowed for: output
  // m stands for source position m - 1/4 (3:2 then 2:3) or m - 1/6 (4:3 then
  // 3:4), the reader's rows starting one display pixel early.
  for (DvGeometryCode code : {20, 37, 36}) {
    SCOPED_TRACE(code);
    const HdRaster raster = hd_raster_of(dv_geometry_of(code));
    const uint32_t w = raster.display_width, h = raster.lines;
    Picture422 flat(w, h, 1), wave(w, h, 1);
    for (uint32_t l = 0; l < h; ++l) {
      for (uint32_t px = 0; px < w; ++px) {
        flat.y[size_t(l) * w + px] = uint8_t(16 + l % 220);
        wave.y[size_t(l) * w + px] = uint8_t(std::lround(128 + 80 * std::sin(px * 2 * M_PI / 40)));
      }
      for (uint32_t j = 0; j < w / 2; ++j) {
        flat.cb[size_t(l) * w / 2 + j] = uint8_t(240 - l % 200);
        flat.cr[size_t(l) * w / 2 + j] = uint8_t(30 + l % 190);
        wave.cb[size_t(l) * w / 2 + j] = wave.cr[size_t(l) * w / 2 + j] = 128;
      }
    }
    for (const Picture422* p : {&flat, &wave}) {
      const GuardedPicture pic = pack_422(*p, Order::uyvy);
      Destination d(w, h, 2);
      read_then_write(pairs[0], code, pic, w, h, d);
      int worst = 0;
      for (uint32_t l = 0; l < h; l += 37)
        for (uint32_t px = 24; px + 24 < w; ++px) {
          const int got = d.line(l)[2 * px + 1];
          if (p == &flat) {
            ASSERT_EQ(got, p->Y(px, l)) << "line " << l << " pixel " << px;
            ASSERT_EQ(d.line(l)[4 * (px / 2)], p->Cb(px / 2, l));
            ASSERT_EQ(d.line(l)[4 * (px / 2) + 2], p->Cr(px / 2, l));
          } else {
            const double delay = code == 37 ? 0.25 : 1.0 / 6;
            const double want = 128 + 80 * std::sin((px - delay) * 2 * M_PI / 40);
            worst = std::max(worst, int(std::ceil(std::fabs(got - want))));
          }
        }
      if (p == &wave) {
        EXPECT_LE(worst, 3);
      }
    }
  }
}

}  // namespace
}  // namespace dv_test
