// Readers of packed RGB (bytes B, G, R per pixel, RGB32 with a fourth byte):
// full-range or studio-range RGB to studio-range Y'CbCr by the BT.601 matrix,
// in 16-bit fixed point: products keep the high half of the 16 x 16-bit
// product, sums are formed in units of 1/64 of a level. The alpha families
// first composite each pixel on black by its fourth byte.
#include "common/colour.h"
#include "dvpixels/readers/reader_template.h"

namespace tarnenc {
namespace {

// The high half of the signed 16 x 16-bit product (a floor).
constexpr int32_t pm(int32_t a, int32_t k) { return (a * k) >> 16; }
constexpr uint8_t sat(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

enum class Range { full, studio };
enum class Alpha { opaque, composite };

template <uint32_t Bpp, Range R, Alpha A>
struct Rgb {
  static const RgbToYcbcrCoeffs& set() {
    return R == Range::full ? rgb_to_ycbcr_full_range : rgb_to_ycbcr_studio_range;
  }
  struct Pixel {
    int32_t b, g, r, s;  // colour bytes and luma sum S (1/64 of a level)
  };

  // Full range: 1 + floor(c A / 256) (over black 0); studio range:
  // 16 + floor(((c - 16) A + 240) / 256) (over black 16). Both lie in 1..255.
  static int32_t composite(int32_t c, int32_t alpha) {
    return R == Range::full ? (c * alpha + 256) >> 8 : ((c - 16) * alpha + 4336) >> 8;
  }

  static Pixel pixel(const uint8_t* px) {
    Pixel p{px[0], px[1], px[2], 0};
    if (A == Alpha::composite) {
      p.b = composite(p.b, px[3]);
      p.g = composite(p.g, px[3]);
      p.r = composite(p.r, px[3]);
    }
    const RgbToYcbcrCoeffs& k = set();
    p.s = pm(p.g * 128, k.g_weight[0]) + pm(p.r * 64, k.r_weight[0]) + pm(p.b * 64, k.b_weight[0]);
    return p;
  }

  static uint8_t luma_of(int32_t s) {
    if (R == Range::studio) return sat((s + 32) >> 6);
    return sat((pm(s, set().luma_gain[0]) + set().luma_offset[0]) >> 5);
  }

  // Colour differences of a pair, R - Y and B - Y summed over both pixels.
  static void pair_differences(const uint8_t* px, int32_t& dr, int32_t& db) {
    const Pixel p = pixel(px), q = pixel(px + Bpp);
    dr = p.r * 64 + q.r * 64 - p.s - q.s;
    db = p.b * 64 + q.b * 64 - p.s - q.s;
  }

  static void store_chroma(int32_t dr, int32_t db, int32_t offset, int shift, uint8_t* cr,
                           uint8_t* cb) {
    *cr = sat((pm(dr, set().cr_gain[0]) + offset) >> shift);
    *cb = sat((pm(db, set().cb_gain[0]) + offset) >> shift);
  }

  static void luma(const uint8_t* line, uint32_t first, uint32_t n, uint8_t* y) {
    for (const uint8_t* px = line + Bpp * first; n--; px += Bpp) *y++ = luma_of(pixel(px).s);
  }

  static void pair_chroma(const uint8_t* line, uint32_t first, uint32_t n, uint8_t* cr,
                          uint8_t* cb) {
    const int32_t offset = 2 * set().chroma_offset[0];
    for (const uint8_t* px = line + 2 * Bpp * first; n--; px += 2 * Bpp) {
      int32_t dr, db;
      pair_differences(px, dr, db);
      store_chroma(dr, db, offset, 6, cr++, cb++);
    }
  }

  // The upper pair's difference is halved as a whole; of the lower pair the
  // colour bytes enter exactly and only the sum of luma sums is halved.
  static void field_chroma(const uint8_t* upper, const uint8_t* lower, uint32_t first, uint32_t n,
                           uint8_t* cr, uint8_t* cb) {
    const int32_t offset = 2 * set().chroma_offset[0];
    const uint8_t* a = upper + 2 * Bpp * first;
    const uint8_t* c = lower + 2 * Bpp * first;
    for (; n--; a += 2 * Bpp, c += 2 * Bpp) {
      int32_t dr, db;
      pair_differences(a, dr, db);
      const Pixel p2 = pixel(c), q2 = pixel(c + Bpp);
      const int32_t half_sum = (p2.s + q2.s) >> 1;
      dr = (dr >> 1) + p2.r * 32 + q2.r * 32 - half_sum;
      db = (db >> 1) + p2.b * 32 + q2.b * 32 - half_sum;
      store_chroma(dr, db, offset, 6, cr++, cb++);
    }
  }

  static void chroma_411(const uint8_t* line, uint8_t* cb, uint8_t* cr) {
    uint8_t pcr[sd_width], pcb[sd_width];
    const int32_t offset = set().chroma_offset[0];
    const uint8_t* px = line;
    for (uint32_t i = 0; i < sd_width; ++i, px += Bpp) {
      const Pixel p = pixel(px);
      store_chroma(p.r * 64 - p.s, p.b * 64 - p.s, offset, 5, pcr + i, pcb + i);
    }
    decimate_pixels_to_411(pcb, cb);
    decimate_pixels_to_411(pcr, cr);
  }
};

template <class F>
PictureReader* create(DvGeometryCode code) {
  return reader_template::Reader<F>::create(code);
}

}  // namespace

PictureReader* new_rgb24_reader(int32_t, DvGeometryCode code) {
  return create<Rgb<3, Range::full, Alpha::opaque>>(code);
}
PictureReader* new_rgb24_studio_reader(int32_t, DvGeometryCode code) {
  return create<Rgb<3, Range::studio, Alpha::opaque>>(code);
}
PictureReader* new_rgb32_reader(int32_t, DvGeometryCode code) {
  return create<Rgb<4, Range::full, Alpha::opaque>>(code);
}
PictureReader* new_rgb32_studio_reader(int32_t, DvGeometryCode code) {
  return create<Rgb<4, Range::studio, Alpha::opaque>>(code);
}
PictureReader* new_rgb32_alpha_reader(int32_t, DvGeometryCode code) {
  return create<Rgb<4, Range::full, Alpha::composite>>(code);
}
PictureReader* new_rgb32_alpha_studio_reader(int32_t, DvGeometryCode code) {
  return create<Rgb<4, Range::studio, Alpha::composite>>(code);
}

}  // namespace tarnenc
