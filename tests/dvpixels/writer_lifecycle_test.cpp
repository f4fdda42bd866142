// What the constructors and setups choose, the letterbox placement, and that
// every writer covers its destination and writes nothing outside it.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "writer_support.h"

namespace dv_test {
namespace {

using namespace tarnenc;

// Each row builds a UYVY writer, runs setup once and reads the outcome from the writer's fields:
// the work buffer tells a buffered setup from a direct one, and convert_rows tells buffered HD
// from buffered 4:1:1. No macroblock is put here.
TEST(WriterSetup, ChoosesByGeometrySizeAndOptions) {
  // Both direct and buffered mean that setup returns DV_SETUP_DONE; they differ in whether a work
  // buffer exists afterwards. A refused setup must leave none behind.
  enum Mode { direct, buffered, refused };
  struct Row {
    const char* what;
    DvGeometryCode code;
    int32_t half, squeeze;
    uint32_t width, height;
    Mode mode;
    uint32_t top;     // lines the picture area starts below the destination
    bool black_fill;  // a fill_black_line is installed
  } rows[] = {
      {"4:2:0", 0, 0, 0, 720, 576, direct, 0, true},
      {"4:2:0 in 486", 0, 0, 0, 720, 486, direct, 4, true},
      {"4:2:0 half squeezed in 288", 0, 1, 1, 360, 288, direct, 36, true},
      {"4:2:2 half squeezed in 240 (squeeze only moves it)", 4, 1, 1, 360, 240, direct, 15, true},
      {"4:1:1 code 3 half in 288", 3, 1, 0, 360, 288, direct, 24, true},
      {"4:1:1 code 3 half squeezed in 288", 3, 1, 1, 360, 288, direct, 39, true},
      {"4:1:1 code 2 half squeezed in 288", 2, 1, 1, 360, 288, direct, 36, true},
      {"4:1:1 full size", 1, 0, 0, 720, 480, buffered, 0, true},
      {"4:1:1 full size in 486", 1000, 0, 0, 720, 486, buffered, 4, true},
      {"4:2:0 narrower than the black lines", 0, 0, 0, 704, 576, refused, 0, true},
      {"4:2:0 half narrower than the black lines", 0, 1, 0, 352, 288, refused, 0, true},
      {"4:1:1 full size taller than any picture", 3, 0, 0, 720, 0xFFFFFFF0u, refused, 0, true},
      {"720-line raster", 20, 0, 0, 960, 720, direct, 0, false},
      {"720-line raster at half size", 21, 1, 0, 960, 720, direct, 0, false},
      {"720-line half raster", 20, 1, 0, 480, 360, direct, 0, false},
      {"720-line widened", 20, 0, 0, 1280, 720, buffered, 0, false},
      {"720-line half widened", 20, 1, 0, 640, 360, buffered, 0, false},
      {"720-line widened, too few lines", 20, 0, 0, 1280, 700, refused, 0, false},
      {"720-line half at 480 without half size", 20, 0, 0, 480, 360, refused, 0, false},
      {"1080-line 1280 raster", 37, 1, 1, 1280, 1080, direct, 0, false},
      {"1080-line 1280 widened", 37, 0, 0, 1920, 1080, buffered, 0, false},
      {"1080-line 1280 of another width", 37, 0, 0, 1000, 1080, refused, 0, false},
      {"1080-line 1440 given the 1280 raster", 36, 0, 0, 1280, 1080, refused, 0, false},
      {"1080-line 1440 widened", 36, 0, 0, 1920, 1080, buffered, 0, false},
  };
  // 64 bytes stand in for pictures of up to 1920x1080, so the test depends on setup recording the
  // pointer without storing pixels through it. Adding a put or a finish here would need a real
  // buffer.
  static uint8_t dest[64];
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PictureWriter* w = new_uyvy_writer(0, row.code, row.half, row.squeeze);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->code, row.code);
    EXPECT_EQ(w->half_size, uint32_t(row.half));
    const int32_t stride = int32_t(row.width * 2);
    const int32_t want = row.mode == refused ? DV_SETUP_REFUSED : DV_SETUP_DONE;
    EXPECT_EQ(w->setup(w, dest, stride, row.width, row.height), want);
    EXPECT_EQ(w->work_buffer != nullptr, row.mode == buffered);
    EXPECT_EQ(w->work_allocation != nullptr, row.mode == buffered);
    const bool hd = dv_geometry_is_hd(dv_geometry_of(row.code));
    // Full-size 4:1:1 is buffered too but has no convert_rows, so callers can't take a work buffer
    // as a sign that rows can be converted in bands.
    EXPECT_EQ(w->convert_rows != nullptr, hd && row.mode == buffered);
    // This is checked on refused rows as well: the standard-definition rows expect a black-line
    // function even when setup refuses, and the HD rows expect none even when it succeeds.
    EXPECT_EQ(w->fill_black_line != nullptr, row.black_fill);
    if (row.mode != refused) {
      // The base keeps the pointer as passed, while destination moves down to the first picture
      // line. For 4:2:0 in 486 lines, top is 4 and the stride is 1440, so destination is dest +
      // 5760.
      EXPECT_EQ(w->destination_base, dest);
      EXPECT_EQ(w->destination, dest + ptrdiff_t(row.top) * stride);
    } else {
      EXPECT_EQ(w->destination, nullptr);
    }
    // The second release must also return 0, and destroy must still work on a writer already
    // released, including one whose setup was refused and so has no work buffer.
    EXPECT_EQ(w->release(w), 0);
    EXPECT_EQ(w->release(w), 0);
    w->destroy(w);
  }
}

