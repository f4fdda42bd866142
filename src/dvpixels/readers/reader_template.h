// The operations every reader family shares, written once over a family's
// pixel unpacking. A family F supplies, on a picture line `line`:
//   luma(line, first_pixel, n, y)           Y of n pixels
//   pair_chroma(line, first_pair, n, cr, cb) chroma of n pixel pairs
//   field_chroma(upper, lower, first_pair, n, cr, cb)
//                                            4:2:0 chroma of the same pairs on
//                                            two lines of one field
//   chroma_411(line, cb, cr)                 180 4:1:1 samples of 720 pixels
// Included only by the family files, each of which instantiates make_reader.
#pragma once
#include <cstdlib>
#include <cstring>

#include "dvpixels/geometry.h"
#include "dvpixels/readers/chroma_decimation.h"
#include "dvpixels/readers/picture_reader.h"
#include "dvpixels/resample.h"
#include "dvpixels/work_buffer.h"

namespace tarnenc {
namespace reader_template {

inline uint8_t* row_of(MacroblockPixels* b, int slot, uint32_t row) {
  return b->slot(slot) + 8 * row;
}

inline const uint8_t* line_of(const PictureReader* r, uint32_t l) {
  return picture_line(r->picture, r->stride, l);
}

// True when the region [x, x + w) x [y, y + h) lies inside the bound picture.
inline bool inside(const PictureReader* r, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return r->picture && x <= r->width && w <= r->width - x && y <= r->height && h <= r->height - y;
}

// --- SD, read from the picture ---------------------------------------------

template <class F>
void read_420(PictureReader* r, uint32_t x, uint32_t y, MacroblockPixels* b) {
  if (!inside(r, x, y, 16, 16)) return;
  uint8_t luma[16];
  for (uint32_t row = 0; row < 16; ++row) {
    F::luma(line_of(r, y + row), x, 16, luma);
    const int s = int(row / 8) * 2;
    std::memcpy(row_of(b, s, row % 8), luma, 8);
    std::memcpy(row_of(b, s + 1, row % 8), luma + 8, 8);
  }
  // Chroma row c serves two lines of one field: rows 0, 2, 4, 6 lines y + 4k
  // and y + 4k + 2, rows 1, 3, 5, 7 the lines one below.
  for (uint32_t c = 0; c < 8; ++c) {
    const uint32_t l0 = y + 4 * (c / 2) + (c % 2);
    F::field_chroma(line_of(r, l0), line_of(r, l0 + 2), x / 2, 8, row_of(b, sd_slot_cr, c),
                    row_of(b, sd_slot_cb, c));
  }
}

template <class F>
void read_422(PictureReader* r, uint32_t x, uint32_t y, MacroblockPixels* b) {
  if (!inside(r, x, y, 16, 8)) return;
  uint8_t luma[16];
  for (uint32_t row = 0; row < 8; ++row) {
    const uint8_t* line = line_of(r, y + row);
    F::luma(line, x, 16, luma);
    std::memcpy(row_of(b, 0, row), luma, 8);
    std::memcpy(row_of(b, 2, row), luma + 8, 8);
    F::pair_chroma(line, x / 2, 8, row_of(b, sd_slot_cr, row), row_of(b, sd_slot_cb, row));
  }
  // Slots 1 and 3 carry no pixels in this geometry.
  std::memset(b->slot(1), 128, 64);
  std::memset(b->slot(3), 128, 64);
}

// Source pixel p of source line k becomes the 2x2 square at (2p, 2k) of the
// 16-wide luma of a macroblock (slots 0..3 as 4:2:0 places them).
inline void double_luma_16x16(const uint8_t* v, uint32_t k, MacroblockPixels* b) {
  for (uint32_t p = 0; p < 8; ++p) {
    const int s = int(2 * (k / 4) + p / 4);
    const uint32_t row = 2 * (k % 4), col = 2 * (p % 4);
    uint8_t* a = row_of(b, s, row) + col;
    a[0] = a[1] = a[8] = a[9] = v[p];
  }
}

template <class F>
void read_420_half_width(PictureReader* r, uint32_t x, uint32_t y, MacroblockPixels* b) {
  const uint32_t x0 = x / 2, y0 = y / 2;
  if (!inside(r, x0, y0, 8, 8)) return;
  uint8_t v[8], cr[4], cb[4];
  for (uint32_t k = 0; k < 8; ++k) {
    const uint8_t* line = line_of(r, y0 + k);
    F::luma(line, x0, 8, v);
    double_luma_16x16(v, k, b);
    F::pair_chroma(line, x0 / 2, 4, cr, cb);
    for (uint32_t q = 0; q < 4; ++q) {
      row_of(b, sd_slot_cr, k)[2 * q] = row_of(b, sd_slot_cr, k)[2 * q + 1] = cr[q];
      row_of(b, sd_slot_cb, k)[2 * q] = row_of(b, sd_slot_cb, k)[2 * q + 1] = cb[q];
    }
  }
}

template <class F>
void read_411_half_width(PictureReader* r, uint32_t x, uint32_t y, MacroblockPixels* b) {
  const uint32_t x0 = x / 2, y0 = y / 2;
  uint8_t v[16], cr[8], cb[8];
  if (x < sd_411_right_edge_x) {
    if (!inside(r, x0, y0, 16, 4)) return;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint8_t* line = line_of(r, y0 + k);
      F::luma(line, x0, 16, v);
      for (uint32_t p = 0; p < 16; ++p) {
        uint8_t* a = row_of(b, int(p / 4), 2 * k) + 2 * (p % 4);
        a[0] = a[1] = a[8] = a[9] = v[p];
      }
      F::pair_chroma(line, x0 / 2, 8, cr, cb);
      for (uint32_t row = 2 * k; row < 2 * k + 2; ++row) {
        std::memcpy(row_of(b, sd_slot_cr, row), cr, 8);
        std::memcpy(row_of(b, sd_slot_cb, row), cb, 8);
      }
    }
    return;
  }
  // Right edge: 8x8 source pixels; the upper four source lines give chroma
  // columns 0-3, the lower four columns 4-7.
  if (!inside(r, x0, y0, 8, 8)) return;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint8_t* line = line_of(r, y0 + k);
    F::luma(line, x0, 8, v);
    double_luma_16x16(v, k, b);
    F::pair_chroma(line, x0 / 2, 4, cr, cb);
    const uint32_t row = 2 * (k % 4), col = 4 * (k / 4);
    for (uint32_t rr = row; rr < row + 2; ++rr) {
      std::memcpy(row_of(b, sd_slot_cr, rr) + col, cr, 4);
      std::memcpy(row_of(b, sd_slot_cb, rr) + col, cb, 4);
    }
  }
}

