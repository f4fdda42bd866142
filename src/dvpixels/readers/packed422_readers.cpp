// Readers of packed 4:2:2 Y'CbCr (UYVY, YUY2), plain or with every byte
// clamped to the studio range (luma 16..235, chroma 16..240) before use. The
// picture's chroma is the 4:2:2 chroma of every geometry; 4:2:0 averages the
// two lines of a field with truncation, 4:1:1 decimates 1, 6, 1.
#include "dvpixels/readers/reader_template.h"

namespace tarnenc {
namespace {

// Byte offsets of Y(2j), Cb, Y(2j+1), Cr within pixel pair j (4 bytes).
template <int Y0, int Cb, int Y1, int Cr, bool Clamp>
struct Packed422 {
  static uint8_t luma_byte(uint8_t b) { return Clamp ? (b < 16 ? 16 : b > 235 ? 235 : b) : b; }
  static uint8_t chroma_byte(uint8_t b) { return Clamp ? (b < 16 ? 16 : b > 240 ? 240 : b) : b; }

  static void luma(const uint8_t* line, uint32_t first, uint32_t n, uint8_t* y) {
    for (uint32_t p = first; p < first + n; ++p)
      *y++ = luma_byte(line[4 * (p / 2) + ((p & 1) ? Y1 : Y0)]);
  }
  static void pair_chroma(const uint8_t* line, uint32_t first, uint32_t n, uint8_t* cr,
                          uint8_t* cb) {
    for (const uint8_t* pair = line + 4 * first; n--; pair += 4) {
      *cr++ = chroma_byte(pair[Cr]);
      *cb++ = chroma_byte(pair[Cb]);
    }
  }
  static void field_chroma(const uint8_t* upper, const uint8_t* lower, uint32_t first, uint32_t n,
                           uint8_t* cr, uint8_t* cb) {
    const uint8_t* a = upper + 4 * first;
    const uint8_t* c = lower + 4 * first;
    for (; n--; a += 4, c += 4) {
      *cr++ = uint8_t((chroma_byte(a[Cr]) + chroma_byte(c[Cr])) >> 1);
      *cb++ = uint8_t((chroma_byte(a[Cb]) + chroma_byte(c[Cb])) >> 1);
    }
  }
  static void chroma_411(const uint8_t* line, uint8_t* cb, uint8_t* cr) {
    uint8_t pcr[sd_half_width], pcb[sd_half_width];
    pair_chroma(line, 0, sd_half_width, pcr, pcb);
    decimate_pairs_to_411(pcb, cb);
    decimate_pairs_to_411(pcr, cr);
  }
};

using Uyvy = Packed422<1, 0, 3, 2, false>;
using UyvyClamped = Packed422<1, 0, 3, 2, true>;
using Yuy2 = Packed422<0, 1, 2, 3, false>;
using Yuy2Clamped = Packed422<0, 1, 2, 3, true>;

}  // namespace

PictureReader* new_uyvy_reader(int32_t, DvGeometryCode code) {
  return reader_template::Reader<Uyvy>::create(code);
}
PictureReader* new_uyvy_clamped_reader(int32_t, DvGeometryCode code) {
  return reader_template::Reader<UyvyClamped>::create(code);
}
PictureReader* new_yuy2_reader(int32_t, DvGeometryCode code) {
  return reader_template::Reader<Yuy2>::create(code);
}
PictureReader* new_yuy2_clamped_reader(int32_t, DvGeometryCode code) {
  return reader_template::Reader<Yuy2Clamped>::create(code);
}

}  // namespace tarnenc
