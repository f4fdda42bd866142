// What setup chooses for each geometry and width, what it refuses, and that a
// bound reader reads nothing outside its picture or work buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "reader_support.h"

namespace dv_test {
namespace {

using namespace tarnenc;
using tarnenc_test::GuardedBuffer;

// Direct means bound without a work buffer, buffered means bound with one, and refused means
// nothing was bound.
enum class Mode { direct, buffered, refused };

// Binds a fresh reader for each row and checks the result code together with the fields that show
// which path was chosen.
TEST(ReaderSetup, ChoosesByGeometryAndWidth) {
  struct Row {
    const char* what;
    DvGeometryCode code;
    uint32_t width, height;
    int32_t result;
    Mode mode;
  } rows[] = {
      {"4:2:0", 0, 720, 576, DV_SETUP_DONE, Mode::direct},
      {"4:2:0 half width", 0, 360, 288, DV_SETUP_DONE, Mode::direct},
      {"4:2:2 at 360 reads full-size positions", 4, 360, 240, DV_SETUP_DONE, Mode::direct},
      {"4:1:1", 3, 720, 480, DV_SETUP_DONE, Mode::buffered},
      {"4:1:1 wider than 720", 7, 768, 576, DV_SETUP_DONE, Mode::buffered},
      {"4:1:1 half width needs no tiles", 3, 360, 240, DV_SETUP_DONE, Mode::direct},
      {"4:1:1 narrower than the 720 pixels converted", 3, 704, 480, DV_SETUP_REFUSED,
       Mode::refused},
      {"4:1:1 taller than any picture", 3, 720, 0xFFFFFFF8u, DV_SETUP_REFUSED, Mode::refused},
      {"720-line raster", 20, 960, 720, DV_SETUP_DONE, Mode::direct},
      {"720-line display width", 21, 1280, 720, DV_SETUP_DONE, Mode::buffered},
      {"720-line half width", 20, 360, 360, DV_SETUP_DONE, Mode::direct},
      {"720-line of another width", 20, 1000, 720, DV_SETUP_REFUSED, Mode::refused},
      {"720-line display width, too few lines", 20, 1280, 719, DV_SETUP_REFUSED, Mode::refused},
      {"1080-line 1280 raster", 37, 1280, 1080, DV_SETUP_DONE, Mode::direct},
      {"1080-line 1280 display width", 37, 1920, 1080, DV_SETUP_DONE, Mode::buffered},
      {"1080-line 1280, padded display width", 37, 2048, 1088, DV_SETUP_DONE, Mode::buffered},
      {"1080-line 1280 of another width", 37, 1000, 1080, DV_SETUP_REFUSED, Mode::refused},
      {"1080-line 1280 given the 1440 raster", 37, 1440, 1080, DV_SETUP_REFUSED, Mode::refused},
      {"1080-line 1440 raster", 36, 1440, 1080, DV_SETUP_DONE, Mode::direct},
      {"1080-line 1440 display width", 36, 1920, 1080, DV_SETUP_DONE, Mode::buffered},
      {"1080-line 1440 given the 1280 raster", 36, 1280, 1080, DV_SETUP_REFUSED, Mode::refused},
  };
  // Far smaller than the sizes passed to setup, so setup must decide from the numbers alone
  // without reading the picture.
  static uint8_t picture[16];
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PictureReader* r = new_uyvy_reader(0, row.code);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, row.code);
    EXPECT_EQ(r->setup(r, picture, int32_t(row.width * 2), row.width, row.height), row.result);
    EXPECT_EQ(r->work_buffer != nullptr, row.mode == Mode::buffered);
    EXPECT_EQ(r->work_allocation != nullptr, row.mode == Mode::buffered);
    // Also holds in the other two modes, where the pointer is null and converts to 0.
    EXPECT_EQ(uintptr_t(r->work_buffer) % 16, 0u);
    const bool hd = dv_geometry_is_hd(dv_geometry_of(row.code));
    // A buffer alone does not imply band conversion: full-width 4:1:1 is buffered too, yet must
    // leave this pointer null.
    EXPECT_EQ(r->convert_rows != nullptr, hd && row.mode == Mode::buffered);
    EXPECT_EQ(r->release(r), 0);
    // The second call checks that release can be repeated, and destroy must then cope with a
    // reader that has already been released.
    EXPECT_EQ(r->release(r), 0);
    r->destroy(r);
  }
}

