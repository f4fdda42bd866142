// The 4:1:1 member that no constructor installs, in every family: each line
// it stores is a run of 16-pixel pieces whose bytes are those the family's
// half-size 4:1:1 writer stores for one row of the same samples (each chroma
// sample on four pixels, the same dither), and nothing outside its
// macroblocks is written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "writer_support.h"

namespace dv_test {
namespace {

using namespace tarnenc;

// The bytes the family's half-size 4:1:1 writer stores for one row of 16
// pixels: luma[0..15], chroma samples cb[0..3] and cr[0..3].
std::vector<uint8_t> half_size_row(const WriterFamily& f, const uint8_t* luma, const uint8_t* cb,
                                   const uint8_t* cr) {
  MacroblockPixels half;
  std::memset(half.bytes, 0, sizeof half.bytes);
  for (int s = 0; s < 4; ++s) std::memcpy(half.slot(s), luma + 4 * s, 4);
  std::memcpy(half.slot(sd_slot_cb), cb, 4);
  std::memcpy(half.slot(sd_slot_cr), cr, 4);
  Destination d(sd_half_width, 4, f.bpp);
  PictureWriter* w = f.ctor(0, 3, 1, 0);
  EXPECT_EQ(w->setup(w, d.data(), d.stride, d.width, d.height), DV_SETUP_DONE);
  w->put_macroblock(w, 0, 0, &half);
  w->destroy(w);
  return std::vector<uint8_t>(d.line(0), d.line(0) + 16 * f.bpp);
}

// Where the 16-pixel pieces of the macroblock at (x, y) go: piece k of row r
// holds slots 2k and 2k + 1 of row r and chroma samples 4k..4k+3. Inside the
// picture they stand side by side on line y + r; the right-edge macroblock
// puts piece 1 below piece 0, on line y + 8 + r.
void expect_macroblock(const WriterFamily& f, Destination& want, uint32_t x, uint32_t y,
                       const MacroblockPixels& m) {
  const bool edge = x >= sd_411_right_edge_x;
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t r = 0; r < 8; ++r) {
      uint8_t luma[16];
      std::memcpy(luma, m.slot(int(2 * k)) + 8 * r, 8);
      std::memcpy(luma + 8, m.slot(int(2 * k + 1)) + 8 * r, 8);
      const auto bytes = half_size_row(f, luma, m.slot(sd_slot_cb) + 8 * r + 4 * k,
                                       m.slot(sd_slot_cr) + 8 * r + 4 * k);
      const uint32_t px = edge ? x : x + 16 * k, line = edge ? y + 8 * k + r : y + r;
      std::memcpy(want.line(line) + px * f.bpp, bytes.data(), bytes.size());
    }
}

TEST(Direct411Writer, EveryFamilyStoresItsHalfSizeRowsAtFullSize) {
  struct Put {
    uint32_t x, y;
    bool written;  // false: the macroblock does not fit the 300 lines
  };
  const Put puts[] = {{0, 0, true},     {672, 8, true},  {704, 16, true},
                      {320, 288, true}, {0, 296, false}, {704, 288, false}};
  std::mt19937 random(41);
  for (const WriterFamily& f : writer_families()) {
    SCOPED_TRACE(f.name);
    const WriteMacroblockFn direct = put_411_direct_of(f.ctor);
    ASSERT_NE(direct, nullptr);
    Destination got(sd_width, 300, f.bpp), want(sd_width, 300, f.bpp);
    PictureWriter* w = f.ctor(0, 3, 0, 0);
    ASSERT_EQ(w->setup(w, got.data(), got.stride, got.width, got.height), DV_SETUP_DONE);
    w->put_macroblock = direct;
    for (const Put& p : puts) {
      MacroblockPixels m;
      for (uint8_t& b : m.bytes) b = uint8_t(random());
      w->put_macroblock(w, p.x, p.y, &m);
      if (p.written) expect_macroblock(f, want, p.x, p.y, m);
    }
    w->destroy(w);
    for (uint32_t l = 0; l < got.height; ++l)
      ASSERT_EQ(std::memcmp(got.line(l), want.line(l), size_t(got.stride)), 0) << "line " << l;
  }
}

}  // namespace
}  // namespace dv_test