// Calls the placement function alone, without a writer. Where top and lines leave a rest, it lies
// below the picture: 486 lines give 4 + 480, with 2 left under it, while 288 squeezed gives 36 +
// 216 + 36. Squeeze changes nothing at 480, 576 or 1080 lines, and a value of 5 counts as
// squeezed.
TEST(WriterSetup, LetterboxPlacement) {
  struct Row {
    uint32_t height;
    DvGeometryCode code;
    uint32_t squeeze, top, lines;
  } rows[] = {{486, 0, 0, 4, 480},  {486, 3, 1, 4, 480},   {288, 3, 0, 24, 240},
              {288, 3, 1, 39, 210}, {288, 0, 0, 0, 288},   {288, 7, 5, 36, 216},
              {240, 4, 0, 0, 240},  {240, 0, 1, 15, 210},  {576, 0, 1, 0, 576},
              {480, 3, 1, 0, 480},  {1080, 37, 1, 0, 1080}};
  for (const Row& r : rows) {
    const LetterboxPlacement p = letterbox_placement(r.height, r.code, r.squeeze);
    EXPECT_EQ(p.top, r.top) << r.height << " " << r.code << " " << r.squeeze;
    EXPECT_EQ(p.lines, r.lines) << r.height << " " << r.code << " " << r.squeeze;
  }
}

// Every family, every geometry, written twice over two different canaries:
// each destination byte comes out the same (so it was written), but the
// letterbox lines that full-size 4:1:1 and HD leave alone, which keep their
// canaries; the padding after each line keeps its canaries, and nothing
// touches the guard page after the last line.
TEST(WriterCoverage, EveryPixelWrittenNothingOutside) {
  for (const WriterCase& c : every_writer_geometry()) {
    SCOPED_TRACE(c.what);
    // Both passes get the same macroblocks, so a pixel byte that differs between a and b can come
    // only from the fill.
    const auto mbs = random_macroblocks(c, 3);
    for (const WriterFamily& f : writer_families()) {
      SCOPED_TRACE(f.name);
      // The two fills, 0xE7 and 0x18, differ in every bit. A stored value may happen to equal one
      // of them but never both, which is why a single pass could not prove that a byte was
      // written.
      Destination a(c.width, c.height, f.bpp, canary), b(c.width, c.height, f.bpp, other_canary);
      ASSERT_TRUE(write_all(f, c, a, mbs));
      ASSERT_TRUE(write_all(f, c, b, mbs));
      const size_t bytes = size_t(c.width) * f.bpp;
      for (uint32_t l = 0; l < c.height; ++l) {
        const uint8_t *la = a.line(l), *lb = b.line(l);
        const bool alone = line_left_alone(c, l);
        for (size_t i = 0; i < bytes; ++i) {
          if (alone) {
            ASSERT_TRUE(la[i] == canary && lb[i] == other_canary) << "line " << l << " byte " << i;
          } else {
            ASSERT_EQ(la[i], lb[i]) << "line " << l << " byte " << i << " not written";
          }
        }
        // The padding lies inside the stride, so a store that runs a few bytes past the width
        // lands here rather than in the next line's pixels.
        for (size_t i = bytes; i < bytes + padding; ++i)
          ASSERT_TRUE(la[i] == canary && lb[i] == other_canary) << "past the width, line " << l;
      }
    }
  }
}

