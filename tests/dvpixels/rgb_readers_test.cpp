// The RGB reader families: the BT.601 conversion's specified bytes, its
// accuracy against the matrix in double precision, the 4:2:0 field
// combination, RGB32 against RGB24, and compositing by alpha.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "reader_support.h"

namespace dv_test {
namespace {

using namespace tarnenc;

// The member order is the byte order of a pixel in the picture, and one test copies the struct
// straight into a line, so the fields must stay three adjacent bytes in this order.
struct Bgr {
  uint8_t b, g, r;
};

// A picture of one colour; RGB32 pictures carry `fourth` in every fourth byte.
GuardedPicture solid(uint32_t w, uint32_t h, int bpp, Bgr c, uint8_t fourth) {
  std::vector<uint8_t> bytes(size_t(w) * h * bpp);
  for (size_t i = 0; i < bytes.size(); i += bpp) {
    bytes[i] = c.b;
    bytes[i + 1] = c.g;
    bytes[i + 2] = c.r;
    if (bpp == 4) bytes[i + 3] = fourth;
  }
  return pack_bytes(bytes, w * bpp, h);
}

// Every luma and every chroma byte the reader hands out over the grid.
void expect_solid(ReaderCtor ctor, const ReaderCase& c, const GuardedPicture& pic, int y, int cr,
                  int cb) {
  const auto all = read_all(ctor, c, pic);
  // Without this check a refused picture would pass, since the loop below would have nothing to
  // compare.
  ASSERT_FALSE(all.empty());
  const size_t bytes = size_t(slots_of(c.code, c.width)) * 64;
  const bool hd = bytes == 512;
  for (size_t i = 0; i < all.size(); ++i) {
    const size_t slot = i % bytes / 64;
    // Slots 0 to 3 are luma. With 512 bytes there are eight slots, Cr in 4 and 5 and Cb in 6 and
    // 7; otherwise slot 4 is Cr and what follows is Cb.
    const int want = slot < 4 ? y : slot == 4 || (hd && slot == 5) ? cr : cb;
    // 4:2:2 macroblocks carry 128 in slots 1 and 3.
    if (dv_geometry_of(c.code) == DvGeometry::sd_422 && (slot == 1 || slot == 3)) continue;
    ASSERT_EQ(all[i], want) << "byte " << i % bytes << " of macroblock " << i / bytes;
  }
}

// Each entry is read by four readers for every colour row, so most pictures are only one or two
// macroblock rows high.
const ReaderCase solid_geometries[] = {
    {"4:2:0", 0, 720, 32},
    {"4:2:2", 4, 720, 16},
    {"4:1:1", 3, 720, 32},
    {"4:2:0 half width", 0, 360, 16},
    {"4:1:1 half width", 3, 360, 16},
    {"720-line direct", 20, 960, 16},
    {"720-line resampled", 20, 1280, 720},
};

// A solid picture makes the result independent of sample position, chroma averaging and
// resampling, so one triple per colour serves every geometry.
TEST(RgbReaders, SolidColoursGiveTheSpecifiedBytesInEveryGeometry) {
  struct Row {
    Bgr c;
    // Full squeezes 0..255 into 16..235, while studio keeps luma as it is: grey 235 gives 16 + 219
    // x 235 / 255 = 217.8, so 218, against 235. Saturated colours can leave the byte range in
    // studio: red has an ideal Cr of about 258.4, hence the 255.
    int full[3], studio[3];  // Y, Cr, Cb
  } rows[] = {
      {{0, 0, 0}, {16, 128, 128}, {0, 128, 128}},
      {{255, 255, 255}, {235, 128, 128}, {255, 128, 128}},
      {{16, 16, 16}, {30, 128, 128}, {16, 128, 128}},
      {{235, 235, 235}, {218, 128, 128}, {235, 128, 128}},
      {{128, 128, 128}, {126, 128, 128}, {128, 128, 128}},
      {{0, 0, 255}, {81, 240, 90}, {76, 255, 84}},
      {{0, 255, 0}, {145, 34, 54}, {150, 19, 42}},
      {{255, 0, 0}, {41, 110, 240}, {29, 107, 255}},
      {{0, 255, 255}, {210, 146, 16}, {226, 149, 0}},
      {{255, 255, 0}, {170, 16, 166}, {179, 0, 172}},
      {{255, 0, 255}, {106, 222, 202}, {105, 237, 214}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "B, G, R " << int(row.c.b) << ", " << int(row.c.g) << ", " << int(row.c.r));
    for (const ReaderCase& c : solid_geometries) {
      SCOPED_TRACE(c.what);
      const GuardedPicture p24 = solid(c.width, c.height, 3, row.c, 0);
      // The fourth byte is not zero, so a reader that let it into the colour would give other
      // bytes than the RGB24 reader.
      const GuardedPicture p32 = solid(c.width, c.height, 4, row.c, 0x5A);
      expect_solid(new_rgb24_reader, c, p24, row.full[0], row.full[1], row.full[2]);
      expect_solid(new_rgb32_reader, c, p32, row.full[0], row.full[1], row.full[2]);
      expect_solid(new_rgb24_studio_reader, c, p24, row.studio[0], row.studio[1], row.studio[2]);
      expect_solid(new_rgb32_studio_reader, c, p32, row.studio[0], row.studio[1], row.studio[2]);
    }
  }
}

TEST(RgbReaders, FullRangeGreysAreRoundedBt601Levels) {
  // Every grey but 46, 131 and 216 is 16 + 219 c / 255 rounded; those three
  // are one less (the truncations of the fixed-point chain).
  const ReaderCase c{"4:2:2", 4, 720, 8};
  for (int grey = 0; grey < 256; ++grey) {
    const GuardedPicture p = solid(720, 8, 3, {uint8_t(grey), uint8_t(grey), uint8_t(grey)}, 0);
    PictureReader* r = new_rgb24_reader(0, c.code);
    ASSERT_EQ(r->setup(r, p.data(), p.stride, 720, 8), DV_SETUP_DONE);
    MacroblockPixels m;
    r->get_macroblock(r, 0, 0, &m);
    const int rounded = int(std::floor(16 + 219.0 * grey / 255 + 0.5));
    // Grey 46 comes to 55.506, which rounds to 56, but the reader must give 55. These are exact
    // expectations: a conversion that rounds better fails here too.
    const int off = grey == 46 || grey == 131 || grey == 216 ? 1 : 0;
    EXPECT_EQ(m.slot(0)[0], rounded - off) << grey;
    r->destroy(r);
  }
}

TEST(RgbReaders, ConversionIsWithinSixTenthsOfBt601) {
  // Pairs of equal pixels through 4:2:2, against the BT.601 matrix in double
  // precision: luma 16 + 219 L / 255 (studio: L), chroma 128 + 112 (C - L) /
  // (255 (1 - K)) (studio: 219 in place of 255).
  std::mt19937 rng(601);
  for (bool studio : {false, true}) {
    SCOPED_TRACE(studio ? "studio" : "full");
    std::vector<uint8_t> bytes(720 * 3 * 8);
    // Six bytes are one pair of pixels. Both get the same colour, so the chroma sample they share
    // has that colour's value and averaging adds no error of its own to the measurement.
    for (size_t i = 0; i < bytes.size() / 6; ++i) {
      const uint8_t b = uint8_t(rng()), g = uint8_t(rng()), r = uint8_t(rng());
      for (size_t k = 0; k < 2; ++k) {
        bytes[6 * i + 3 * k] = b;
        bytes[6 * i + 3 * k + 1] = g;
        bytes[6 * i + 3 * k + 2] = r;
      }
    }
    const GuardedPicture p = pack_bytes(bytes, 720 * 3, 8);
    PictureReader* rd = (studio ? new_rgb24_studio_reader : new_rgb24_reader)(0, 4);
    ASSERT_EQ(rd->setup(rd, p.data(), p.stride, 720, 8), DV_SETUP_DONE);
    double worst = 0;
    for (uint32_t x = 0; x < 720; x += 16) {
      MacroblockPixels m;
      rd->get_macroblock(rd, x, 0, &m);
      for (uint32_t row = 0; row < 8; ++row)
        for (uint32_t pair = 0; pair < 8; ++pair) {
          // The left pixel of the pair stands for both.
          const uint8_t* px = &bytes[row * 720 * 3 + (x + 2 * pair) * 3];
          const double lum = 0.299 * px[2] + 0.587 * px[1] + 0.114 * px[0];
          const double range = studio ? 219.0 : 255.0;
          const double y = studio ? lum : 16 + 219.0 * lum / 255;
          const double cr = 128 + 112.0 * (px[2] - lum) / (range * (1 - 0.299));
          const double cb = 128 + 112.0 * (px[0] - lum) / (range * (1 - 0.114));
          // Luma sits in slots 0 and 2 only, four pairs wide each. Pair 5 is read from slot 2,
          // column 2, which is pixel x + 10.
          const uint8_t* luma = m.slot(pair < 4 ? 0 : 2);
          const int y_read = luma[8 * row + 2 * (pair % 4)];
          // The ideal values are clamped like the stored bytes; otherwise a saturated studio
          // colour would count as an error although no byte could hold it.
          const double ys = std::fmin(255, std::fmax(0, y));
          const double crs = std::fmin(255, std::fmax(0, cr)),
                       cbs = std::fmin(255, std::fmax(0, cb));
          worst = std::fmax(worst, std::fabs(y_read - ys));
          worst = std::fmax(worst, std::fabs(m.slot(sd_slot_cr)[8 * row + pair] - crs));
          worst = std::fmax(worst, std::fabs(m.slot(sd_slot_cb)[8 * row + pair] - cbs));
        }
    }
    // Rounding to a byte already costs up to 0.5, so 0.1 is left for the fixed-point arithmetic.
    EXPECT_LE(worst, 0.6);
    rd->destroy(rd);
  }
}

TEST(RgbReaders, FieldChromaCombinesLinesTwoApartInTheDifferenceDomain) {
  // Upper pair on line 0, lower pair on line 2; exchanging them moves Cb by one.
  const Bgr upper[2] = {{66, 137, 52}, {17, 122, 233}},
            lower[2] = {{221, 113, 254}, {165, 25, 112}};
  for (bool swapped : {false, true}) {
    std::vector<uint8_t> bytes(720 * 3 * 16);
    for (uint32_t l = 0; l < 16; ++l)
      for (uint32_t p = 0; p < 720; ++p) {
        const bool low = ((l / 2) % 2 == 1) != swapped;
        const Bgr c = low ? lower[p % 2] : upper[p % 2];
        std::memcpy(&bytes[(l * 720 + p) * 3], &c, 3);
      }
    const GuardedPicture pic = pack_bytes(bytes, 720 * 3, 16);
    PictureReader* r = new_rgb24_reader(0, 0);
    ASSERT_EQ(r->setup(r, pic.data(), pic.stride, 720, 16), DV_SETUP_DONE);
    MacroblockPixels m;
    r->get_macroblock(r, 0, 0, &m);
    // The pattern repeats every two pixels and every four lines, so all 64 chroma samples combine
    // the same four colours and must agree.
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(m.slot(sd_slot_cr)[i], 155) << i;
      ASSERT_EQ(m.slot(sd_slot_cb)[i], swapped ? 127 : 126) << i;
    }
    r->destroy(r);
  }
}

TEST(RgbReaders, Rgb32ReadsAsRgb24WhateverTheFourthByte) {
  for (const ReaderCase& c : every_geometry()) {
    SCOPED_TRACE(c.what);
    // Seeding from the case gives the same picture on every run; code -1 simply wraps to a large
    // unsigned number.
    std::mt19937 rng(uint32_t(c.code) + c.width);
    std::vector<uint8_t> b24(size_t(c.width) * c.height * 3), b32(size_t(c.width) * c.height * 4);
    for (size_t p = 0; p < size_t(c.width) * c.height; ++p) {
      // One draw goes to both pictures, so they differ only in the extra byte, which is noise.
      for (int k = 0; k < 3; ++k) b24[3 * p + k] = b32[4 * p + k] = uint8_t(rng());
      b32[4 * p + 3] = uint8_t(rng());
    }
    const GuardedPicture p24 = pack_bytes(b24, c.width * 3, c.height);
    const GuardedPicture p32 = pack_bytes(b32, c.width * 4, c.height);
    EXPECT_EQ(read_all(new_rgb24_reader, c, p24), read_all(new_rgb32_reader, c, p32));
    EXPECT_EQ(read_all(new_rgb24_studio_reader, c, p24), read_all(new_rgb32_studio_reader, c, p32));
  }
}

TEST(RgbReaders, AlphaFamiliesReadTheCompositedPicture) {
  // Composited bytes c' for colour c and alpha A (full range over 0, studio
  // over 16): each alpha family reads the picture as its twin reads the
  // composited one.
  struct Row {
    // These bytes are exact and not simply c A / 255: colour 16 at alpha 128 would be 8.03, yet
    // full has 9, and full never goes below 1, even for a transparent pixel.
    int c, a, full, studio;
  } rows[] = {{200, 0, 1, 16},  {0, 1, 1, 16},        {100, 1, 1, 17},      {0, 128, 1, 8},
              {16, 128, 9, 16}, {235, 128, 118, 126}, {255, 128, 128, 136}, {0, 255, 1, 1},
              {1, 255, 1, 1},   {16, 255, 16, 16},    {254, 255, 254, 254}, {255, 255, 255, 255}};
  const ReaderCase c{"4:2:2", 4, 720, 8};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "c " << row.c << " alpha " << row.a);
    // Equal channels let a single number describe the composited pixel.
    const Bgr in{uint8_t(row.c), uint8_t(row.c), uint8_t(row.c)};
    const GuardedPicture p = solid(720, 8, 4, in, uint8_t(row.a));
    const uint8_t f = uint8_t(row.full), s = uint8_t(row.studio);
    // The expected side goes through the twin reader with the composited grey already in place, so
    // only the compositing is under test and not the RGB conversion.
    EXPECT_EQ(read_all(new_rgb32_alpha_reader, c, p),
              read_all(new_rgb32_reader, c, solid(720, 8, 4, {f, f, f}, 0)));
    EXPECT_EQ(read_all(new_rgb32_alpha_studio_reader, c, p),
              read_all(new_rgb32_studio_reader, c, solid(720, 8, 4, {s, s, s}, 0)));
  }
}

