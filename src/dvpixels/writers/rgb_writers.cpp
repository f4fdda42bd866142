// Writers of packed RGB24 and RGB32 (bytes B, G, R, and 0xFF for RGB32) from
// studio-range Y'CbCr by the BT.601 matrix in 16-bit fixed point, to
// full-range RGB (black 0, white 255) or studio-range RGB (black 16, white
// 235). Products keep the high half of the 16 x 16-bit product; chroma
// differences are scaled by 128 before the gains.
#include "common/colour.h"
#include "dvpixels/writers/writer_template.h"

namespace tarnenc {
namespace {

constexpr int32_t pm(int32_t a, int32_t k) { return (a * k) >> 16; }
constexpr uint8_t sat(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

enum class Range { full, studio };

template <uint32_t Bpp, Range R>
struct Rgb {
  static constexpr uint32_t bytes_per_pixel = Bpp;
  static constexpr bool interpolates_411 = true;

  static const YcbcrToRgbCoeffs& set() {
    return R == Range::full ? ycbcr_to_rgb_full_range : ycbcr_to_rgb_studio_range;
  }

  // B, G, R of one pixel. The full-range luma term subtracts the black level
  // and scales by 255/219 (in 1/32, with one half added); `floor_black`
  // takes luma below 16 as 16 (the 4:1:1 finish).
  static void convert(uint8_t y, uint8_t cb, uint8_t cr, bool floor_black, uint8_t* out) {
    const YcbcrToRgbCoeffs& k = set();
    int32_t l;
    if (R == Range::full) {
      const int32_t above_black = floor_black && y < 16 ? 0 : int32_t(y) - 16;
      l = pm(above_black * 128, k.y_gain[0]) + k.bias[0];
    } else {
      l = int32_t(y) * 32 + k.bias[0];
    }
    const int32_t dr = (int32_t(cr) - 128) * 128, db = (int32_t(cb) - 128) * 128;
    const int32_t r = pm(dr, k.cr_to_r[0]), gr = pm(dr, k.cr_to_g[0]);
    const int32_t b = pm(db, k.cb_to_b[0]), gb = pm(db, k.cb_to_g[0]);
    out[0] = sat((l + 2 * b) >> 5);
    out[1] = sat((2 * l + gr - gb) >> 6);
    out[2] = sat((l + r) >> 5);
  }

  // The lookup-table conversion (rows in 1/64 with their own rounding).
  static void convert_by_tables(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out) {
    for (int c = 0; c < 3; ++c)
      out[c] = sat(
          (rgb16_luma_table[y].lane[c] + rgb16_cb_table[cb].lane[c] + rgb16_cr_table[cr].lane[c]) >>
          6);
  }

  static void pack(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                   uint32_t pairs, Dither) {
    for (uint32_t p = 0; p < 2 * pairs; ++p, out += Bpp) {
      convert(y[p], cb[p / 2], cr[p / 2], false, out);
      if (Bpp == 4) out[3] = 0xFF;
    }
  }
  // The direct half-size 720-line store: the full-range families convert by
  // the tables; the fourth byte of RGB32 is 0 there.
  static void pack_half_720p(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                             uint32_t pairs) {
    for (uint32_t p = 0; p < 2 * pairs; ++p, out += Bpp) {
      if (R == Range::full)
        convert_by_tables(y[p], cb[p / 2], cr[p / 2], out);
      else
        convert(y[p], cb[p / 2], cr[p / 2], false, out);
      if (Bpp == 4) out[3] = 0;
    }
  }
  static void pack_pixels(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                          uint32_t n) {
    for (uint32_t p = 0; p < n; ++p, out += Bpp) {
      convert(y[p], cb[p], cr[p], true, out);
      if (Bpp == 4) out[3] = 0xFF;
    }
  }
  static void black(uint8_t* out, uint32_t pixels) { std::memset(out, 0, size_t(pixels) * Bpp); }
};

template <class F>
PictureWriter* create(DvGeometryCode code, int32_t half_size, int32_t squeeze) {
  return writer_template::Writer<F>::create(code, half_size, squeeze);
}

}  // namespace

PictureWriter* new_rgb24_writer(int32_t, DvGeometryCode code, int32_t half_size, int32_t squeeze) {
  return create<Rgb<3, Range::full>>(code, half_size, squeeze);
}
PictureWriter* new_rgb24_studio_writer(int32_t, DvGeometryCode code, int32_t half_size,
                                       int32_t squeeze) {
  return create<Rgb<3, Range::studio>>(code, half_size, squeeze);
}
PictureWriter* new_rgb32_writer(int32_t, DvGeometryCode code, int32_t half_size, int32_t squeeze) {
  return create<Rgb<4, Range::full>>(code, half_size, squeeze);
}
PictureWriter* new_rgb32_studio_writer(int32_t, DvGeometryCode code, int32_t half_size,
                                       int32_t squeeze) {
  return create<Rgb<4, Range::studio>>(code, half_size, squeeze);
}

const writer_template::UninstalledMembers writer_template::rgb_uninstalled[4] = {
    uninstalled_members<Rgb<3, Range::full>>(new_rgb24_writer),
    uninstalled_members<Rgb<3, Range::studio>>(new_rgb24_studio_writer),
    uninstalled_members<Rgb<4, Range::full>>(new_rgb32_writer),
    uninstalled_members<Rgb<4, Range::studio>>(new_rgb32_studio_writer)};

}  // namespace tarnenc
