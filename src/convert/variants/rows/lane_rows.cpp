// The lane set of the row converters: the arithmetic of 16-bit multimedia
// lanes, written out per pixel (every product the floored high half of a
// 16 x 16-bit multiplication, sums wrapping in 16 bits where the lanes would,
// saturation to bytes at the end). Eight pixels a step, sixteen for the
// layout-only members. Uses no multimedia register, so no state is left.
#include "common/colour.h"
#include "convert/variants/rows/row_converters.h"
#include "convert/variants/rows/row_walk.h"

namespace tarnenc {
namespace {

using namespace rows;

// The full-range coefficient sets of the picture converter, one lane of each.
const RgbToYcbcrCoeffs& row_rgb_to_ycbcr_coeffs = rgb_to_ycbcr_full_range;
const YcbcrToRgbCoeffs& row_ycbcr_to_rgb_coeffs = ycbcr_to_rgb_full_range;

int16_t w16(int v) { return int16_t(uint16_t(v)); }           // a 16-bit lane, wrapped
int hi(int a, int b) { return (int32_t(w16(a)) * b) >> 16; }  // floor(a x b / 65536)
int sat(int v) { return clamp255(v); }

// Full-range luma times 64, product by product.
int luma64(const Rgb& c) {
  const auto& k = row_rgb_to_ycbcr_coeffs;
  return w16(hi(c.g << 7, k.g_weight[0]) + hi(c.r << 6, k.r_weight[0]) +
             hi(c.b << 6, k.b_weight[0]));
}
int luma_of(int yf) {
  const auto& k = row_rgb_to_ycbcr_coeffs;
  return sat(int(uint16_t(w16(hi(yf, k.luma_gain[0]) + k.luma_offset[0]))) >> 5);  // logical shift
}

Ycc lane_ycc(const Rgb& c) {
  const auto& k = row_rgb_to_ycbcr_coeffs;
  const int yf = luma64(c);
  return {luma_of(yf), sat(w16(hi(w16((c.b << 6) - yf), k.cb_gain[0]) + k.chroma_offset[0]) >> 5),
          sat(w16(hi(w16((c.r << 6) - yf), k.cr_gain[0]) + k.chroma_offset[0]) >> 5), c.a};
}

template <class Src, class Dst>
void rgb_pair_to_422(uint8_t* d, const uint8_t* s) {
  const auto& k = row_rgb_to_ycbcr_coeffs;
  const Rgb a = Src::get(s, 0), b = Src::get(s, 1);
  const int ya = luma64(a), yb = luma64(b), offset = 2 * k.chroma_offset[0];
  const int cr = sat(w16(hi(w16(((a.r + b.r) << 6) - ya - yb), k.cr_gain[0]) + offset) >> 6);
  const int cb = sat(w16(hi(w16(((a.b + b.b) << 6) - ya - yb), k.cb_gain[0]) + offset) >> 6);
  Dst::put(d, luma_of(ya), luma_of(yb), cb, cr);
}

Rgb lane_rgb(const Ycc& c) {
  const auto& k = row_ycbcr_to_rgb_coeffs;
  const int yt = hi((c.y < 16 ? 0 : c.y - 16) << 7, k.y_gain[0]) + k.bias[0];
  const int u = (c.cb - 128) * 128, v = (c.cr - 128) * 128;  // lane shifts left by 7
  const int r = sat(w16(hi(v, k.cr_to_r[0]) + yt) >> 5);
  const int b = sat((2 * yt + 4 * hi(u, k.cb_to_b[0])) >> 6);  // formed wider than 16 bits
  const int g = sat(w16(hi(v, k.cr_to_g[0]) + 2 * yt - hi(u, k.cb_to_g[0])) >> 6);
  return {r, g, b, c.a};
}

struct Lane {
  static Ycc to_ycc(const Rgb& c) { return lane_ycc(c); }
  static Rgb to_rgb(const Ycc& c) { return lane_rgb(c); }
};

}  // namespace

#define TARNENC_ROW(name, Src, dst_pair, step, pair)                     \
  void name(uint32_t, uint8_t* dst, const uint8_t* src, int32_t count) { \
    walk<Src, dst_pair, step, pair>(dst, src, count);                    \
  }

TARNENC_ROW(row_bgrx_to_vuya_mmx, Bgrx, 8, 8, (rgb_pair_to_vuya<Lane, Bgrx>))
TARNENC_ROW(row_bgrx_to_yuy2_mmx, Bgrx, 4, 8, (rgb_pair_to_422<Bgrx, Yuy2>))
TARNENC_ROW(row_bgrx_to_uyvy_mmx, Bgrx, 4, 8, (rgb_pair_to_422<Bgrx, Uyvy>))
TARNENC_ROW(row_bgr24_to_yuy2_mmx, Bgr24, 4, 8, (rgb_pair_to_422<Bgr24, Yuy2>))
TARNENC_ROW(row_bgr24_to_uyvy_mmx, Bgr24, 4, 8, (rgb_pair_to_422<Bgr24, Uyvy>))
TARNENC_ROW(row_bgrx_to_rgb565_mmx, Bgrx, 4, 8, (rgb_pair_to_rgb16<Bgrx, true>))
TARNENC_ROW(row_bgrx_to_rgb555_mmx, Bgrx, 4, 8, (rgb_pair_to_rgb16<Bgrx, false>))
TARNENC_ROW(row_vuya_to_bgra_mmx, Vuya, 8, 8, (ycc_pair_to_rgb32<Lane, Vuya, false>))
TARNENC_ROW(row_yuy2_to_bgrx_mmx, Yuy2, 8, 8, (ycc_pair_to_rgb32<Lane, Yuy2, false>))
TARNENC_ROW(row_uyvy_to_bgrx_mmx, Uyvy, 8, 8, (ycc_pair_to_rgb32<Lane, Uyvy, false>))
TARNENC_ROW(row_yuy2_to_bgr24_mmx, Yuy2, 6, 8, (ycc_pair_to_bgr24<Lane, Yuy2>))
TARNENC_ROW(row_uyvy_to_bgr24_mmx, Uyvy, 6, 8, (ycc_pair_to_bgr24<Lane, Uyvy>))
TARNENC_ROW(row_vuya_to_bgr24_mmx, Vuya, 6, 8, (ycc_pair_to_bgr24<Lane, Vuya>))
TARNENC_ROW(row_vuya_to_rgb565_mmx, Vuya, 4, 8, (vuya_pair_to_rgb16<Lane, true>))
TARNENC_ROW(row_vuya_to_rgb555_mmx, Vuya, 4, 8, (vuya_pair_to_rgb16<Lane, false>))
TARNENC_ROW(row_vuya_to_uyvy_mmx, Vuya, 4, 16, vuya_pair_to_422<Uyvy>)
TARNENC_ROW(row_uyvy_to_vuya_mmx, Uyvy, 8, 16, packed422_pair_to_vuya<Uyvy>)
TARNENC_ROW(row_vuya_to_yuy2_mmx, Vuya, 4, 16, vuya_pair_to_422<Yuy2>)
TARNENC_ROW(row_yuy2_to_vuya_mmx, Yuy2, 8, 16, packed422_pair_to_vuya<Yuy2>)

#undef TARNENC_ROW

}  // namespace tarnenc