// --- SD 4:1:1 through the TiledSdBuffer ------------------------------------

inline uint32_t tiled_bands(const PictureReader* r) { return r->work_buffer ? r->height / 8 : 0; }

template <class F>
void prepare_tiled_411(PictureReader* r) {
  const uint32_t bands = tiled_bands(r);
  uint8_t luma[sd_width], cb[samples_411_per_line], cr[samples_411_per_line];
  for (uint32_t band = 0; band < bands; ++band) {
    for (uint32_t l = 0; l < 8; ++l) {
      const uint8_t* line = line_of(r, 8 * band + l);
      F::luma(line, 0, sd_width, luma);
      F::chroma_411(line, cb, cr);
      for (uint32_t t = 0; t < tiled_tiles_per_band; ++t) {
        uint8_t* tl = tiled_line_at(r->work_buffer, band, t, l);
        const uint32_t samples = t == tiled_edge_tile ? 4 : 8;
        std::memcpy(tl, luma + 32 * t, 4 * samples);
        std::memcpy(tl + tiled_cb_offset, cb + 8 * t, samples);
        std::memcpy(tl + tiled_cr_offset, cr + 8 * t, samples);
        if (samples == 4) {
          // Chroma bytes 36-39 and 44-47 of the edge tile stand for pixels past
          // the line; they hold the last sample.
          std::memset(tl + tiled_cb_offset + 4, cb[samples_411_per_line - 1], 4);
          std::memset(tl + tiled_cr_offset + 4, cr[samples_411_per_line - 1], 4);
        }
      }
    }
  }
}

