#include "common/colour.h"

#include <array>
#include <cstddef>

namespace tarnenc {

#define TARNENC_X4(v) \
  { v, v, v, v }

const RgbToYcbcrCoeffs rgb_to_ycbcr_full_range = {
    TARNENC_X4(19237), TARNENC_X4(19597), TARNENC_X4(7471),  TARNENC_X4(28142),
    TARNENC_X4(528),   TARNENC_X4(20530), TARNENC_X4(16244), TARNENC_X4(4112)};

const RgbToYcbcrCoeffs rgb_to_ycbcr_studio_range = {
    TARNENC_X4(19237), TARNENC_X4(19597), TARNENC_X4(7471),  TARNENC_X4(32767),
    TARNENC_X4(32),    TARNENC_X4(23906), TARNENC_X4(18914), TARNENC_X4(4112)};

const YcbcrToRgbCoeffs ycbcr_to_rgb_full_range = {TARNENC_X4(16),    TARNENC_X4(19079),
                                                  TARNENC_X4(26150), TARNENC_X4(-26639),
                                                  TARNENC_X4(16525), TARNENC_X4(12836)};

const YcbcrToRgbCoeffs ycbcr_to_rgb_studio_range = {TARNENC_X4(16),    TARNENC_X4(9252),
                                                    TARNENC_X4(22458), TARNENC_X4(-22878),
                                                    TARNENC_X4(14192), TARNENC_X4(11025)};

#undef TARNENC_X4

namespace {

// Integer division rounding toward minus infinity (C++ division truncates).
constexpr int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Entries follow BT.601 from studio-range Y'CbCr to full-range R'G'B': luma
// gain 255/219, chroma gains 1.772, 0.344136, 0.714136 and 1.402 times
// 255/224, in 1/64 of a level. The offsets (31/30 at Y = 16, the +1 of the Cb
// blue and Cr red lanes) make the final shift by 6 round to nearest; the
// single-unit adjustments at the listed luma values carry the blue lane's own
// rounding of 255/219 x k.
constexpr Rgb16Entry luma_entry(int y) {
  const int64_t k = y - 16;
  const int16_t g = int16_t(floor_div(745208 * k + 309300, 10000));
  const int16_t r = int16_t(y <= 16 ? g + 1 : g);
  const bool blue_up = y == 91 || y == 139 || y == 187 || y == 210 || y == 235;
  const int16_t b = int16_t(blue_up ? r + 1 : r);
  return {{b, g, r, 0}};
}
constexpr Rgb16Entry cb_entry(int cb) {
  const int64_t k = cb - 128;
  return {{int16_t(1291115 * k / 10000 + 1), int16_t(floor_div(-2507235 * k, 100000)), 0, 0}};
}
constexpr Rgb16Entry cr_entry(int cr) {
  const int64_t k = cr - 128;
  return {{0, int16_t(floor_div(-5202995 * k, 100000)), int16_t(1021516 * k / 10000 + 1), 0}};
}

template <Rgb16Entry (*Entry)(int)>
constexpr std::array<Rgb16Entry, 256> make_table() {
  std::array<Rgb16Entry, 256> t{};
  for (int i = 0; i < 256; ++i) t[std::size_t(i)] = Entry(i);
  return t;
}

}  // namespace

const std::array<Rgb16Entry, 256> rgb16_luma_table = make_table<luma_entry>();
const std::array<Rgb16Entry, 256> rgb16_cb_table = make_table<cb_entry>();
const std::array<Rgb16Entry, 256> rgb16_cr_table = make_table<cr_entry>();

const Rgb16Entry rgb565_dither_consts = {{127, 63, 127, 0}};
const Rgb16Entry rgb555_dither_consts = {{127, 127, 127, 0}};

}  // namespace tarnenc
