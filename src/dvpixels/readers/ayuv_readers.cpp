// Readers of packed 4:4:4 AYUV (bytes V, U, Y, A per pixel). Three families:
// truncating pair averages with the 5-tap 4:1:1 filter (the vector-unit
// family's arithmetic), rounding pair averages with a two-step 4:1:1
// decimation, and the first arithmetic after compositing every pixel on
// studio black by its alpha.
#include "dvpixels/readers/reader_template.h"

namespace tarnenc {
namespace {

enum class AyuvKind { truncating, rounding, alpha };

template <AyuvKind K>
struct Ayuv {
  // Blend over Y 16 / C 128 with weight A/256; both numerators stay within
  // 256..65281, so no result needs saturation.
  static uint32_t y_of(const uint8_t* px) {
    return K == AyuvKind::alpha ? uint32_t(((int32_t(px[2]) - 16) * px[3] + 4336) >> 8) : px[2];
  }
  static uint32_t c_of(const uint8_t* px, int i) {
    return K == AyuvKind::alpha ? uint32_t(((int32_t(px[i]) - 128) * px[3] + 32896) >> 8) : px[i];
  }
  static constexpr uint32_t pair_round = K == AyuvKind::rounding ? 1 : 0;

  static void luma(const uint8_t* line, uint32_t first, uint32_t n, uint8_t* y) {
    for (const uint8_t* px = line + 4 * first; n--; px += 4) *y++ = uint8_t(y_of(px));
  }
  static void pair_chroma(const uint8_t* line, uint32_t first, uint32_t n, uint8_t* cr,
                          uint8_t* cb) {
    for (const uint8_t* px = line + 8 * first; n--; px += 8) {
      *cr++ = uint8_t((c_of(px, 0) + c_of(px + 4, 0) + pair_round) >> 1);
      *cb++ = uint8_t((c_of(px, 1) + c_of(px + 4, 1) + pair_round) >> 1);
    }
  }
  static void field_chroma(const uint8_t* upper, const uint8_t* lower, uint32_t first, uint32_t n,
                           uint8_t* cr, uint8_t* cb) {
    const uint8_t* a = upper + 8 * first;
    const uint8_t* c = lower + 8 * first;
    for (; n--; a += 8, c += 8) {
      *cr++ = uint8_t((c_of(a, 0) + c_of(a + 4, 0) + c_of(c, 0) + c_of(c + 4, 0) + 2) >> 2);
      *cb++ = uint8_t((c_of(a, 1) + c_of(a + 4, 1) + c_of(c, 1) + c_of(c + 4, 1) + 2) >> 2);
    }
  }
  static void chroma_411(const uint8_t* line, uint8_t* cb, uint8_t* cr) {
    if (K == AyuvKind::rounding) {
      uint8_t pcr[sd_half_width], pcb[sd_half_width];
      pair_chroma(line, 0, sd_half_width, pcr, pcb);
      decimate_pairs_to_411(pcb, cb);
      decimate_pairs_to_411(pcr, cr);
      return;
    }
    uint8_t pcr[sd_width], pcb[sd_width];
    const uint8_t* px = line;
    for (uint32_t p = 0; p < sd_width; ++p, px += 4) {
      pcr[p] = uint8_t(c_of(px, 0));
      pcb[p] = uint8_t(c_of(px, 1));
    }
    decimate_pixels_to_411(pcb, cb);
    decimate_pixels_to_411(pcr, cr);
  }
};

}  // namespace

PictureReader* new_ayuv_reader_mmx(int32_t, DvGeometryCode code) {
  return reader_template::Reader<Ayuv<AyuvKind::truncating>>::create(code);
}
PictureReader* new_ayuv_reader(int32_t, DvGeometryCode code) {
  return reader_template::Reader<Ayuv<AyuvKind::rounding>>::create(code);
}
PictureReader* new_ayuv_alpha_reader(int32_t, DvGeometryCode code) {
  return reader_template::Reader<Ayuv<AyuvKind::alpha>>::create(code);
}

}  // namespace tarnenc