void read_tiled_411(PictureReader* r, uint32_t x, uint32_t y, MacroblockPixels* b);

// --- HD ----------------------------------------------------------------------

// HdInputPlanes: Y (raster width per line), then Cr, then Cb (half that), one
// line after the other, each plane the picture's 720 or 1080 lines.
struct HdInputLayout {
  size_t cr_offset, cb_offset, allocation;
};
constexpr HdInputLayout hd_input_layout(DvGeometry g) {
  return g == DvGeometry::hd_720         ? HdInputLayout{691200, 1036800, 1382416}
         : g == DvGeometry::hd_1080w1280 ? HdInputLayout{1382400, 2073600, 2764816}
                                         : HdInputLayout{1555200, 2332800, 3133456};
}
// The shrinking resampler of a geometry, the SSE2 twin where Simd.
template <DvGeometry G, bool Simd>
const LineResampler& hd_down_resampler() {
  if (G == DvGeometry::hd_1080w1280) return Simd ? resampler_3to2_sse2 : resampler_3to2;
  return Simd ? resampler_4to3_sse2 : resampler_4to3;
}

template <class F, DvGeometry G>
void read_direct_hd(PictureReader* r, uint32_t x, uint32_t y, MacroblockPixels* b) {
  constexpr bool has_half_row = G != DvGeometry::hd_720;
  const bool half_row = has_half_row && y == hd_half_row_y;
  if (half_row ? !inside(r, x, y, 32, 8) : !inside(r, x, y, 16, 16)) return;
  uint8_t luma[16];
  for (uint32_t row = 0; row < 16; ++row) {
    // In the half row, rows 8-15 are lines 1072-1079 again, 16 pixels on.
    const uint32_t l = half_row ? y + row % 8 : y + row;
    const uint32_t px = half_row && row >= 8 ? x + 16 : x;
    const uint8_t* line = line_of(r, l);
    const int s = int(row / 8) * 2;
    F::luma(line, px, 16, luma);
    std::memcpy(row_of(b, s, row % 8), luma, 8);
    std::memcpy(row_of(b, s + 1, row % 8), luma + 8, 8);
    F::pair_chroma(line, px / 2, 8, row_of(b, hd_slot_cr, row), row_of(b, hd_slot_cb, row));
  }
}

template <DvGeometry G>
void read_buffered_hd(PictureReader* r, uint32_t x, uint32_t y, MacroblockPixels* b) {
  constexpr HdRaster raster = hd_raster_of(G);
  constexpr HdInputLayout layout = hd_input_layout(G);
  constexpr uint32_t w = raster.raster_width, cw = w / 2;
  if (!r->work_buffer) return;
  const bool half_row = G != DvGeometry::hd_720 && y == hd_half_row_y;
  if (half_row ? (x > w - 32) : (x > w - 16 || y > raster.lines - 16)) return;
  const uint8_t* luma = r->work_buffer;
  const uint8_t* cr = r->work_buffer + layout.cr_offset;
  const uint8_t* cb = r->work_buffer + layout.cb_offset;
  if (half_row) {
    for (uint32_t row = 0; row < 8; ++row) {
      const size_t l = y + row;
      for (int s = 0; s < 4; ++s) std::memcpy(row_of(b, s, row), luma + l * w + x + 8 * s, 8);
      for (int h = 0; h < 2; ++h) {
        std::memcpy(row_of(b, hd_slot_cr + h, row), cr + l * cw + x / 2 + 8 * h, 8);
        std::memcpy(row_of(b, hd_slot_cb + h, row), cb + l * cw + x / 2 + 8 * h, 8);
      }
    }
    return;
  }
  for (uint32_t row = 0; row < 16; ++row) {
    const size_t l = y + row;
    const int s = int(row / 8) * 2;
    std::memcpy(row_of(b, s, row % 8), luma + l * w + x, 8);
    std::memcpy(row_of(b, s + 1, row % 8), luma + l * w + x + 8, 8);
    std::memcpy(row_of(b, hd_slot_cr, row), cr + l * cw + x / 2, 8);
    std::memcpy(row_of(b, hd_slot_cb, row), cb + l * cw + x / 2, 8);
  }
}