TEST(RgbReaders, AlphaFamiliesInEveryGeometry) {
  // Transparent pictures read as Y 17 (full) and 16 (studio), chroma 128,
  // through the resampled planes and the tiles too; opaque pictures without a
  // zero byte read as the twin reads them.
  for (const ReaderCase& c : every_geometry()) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(uint32_t(c.code) * 3 + c.width);
    std::vector<uint8_t> clear(size_t(c.width) * c.height * 4), opaque(clear.size());
    for (size_t i = 0; i < clear.size(); ++i) {
      // The colours under alpha 0 are noise, so any trace of them in the result would break the
      // solid picture expected below.
      clear[i] = i % 4 == 3 ? 0 : uint8_t(rng());
      // Colour bytes run from 1 to 255. A zero is left out because it composites to 1 even at
      // alpha 255 and would then differ from what the twin reads.
      opaque[i] = i % 4 == 3 ? 255 : uint8_t(1 + rng() % 255);
    }
    const GuardedPicture pc = pack_bytes(clear, c.width * 4, c.height);
    const GuardedPicture po = pack_bytes(opaque, c.width * 4, c.height);
    // Full compositing turns a transparent pixel into 1, and 16 + 219 x 1 / 255 = 16.86 gives luma
    // 17. Studio gives 16, which its luma keeps.
    expect_solid(new_rgb32_alpha_reader, c, pc, 17, 128, 128);
    expect_solid(new_rgb32_alpha_studio_reader, c, pc, 16, 128, 128);
    EXPECT_EQ(read_all(new_rgb32_alpha_reader, c, po), read_all(new_rgb32_reader, c, po));
    EXPECT_EQ(read_all(new_rgb32_alpha_studio_reader, c, po),
              read_all(new_rgb32_studio_reader, c, po));
  }
}

// Pure red shows the channels being composited separately. At alpha 255 the zero blue and green
// become 1, which lifts full luma from 81 to 82. At alpha 128 full sees red 128 with 1 in the
// others, so luma is 16 + 219 x 38.97 / 255 = 49.5, stored as 49; studio sees 136 with 8 in the
// others, giving 46.
TEST(RgbReaders, AlphaOnPrimaries) {
  struct Row {
    uint8_t alpha;
    int full[3], studio[3];  // Y, Cr, Cb
  } rows[] = {{255, {82, 240, 90}, {77, 255, 84}}, {128, {49, 184, 109}, {46, 193, 106}}};
  const ReaderCase c{"4:2:2", 4, 720, 8};
  for (const Row& row : rows) {
    const GuardedPicture p = solid(720, 8, 4, {0, 0, 255}, row.alpha);
    expect_solid(new_rgb32_alpha_reader, c, p, row.full[0], row.full[1], row.full[2]);
    expect_solid(new_rgb32_alpha_studio_reader, c, p, row.studio[0], row.studio[1], row.studio[2]);
  }
}

}  // namespace
}  // namespace dv_test
