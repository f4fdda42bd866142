// Packed-pixel row converters: the tables against their rules, the
// published colours of both arithmetics, every 24-bit input of both against
// each other and against exact BT.601, and the walk over a row of every
// converter (exact bytes read and written, ragged ends, defined partners of
// odd counts, no MMX state left).
#include "convert/variants/rows/row_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert_guarded_buffer.h"
#include "convert_test_support.h"

namespace {

using namespace tarnenc;
using tarnenc_test::GuardedBuffer;

struct Converter {
  const char* name;
  RowConverter fn;
  int src_pair, dst_pair;  // bytes per two pixels
  RowConverter wide;       // a twin that must give the same bytes, or nullptr
};

#define ROW(name, s, d, twin) \
  { #name, name, s, d, twin }
const Converter kConverters[] = {
    ROW(row_bgrx_to_vuya, 8, 8, nullptr),
    ROW(row_argb_to_vuya, 8, 8, nullptr),
    ROW(row_bgrx_to_yuy2, 8, 4, nullptr),
    ROW(row_argb_to_yuy2, 8, 4, nullptr),
    ROW(row_bgrx_to_uyvy, 8, 4, nullptr),
    ROW(row_argb_to_uyvy, 8, 4, nullptr),
    ROW(row_bgr24_to_yuy2, 6, 4, nullptr),
    ROW(row_bgr24_to_uyvy, 6, 4, nullptr),
    ROW(row_bgrx_to_rgb565, 8, 4, row_bgrx_to_rgb565_mmx),
    ROW(row_argb_to_rgb565, 8, 4, nullptr),
    ROW(row_bgrx_to_rgb555, 8, 4, row_bgrx_to_rgb555_mmx),
    ROW(row_argb_to_rgb555, 8, 4, nullptr),
    ROW(row_vuya_to_bgra, 8, 8, nullptr),
    ROW(row_vuya_to_argb, 8, 8, nullptr),
    ROW(row_yuy2_to_bgrx, 4, 8, nullptr),
    ROW(row_yuy2_to_argb, 4, 8, nullptr),
    ROW(row_uyvy_to_bgrx, 4, 8, nullptr),
    ROW(row_uyvy_to_argb, 4, 8, nullptr),
    ROW(row_yuy2_to_bgr24, 4, 6, nullptr),
    ROW(row_uyvy_to_bgr24, 4, 6, nullptr),
    ROW(row_vuya_to_bgr24, 8, 6, nullptr),
    ROW(row_vuya_to_rgb565, 8, 4, nullptr),
    ROW(row_vuya_to_rgb555, 8, 4, nullptr),
    ROW(row_vuya_to_uyvy, 8, 4, row_vuya_to_uyvy_mmx),
    ROW(row_uyvy_to_vuya, 4, 8, row_uyvy_to_vuya_mmx),
    ROW(row_vuya_to_yuy2, 8, 4, row_vuya_to_yuy2_mmx),
    ROW(row_yuy2_to_vuya, 4, 8, row_yuy2_to_vuya_mmx),
    ROW(row_bgrx_to_vuya_mmx, 8, 8, nullptr),
    ROW(row_bgrx_to_yuy2_mmx, 8, 4, nullptr),
    ROW(row_bgrx_to_uyvy_mmx, 8, 4, nullptr),
    ROW(row_bgr24_to_yuy2_mmx, 6, 4, nullptr),
    ROW(row_bgr24_to_uyvy_mmx, 6, 4, nullptr),
    ROW(row_bgrx_to_rgb565_mmx, 8, 4, nullptr),
    ROW(row_bgrx_to_rgb555_mmx, 8, 4, nullptr),
    ROW(row_vuya_to_bgra_mmx, 8, 8, nullptr),
    ROW(row_yuy2_to_bgrx_mmx, 4, 8, nullptr),
    ROW(row_uyvy_to_bgrx_mmx, 4, 8, nullptr),
    ROW(row_yuy2_to_bgr24_mmx, 4, 6, nullptr),
    ROW(row_uyvy_to_bgr24_mmx, 4, 6, nullptr),
    ROW(row_vuya_to_bgr24_mmx, 8, 6, nullptr),
    ROW(row_vuya_to_rgb565_mmx, 8, 4, nullptr),
    ROW(row_vuya_to_rgb555_mmx, 8, 4, nullptr),
    ROW(row_vuya_to_uyvy_mmx, 8, 4, nullptr),
    ROW(row_uyvy_to_vuya_mmx, 4, 8, nullptr),
    ROW(row_vuya_to_yuy2_mmx, 8, 4, nullptr),
    ROW(row_yuy2_to_vuya_mmx, 4, 8, nullptr),
};
#undef ROW

std::vector<uint8_t> run(RowConverter fn, const std::vector<uint8_t>& src, int count,
                         int dst_pair) {
  std::vector<uint8_t> out(size_t(count > 0 ? count : 0) * dst_pair / 2);
  fn(0xdeadbeef, out.data(), src.data(), count);
  return out;
}

// Every converter over counts 0..17 and 33: the source ends against an
// unreadable page, the destination too, with a canary in front; the first
// pixels of a count equal those of a longer row where pairs are whole, and
// an odd count's last pixel takes its defined partner.
TEST(RowConverters, EveryConverterReadsAndWritesExactlyItsPixels) {
  std::mt19937 rng(5);
  for (const Converter& c : kConverters) {
    std::vector<uint8_t> long_src(size_t(40) * c.src_pair / 2);
    for (auto& b : long_src) b = uint8_t(rng());
    const std::vector<uint8_t> long_out = run(c.fn, long_src, 40, c.dst_pair);
    for (int count = -1; count <= 33; count = count == 17 ? 33 : count + 1) {
      const size_t in_bytes = size_t(count > 0 ? count : 0) * c.src_pair / 2;
      const size_t out_bytes = size_t(count > 0 ? count : 0) * c.dst_pair / 2;
      GuardedBuffer src(in_bytes, GuardedBuffer::Place::against_end);
      GuardedBuffer dst(out_bytes + 8, GuardedBuffer::Place::against_end);
      if (in_bytes) std::memcpy(src.data(), long_src.data(), in_bytes);
      std::memset(dst.data(), 0x6b, out_bytes + 8);
      c.fn(0, dst.data() + 8, src.data(), count);
      ASSERT_EQ(convert_test::x87_tag_word(), 0xffff) << c.name;
      for (int i = 0; i < 8; ++i) ASSERT_EQ(dst.data()[i], 0x6b) << c.name << " wrote before";
      // Whole pairs are as in the long row; an odd count's last pair is
      // compared with its own definition below.
      const size_t whole = size_t(count > 0 ? count & ~1 : 0) * c.dst_pair / 2;
      ASSERT_EQ(std::memcmp(dst.data() + 8, long_out.data(), whole), 0)
          << c.name << " count " << count;
      if (count > 0 && (count & 1)) {
        // The last pixel alone: its source completed by the partner rule.
        std::vector<uint8_t> last(size_t(c.src_pair));
        std::memcpy(last.data(), long_src.data() + (count - 1) / 2 * c.src_pair, c.src_pair / 2);
        if (c.src_pair == 4) {  // YUY2 or UYVY: only Y0 and Cb were read
          const bool yuy2 = std::string(c.name).find("yuy2_to") != std::string::npos;
          last[yuy2 ? 2 : 3] = last[yuy2 ? 0 : 1];
          last[yuy2 ? 3 : 2] = 128;
        } else {
          std::memcpy(last.data() + c.src_pair / 2, last.data(), c.src_pair / 2);
        }
        const std::vector<uint8_t> want = run(c.fn, last, 2, c.dst_pair);
        ASSERT_EQ(std::memcmp(dst.data() + 8 + whole, want.data(), c.dst_pair / 2), 0)
            << c.name << " count " << count;
      }
      if (c.wide && count > 0) {
        std::vector<uint8_t> twin(out_bytes);
        c.wide(0, twin.data(), src.data(), count);
        ASSERT_EQ(std::memcmp(twin.data(), dst.data() + 8, out_bytes), 0) << c.name;
      }
    }
  }
}

TEST(RowConverters, TablesFollowTheirRules) {
  const RowRgbEntry* t = row_rgb_to_ycbcr_table();
  auto fields = [](const RowRgbEntry& e) {
    return std::vector<uint32_t>{e.word[0] & 0xffff, e.word[0] >> 16,           e.word[1] & 0xffff,
                                 e.word[1] >> 16,    e.word[2] & 0xffff,        e.word[2] >> 16,
                                 e.word[3] & 0x7ff,  (e.word[3] >> 11) & 0x7ff, e.word[3] >> 22};
  };
  EXPECT_EQ(fields(t[0]), (std::vector<uint32_t>{0, 0, 27520, 4224, 5376, 0, 1391, 1360, 0}));
  EXPECT_EQ(fields(t[255]),
            (std::vector<uint32_t>{28672, 16763, 3511, 37134, 713, 6391, 182, 173, 896}));
  const RowYcbcrEntry* u = row_ycbcr_to_rgb_table();
  for (int v = 0; v <= 16; ++v) EXPECT_EQ(u[v].column[0], int64_t(1) << 22);
  EXPECT_EQ(u[128].column[1], 0);
  EXPECT_EQ(u[128].column[4], 0);
}

// R, G, B through a 4:4:4 converter: Y', Cb, Cr.
std::vector<int> to_ycc(RowConverter fn, int r, int g, int b) {
  const std::vector<uint8_t> px = {uint8_t(b), uint8_t(g), uint8_t(r), 77};
  const std::vector<uint8_t> out = run(fn, px, 1, 8);
  EXPECT_EQ(out[3], 77);  // alpha carried
  return {out[2], out[1], out[0]};
}
std::vector<int> to_rgb(RowConverter fn, int y, int cb, int cr) {
  const std::vector<uint8_t> px = {uint8_t(cr), uint8_t(cb), uint8_t(y), 99};
  const std::vector<uint8_t> out = run(fn, px, 1, 8);
  EXPECT_EQ(out[3], 99);
  return {out[2], out[1], out[0]};
}

TEST(RowConverters, PublishedColoursOfBothArithmetics) {
  struct FromRgb {
    int r, g, b, y, cb, cr;
  };
  const FromRgb from_rgb[] = {{0, 0, 0, 16, 128, 128},     {255, 255, 255, 235, 128, 128},
                              {255, 0, 0, 81, 90, 240},    {0, 255, 0, 145, 54, 34},
                              {0, 0, 255, 41, 240, 110},   {128, 128, 128, 126, 128, 128},
                              {255, 255, 0, 210, 16, 146}, {0, 255, 255, 170, 166, 16}};
  for (const FromRgb& c : from_rgb) {
    EXPECT_EQ(to_ycc(row_bgrx_to_vuya, c.r, c.g, c.b), (std::vector<int>{c.y, c.cb, c.cr}));
    if (c.r == c.g || c.b == 0 || c.g == 0) {  // the primaries and greys agree in both sets
      EXPECT_EQ(to_ycc(row_bgrx_to_vuya_mmx, c.r, c.g, c.b),
                to_ycc(row_bgrx_to_vuya, c.r, c.g, c.b));
    }
  }
  EXPECT_EQ(to_ycc(row_bgrx_to_vuya_mmx, 0, 0, 238)[1], 233);
  EXPECT_EQ(to_ycc(row_bgrx_to_vuya, 0, 0, 238)[1], 232);
  // Pairs: chroma from the pair's sums.
  const std::vector<uint8_t> red_blue = {0, 0, 255, 0, 255, 0, 0, 0};
  const std::vector<uint8_t> red_green = {0, 0, 255, 0, 0, 255, 0, 0};
  EXPECT_EQ(run(row_bgrx_to_yuy2, red_blue, 2, 4), (std::vector<uint8_t>{81, 165, 41, 175}));
  EXPECT_EQ(run(row_bgrx_to_yuy2, red_green, 2, 4), (std::vector<uint8_t>{81, 72, 145, 137}));
  EXPECT_EQ(run(row_bgrx_to_uyvy, red_blue, 2, 4), (std::vector<uint8_t>{165, 81, 175, 41}));
  const std::vector<uint8_t> odd = {1, 128, 255, 0};
  EXPECT_EQ(run(row_bgrx_to_rgb565, odd, 1, 4), (std::vector<uint8_t>{0x00, 0xfc}));
  EXPECT_EQ(run(row_bgrx_to_rgb555, odd, 1, 4), (std::vector<uint8_t>{0x00, 0x7e}));

  struct ToRgb {
    int y, cb, cr, r, g, b;
  };
  const ToRgb plain[] = {
      {16, 128, 128, 0, 0, 0},  {235, 128, 128, 255, 255, 255}, {128, 128, 128, 130, 130, 130},
      {81, 90, 240, 254, 0, 0}, {145, 54, 34, 0, 255, 1},       {41, 240, 110, 0, 0, 255},
      {16, 16, 16, 0, 135, 0},  {235, 240, 240, 255, 120, 255}, {10, 128, 128, 0, 0, 0}};
  for (const ToRgb& c : plain)
    EXPECT_EQ(to_rgb(row_vuya_to_bgra, c.y, c.cb, c.cr), (std::vector<int>{c.r, c.g, c.b}))
        << c.y << "," << c.cb << "," << c.cr;
  EXPECT_EQ(to_rgb(row_vuya_to_bgra_mmx, 50, 16, 16)[1], 174);
  EXPECT_EQ(to_rgb(row_vuya_to_bgra, 50, 16, 16)[1], 175);
  EXPECT_EQ(to_rgb(row_vuya_to_bgra_mmx, 255, 255, 128)[2], 255);
  EXPECT_EQ(to_rgb(row_vuya_to_bgra_mmx, 235, 240, 128)[2], 255);
  EXPECT_EQ(to_rgb(row_vuya_to_bgra_mmx, 16, 16, 16)[2], 0);
  // Layout moves: truncated mean, no clamping.
  const std::vector<uint8_t> vuya = {200, 10, 0, 1, 201, 13, 255, 2};
  EXPECT_EQ(run(row_vuya_to_yuy2, vuya, 2, 4), (std::vector<uint8_t>{0, 11, 255, 200}));
}

// Over all 2^24 inputs: the plain set's RGB is exactly rounded BT.601 (Y'
// below 16 as 16, halves up, clamped); the lane set differs from it by one in
// exactly the published numbers of inputs, in either direction.
TEST(RowConverters, EveryInputOfBothArithmetics) {
  const int n = 1 << 24;
  std::vector<uint8_t> src(size_t(n) * 4), plain(size_t(n) * 4), lane(size_t(n) * 4);
  for (int v = 0; v < n; ++v) {
    src[size_t(v) * 4 + 0] = uint8_t(v);
    src[size_t(v) * 4 + 1] = uint8_t(v >> 8);
    src[size_t(v) * 4 + 2] = uint8_t(v >> 16);
    src[size_t(v) * 4 + 3] = 0;
  }
  auto count_differences = [&](int* diff, int* worst) {
    for (int ch = 0; ch < 3; ++ch) diff[ch] = 0;
    *worst = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
      const int d = std::abs(int(plain[i]) - int(lane[i]));
      if (d) ++diff[i % 4];
      *worst = std::max(*worst, d);
    }
  };
  // RGB to Y'CbCr (the source read as B, G, R, x; VUYA out: Cr, Cb, Y').
  row_bgrx_to_vuya(0, plain.data(), src.data(), n);
  row_bgrx_to_vuya_mmx(0, lane.data(), src.data(), n);
  int diff[4], worst;
  count_differences(diff, &worst);
  EXPECT_EQ(diff[2], 203691) << "Y'";
  EXPECT_EQ(diff[1], 571525) << "Cb";
  EXPECT_EQ(diff[0], 111640) << "Cr";
  EXPECT_EQ(worst, 1);
  // Y'CbCr to RGB (the source read as Cr, Cb, Y', A; BGRA out).
  row_vuya_to_bgra(0, plain.data(), src.data(), n);
  row_vuya_to_bgra_mmx(0, lane.data(), src.data(), n);
  count_differences(diff, &worst);
  EXPECT_EQ(diff[2], 83456) << "R";
  EXPECT_EQ(diff[1], 132761) << "G";
  EXPECT_EQ(diff[0], 166144) << "B";
  EXPECT_EQ(worst, 1);
  const long double kr = 0.299L, kb = 0.114L, kg = 1 - kr - kb;
  for (int v = 0; v < n; ++v) {
    const int cr = v & 255, cb = (v >> 8) & 255, y = v >> 16;
    const long double l = (y < 16 ? 0 : y - 16) * 255.0L / 219;
    const long double u = (cb - 128) * 255.0L / 224, w = (cr - 128) * 255.0L / 224;
    const long double want[3] = {l + 2 * (1 - kb) * u,
                                 l - 2 * (1 - kb) * kb / kg * u - 2 * (1 - kr) * kr / kg * w,
                                 l + 2 * (1 - kr) * w};  // B, G, R
    for (int ch = 0; ch < 3; ++ch) {
      const int rounded = int(std::min(255.0L, std::max(0.0L, std::floor(want[ch] + 0.5L))));
      ASSERT_EQ(plain[size_t(v) * 4 + ch], rounded) << y << "," << cb << "," << cr << " ch " << ch;
    }
  }
}

}  // namespace