TEST(ReaderSetup, RefusedPicturesAreNeverRead) {
  // Pictures that the conversion would read past, in guarded buffers: the
  // setup refuses them and nothing afterwards touches them.
  struct Row {
    DvGeometryCode code;
    uint32_t width, height;
  } rows[] = {{37, 1000, 1080}, {20, 1000, 720}, {36, 1280, 1080}, {3, 704, 480}, {21, 1280, 700}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "code " << row.code << " width " << row.width);
    // Sized exactly for the stated picture and placed against the guarded end, so reading as many
    // pixels or lines as the geometry expects would fault.
    GuardedBuffer pic(size_t(row.width) * 2 * row.height, GuardedBuffer::Place::against_end);
    PictureReader* r = new_yuy2_reader(0, row.code);
    EXPECT_EQ(r->setup(r, pic.data(), int32_t(row.width * 2), row.width, row.height),
              DV_SETUP_REFUSED);
    // Every later step is tried after the refusal, since a caller might ignore the result code;
    // each must leave the picture and the output alone.
    r->prepare_picture(r);
    if (r->convert_rows) r->convert_rows(r, 0, 1080);
    MacroblockPixels m;
    // An arbitrary fill value: a write of anything else shows up in the loop below.
    std::memset(&m, 0x3C, sizeof m);
    r->get_macroblock(r, 0, 0, &m);
    for (uint8_t b : m.bytes) ASSERT_EQ(b, 0x3C);
    r->destroy(r);
  }
}

// Uses full-width 4:1:1 because it needs a work buffer, which makes ownership visible across
// repeated setups.
TEST(ReaderSetup, ANewSetupFreesTheEarlierBufferAndAFailedOneKeepsNone) {
  std::vector<uint8_t> pic(720 * 2 * 480);
  PictureReader* r = new_uyvy_reader(0, 3);
  ASSERT_EQ(r->setup(r, pic.data(), 1440, 720, 480), DV_SETUP_DONE);
  // Bound again without release: the first buffer is not leaked (the
  // sanitizer build checks leaks).
  ASSERT_EQ(r->setup(r, pic.data(), 1440, 720, 480), DV_SETUP_DONE);
  // Same memory and stride, but 704 pixels is narrower than the conversion needs. The buffer from
  // the previous successful setup must be gone as well, not just the new one missing.
  EXPECT_EQ(r->setup(r, pic.data(), 1440, 704, 480), DV_SETUP_REFUSED);
  EXPECT_EQ(r->work_buffer, nullptr);
  EXPECT_EQ(r->work_allocation, nullptr);
  EXPECT_EQ(r->picture, nullptr);
  r->prepare_picture(r);  // nothing bound: nothing done
  MacroblockPixels m;
  std::memset(&m, 0x11, sizeof m);
  r->get_macroblock(r, 0, 0, &m);
  for (uint8_t b : m.bytes) ASSERT_EQ(b, 0x11);
  // A new picture after the refusal is read again.
  ASSERT_EQ(r->setup(r, pic.data(), 1440, 720, 480), DV_SETUP_DONE);
  // Needed before get_macroblock, as this reader works from its buffer. The picture is all zeros,
  // so the 0 expected below proves that the 0x11 fill was replaced.
  r->prepare_picture(r);
  r->get_macroblock(r, 0, 0, &m);
  EXPECT_EQ(m.slot(0)[0], 0);
  r->destroy(r);
}

// Binds twice without a release in between, to show that no choice made for the first picture
// survives into the second.
TEST(ReaderSetup, TheSameReaderFollowsTheWidthOfEachPicture) {
  // A reader bound to a 360-wide picture, then to a 720-wide one, reads the
  // second at full size (and the HD reader goes from direct to resampled).
  const Picture422 small(360, 32, 5), large(720, 32, 6);
  const GuardedPicture ps = pack_422(small, Order::uyvy), pl = pack_422(large, Order::uyvy);
  PictureReader* r = new_uyvy_reader(0, 0);
  ASSERT_EQ(r->setup(r, ps.data(), ps.stride, 360, 32), DV_SETUP_DONE);
  ASSERT_EQ(r->setup(r, pl.data(), pl.stride, 720, 32), DV_SETUP_DONE);
  MacroblockPixels m;
  r->get_macroblock(r, 16, 16, &m);
  // If the half-width mapping were still active, position (16, 16) would be read from pixel (8, 8)
  // and not match. The seeds differ, so leftovers from the small picture would show too.
  const MacroblockPixels want = expected_macroblock(0, 720, 16, 16, uyvy_samples(large));
  // The comparison stops at the SD size because m was never initialised and a 4:2:0 reader fills
  // just six slots.
  EXPECT_EQ(std::memcmp(m.bytes, want.bytes, sd_macroblock_bytes), 0);
  r->destroy(r);

  std::vector<uint8_t> raster(960 * 2 * 720), display(1280 * 2 * 720);
  PictureReader* h = new_uyvy_reader(0, 20);
  ASSERT_EQ(h->setup(h, raster.data(), 1920, 960, 720), DV_SETUP_DONE);
  EXPECT_EQ(h->convert_rows, nullptr);
  ASSERT_EQ(h->setup(h, display.data(), 2560, 1280, 720), DV_SETUP_DONE);
  // Going from 960 to 1280 pixels switches the reader to resampling, so the pointer that was null
  // for the raster width must now be set.
  EXPECT_NE(h->convert_rows, nullptr);
  EXPECT_NE(h->work_buffer, nullptr);
  h->destroy(h);
}

