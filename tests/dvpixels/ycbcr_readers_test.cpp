// The Y'CbCr reader families in every geometry against the mapping: UYVY and
// YUY2 read the same samples, the clamped families read what the plain ones
// read from the clamped picture, AYUV forms its pair, field and 4:1:1 chroma
// from per-pixel samples.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "reader_support.h"

namespace dv_test {
namespace {

using namespace tarnenc;

SampleSource samples_for(const ReaderCase& c, const SampleSource& display) {
  return hd_buffered(c) ? hd_resampled_samples(display, c.code) : display;
}

TEST(PackedYcbcrReaders, EveryGeometryReadsTheMappedSamples) {
  for (const ReaderCase& c : every_geometry()) {
    SCOPED_TRACE(c.what);
    const Picture422 pic(c.width, c.height, 7 + uint32_t(c.code));
    const Picture422 clamp = clamped(pic);
    const auto plain = expect_all(c, samples_for(c, uyvy_samples(pic)));
    const auto limited = expect_all(c, samples_for(c, uyvy_samples(clamp)));
    const GuardedPicture uyvy = pack_422(pic, Order::uyvy), yuy2 = pack_422(pic, Order::yuy2);
    EXPECT_EQ(first_difference(c, read_all(new_uyvy_reader, c, uyvy), plain), "");
    EXPECT_EQ(first_difference(c, read_all(new_yuy2_reader, c, yuy2), plain), "");
    EXPECT_EQ(first_difference(c, read_all(new_uyvy_clamped_reader, c, uyvy), limited), "");
    EXPECT_EQ(first_difference(c, read_all(new_yuy2_clamped_reader, c, yuy2), limited), "");
  }
}

TEST(PackedYcbcrReaders, ClampTakesEachByteIntoTheStudioRange) {
  // A 4:2:2 macroblock whose first pixel pairs carry the bytes of the table.
  struct Row {
    uint8_t in[4];   // Cb, Y, Cr, Y (UYVY order)
    uint8_t out[4];  // through the clamped family
  } rows[] = {
      {{10, 250, 245, 5}, {16, 235, 240, 16}},      {{16, 235, 240, 16}, {16, 235, 240, 16}},
      {{241, 236, 15, 15}, {240, 235, 16, 16}},     {{0, 0, 255, 255}, {16, 16, 240, 235}},
      {{128, 128, 128, 128}, {128, 128, 128, 128}},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> line(720 * 2 * 8);
    for (size_t i = 0; i < line.size(); i += 4) std::memcpy(&line[i], row.in, 4);
    const GuardedPicture pic = pack_bytes(line, 1440, 8);
    for (auto [ctor, expected] :
         {std::pair{new_uyvy_reader, row.in}, {new_uyvy_clamped_reader, row.out}}) {
      PictureReader* r = ctor(0, 4);
      ASSERT_EQ(r->setup(r, pic.data(), pic.stride, 720, 8), DV_SETUP_DONE);
      MacroblockPixels m;
      r->get_macroblock(r, 0, 0, &m);
      EXPECT_EQ(m.slot(sd_slot_cb)[0], expected[0]);
      EXPECT_EQ(m.slot(0)[0], expected[1]);
      EXPECT_EQ(m.slot(sd_slot_cr)[0], expected[2]);
      EXPECT_EQ(m.slot(0)[1], expected[3]);
      r->destroy(r);
    }
  }
}

TEST(PackedYcbcrReaders, FieldAveragesAndDecimationKeepTheirRoundingTerms) {
  // Chroma lines of constant value per line: 4:2:0 averages lines l and l + 2
  // with truncation; a 4:1:1 line of alternating chroma decimates to the
  // neighbour-weighted value, the first sample seeing its own copy on the left.
  struct Case {
    const char* what;
    DvGeometryCode code;
    uint8_t a, b;         // chroma of even and odd pairs (4:1:1), or of lines l and l + 2 (4:2:0)
    uint8_t first, rest;  // expected Cr at chroma column 0 and elsewhere in row 0
  } cases[] = {
      {"4:2:0 of 10 over 11", 0, 10, 11, 10, 10},  {"4:2:0 of 255 over 255", 0, 255, 255, 255, 255},
      {"4:1:1 of 0, 255, ...", 3, 0, 255, 32, 64}, {"4:1:1 of 255, 0, ...", 3, 255, 0, 223, 191},
      {"4:1:1 of a constant", 3, 77, 77, 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture422 p(720, 16, 1);
    for (uint32_t l = 0; l < 16; ++l)
      for (uint32_t j = 0; j < 360; ++j) {
        const bool second = c.code == 0 ? (l / 2) % 2 == 1 : j % 2 == 1;
        p.cr[l * 360 + j] = second ? c.b : c.a;
      }
    const GuardedPicture pic = pack_422(p, Order::uyvy);
    PictureReader* r = new_uyvy_reader(0, c.code);
    ASSERT_EQ(r->setup(r, pic.data(), pic.stride, 720, 16), DV_SETUP_DONE);
    r->prepare_picture(r);
    MacroblockPixels m;
    r->get_macroblock(r, 0, 0, &m);
    EXPECT_EQ(m.slot(sd_slot_cr)[0], c.first);
    for (int col = 1; col < 8; ++col) EXPECT_EQ(m.slot(sd_slot_cr)[col], c.rest) << col;
    r->destroy(r);
  }
}

TEST(AyuvReaders, EveryGeometryReadsTheMappedSamples) {
  const struct {
    ReaderCtor ctor;
    AyuvKind kind;
  } families[] = {{new_ayuv_reader_mmx, AyuvKind::truncating},
                  {new_ayuv_reader, AyuvKind::rounding},
                  {new_ayuv_alpha_reader, AyuvKind::alpha}};
  for (const ReaderCase& c : every_geometry()) {
    SCOPED_TRACE(c.what);
    const Picture444 pic(c.width, c.height, 11 + uint32_t(c.code));
    const GuardedPicture packed = pack_bytes(pic.bytes, c.width * 4, c.height);
    for (const auto& f : families) {
      SCOPED_TRACE(int(f.kind));
      const auto want = expect_all(c, samples_for(c, ayuv_samples(pic, f.kind)));
      EXPECT_EQ(first_difference(c, read_all(f.ctor, c, packed), want), "");
    }
  }
}

TEST(AyuvReaders, TheSpecifiedValues) {
  // One 16x16 area of AYUV pixels given per pixel by a function; the value
  // read at the first Cr (or Y) sample of a geometry.
  struct Case {
    const char* what;
    ReaderCtor ctor;
    DvGeometryCode code;
    uint8_t v_even, v_odd;  // V of even and odd pixels (or of lines 0-1 and 2-3 for 4:2:0)
    uint8_t y, alpha;
    int want_cr_first, want_cr_rest, want_y;
  } cases[] = {
      {"5-tap, 0 255 alternating", new_ayuv_reader_mmx, 3, 0, 255, 100, 255, 64, 127, 100},
      {"two-step, 0 255 alternating", new_ayuv_reader, 3, 0, 255, 100, 255, 128, 128, 100},
      {"4:2:2 truncating pair", new_ayuv_reader_mmx, 4, 0, 255, 100, 255, 127, 127, 100},
      {"4:2:2 rounding pair", new_ayuv_reader, 4, 0, 255, 100, 255, 128, 128, 100},
      {"5-tap constant", new_ayuv_reader_mmx, 3, 201, 201, 100, 255, 201, 201, 100},
      {"alpha 0", new_ayuv_alpha_reader, 4, 7, 250, 200, 0, 128, 128, 16},
      {"alpha 255 keeps bytes, 0 becomes 1", new_ayuv_alpha_reader, 4, 0, 0, 0, 255, 1, 1, 1},
      {"alpha 128, Y 235", new_ayuv_alpha_reader, 4, 128, 128, 235, 128, 128, 128, 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(720 * 4 * 16);
    for (uint32_t l = 0; l < 16; ++l)
      for (uint32_t p = 0; p < 720; ++p) {
        uint8_t* px = &bytes[(l * 720 + p) * 4];
        px[0] = p % 2 ? c.v_odd : c.v_even;
        px[1] = 128;
        px[2] = c.y;
        px[3] = c.alpha;
      }
    const GuardedPicture pic = pack_bytes(bytes, 720 * 4, 16);
    PictureReader* r = c.ctor(0, c.code);
    ASSERT_EQ(r->setup(r, pic.data(), pic.stride, 720, 16), DV_SETUP_DONE);
    r->prepare_picture(r);
    MacroblockPixels m;
    r->get_macroblock(r, 0, 0, &m);
    EXPECT_EQ(m.slot(sd_slot_cr)[0], c.want_cr_first);
    EXPECT_EQ(m.slot(sd_slot_cr)[1], c.want_cr_rest);
    EXPECT_EQ(m.slot(0)[0], c.want_y);
    r->destroy(r);
  }
}

TEST(AyuvReaders, FieldChromaRoundsByTwo) {
  // Pairs (1, 1) over (0, 0) give 1; (255, 255) over (255, 254) give 255.
  for (auto [upper, lower, want] : {std::tuple{1, 0, 1}, {255, 254, 255}}) {
    std::vector<uint8_t> bytes(720 * 4 * 16);
    for (uint32_t l = 0; l < 16; ++l)
      for (uint32_t p = 0; p < 720; ++p) {
        uint8_t* px = &bytes[(l * 720 + p) * 4];
        const bool low = (l / 2) % 2 == 1;
        px[0] = uint8_t(low ? (p % 2 ? lower : upper == 255 ? 255 : lower) : upper);
        px[1] = px[0];
        px[2] = 16;
        px[3] = 255;
      }
    const GuardedPicture pic = pack_bytes(bytes, 720 * 4, 16);
    for (ReaderCtor ctor : {new_ayuv_reader_mmx, new_ayuv_reader, new_ayuv_alpha_reader}) {
      PictureReader* r = ctor(0, 0);
      ASSERT_EQ(r->setup(r, pic.data(), pic.stride, 720, 16), DV_SETUP_DONE);
      MacroblockPixels m;
      r->get_macroblock(r, 0, 0, &m);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(m.slot(sd_slot_cr)[i], want) << i;
      r->destroy(r);
    }
  }
}

}  // namespace
}  // namespace dv_test
