// Writers of packed 4:2:2 Y'CbCr (UYVY, YUY2), plain or with every stored
// byte clamped to the studio range (luma 16..235, chroma 16..240). The
// samples are stored as they are; black (Y 0, Cb = Cr = 128) is never clamped.
#include "dvpixels/writers/writer_template.h"

namespace tarnenc {
namespace {

// The first four parameters are byte offsets inside the four-byte group of two pixels: <1, 0, 3,
// 2> stores Cb Y Cr Y, <0, 1, 2, 3> stores Y Cb Y Cr. They must be a permutation of 0..3, or pack
// leaves a byte unwritten.
template <int Y0, int Cb, int Y1, int Cr, bool Clamp>
struct Packed422 {
  static constexpr uint32_t bytes_per_pixel = 2;
  // Sends finish_tiled_411 into its pair branch: a pair holds one Cb and one Cr, so 4:1:1 chroma
  // is widened to 360 values, not 720.
  static constexpr bool interpolates_411 = false;

  // With Clamp, a luma of 5 becomes 16 and 250 becomes 235, while 250 as chroma becomes 240.
  static uint8_t luma(uint8_t b) { return Clamp ? (b < 16 ? 16 : b > 235 ? 235 : b) : b; }
  static uint8_t chroma(uint8_t b) { return Clamp ? (b < 16 ? 16 : b > 240 ? 240 : b) : b; }

  static void pack(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                   uint32_t pairs, Dither) {
    for (uint32_t j = 0; j < pairs; ++j, out += 4) {
      out[Y0] = luma(y[2 * j]);
      out[Y1] = luma(y[2 * j + 1]);
      out[Cb] = chroma(cb[j]);
      out[Cr] = chroma(cr[j]);
    }
  }
  static void pack_half_720p(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                             uint32_t pairs) {
    pack(out, y, cb, cr, pairs, Dither::odd);
  }
  // finish_tiled_411 tests interpolates_411 with a plain if, so both branches are compiled and
  // this name must exist, though the branch calling it does not run for this family.
  static void pack_pixels(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t) {}
  // Works in whole pairs, so an odd count would leave its last pixel unwritten; the black-line
  // fillers pass 720 and 360.
  static void black(uint8_t* out, uint32_t pixels) {
    for (uint32_t j = 0; j < pixels / 2; ++j, out += 4) {
      out[Y0] = out[Y1] = 0;
      out[Cb] = out[Cr] = 128;
    }
  }
};

template <class F>
PictureWriter* create(DvGeometryCode code, int32_t half_size, int32_t squeeze) {
  return writer_template::Writer<F>::create(code, half_size, squeeze);
}

}  // namespace

PictureWriter* new_uyvy_writer(int32_t, DvGeometryCode code, int32_t half_size, int32_t squeeze) {
  return create<Packed422<1, 0, 3, 2, false>>(code, half_size, squeeze);
}
PictureWriter* new_uyvy_clamped_writer(int32_t, DvGeometryCode code, int32_t half_size,
                                       int32_t squeeze) {
  return create<Packed422<1, 0, 3, 2, true>>(code, half_size, squeeze);
}
PictureWriter* new_yuy2_writer(int32_t, DvGeometryCode code, int32_t half_size, int32_t squeeze) {
  return create<Packed422<0, 1, 2, 3, false>>(code, half_size, squeeze);
}
PictureWriter* new_yuy2_clamped_writer(int32_t, DvGeometryCode code, int32_t half_size,
                                       int32_t squeeze) {
  return create<Packed422<0, 1, 2, 3, true>>(code, half_size, squeeze);
}

// put_411_direct_of finds an entry by its constructor, so each entry must name the packing which
// that constructor creates.
const writer_template::UninstalledMembers writer_template::packed422_uninstalled[4] = {
    uninstalled_members<Packed422<1, 0, 3, 2, false>>(new_uyvy_writer),
    uninstalled_members<Packed422<1, 0, 3, 2, true>>(new_uyvy_clamped_writer),
    uninstalled_members<Packed422<0, 1, 2, 3, false>>(new_yuy2_writer),
    uninstalled_members<Packed422<0, 1, 2, 3, true>>(new_yuy2_clamped_writer)};

}  // namespace tarnenc