// Setup succeeds in every row, so what is tested is the position check in get_macroblock rather
// than a refusal.
TEST(ReaderPositions, MacroblocksOutsideThePictureOrBandsAreNotRead) {
  struct Row {
    const char* what;
    DvGeometryCode code;
    // Positions are full-size even for 360-wide pictures, so x = 720 is the first one outside.
    // Partial overlap counts as outside as well: 712 + 16 = 728 exceeds 720, and a half-row
    // macroblock at 1264 ends at 1296, past 1280.
    uint32_t width, height, x, y;
  } rows[] = {
      {"4:1:1 right edge needing band 60 of 60", 3, 720, 480, 704, 472},
      {"4:1:1 band past the last", 3, 720, 480, 0, 480},
      {"4:1:1 past the right edge", 3, 720, 480, 720, 0},
      {"4:1:1 lines 480-483 of 484 are no band", 3, 720, 484, 0, 480},
      {"4:2:0 below the picture", 0, 720, 576, 0, 576},
      {"4:2:0 right of the picture", 0, 720, 576, 712, 0},
      {"4:2:0 half width right of the picture", 0, 360, 288, 720, 0},
      {"4:1:1 half width below the picture", 3, 360, 240, 0, 480},
      {"4:2:2 at 360 beyond its width", 4, 360, 240, 352, 0},
      {"720-line direct right of the raster", 20, 960, 720, 952, 0},
      {"720-line resampled below the planes", 20, 1280, 720, 0, 712},
      {"1080-line half row past the raster", 37, 1280, 1080, 1264, 1072},
      {"1080-line resampled half row past the raster", 36, 1920, 1080, 1424, 1072},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Picture422 p(row.width, row.height, 9);
    const GuardedPicture g = pack_422(p, Order::uyvy);
    PictureReader* r = new_uyvy_reader(0, row.code);
    ASSERT_EQ(r->setup(r, g.data(), g.stride, row.width, row.height), DV_SETUP_DONE);
    r->prepare_picture(r);
    MacroblockPixels m;
    // The whole structure must keep this fill, which also rules out a partly written macroblock.
    std::memset(&m, 0x5A, sizeof m);
    r->get_macroblock(r, row.x, row.y, &m);
    for (uint8_t b : m.bytes) ASSERT_EQ(b, 0x5A);
    r->destroy(r);
  }
}