TEST(WriterCoverage, LetterboxLinesAreTheFamilysBlack) {
  struct Row {
    WriterCtor ctor;
    uint32_t bpp;
    uint8_t pixel[4];  // the black pixel (two pixels' worth for 4:2:2)
  } rows[] = {{new_uyvy_writer, 2, {0x80, 0x00, 0x80, 0x00}},
              {new_uyvy_clamped_writer, 2, {0x80, 0x00, 0x80, 0x00}},
              {new_yuy2_clamped_writer, 2, {0x00, 0x80, 0x00, 0x80}},
              {new_ayuv_writer_mmx, 4, {0x80, 0x80, 0x00, 0xFF}},
              {new_rgb32_studio_writer, 4, {0, 0, 0, 0}},
              {new_rgb24_writer, 4, {0, 0, 0, 0}},
              {new_rgb565_writer, 2, {0, 0, 0, 0}}};
  const WriterCase c{"4:2:0 half squeezed in 288", 0, 1, 1, 360, 288, 576};
  for (const Row& row : rows) {
    // The RGB24 row gets 3 bytes per pixel here in place of the 4 in its table entry. The code
    // below therefore goes by d.bpp and not by row.bpp.
    Destination d(c.width, c.height, row.bpp == 4 && row.ctor == new_rgb24_writer ? 3 : row.bpp);
    ASSERT_TRUE(write_all({"", row.ctor, d.bpp}, c, d, random_macroblocks(c, 1)));
    // The first and last line of each black area: 35 and 252 touch the picture, so a placement
    // that is off by one line shows there.
    for (uint32_t l : {0u, 35u, 252u, 287u}) {
      const uint8_t* line = d.line(l);
      for (size_t i = 0; i < size_t(c.width) * d.bpp; ++i)
        ASSERT_EQ(line[i], d.bpp == 3 ? 0 : row.pixel[i % 4]) << "line " << l << " byte " << i;
    }
  }
}

TEST(WriterSetup, RefusedOrUnboundWritersWriteNothing) {
  // A destination too narrow for the black lines, an HD destination of
  // another width and one with too few rows, all guarded: nothing is written.
  const struct {
    DvGeometryCode code;
    int32_t half;
    uint32_t width, height;
  } rows[] = {{0, 0, 704, 576},
              {3, 0, 704, 480},
              {37, 0, 1000, 1080},
              {20, 0, 1280, 700},
              {20, 1, 600, 360}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.code << " " << row.width << "x" << row.height);
    Destination d(row.width, row.height, 2);
    PictureWriter* w = new_yuy2_writer(0, row.code, row.half, 0);
    EXPECT_EQ(w->setup(w, d.data(), d.stride, d.width, d.height), DV_SETUP_REFUSED);
    MacroblockPixels m{};
    // Calling on after a refused setup must be harmless: both the put and the finish have to
    // return without storing anything.
    w->put_macroblock(w, 0, 0, &m);
    w->finish_picture(w);
    // The setup table above expects convert_rows to be null after a refusal, hence the test before
    // the call.
    if (w->convert_rows) w->convert_rows(w, 0, 1080);
    // The scan covers the whole buffer, line padding included.
    for (size_t i = 0; i < d.buffer->size(); ++i) ASSERT_EQ(d.data()[i], canary) << i;
    w->destroy(w);
  }
}

TEST(WriterPositions, MacroblocksOutsideTheDestinationOrBandsAreNotWritten) {
  struct Row {
    const char* what;
    DvGeometryCode code;
    int32_t half, squeeze;
    uint32_t width, height, x, y;
  } rows[] = {
      {"4:1:1 right edge needing band 60 of 60", 3, 0, 0, 720, 480, 704, 472},
      {"4:1:1 band past the last", 3, 0, 0, 720, 480, 0, 480},
      {"4:1:1 past the right edge", 3, 0, 0, 720, 480, 720, 0},
      {"4:2:0 below the destination", 0, 0, 0, 720, 576, 0, 576},
      {"4:2:0 right of the destination", 0, 0, 0, 720, 576, 720, 0},
      {"4:2:0 squeezed, a row past 240 lines", 0, 1, 1, 360, 240, 0, 592},
      {"4:1:1 squeezed, a 576-line row in 240 lines", 3, 1, 1, 360, 240, 0, 568},
      {"4:1:1 squeezed right edge past the bottom", 3, 1, 1, 360, 240, 704, 512},
      {"4:2:2 half below 240 lines", 4, 1, 0, 360, 240, 0, 480},
      {"720-line direct below the destination", 20, 0, 0, 960, 700, 0, 688},
      {"720-line widened past the planes", 20, 0, 0, 1280, 720, 960, 0},
      {"1080-line half row past the raster", 37, 0, 0, 1280, 1080, 1264, 1072},
      {"1080-line widened half row past the raster", 36, 0, 0, 1920, 1080, 1424, 1072},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Destination d(row.width, row.height, 2);
    PictureWriter* w = new_uyvy_writer(0, row.code, row.half, row.squeeze);
    ASSERT_EQ(w->setup(w, d.data(), d.stride, d.width, d.height), DV_SETUP_DONE);
    std::vector<uint8_t> before;
    // Taken after setup and before the put, so that a store into the work buffer shows as well as
    // one into the destination. The length is 8832 bytes for each 8 destination lines; 480 lines
    // give 60 * 8832 = 529920.
    if (w->work_buffer) before.assign(w->work_buffer, w->work_buffer + 8832 * (row.height / 8));
    MacroblockPixels m;
    std::memset(&m, 0x42, sizeof m);
    w->put_macroblock(w, row.x, row.y, &m);
    // No finish_picture is called, so buffered rows must leave the destination alone too. A finish
    // would store black over the canaries, as the next test shows.
    for (size_t i = 0; i < d.buffer->size(); ++i) ASSERT_EQ(d.data()[i], canary) << i;
    if (w->work_buffer) {
      EXPECT_EQ(std::memcmp(before.data(), w->work_buffer, before.size()), 0);
    }
    w->destroy(w);
  }
}

