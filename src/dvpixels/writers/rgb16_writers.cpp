// Writers of 16-bit RGB (RGB555, RGB565) through the Y'CbCr-to-RGB lookup
// tables: each channel is the sum of a luma, a Cb and a Cr row (1/64 of a
// level), biased on every other pixel by just under a quarter of the
// truncated step (an ordered dither), shifted, saturated and truncated.
#include "common/colour.h"
#include "dvpixels/writers/writer_template.h"

namespace tarnenc {
namespace {

template <bool Green6>
struct Rgb16 {
  static constexpr uint32_t bytes_per_pixel = 2;
  static constexpr bool interpolates_411 = false;

  static uint16_t convert(uint8_t y, uint8_t cb, uint8_t cr, bool dithered) {
    const Rgb16Entry& bias = Green6 ? rgb565_dither_consts : rgb555_dither_consts;
    int32_t ch[3];
    for (int c = 0; c < 3; ++c) {
      const int32_t s = rgb16_cr_table[cr].lane[c] + rgb16_cb_table[cb].lane[c] +
                        (dithered ? bias.lane[c] : 0) + rgb16_luma_table[y].lane[c];
      const int32_t v = s >> 6;
      ch[c] = v < 0 ? 0 : v > 255 ? 255 : v;
    }
    if (Green6) return uint16_t((ch[2] & 0xF8) << 8 | (ch[1] & 0xFC) << 3 | ch[0] >> 3);
    return uint16_t((ch[2] & 0xF8) << 7 | (ch[1] & 0xF8) << 2 | ch[0] >> 3);
  }

  static bool dithered(Dither d, uint32_t p) {
    return d == Dither::odd ? (p & 1) != 0 : d == Dither::even ? (p & 1) == 0 : ((p + 1) & 2) != 0;
  }

  static void pack(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                   uint32_t pairs, Dither d) {
    for (uint32_t p = 0; p < 2 * pairs; ++p, out += 2) {
      const uint16_t v = convert(y[p], cb[p / 2], cr[p / 2], dithered(d, p));
      out[0] = uint8_t(v);
      out[1] = uint8_t(v >> 8);
    }
  }
  static void pack_half_720p(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                             uint32_t pairs) {
    pack(out, y, cb, cr, pairs, Dither::odd);
  }
  static void pack_pixels(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t) {}
  static void black(uint8_t* out, uint32_t pixels) { std::memset(out, 0, size_t(pixels) * 2); }
};

}  // namespace

PictureWriter* new_rgb555_writer(int32_t, DvGeometryCode code, int32_t half_size, int32_t squeeze) {
  return writer_template::Writer<Rgb16<false>>::create(code, half_size, squeeze);
}
PictureWriter* new_rgb565_writer(int32_t, DvGeometryCode code, int32_t half_size, int32_t squeeze) {
  return writer_template::Writer<Rgb16<true>>::create(code, half_size, squeeze);
}

const writer_template::UninstalledMembers writer_template::rgb16_uninstalled[2] = {
    uninstalled_members<Rgb16<false>>(new_rgb555_writer),
    uninstalled_members<Rgb16<true>>(new_rgb565_writer)};

}  // namespace tarnenc