// One display-width line, unpacked, shrunk and stored into plane row l. The
// resampler starts one byte early on a copy of the first sample, so plane
// sample n sits at source position c(n) - 1 and the line's last sample never
// contributes.
inline void shrink_line(const LineResampler& rs, uint8_t* samples, uint32_t length, uint8_t* dst) {
  samples[-1] = samples[0];
  rs.run(samples - 1, rs.table, length, dst);
}

template <class F, DvGeometry G, bool Simd>
void scale_rows_down(PictureReader* r, uint32_t first_row, uint32_t row_count) {
  constexpr HdRaster raster = hd_raster_of(G);
  constexpr HdInputLayout layout = hd_input_layout(G);
  constexpr uint32_t dw = raster.display_width, w = raster.raster_width;
  const LineResampler& rs = hd_down_resampler<G, Simd>();
  if (!r->work_buffer || first_row >= raster.lines) return;
  const uint32_t end = row_count > raster.lines - first_row ? raster.lines : first_row + row_count;
  // Each buffer has one byte before its first sample plus the resampler's
  // margins on both sides.
  constexpr size_t front = resample_margin + 1;
  alignas(16) uint8_t ybuf[front + dw + resample_margin + 15];
  alignas(16) uint8_t crbuf[front + dw / 2 + resample_margin + 15];
  alignas(16) uint8_t cbbuf[front + dw / 2 + resample_margin + 15];
  for (uint32_t row = first_row; row < end; ++row) {
    const uint8_t* line = line_of(r, row);
    F::luma(line, 0, dw, ybuf + front);
    F::pair_chroma(line, 0, dw / 2, crbuf + front, cbbuf + front);
    shrink_line(rs, ybuf + front, dw, r->work_buffer + size_t(row) * w);
    shrink_line(rs, crbuf + front, dw / 2, r->work_buffer + layout.cr_offset + size_t(row) * w / 2);
    shrink_line(rs, cbbuf + front, dw / 2, r->work_buffer + layout.cb_offset + size_t(row) * w / 2);
  }
}

template <class F, DvGeometry G, bool Simd>
void prepare_picture_hd(PictureReader* r) {
  scale_rows_down<F, G, Simd>(r, 0, hd_raster_of(G).lines);
}

// --- Lifecycle ---------------------------------------------------------------

void prepare_noop(PictureReader* r);
int32_t release_reader(PictureReader* r);
void destroy_reader(PictureReader* r);

// Frees an earlier work buffer, then binds the picture.
void bind_reader(PictureReader* r, const uint8_t* picture, int32_t stride, uint32_t width,
                 uint32_t height);
// Leaves the reader without a picture or buffer after a refused or failed
// setup, and returns `result`.
int32_t unbind_reader(PictureReader* r, int32_t result);
// malloc of `bytes`; the aligned start (rounded up to `align`, plus `offset`)
// becomes the work buffer. False when malloc fails.
bool allocate_reader_buffer(PictureReader* r, size_t bytes, size_t align, size_t offset);

