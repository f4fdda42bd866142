// Expected results of the DV-geometry readers and resamplers, computed the
// plain way from the mapping tables and filter definitions: which picture
// samples feed which block sample, and each resampled output as a 21-tap sum
// over the mirrored line by its distance from the output's centre.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "convert_guarded_buffer.h"
#include "dvpixels/geometry.h"

namespace dv_test {

using tarnenc::DvGeometryCode;
using tarnenc::MacroblockPixels;

enum class Ratio { r3to2, r2to3, r4to3, r3to4 };

// One resampled line by the definition (c(n), taps m-10..m+10, h(|j - c|)).
std::vector<uint8_t> resample_oracle(Ratio ratio, const std::vector<uint8_t>& line);

// The samples a family forms from a picture, as functions of positions:
// luma of pixel px on line l, chroma of pixel pair j, 4:2:0 field chroma of
// pair j on lines l and l + 2, 4:1:1 chroma sample k of a line.
struct SampleSource {
  std::function<uint8_t(uint32_t px, uint32_t l)> y;
  std::function<uint8_t(uint32_t j, uint32_t l)> pair_cr, pair_cb;
  std::function<uint8_t(uint32_t j, uint32_t l)> field_cr, field_cb;
  std::function<uint8_t(uint32_t k, uint32_t l)> cr_411, cb_411;
};

// A picture packed into a guarded buffer that ends with the picture's last
// byte (stride = width x bytes per pixel).
struct GuardedPicture {
  std::unique_ptr<tarnenc_test::GuardedBuffer> buffer;
  int32_t stride = 0;
  const uint8_t* data() const { return buffer->data(); }
};
// A packed 4:2:2 picture: luma per pixel, chroma per pixel pair.
struct Picture422 {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
  Picture422(uint32_t w, uint32_t h, uint32_t seed);
  uint8_t Y(uint32_t px, uint32_t l) const { return y[size_t(l) * width + px]; }
  uint8_t Cb(uint32_t j, uint32_t l) const { return cb[size_t(l) * (width / 2) + j]; }
  uint8_t Cr(uint32_t j, uint32_t l) const { return cr[size_t(l) * (width / 2) + j]; }
};

// The picture's samples as the UYVY reader forms them: chroma as stored,
// fields averaged with truncation, 4:1:1 by 1, 6, 1 with rounding term 2.
SampleSource uyvy_samples(const Picture422& p);

// The samples of an HD picture of display width after the readers' row
// conversion: every line and chroma line resampled (first sample doubled,
// last dropped) to the raster width.
SampleSource hd_resampled_samples(const SampleSource& display, DvGeometryCode code);

// A packed 4:4:4 AYUV picture (bytes V, U, Y, A per pixel).
struct Picture444 {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;  // 4 per pixel, lines packed
  Picture444(uint32_t w, uint32_t h, uint32_t seed);
  const uint8_t* px(uint32_t p, uint32_t l) const { return &bytes[(size_t(l) * width + p) * 4]; }
};
enum class AyuvKind { truncating, rounding, alpha };
// The AYUV families' samples: alpha composited on Y 16, C 128 first; pair
// chroma truncating (or rounding); fields (a + b + c + d + 2) / 4; 4:1:1 by
// 7, 16, 18, 16, 7 (rounding term 30) or, for the rounding family, by
// 1, 6, 1 over rounded pairs.
SampleSource ayuv_samples(const Picture444& p, AyuvKind kind);
GuardedPicture pack_bytes(const std::vector<uint8_t>& bytes, uint32_t line_bytes, uint32_t height);

enum class Order { uyvy, yuy2 };
GuardedPicture pack_422(const Picture422& p, Order order);
// The picture with luma clamped to 16..235 and chroma to 16..240.
Picture422 clamped(const Picture422& p);

// The macroblock at (x, y) of a reader of `code` bound to a picture `width`
// wide, by the geometry's mapping from `s`. HD codes use 8 slots.
MacroblockPixels expected_macroblock(DvGeometryCode code, uint32_t width, uint32_t x, uint32_t y,
                                     const SampleSource& s);

// Every grid position of a geometry for a picture of `height` full-size
// lines (the half-size pictures of 360 pixels stand for 720 x 2 height).
struct Position {
  uint32_t x, y;
};
std::vector<Position> grid(DvGeometryCode code, uint32_t width, uint32_t height);

// Number of slots a geometry fills (a 360-wide picture is read as SD).
inline int slots_of(DvGeometryCode code, uint32_t width) {
  return tarnenc::dv_geometry_is_hd(tarnenc::dv_geometry_of(code)) &&
                 width != tarnenc::sd_half_width
             ? 8
             : 6;
}

}  // namespace dv_test