TEST(WriterBuffers, UnwrittenTilesAndPlanesComeOutBlack) {
  // A finish with no macroblock put writes black (Y 0, chroma 128), never
  // what the allocation held.
  for (auto [code, width, height] :
       {std::tuple{3, 720u, 480u}, {37, 1920u, 1080u}, {20, 1280u, 720u}}) {
    Destination d(width, height, 2);
    PictureWriter* w = new_uyvy_writer(0, code, 0, 0);
    ASSERT_EQ(w->setup(w, d.data(), d.stride, width, height), DV_SETUP_DONE);
    w->finish_picture(w);
    // UYVY has chroma at even bytes and luma at odd ones, hence 128 and 0 in turn. The three sizes
    // have no letterbox lines, so the check can cover each line in full.
    for (uint32_t l = 0; l < height; ++l)
      for (uint32_t i = 0; i < width * 2; ++i)
        ASSERT_EQ(d.line(l)[i], i % 2 ? 0 : 128) << code << " line " << l << " byte " << i;
    w->destroy(w);
  }
}

// Labels: threads
TEST(WriterBands, RowsConvertedInBandsFromThreadsEqualOneFinish) {
  // Only widened HD rows belong here, since the test calls convert_rows directly and other setups
  // leave it null. lines counts the coded picture's full-size lines, so the half-size row has 720
  // for a height of 360.
  struct Row {
    const char* what;
    WriterCtor ctor;
    uint32_t bpp;
    DvGeometryCode code;
    int32_t half;
    uint32_t width, height, lines;
  } rows[] = {{"UYVY 1080 on 1280", new_uyvy_writer, 2, 37, 0, 1920, 1080, 1080},
              {"RGB32 1080 on 1440", new_rgb32_writer, 4, 36, 0, 1920, 1080, 1080},
              {"RGB565 720 half", new_rgb565_writer, 2, 20, 1, 640, 360, 720}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const WriterCase c{row.what, row.code, row.half, 0, row.width, row.height, row.lines};
    const auto mbs = random_macroblocks(c, 8);
    // The reference picture, converted in one go by the finish_picture inside write_all.
    Destination once(row.width, row.height, row.bpp);
    ASSERT_TRUE(write_all({"", row.ctor, row.bpp}, c, once, mbs));
    for (uint32_t bands : {2u, 3u, 8u}) {
      Destination d(row.width, row.height, row.bpp);
      PictureWriter* w = row.ctor(0, c.code, c.half, 0);
      ASSERT_EQ(w->setup(w, d.data(), d.stride, d.width, d.height), DV_SETUP_DONE);
      // This must be the same grid, in the same order, as write_all uses, or mbs[i] would land
      // elsewhere than in the reference.
      const auto positions =
          grid(c.code, hd_raster_of(dv_geometry_of(c.code)).raster_width, c.lines);
      for (size_t i = 0; i < positions.size(); ++i)
        w->put_macroblock(w, positions[i].x, positions[i].y, &mbs[i]);
      // Bands count output rows, not coded lines: the half-size 720-line picture has 360 of them.
      const uint32_t rows_total = c.half ? 360 : c.lines;
      std::vector<std::thread> threads;
      for (uint32_t b = 0; b < bands; ++b) {
        // Multiplying before dividing makes each band end where the next begins, without gap or
        // overlap. With 1080 rows and 8 bands, band 1 is rows 135 to 269, so bands may start on
        // odd rows.
        const uint32_t first = rows_total * b / bands, end = rows_total * (b + 1) / bands;
        // The third argument is a row count, not an end row. The threads share one writer, and
        // they start only after the last put, so the work buffer is complete before it is read.
        threads.emplace_back([w, first, end] { w->convert_rows(w, first, end - first); });
      }
      // Joining comes before the comparison and before destroy, which must not run while a thread
      // still uses the writer.
      for (auto& t : threads) t.join();
      // A count of zero must change nothing; the comparison that follows would show it.
      w->convert_rows(w, 0, 0);
      EXPECT_EQ(std::memcmp(d.data(), once.data(), d.buffer->size()), 0) << bands;
      w->destroy(w);
    }
  }
}

}  // namespace
}  // namespace dv_test
