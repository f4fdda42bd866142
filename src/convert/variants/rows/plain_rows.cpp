// The plain row converters: BT.601 (Kr 0.299, Kb 0.114) through two lookup
// tables built from their rules, no SIMD. From RGB every component lies
// within 1 of the exactly rounded value; to RGB every channel is the exactly
// rounded value, clamped, with Y' below 16 taken as 16.
#include <array>
#include <cmath>

#include "convert/variants/rows/row_converters.h"
#include "convert/variants/rows/row_walk.h"

namespace tarnenc {
namespace {

using namespace rows;

constexpr double kKr = 0.299, kKb = 0.114, kKg = 1 - kKr - kKb;

// Floor, not a cast: a cast truncates toward zero, so 0.5 - 2.7 = -2.2 would become -2 instead of
// the nearest value, -3.
int64_t floor_of(double v) { return int64_t(std::floor(v)); }

// Words 0..2 hold a Cr contribution (bits 0-15) and a Y' contribution (bits
// 16-31), scaled by 256; the offsets 27520 + 5376 carry 128.5 and 4224 16.5.
// Word 3 holds the Cb contributions of R, G and B at scales 32, 16 and 8.
std::array<RowRgbEntry, 256> build_rgb_table() {
  std::array<RowRgbEntry, 256> t{};
  for (int v = 0; v < 256; ++v) {
    const double x = v / 255.0;
    const int64_t cr_r = floor_of(0.5 + 112 * 256 * x), y_r = floor_of(0.5 + 219 * kKr * 256 * x);
    // The Cr offset is split between G and B so that each field stays non-negative: at 255 they
    // are 27520 - 24009 = 3511 and 5376 - 4663 = 713. A negative field would set the upper bits
    // and spoil the luma half when combined with OR.
    const int64_t cr_g = 27520 + floor_of(0.5 - 112 * kKg / (1 - kKr) * 256 * x);
    const int64_t y_g = 4224 + floor_of(0.5 + 219 * kKg * 256 * x);
    const int64_t cr_b = 5376 + floor_of(0.5 - 112 * kKb / (1 - kKr) * 256 * x);
    const int64_t y_b = floor_of(0.5 + 219 * kKb * 256 * x);
    // The three Cb fields take 11, 11 and 10 bits; their largest values, 1391, 1360 and 896, fit.
    // Weighted as in sums(), the offsets give 1391 + 2 x 1360 = 4111, one below 128.5 x 32, and
    // the uneven rounding terms go with that.
    const int64_t cb_r = 1391 + floor_of(0.86 - 112 * kKr / (1 - kKb) * 32 * x);
    const int64_t cb_g = 1360 + floor_of(0.63 - 112 * kKg / (1 - kKb) * 16 * x);
    const int64_t cb_b = floor_of(0.49 + 112 * 8 * x);
    RowRgbEntry& e = t[size_t(v)];
    e.word[0] = uint32_t(cr_r | y_r << 16);
    e.word[1] = uint32_t(cr_g | y_g << 16);
    e.word[2] = uint32_t(cr_b | y_b << 16);
    e.word[3] = uint32_t(cb_r | cb_g << 11 | cb_b << 22);
  }
  return t;
}

// Columns in units of 2^-23: the luma term (rounding half included), then the
// Cb contributions to G and B, the Cr contributions to G and R.
std::array<RowYcbcrEntry, 256> build_ycbcr_table() {
  std::array<RowYcbcrEntry, 256> t{};
  const double unit = 8388608.0;  // 2^23
  const double cb_g = 2 * (1 - kKb) * kKb / kKg, cb_b = 2 * (1 - kKb);
  const double cr_g = 2 * (1 - kKr) * kKr / kKg, cr_r = 2 * (1 - kKr);
  for (int v = 0; v < 256; ++v) {
    RowYcbcrEntry& e = t[size_t(v)];
    // The half added here serves all three channels, so plain_rgb only has to shift. Y' 235 gives
    // 255.5 units, which becomes 255.
    e.column[0] = floor_of(((v < 16 ? 0 : v - 16) * 255.0 / 219 + 0.5) * unit + 0.5);
    e.column[1] = floor_of(cb_g * 255 / 224 * (v - 128) * unit + 0.5);
    e.column[2] = floor_of(cb_b * 255 / 224 * (v - 128) * unit + 0.5);
    e.column[3] = floor_of(cr_g * 255 / 224 * (v - 128) * unit + 0.5);
    e.column[4] = floor_of(cr_r * 255 / 224 * (v - 128) * unit + 0.5);
  }
  return t;
}

// One pixel's luma-and-Cr sum S and Cb sum T.
struct Sums {
  // s holds Cr x 256 in its low half and Y' x 256 in its high half; t holds Cb x 32.
  uint32_t s, t;
};
// One addition sums Cr and Y' together. The Cr half peaks at 28672 + 32896 = 61568, so it never
// carries into Y'. Doubling G and quadrupling B brings the Cb fields to the scale of R. White
// gives Y' 60288 / 256 = 235.5, Cr 32896 / 256 = 128.5 and Cb 4112 / 32 = 128.5, cut to 235, 128,
// 128.
Sums sums(const Rgb& c) {
  const RowRgbEntry* k = row_rgb_to_ycbcr_table();
  const uint32_t w3r = k[c.r].word[3], w3g = k[c.g].word[3], w3b = k[c.b].word[3];
  return {k[c.r].word[0] + k[c.g].word[1] + k[c.b].word[2],
          (w3r & 0x7ff) + 2 * ((w3g >> 11) & 0x7ff) + 4 * (w3b >> 22)};
}
// No clamp is needed: the table sums keep Y' within 16..235 and both chroma values within 16..240.
Ycc plain_ycc(const Rgb& c) {
  const Sums v = sums(c);
  return {int(v.s >> 24), int(v.t >> 5), int((v.s >> 8) & 0xff), c.a};
}

// Sums need 64 bits, since blue can reach about 535 x 2^23, beyond 32 bits. Clamping comes after
// the shift, once the contributions have been added.
Rgb plain_rgb(const Ycc& c) {
  const RowYcbcrEntry* k = row_ycbcr_to_rgb_table();
  const int64_t l = k[c.y].column[0];
  const int64_t b = l + k[c.cb].column[2];
  const int64_t g = l - k[c.cb].column[1] - k[c.cr].column[3];
  const int64_t r = l + k[c.cr].column[4];
  auto channel = [](int64_t v) { return clamp255(int(v >> 23)); };
  return {channel(r), channel(g), channel(b), c.a};
}

// The colour arithmetic handed to the shared pair templates, in the role Lane plays for the lane
// set.
struct Plain {
  static Ycc to_ycc(const Rgb& c) { return plain_ycc(c); }
  static Rgb to_rgb(const Ycc& c) { return plain_rgb(c); }
};

// Chroma is averaged before the fraction is dropped, so it is cut only once. The Cr halves are
// masked and added apart because two of them can exceed 16 bits: red and white give (61568 +
// 32896) >> 9 = 184.
template <class Src, class Dst>
void rgb_pair_to_422(uint8_t* d, const uint8_t* s) {
  const Sums a = sums(Src::get(s, 0)), b = sums(Src::get(s, 1));
  Dst::put(d, int(a.s >> 24), int(b.s >> 24), int((a.t + b.t) >> 6),
           int(((a.s & 0xffff) + (b.s & 0xffff)) >> 9));
}

}  // namespace

// The function-local static is built once, on the first call, even with several threads; the
// pointer stays valid until static destruction at exit.
const RowRgbEntry* row_rgb_to_ycbcr_table() {
  static const std::array<RowRgbEntry, 256> table = build_rgb_table();
  return table.data();
}
const RowYcbcrEntry* row_ycbcr_to_rgb_table() {
  static const std::array<RowYcbcrEntry, 256> table = build_ycbcr_table();
  return table.data();
}

// dst_pair is the destination bytes per two pixels and must match what pair writes; step is the
// pixels per step. Template arguments containing commas need the outer parentheses, or the
// preprocessor would split them.
#define TARNENC_ROW(name, Src, dst_pair, step, pair)                     \
  void name(uint32_t, uint8_t* dst, const uint8_t* src, int32_t count) { \
    walk<Src, dst_pair, step, pair>(dst, src, count);                    \
  }

TARNENC_ROW(row_bgrx_to_vuya, Bgrx, 8, 4, (rgb_pair_to_vuya<Plain, Bgrx>))
TARNENC_ROW(row_argb_to_vuya, Argb, 8, 4, (rgb_pair_to_vuya<Plain, Argb>))
TARNENC_ROW(row_bgrx_to_yuy2, Bgrx, 4, 4, (rgb_pair_to_422<Bgrx, Yuy2>))
TARNENC_ROW(row_argb_to_yuy2, Argb, 4, 4, (rgb_pair_to_422<Argb, Yuy2>))
TARNENC_ROW(row_bgrx_to_uyvy, Bgrx, 4, 4, (rgb_pair_to_422<Bgrx, Uyvy>))
TARNENC_ROW(row_argb_to_uyvy, Argb, 4, 4, (rgb_pair_to_422<Argb, Uyvy>))
TARNENC_ROW(row_bgr24_to_yuy2, Bgr24, 4, 4, (rgb_pair_to_422<Bgr24, Yuy2>))
TARNENC_ROW(row_bgr24_to_uyvy, Bgr24, 4, 4, (rgb_pair_to_422<Bgr24, Uyvy>))
TARNENC_ROW(row_bgrx_to_rgb565, Bgrx, 4, 4, (rgb_pair_to_rgb16<Bgrx, true>))
TARNENC_ROW(row_argb_to_rgb565, Argb, 4, 4, (rgb_pair_to_rgb16<Argb, true>))
TARNENC_ROW(row_bgrx_to_rgb555, Bgrx, 4, 4, (rgb_pair_to_rgb16<Bgrx, false>))
TARNENC_ROW(row_argb_to_rgb555, Argb, 4, 4, (rgb_pair_to_rgb16<Argb, false>))

TARNENC_ROW(row_vuya_to_bgra, Vuya, 8, 4, (ycc_pair_to_rgb32<Plain, Vuya, false>))
TARNENC_ROW(row_vuya_to_argb, Vuya, 8, 4, (ycc_pair_to_rgb32<Plain, Vuya, true>))
TARNENC_ROW(row_yuy2_to_bgrx, Yuy2, 8, 4, (ycc_pair_to_rgb32<Plain, Yuy2, false>))
TARNENC_ROW(row_yuy2_to_argb, Yuy2, 8, 4, (ycc_pair_to_rgb32<Plain, Yuy2, true>))
TARNENC_ROW(row_uyvy_to_bgrx, Uyvy, 8, 4, (ycc_pair_to_rgb32<Plain, Uyvy, false>))
TARNENC_ROW(row_uyvy_to_argb, Uyvy, 8, 4, (ycc_pair_to_rgb32<Plain, Uyvy, true>))
TARNENC_ROW(row_yuy2_to_bgr24, Yuy2, 6, 4, (ycc_pair_to_bgr24<Plain, Yuy2>))
TARNENC_ROW(row_uyvy_to_bgr24, Uyvy, 6, 4, (ycc_pair_to_bgr24<Plain, Uyvy>))
TARNENC_ROW(row_vuya_to_bgr24, Vuya, 6, 4, (ycc_pair_to_bgr24<Plain, Vuya>))
TARNENC_ROW(row_vuya_to_rgb565, Vuya, 4, 4, (vuya_pair_to_rgb16<Plain, true>))
TARNENC_ROW(row_vuya_to_rgb555, Vuya, 4, 4, (vuya_pair_to_rgb16<Plain, false>))
TARNENC_ROW(row_vuya_to_uyvy, Vuya, 4, 8, vuya_pair_to_422<Uyvy>)
TARNENC_ROW(row_uyvy_to_vuya, Uyvy, 8, 8, packed422_pair_to_vuya<Uyvy>)
TARNENC_ROW(row_vuya_to_yuy2, Vuya, 4, 8, vuya_pair_to_422<Yuy2>)
TARNENC_ROW(row_yuy2_to_vuya, Yuy2, 8, 8, packed422_pair_to_vuya<Yuy2>)

#undef TARNENC_ROW

}  // namespace tarnenc
