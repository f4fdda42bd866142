// The writers' specified values: where each decoded row lands, the 4:1:1
// chroma widening, the clamp, the RGB conversions and the 16-bit dither.
#include <gtest/gtest.h>

#include <cstring>

#include "writer_support.h"

namespace dv_test {
namespace {

using namespace tarnenc;

// Luma is 256 bytes in both layouts, but each chroma component takes 128 bytes in HD and 64 in SD,
// in differently numbered slots. The flag therefore has to match the geometry the writer is built
// for, or the writer reads chroma from the wrong place.
MacroblockPixels uniform(uint8_t y, uint8_t cb, uint8_t cr, bool hd = false) {
  MacroblockPixels m;
  std::memset(m.bytes, y, 256);
  std::memset(m.slot(hd ? hd_slot_cr : sd_slot_cr), cr, hd ? 128 : 64);
  std::memset(m.slot(hd ? hd_slot_cb : sd_slot_cb), cb, hd ? 128 : 64);
  return m;
}

// One macroblock put at (x, y) and the picture finished.
void write_one(WriterCtor ctor, DvGeometryCode code, int32_t half, int32_t squeeze, Destination& d,
               uint32_t x, uint32_t y, const MacroblockPixels& m) {
  // The geometry codes used in these tests are 0 for 4:2:0, 3 for 4:1:1, 4 for 4:2:2 and 20 for
  // the 720-line raster.
  PictureWriter* w = ctor(0, code, half, squeeze);
  // A fatal assertion returns from the function it stands in, so this helper must return void, and
  // a failed setup ends the helper but not the test that called it.
  ASSERT_EQ(w->setup(w, d.data(), d.stride, d.width, d.height), DV_SETUP_DONE);
  w->put_macroblock(w, x, y, &m);
  // The full-size 4:1:1 cases check pixels formed in this step, so the destination is compared
  // only after it.
  w->finish_picture(w);
  w->destroy(w);
}

TEST(RgbWriters, ConversionValues) {
  struct Row {
    uint8_t y, cb, cr;
    // Full range stretches luma 16..235 to 0..255: Y 128 gives (128 - 16) * 255 / 219 = 130.4,
    // stored as 130. Studio range keeps a grey at its own luma. Y 0 and Y 255 must saturate in
    // full range instead of wrapping.
    uint8_t full[3], studio[3];  // B, G, R
  } rows[] = {
      {16, 128, 128, {0, 0, 0}, {16, 16, 16}},
      {235, 128, 128, {255, 255, 255}, {235, 235, 235}},
      {128, 128, 128, {130, 130, 130}, {128, 128, 128}},
      {0, 128, 128, {0, 0, 0}, {0, 0, 0}},
      {255, 128, 128, {255, 255, 255}, {255, 255, 255}},
      {82, 90, 240, {0, 1, 255}, {16, 17, 236}},
      {145, 54, 34, {1, 255, 0}, {17, 236, 16}},
      {41, 240, 110, {255, 0, 0}, {235, 16, 16}},
      {255, 255, 255, {255, 125, 255}, {255, 124, 255}},
      {255, 255, 128, {255, 229, 255}, {255, 212, 255}},
  };
  const struct {
    WriterCtor ctor;
    uint32_t bpp;
    bool studio;
  } families[] = {{new_rgb24_writer, 3, false},
                  {new_rgb32_writer, 4, false},
                  {new_rgb24_studio_writer, 3, true},
                  {new_rgb32_studio_writer, 4, true}};
  for (const Row& row : rows) {
    for (const auto& f : families) {
      // The casts to int make the samples print as numbers; a uint8_t would be streamed as a
      // character.
      SCOPED_TRACE(testing::Message()
                   << "Y " << int(row.y) << " Cb " << int(row.cb) << " Cr " << int(row.cr)
                   << (f.studio ? " studio" : " full") << " " << f.bpp);
      // 4:2:2 and the 720-line raster (pack of pixel pairs).
      for (auto [code, width, height, hd] :
           {std::tuple{4, 720u, 8u, false}, {20, 960u, 16u, true}}) {
        Destination d(width, height, f.bpp);
        write_one(f.ctor, code, 0, 0, d, 0, 0, uniform(row.y, row.cb, row.cr, hd));
        const uint8_t* want = f.studio ? row.studio : row.full;
        for (uint32_t p = 0; p < 16; ++p) {
          const uint8_t* px = d.line(p % 8) + p * f.bpp;
          ASSERT_EQ(px[0], want[0]);
          ASSERT_EQ(px[1], want[1]);
          ASSERT_EQ(px[2], want[2]);
          if (f.bpp == 4) {
            ASSERT_EQ(px[3], 0xFF);
          }
        }
      }
    }
  }
}

// The same colour may come out differently depending on the path. Y 92 is exactly 76 * 255 / 219 =
// 88.5 in full range, and the table path must give 88 where the matrix path gives 89. The fourth
// byte differs too: 0 from the 720-line half size, 0xFF from the others.
TEST(RgbWriters, HalfSize720LineTablesAndLumaFloor) {
  struct Row {
    const char* what;
    WriterCtor ctor;
    uint32_t bpp;
    DvGeometryCode code;
    int32_t half;
    uint32_t width, height;
    // For the two rows with Y 0 and Cr 200, red is about 1.164 * (Y - 16) + 1.596 * 72. With luma
    // floored at 16 this is 115; with Y left at 0 the first term is -18.6 and the result 96.
    uint8_t y, cb, cr;
    uint8_t bgrx[4];
  } rows[] = {
      {"full, 720-line half direct: tables",
       new_rgb32_writer,
       4,
       20,
       1,
       480,
       360,
       92,
       128,
       128,
       {88, 88, 88, 0}},
      {"full, 720-line direct: matrix",
       new_rgb32_writer,
       4,
       20,
       0,
       960,
       720,
       92,
       128,
       128,
       {89, 89, 89, 0xFF}},
      {"studio, 720-line half direct",
       new_rgb32_studio_writer,
       4,
       20,
       1,
       480,
       360,
       92,
       128,
       128,
       {92, 92, 92, 0}},
      {"RGB24 full, 720-line half direct",
       new_rgb24_writer,
       3,
       20,
       1,
       480,
       360,
       255,
       255,
       255,
       {255, 125, 255, 0}},
      {"full 4:1:1 finish floors luma at 16",
       new_rgb32_writer,
       4,
       3,
       0,
       720,
       480,
       0,
       128,
       200,
       {0, 0, 115, 0xFF}},
      {"full 4:1:1 half size does not",
       new_rgb32_writer,
       4,
       3,
       1,
       360,
       240,
       0,
       128,
       200,
       {0, 0, 96, 0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Destination d(row.width, row.height, row.bpp);
    const bool hd = dv_geometry_is_hd(dv_geometry_of(row.code));
    write_one(row.ctor, row.code, row.half, 0, d, 0, 0, uniform(row.y, row.cb, row.cr, hd));
    const uint8_t* px = d.line(1) + row.bpp;
    // Stopping at bpp leaves the fourth expected value of an RGB24 row out of the comparison.
    for (uint32_t k = 0; k < row.bpp; ++k) EXPECT_EQ(px[k], row.bgrx[k]) << k;
  }
}

TEST(Rgb16Writers, ValuesAndDitherColumns) {
  // Pixels are read as little-endian words, low byte first, whatever the byte order of the host.
  auto word = [](Destination& d, uint32_t l, uint32_t p) {
    return uint16_t(d.line(l)[2 * p] | d.line(l)[2 * p + 1] << 8);
  };
  struct Row {
    uint8_t y, cb, cr;
    // The last colour converts to B 255, G 229, R 255. RGB555 keeps 229 >> 3 = 28 for green,
    // giving 0x7C00 | 0x380 | 0x1F = 0x7F9F; RGB565 keeps 229 >> 2 = 57, giving 0xFF3F.
    uint16_t rgb555, rgb565;  // plain and dithered alike
  } rows[] = {{16, 128, 128, 0x0000, 0x0000},
              {235, 128, 128, 0x7FFF, 0xFFFF},
              {255, 255, 128, 0x7F9F, 0xFF3F}};
  for (const Row& row : rows)
    for (auto [ctor, want] :
         {std::pair{new_rgb555_writer, row.rgb555}, {new_rgb565_writer, row.rgb565}}) {
      Destination d(720, 8, 2);
      write_one(ctor, 4, 0, 0, d, 0, 0, uniform(row.y, row.cb, row.cr));
      EXPECT_EQ(word(d, 0, 0), want);
      EXPECT_EQ(word(d, 0, 1), want);
    }
  // A grey whose dithered pixels differ from the plain ones shows the pattern.
  uint8_t grey = 0;
  // Pixel 0 is plain and pixel 1 dithered in a 4:2:2 line, so the first luma for which they differ
  // is taken. Starting above 0 leaves 0 free to mean that none was found.
  for (int y = 17; y < 235 && !grey; ++y) {
    Destination d(720, 8, 2);
    write_one(new_rgb555_writer, 4, 0, 0, d, 0, 0, uniform(uint8_t(y), 128, 128));
    if (word(d, 0, 0) != word(d, 0, 1)) grey = uint8_t(y);
  }
  // If the two words were equal, every pattern below would match whatever the writer did, so the
  // test stops here.
  ASSERT_NE(grey, 0);
  struct Pattern {
    const char* what;
    DvGeometryCode code;
    int32_t half;
    uint32_t width, height, line;
    const char* dithered;  // 'x' where the pixel is dithered, columns 0-7
  } patterns[] = {{"4:2:2", 4, 0, 720, 8, 3, ".x.x.x.x"},
                  {"4:2:0 first lines of a chroma row", 0, 0, 720, 16, 1, ".x.x.x.x"},
                  {"4:2:0 second lines of a chroma row", 0, 0, 720, 16, 2, "x.x.x.x."},
                  {"4:2:0 half, even row", 0, 1, 360, 8, 0, ".x.x.x.x"},
                  {"4:2:0 half, odd row", 0, 1, 360, 8, 1, "x.x.x.x."},
                  {"4:1:1 half", 3, 1, 360, 8, 0, ".xx..xx."},
                  {"4:1:1 finish", 3, 0, 720, 8, 5, ".x.x.x.x"},
                  {"720-line raster", 20, 0, 960, 16, 9, ".x.x.x.x"}};
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.what);
    Destination d(p.width, p.height, 2);
    write_one(new_rgb565_writer, p.code, p.half, 0, d, 0, 0,
              uniform(grey, 128, 128, dv_geometry_is_hd(dv_geometry_of(p.code))));
    Destination plain(720, 8, 2);
    write_one(new_rgb565_writer, 4, 0, 0, plain, 0, 0, uniform(grey, 128, 128));
    // The search ran on RGB555 but the patterns are checked on RGB565, so both reference words are
    // taken afresh from a 4:2:2 picture of the same grey.
    const uint16_t undithered = word(plain, 0, 0), dithered = word(plain, 0, 1);
    for (uint32_t c = 0; c < 8; ++c)
      EXPECT_EQ(word(d, p.line, c), p.dithered[c] == 'x' ? dithered : undithered) << c;
  }
}

TEST(PackedYcbcrWriters, ClampAndBlack) {
  // Out-of-range samples through the clamped UYVY family; black lines stay
  // Y 0 and chroma 128.
  const struct {
    // Luma is held to 16..235 and chroma to 16..240, hence 236 becomes 235 as luma while 240
    // passes as chroma. The rows sit on the limits and one step outside them.
    uint8_t y, cb, cr, y_out, cb_out, cr_out;
  } rows[] = {{0, 0, 255, 16, 16, 240},
              {255, 255, 0, 235, 240, 16},
              {15, 15, 241, 16, 16, 240},
              {236, 16, 240, 235, 16, 240},
              {16, 128, 128, 16, 128, 128}};
  for (const auto& r : rows) {
    Destination d(720, 486, 2);
    write_one(new_uyvy_clamped_writer, 4, 0, 0, d, 0, 0, uniform(r.y, r.cb, r.cr));
    const uint8_t* px = d.line(4);  // the picture area starts 4 lines down
    EXPECT_EQ(px[0], r.cb_out);
    EXPECT_EQ(px[1], r.y_out);
    EXPECT_EQ(px[2], r.cr_out);
    for (uint32_t l : {0u, 3u, 484u, 485u})
      for (uint32_t i = 0; i < 1440; ++i) ASSERT_EQ(d.line(l)[i], i % 2 ? 0 : 0x80) << l;
  }
}

// A 4:1:1 line of the tiled finish from the chroma samples of one band row.
std::vector<uint8_t> finished_cb(WriterCtor ctor, uint32_t bpp, int cb_index,
                                 const std::vector<uint8_t>& cb_samples) {
  // cb_samples[k] for 4:1:1 sample k of line 0 (tile k / 8, column k % 8);
  // macroblocks at x = 0, 32, ..., 672 and the right edge at 704.
  Destination d(720, 16, bpp);
  PictureWriter* w = ctor(0, 3, 0, 0);
  // This function returns a value, so it cannot use the fatal ASSERT_EQ.
  EXPECT_EQ(w->setup(w, d.data(), d.stride, 720, 16), DV_SETUP_DONE);
  // Twenty-two macroblocks of 32 pixels cover 704 columns with 8 samples each, and the right edge
  // adds 4 samples for the last 16 pixels: 176 + 4 = 180 samples for 720 pixels.
  for (uint32_t t = 0; t < 23; ++t) {
    MacroblockPixels m = uniform(128, 128, 128);
    for (uint32_t c = 0; c < 8; ++c) {
      const size_t k = t < 22 ? 8 * t + c : 176 + c % 4;
      if (t < 22 || c < 4) m.slot(sd_slot_cb)[c] = k < cb_samples.size() ? cb_samples[k] : 128;
    }
    w->put_macroblock(w, t < 22 ? 32 * t : 704, 0, &m);
  }
  w->finish_picture(w);
  w->destroy(w);
  std::vector<uint8_t> out(720);
  // UYVY shares one Cb between two pixels, so an odd pixel steps back two bytes: pixel 5 reads
  // byte 10 - 2 = 8, the start of pair 2. In AYUV each pixel has its own Cb.
  for (uint32_t p = 0; p < 720; ++p)
    out[p] = d.line(0)[p * bpp + uint32_t(cb_index) - (bpp == 2 ? p % 2 * 2 : 0)];
  return out;
}

TEST(TiledFinish, RoundedPairAverages) {
  // UYVY: pixel pairs 2k take sample k, pairs 2k + 1 the rounded-up mean.
  std::vector<uint8_t> cb(180, 128);
  cb[0] = 100;
  cb[1] = 101;
  cb[2] = 200;
  cb[3] = 10;
  cb[176] = 10, cb[177] = 20, cb[178] = 31, cb[179] = 41;
  const auto out = finished_cb(new_uyvy_writer, 2, 0, cb);
  // One sample spans two pixel pairs. Pair 3 lies between samples 101 and 200 and gives (101 + 200
  // + 1) / 2 = 151, which truncation would make 150.
  const int want_pairs[] = {100, 101, 101, 151, 200, 105, 10};
  for (int m = 0; m < 7; ++m) EXPECT_EQ(out[2 * m], want_pairs[m]) << m;
  // Right edge: a, (a+b+1)/2, b, ..., d, d.
  const int edge[] = {10, 15, 20, 26, 31, 36, 41, 41};
  // The last pair has no sample to its right, so it repeats 41.
  for (int m = 0; m < 8; ++m) EXPECT_EQ(out[704 + 2 * m], edge[m]) << m;
}

TEST(TiledFinish, ClampedPairAverages) {
  std::vector<uint8_t> cb(180, 128);
  cb[0] = 250;
  cb[1] = 10;
  const auto out = finished_cb(new_uyvy_clamped_writer, 2, 0, cb);
  EXPECT_EQ(out[0], 240);
  // The mean is taken before the clamp: (250 + 10 + 1) / 2 = 130. Clamping first would average 240
  // and 16 to 128.
  EXPECT_EQ(out[2], 130);
}

TEST(TiledFinish, SharpeningInterpolation) {
  // AYUV (vector arithmetic): about the middle of 10, 20, 30, pixel 4k takes
  // C = 20, 4k + 1 Q = 23, 4k + 2 the mean 25, and 4k - 1 P = 18; a constant
  // stays constant; pixel 0 sees its sample as its own left neighbour; pixel
  // 719 is the last sample when the edge copies repeat it.
  std::vector<uint8_t> cb(180, 77);
  // Sample k starts at pixel 4k, so these three sit at pixels 36, 40 and 44, and the checks below
  // look around pixel 40.
  cb[9] = 10, cb[10] = 20, cb[11] = 30;
  cb[0] = 60, cb[1] = 60;
  cb[179] = 99;
  const auto out = finished_cb(new_ayuv_writer_mmx, 4, 1, cb);
  EXPECT_EQ(out[39], 18);
  EXPECT_EQ(out[40], 20);
  EXPECT_EQ(out[41], 23);
  EXPECT_EQ(out[42], 25);
  // These pixels come from samples 20 to 149, well away from the altered ones, so the filter must
  // return the constant exactly.
  for (uint32_t p = 80; p < 600; ++p) ASSERT_EQ(out[p], 77) << p;
  EXPECT_EQ(out[0], 60);
  EXPECT_EQ(out[719], 99);
}

TEST(SdWriters, RowsLandOnTheirLines) {
  // Luma of slot s, row r carries 16 s + r + 1 and chroma row r carries
  // 100 + r (Cb) so each output line tells where it came from (UYVY bytes).
  MacroblockPixels m;
  // Luma markers run from 1 to 56, Cb from 100 to 107 and Cr from 150 to 157. The ranges do not
  // overlap, so a wrong value also tells which slot and row it came from.
  for (int s = 0; s < 4; ++s)
    for (int r = 0; r < 8; ++r) std::memset(m.slot(s) + 8 * r, 16 * s + r + 1, 8);
  for (int r = 0; r < 8; ++r) {
    std::memset(m.slot(sd_slot_cb) + 8 * r, 100 + r, 8);
    std::memset(m.slot(sd_slot_cr) + 8 * r, 150 + r, 8);
  }
  struct Row {
    const char* what;
    DvGeometryCode code;
    int32_t half, squeeze;
    uint32_t x, y, line, px;
    int luma, cb;  // -1: the pixel is not written
  } rows[] = {
      {"4:2:0 line 2 takes chroma row 0", 0, 0, 0, 0, 0, 2, 0, 3, 100},
      {"4:2:0 line 3 takes chroma row 1", 0, 0, 0, 0, 0, 3, 0, 4, 101},
      {"4:2:0 line 4 takes chroma row 2", 0, 0, 0, 0, 0, 4, 0, 5, 102},
      {"4:2:0 line 9, right half", 0, 0, 0, 0, 0, 9, 8, 16 * 3 + 2, 105},
      {"4:2:0 half at (16, 32): line 16", 0, 1, 0, 16, 32, 16, 8, 1, 100},
      {"4:2:0 half: line 17 chroma row 0", 0, 1, 0, 16, 32, 17, 8, 2, 100},
      {"4:2:0 half: line 18 chroma row 1", 0, 1, 0, 16, 32, 18, 12, 16 + 3, 101},
      {"4:2:0 half: line 23", 0, 1, 0, 16, 32, 23, 8, 32 + 4, 103},
      {"4:2:0 half: line 24 untouched", 0, 1, 0, 16, 32, 24, 8, -1, -1},
      {"squeezed at y = 32: line 12 row 0", 0, 1, 1, 0, 32, 12, 0, 1, 100},
      {"squeezed: line 15 ends with row 4", 0, 1, 1, 0, 32, 15, 0, 32 + 1, 102},
      {"squeezed: line 18 is row 7", 0, 1, 1, 0, 32, 18, 0, 32 + 4, 103},
      {"squeezed: line 19 untouched", 0, 1, 1, 0, 32, 19, 0, -1, -1},
      {"4:2:2 half: line y/2 + 3", 4, 1, 0, 0, 16, 11, 4, 32 + 4, 103},
      {"4:2:2 half: line y/2 + 4 untouched", 4, 1, 0, 0, 16, 12, 0, -1, -1},
      {"4:1:1 half squeezed y = 0: line 2", 3, 1, 1, 0, 0, 2, 0, 3, 102},
      {"4:1:1 half squeezed y = 0: line 3 untouched", 3, 1, 1, 0, 0, 3, 0, -1, -1},
      {"4:1:1 half squeezed y = 8: line 3", 3, 1, 1, 0, 8, 3, 0, 1, 100},
      {"4:1:1 half squeezed y = 8: line 6", 3, 1, 1, 0, 8, 6, 4, 16 + 4, 103},
      {"4:1:1 half squeezed y = 16: line 7", 3, 1, 1, 0, 16, 7, 0, 1, 100},
      {"4:1:1 squeezed right edge y = 16: line 14", 3, 1, 1, 704, 16, 14, 356, 48 + 4, 103},
      {"4:1:1 half right edge: lower half chroma", 3, 1, 0, 704, 0, 5, 352, 32 + 2, 101},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const uint32_t width = row.half ? 360 : 720;
    Destination d(width, 300, 2);
    write_one(new_uyvy_writer, row.code, row.half, row.squeeze, d, row.x, row.y, m);
    // 300 lines: no letterbox, the picture area is the destination.
    const uint8_t* pair = d.line(row.line) + 4 * (row.px / 2);
    if (row.luma < 0) {
      EXPECT_EQ(pair[1], canary);
      continue;
    }
    // Within the four bytes of a UYVY pair, the even pixel's luma is byte 1 and the odd pixel's
    // byte 3, while both share the Cb in byte 0.
    EXPECT_EQ(pair[1 + 2 * (row.px % 2)], row.luma);
    EXPECT_EQ(pair[0], row.cb);
  }
}

TEST(AyuvWriters, PixelsAndBlack) {
  for (WriterCtor ctor : {new_ayuv_writer, new_ayuv_writer_mmx}) {
    Destination d(720, 486, 4);
    write_one(ctor, 4, 0, 0, d, 0, 0, uniform(50, 60, 70));
    // The bytes of an AYUV pixel lie in memory as Cr, Cb, Y, alpha, so the input 50, 60, 70 comes
    // back reversed. Black lines are opaque as well.
    const uint8_t want[4] = {70, 60, 50, 0xFF}, black[4] = {0x80, 0x80, 0x00, 0xFF};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(d.line(4)[4 + k], want[k]);
      // The last pixel of the first line and the first pixel of the last line show that the black
      // fill reaches the far corners of the destination.
      EXPECT_EQ(d.line(0)[4 * 719 + k], black[k]);
      EXPECT_EQ(d.line(485)[k], black[k]);
    }
  }
}

}  // namespace
}  // namespace dv_test