template <class F>
struct Reader {
  // The operations the constructor installs for a geometry.
  static void install_defaults(PictureReader* r) {
    r->convert_rows = nullptr;
    r->prepare_picture = prepare_noop;
    switch (dv_geometry_of(r->code)) {
      case DvGeometry::sd_420:
        r->setup = setup_reader_direct;
        r->get_macroblock = read_420<F>;
        break;
      case DvGeometry::sd_422:
        r->setup = setup_reader_direct;
        r->get_macroblock = read_422<F>;
        break;
      case DvGeometry::sd_411:
        r->setup = setup_reader_tiled_411;
        r->get_macroblock = read_tiled_411;
        r->prepare_picture = prepare_tiled_411<F>;
        break;
      case DvGeometry::hd_720:
        install_hd<DvGeometry::hd_720>(r);
        break;
      case DvGeometry::hd_1080w1280:
        install_hd<DvGeometry::hd_1080w1280>(r);
        break;
      case DvGeometry::hd_1080w1440:
        install_hd<DvGeometry::hd_1080w1440>(r);
        break;
    }
  }

  template <DvGeometry G>
  static void install_hd(PictureReader* r) {
    r->setup = setup_reader_hd<G>;
    r->get_macroblock = read_buffered_hd<G>;
    r->prepare_picture = prepare_picture_hd<F, G, false>;
    r->convert_rows = scale_rows_down<F, G, false>;
  }

  // A 360-wide picture of the 4:1:1 and HD codes is a half-size 4:1:1 one.
  static void install_half_width_411(PictureReader* r) {
    r->get_macroblock = read_411_half_width<F>;
    r->prepare_picture = prepare_noop;
    r->convert_rows = nullptr;
  }

  static int32_t setup_reader_direct(PictureReader* r, const uint8_t* picture, int32_t stride,
                                     uint32_t width, uint32_t height) {
    bind_reader(r, picture, stride, width, height);
    install_defaults(r);
    if (width == sd_half_width && dv_geometry_of(r->code) == DvGeometry::sd_420)
      r->get_macroblock = read_420_half_width<F>;
    return DV_SETUP_DONE;
  }

  static int32_t setup_reader_tiled_411(PictureReader* r, const uint8_t* picture, int32_t stride,
                                        uint32_t width, uint32_t height) {
    bind_reader(r, picture, stride, width, height);
    install_defaults(r);
    if (width == sd_half_width) {
      install_half_width_411(r);
      return DV_SETUP_DONE;
    }
    // The conversion reads 720 pixels of every line of every whole band.
    if (width < sd_width || height > dv_max_height) return unbind_reader(r, DV_SETUP_REFUSED);
    const size_t bytes = size_t(height / 8) * tiled_band_bytes + 784;
    if (!allocate_reader_buffer(r, bytes, 16, tiled_front_margin))
      return unbind_reader(r, DV_SETUP_NO_MEMORY);
    return DV_SETUP_DONE;
  }

  template <DvGeometry G>
  static int32_t setup_reader_hd(PictureReader* r, const uint8_t* picture, int32_t stride,
                                 uint32_t width, uint32_t height) {
    constexpr HdRaster raster = hd_raster_of(G);
    bind_reader(r, picture, stride, width, height);
    install_defaults(r);
    if (width == sd_half_width) {
      install_half_width_411(r);
      return DV_SETUP_DONE;
    }
    if (width == raster.raster_width) {
      r->get_macroblock = read_direct_hd<F, G>;
      r->prepare_picture = prepare_noop;
      r->convert_rows = nullptr;
      return DV_SETUP_DONE;
    }
    // Resampled: every row of the display width is read.
    if (width < raster.display_width || height < raster.lines)
      return unbind_reader(r, DV_SETUP_REFUSED);
    if (!allocate_reader_buffer(r, hd_input_layout(G).allocation, 16, 0))
      return unbind_reader(r, DV_SETUP_NO_MEMORY);
    if (resamplers_sse2_usable()) {
      r->prepare_picture = prepare_picture_hd<F, G, true>;
      r->convert_rows = scale_rows_down<F, G, true>;
    }
    return DV_SETUP_DONE;
  }

  static PictureReader* create(DvGeometryCode code) {
    auto* r = static_cast<PictureReader*>(std::malloc(sizeof(PictureReader)));
    if (!r) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->release = release_reader;
    r->destroy = destroy_reader;
    r->code = code;
    install_defaults(r);
    return r;
  }
};

}  // namespace reader_template
}  // namespace tarnenc
