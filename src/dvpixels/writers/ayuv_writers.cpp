// Writers of packed AYUV (bytes Cr, Cb, Y, A = 0xFF per pixel). The two
// families store the same bytes everywhere but in full-size 4:1:1, where the
// vector-arithmetic family widens chroma 1:4 by the sharpening interpolation
// and the plain one 1:2 by rounded averages.
#include "dvpixels/writers/writer_template.h"

namespace tarnenc {
namespace {

template <bool Interpolating>
struct Ayuv {
  static constexpr uint32_t bytes_per_pixel = 4;
  static constexpr bool interpolates_411 = Interpolating;

  static void pixel(uint8_t* out, uint8_t y, uint8_t cb, uint8_t cr) {
    out[0] = cr;
    out[1] = cb;
    out[2] = y;
    out[3] = 0xFF;
  }
  static void pack(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                   uint32_t pairs, Dither) {
    for (uint32_t p = 0; p < 2 * pairs; ++p, out += 4) pixel(out, y[p], cb[p / 2], cr[p / 2]);
  }
  static void pack_half_720p(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                             uint32_t pairs) {
    pack(out, y, cb, cr, pairs, Dither::odd);
  }
  static void pack_pixels(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                          uint32_t n) {
    for (uint32_t p = 0; p < n; ++p, out += 4) pixel(out, y[p], cb[p], cr[p]);
  }
  static void black(uint8_t* out, uint32_t pixels) {
    for (uint32_t p = 0; p < pixels; ++p, out += 4) pixel(out, 0, 128, 128);
  }
};

}  // namespace

PictureWriter* new_ayuv_writer_mmx(int32_t, DvGeometryCode code, int32_t half_size,
                                   int32_t squeeze) {
  return writer_template::Writer<Ayuv<true>>::create(code, half_size, squeeze);
}
PictureWriter* new_ayuv_writer(int32_t, DvGeometryCode code, int32_t half_size, int32_t squeeze) {
  return writer_template::Writer<Ayuv<false>>::create(code, half_size, squeeze);
}

const writer_template::UninstalledMembers writer_template::ayuv_uninstalled[2] = {
    uninstalled_members<Ayuv<true>>(new_ayuv_writer_mmx),
    uninstalled_members<Ayuv<false>>(new_ayuv_writer)};

}  // namespace tarnenc