// Labels: threads
TEST(ReaderBands, RowsConvertedInBandsFromThreadsEqualOnePass) {
  struct Row {
    const char* what;
    ReaderCtor ctor;
    DvGeometryCode code;
    uint32_t width, bpp;
  } rows[] = {{"UYVY 1080-line on 1280", new_uyvy_reader, 37, 1920, 2},
              {"RGB32 1080-line on 1440", new_rgb32_reader, 36, 1920, 4},
              {"AYUV 720-line", new_ayuv_reader_mmx, 20, 1280, 4},
              {"RGB24 alpha-free 720-line", new_rgb24_studio_reader, 21, 1280, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const uint32_t lines = hd_raster_of(dv_geometry_of(row.code)).lines;
    // Noise in units of four bytes, whatever the pixel size: 1280 pixels of 3 bytes need 960
    // units. The extra unit leaves a surplus that pack_bytes does not copy.
    const Picture444 noise(row.width * row.bpp / 4 + 1, lines, 77);
    const GuardedPicture pic = pack_bytes(noise.bytes, row.width * row.bpp, lines);
    const uint32_t raster = hd_raster_of(dv_geometry_of(row.code)).raster_width;
    // Twice the luma size: one full luma plane plus two chroma planes of half the width.
    const size_t plane_bytes = size_t(raster) * lines * 2;
    std::vector<uint8_t> one_pass;
    for (uint32_t bands : {1u, 3u, 8u}) {
      PictureReader* r = row.ctor(0, row.code);
      ASSERT_EQ(r->setup(r, pic.data(), pic.stride, row.width, lines), DV_SETUP_DONE);
      // The first reader supplies the reference through prepare_picture. Its buffer is then
      // cleared, so the single-band run has to produce the rows again and cannot pass on old
      // contents.
      if (one_pass.empty()) {
        r->prepare_picture(r);
        one_pass.assign(r->work_buffer, r->work_buffer + plane_bytes);
        std::memset(r->work_buffer, 0, plane_bytes);
      }
      std::vector<std::thread> threads;
      for (uint32_t b = 0; b < bands; ++b) {
        // Each band starts where the one before ends, so the bands cover every row once: three
        // bands of 1080 lines are 0-359, 360-719 and 720-1079.
        const uint32_t first = lines * b / bands, end = lines * (b + 1) / bands;
        // All threads share one reader without a lock, so converting one band must not disturb
        // another.
        threads.emplace_back([r, first, end] { r->convert_rows(r, first, end - first); });
      }
      // Every thread must finish before the buffer is compared and the reader destroyed.
      for (auto& t : threads) t.join();
      EXPECT_EQ(std::memcmp(r->work_buffer, one_pass.data(), plane_bytes), 0) << bands;
      r->destroy(r);
    }
  }
}

// Labels: threads
TEST(ReaderBands, EmptyAndOutOfRangeBandsWriteNothing) {
  // A flat picture of 90 stays 90 after resampling, so converted rows are easy to tell from the
  // fill of 7.
  std::vector<uint8_t> pic(1920 * 2 * 1080, 90);
  PictureReader* r = new_uyvy_reader(0, 37);
  ASSERT_EQ(r->setup(r, pic.data(), 3840, 1920, 1080), DV_SETUP_DONE);
  const size_t plane_bytes = size_t(1280) * 1080 * 2;
  std::memset(r->work_buffer, 7, plane_bytes);
  r->convert_rows(r, 0, 0);
  r->convert_rows(r, 1080, 100);
  // Here first + count wraps to 1 in 32 bits, so a range check built on that sum would accept the
  // band.
  r->convert_rows(r, 0xFFFFFFFFu, 2);
  for (size_t i = 0; i < plane_bytes; ++i) ASSERT_EQ(r->work_buffer[i], 7) << i;
  // A band reaching past the last row stops there.
  r->convert_rows(r, 1070, 0xFFFFFFF0u);
  // For the band just converted, 1070 + 0xFFFFFFF0 wraps to 1054, below its own start, yet rows
  // 1070 to 1079 must still be written. Row 1069, just before the band, has to keep its fill.
  EXPECT_EQ(r->work_buffer[1079 * 1280], 90);
  EXPECT_EQ(r->work_buffer[1069 * 1280], 7);
  r->destroy(r);
}

// Labels: threads
TEST(ReaderBands, TheLastPixelOfADisplayLineDoesNotCount) {
  // These codes cover the three reductions: 1280 to 960, 1920 to 1280 and 1920 to 1440.
  for (DvGeometryCode code : {20, 37, 36}) {
    const uint32_t dw = hd_raster_of(dv_geometry_of(code)).display_width;
    const uint32_t lines = hd_raster_of(dv_geometry_of(code)).lines;
    Picture422 p(dw, lines, 3);
    std::vector<uint8_t> planes[2];
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1)
        for (uint32_t l = 0; l < lines; ++l) {
          // Inverting all bits guarantees a changed value in each plane. The second pass must
          // still give identical output, matching the oracle, which drops the last sample before
          // filtering.
          p.y[size_t(l) * dw + dw - 1] ^= 0xFF;
          p.cr[size_t(l) * dw / 2 + dw / 2 - 1] ^= 0xFF;
          p.cb[size_t(l) * dw / 2 + dw / 2 - 1] ^= 0xFF;
        }
      const GuardedPicture g = pack_422(p, Order::uyvy);
      PictureReader* r = new_uyvy_reader(0, code);
      ASSERT_EQ(r->setup(r, g.data(), g.stride, dw, lines), DV_SETUP_DONE);
      r->prepare_picture(r);
      const size_t bytes = size_t(hd_raster_of(dv_geometry_of(code)).raster_width) * lines * 2;
      planes[pass].assign(r->work_buffer, r->work_buffer + bytes);
      r->destroy(r);
    }
    EXPECT_EQ(planes[0], planes[1]) << code;
  }
}

}  // namespace
}  // namespace dv_test
