// The operations every writer family shares, written once over a family's
// pixel packing. A family F supplies:
//   bytes_per_pixel, interpolates_411
//   pack(out, y, cb, cr, pairs, dither)   2 x pairs pixels, pair j taking
//                                          cb[j], cr[j]; `dither` says which
//                                          pixels of the run the 16-bit RGB
//                                          families bias (others ignore it)
//   pack_half_720p(out, y, cb, cr, pairs) the direct half-size 720-line store
//   pack_pixels(out, y, cb, cr, n)        one chroma value per pixel (only
//                                          when interpolates_411)
//   black(out, n)                         n black pixels
// Included only by the family files.
#pragma once
#include <cstdlib>
#include <cstring>

#include "dvpixels/geometry.h"
#include "dvpixels/resample.h"
#include "dvpixels/work_buffer.h"
#include "dvpixels/writers/chroma_interpolation.h"
#include "dvpixels/writers/picture_writer.h"

namespace tarnenc {

// Pixels of a run that the 16-bit RGB families bias (counted from the run's
// first pixel, always at an even column of the macroblock).
enum class Dither { odd, even, middle_of_four };

namespace writer_template {

inline const uint8_t* row_of(const MacroblockPixels* b, int slot, uint32_t row) {
  return b->slot(slot) + 8 * row;
}

// Lines of the picture area that lie inside the destination.
inline uint32_t area_lines(const PictureWriter* w) {
  const LetterboxPlacement p = letterbox_placement(w->height, w->code, w->squeeze);
  return w->destination ? w->height - p.top : 0;
}

// True when pixels [x, x + n) of area lines [line, line + count) lie inside
// the destination.
inline bool fits(const PictureWriter* w, uint32_t x, uint32_t n, uint32_t line, uint32_t count) {
  const uint32_t lines = area_lines(w);
  return x <= w->width && n <= w->width - x && line <= lines && count <= lines - line;
}

template <class F>
uint8_t* pixel_at(const PictureWriter* w, uint32_t x, uint32_t line) {
  return picture_line(w->destination, w->stride, line) + size_t(x) * F::bytes_per_pixel;
}

// Two 8-sample luma rows side by side.
inline void join_rows(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* out) {
  std::memcpy(out, a, n);
  std::memcpy(out + n, b, n);
}

// --- SD ----------------------------------------------------------------------

template <class F>
void put_420(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  if (!fits(w, x, 16, y, 16)) return;
  uint8_t luma[16];
  for (uint32_t l = 0; l < 16; ++l) {
    const int s = l < 8 ? 0 : 2;
    join_rows(row_of(b, s, l % 8), row_of(b, s + 1, l % 8), 8, luma);
    // Chroma row 2i serves lines 4i and 4i + 2 (one field), 2i + 1 the others.
    const uint32_t k = 2 * (l / 4) + l % 2;
    F::pack(pixel_at<F>(w, x, y + l), luma, row_of(b, sd_slot_cb, k), row_of(b, sd_slot_cr, k), 8,
            l % 4 < 2 ? Dither::odd : Dither::even);
  }
}

template <class F>
void put_422(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  if (!fits(w, x, 16, y, 8)) return;
  uint8_t luma[16];
  for (uint32_t r = 0; r < 8; ++r) {
    join_rows(row_of(b, 0, r), row_of(b, 2, r), 8, luma);
    F::pack(pixel_at<F>(w, x, y + r), luma, row_of(b, sd_slot_cb, r), row_of(b, sd_slot_cr, r), 8,
            Dither::odd);
  }
}

// Half size: line l (0..7) of the 8x8 output of a 16x16 macroblock; chroma row
// l / 2 serves two consecutive lines.
template <class F>
void put_420_half_line(PictureWriter* w, uint32_t x, uint32_t line, uint32_t l,
                       const MacroblockPixels* b) {
  uint8_t luma[8];
  const int s = l < 4 ? 0 : 2;
  join_rows(row_of(b, s, l % 4), row_of(b, s + 1, l % 4), 4, luma);
  F::pack(pixel_at<F>(w, x, line), luma, row_of(b, sd_slot_cb, l / 2), row_of(b, sd_slot_cr, l / 2),
          4, l % 2 ? Dither::even : Dither::odd);
}

template <class F>
void put_420_half(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  if (!fits(w, x / 2, 8, y / 2, 8)) return;
  for (uint32_t l = 0; l < 8; ++l) put_420_half_line<F>(w, x / 2, y / 2 + l, l, b);
}

// Squeezed to 3/8 of the full height: 7 lines from 3y/8, rows 3 and 4 on one
// line (row 4 written last); row 7 lies on the next macroblock row's first line.
template <class F>
void put_420_half_squeeze(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  const uint32_t s = uint32_t(uint64_t(y) * 3 / 8);
  if (!fits(w, x / 2, 8, s, 7)) return;
  for (uint32_t l = 0; l < 8; ++l) put_420_half_line<F>(w, x / 2, l < 4 ? s + l : s + l - 1, l, b);
}

template <class F>
void put_422_half(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  if (!fits(w, x / 2, 8, y / 2, 4)) return;
  uint8_t luma[8];
  for (uint32_t r = 0; r < 4; ++r) {
    join_rows(row_of(b, 0, r), row_of(b, 2, r), 4, luma);
    F::pack(pixel_at<F>(w, x / 2, y / 2 + r), luma, row_of(b, sd_slot_cb, r),
            row_of(b, sd_slot_cr, r), 4, Dither::odd);
  }
}

// The pair chroma of a 4:1:1 run: samples col, col + 1, ... of chroma row r
// of Cb and Cr, each on two pixel pairs (four pixels).
inline void spread_411_chroma(const MacroblockPixels* b, uint32_t r, uint32_t col, uint32_t pairs,
                              uint8_t* cb, uint8_t* cr) {
  for (uint32_t j = 0; j < pairs; ++j) {
    cb[j] = row_of(b, sd_slot_cb, r)[col + j / 2];
    cr[j] = row_of(b, sd_slot_cr, r)[col + j / 2];
  }
}

// Half-size 4:1:1 row r of a 32x8 macroblock: 16 pixels, Ys[r][c] at 4s + c,
// chroma sample s on the four pixels 4s..4s+3.
template <class F>
void put_411_half_row(PictureWriter* w, uint32_t x, uint32_t line, uint32_t r,
                      const MacroblockPixels* b) {
  uint8_t luma[16], cb[8], cr[8];
  for (int s = 0; s < 4; ++s) std::memcpy(luma + 4 * s, row_of(b, s, r), 4);
  spread_411_chroma(b, r, 0, 8, cb, cr);
  F::pack(pixel_at<F>(w, x, line), luma, cb, cr, 8, Dither::middle_of_four);
}

// Half-size right-edge line l (0..7) of the 16x16 macroblock at x >= 704: the
// upper half's chroma columns 0-1 (lines 0-3), the lower half's 4-5 (4-7).
template <class F>
void put_411_half_edge_line(PictureWriter* w, uint32_t x, uint32_t line, uint32_t l,
                            const MacroblockPixels* b) {
  uint8_t luma[8], cb[4], cr[4];
  const int s = l < 4 ? 0 : 2;
  const uint32_t row = l % 4, col = l < 4 ? 0 : 4;
  join_rows(row_of(b, s, row), row_of(b, s + 1, row), 4, luma);
  spread_411_chroma(b, row, col, 4, cb, cr);
  F::pack(pixel_at<F>(w, x, line), luma, cb, cr, 4, Dither::middle_of_four);
}

// Full-size 4:1:1 written straight into the picture, no chroma interpolated
// (no constructor installs it: full size goes through the tiled buffer). Row
// r of a 32x8 macroblock on line y + r, Ys[r][c] at pixel 8s + c, chroma
// sample k on the four pixels 4k..4k+3. The right-edge macroblock (x >= 704)
// is 16x16: Y0, Y1 with chroma columns 0-3 on lines y..y+7, Y2, Y3 with
// columns 4-7 on lines y+8..y+15.
template <class F>
void put_411_direct(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  uint8_t luma[32], cb[16], cr[16];
  if (x < sd_411_right_edge_x) {
    if (!fits(w, x, 32, y, 8)) return;
    for (uint32_t r = 0; r < 8; ++r) {
      for (int s = 0; s < 4; ++s) std::memcpy(luma + 8 * s, row_of(b, s, r), 8);
      spread_411_chroma(b, r, 0, 16, cb, cr);
      F::pack(pixel_at<F>(w, x, y + r), luma, cb, cr, 16, Dither::middle_of_four);
    }
    return;
  }
  if (!fits(w, x, 16, y, 16)) return;
  for (uint32_t l = 0; l < 16; ++l) {
    const int s = l < 8 ? 0 : 2;
    join_rows(row_of(b, s, l % 8), row_of(b, s + 1, l % 8), 8, luma);
    spread_411_chroma(b, l % 8, l < 8 ? 0 : 4, 8, cb, cr);
    F::pack(pixel_at<F>(w, x, y + l), luma, cb, cr, 8, Dither::middle_of_four);
  }
}

template <class F>
void put_411_half(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  if (x < sd_411_right_edge_x) {
    if (!fits(w, x / 2, 16, y / 2, 4)) return;
    for (uint32_t r = 0; r < 4; ++r) put_411_half_row<F>(w, x / 2, y / 2 + r, r, b);
    return;
  }
  if (!fits(w, x / 2, 8, y / 2, 8)) return;
  for (uint32_t l = 0; l < 8; ++l) put_411_half_edge_line<F>(w, x / 2, y / 2 + l, l, b);
}

// Squeezed to 7/16: a band pair gives 3 lines from its upper band (row 3 left
// out) and 4 from its lower; the right edge keeps its 8 lines from 7y/16.
template <class F>
void put_411_half_squeeze(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  const uint32_t s = uint32_t(uint64_t(y) * 7 / 16);
  if (x < sd_411_right_edge_x) {
    const uint32_t rows = (y & 8) ? 4 : 3;
    if (!fits(w, x / 2, 16, s, rows)) return;
    for (uint32_t r = 0; r < rows; ++r) put_411_half_row<F>(w, x / 2, s + r, r, b);
    return;
  }
  if (!fits(w, x / 2, 8, s, 8)) return;
  for (uint32_t l = 0; l < 8; ++l) put_411_half_edge_line<F>(w, x / 2, s + l, l, b);
}

void put_tiled_411(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b);

// Full-size 4:1:1: every band of the tiled buffer into its 8 lines.
template <class F>
void finish_tiled_411(PictureWriter* w) {
  if (!w->work_buffer || !w->destination) return;
  const uint32_t bands = w->height / 8, lines = area_lines(w);
  uint8_t luma[sd_width], cb[samples_411_in_tiles], cr[samples_411_in_tiles];
  for (uint32_t band = 0; band < bands; ++band) {
    for (uint32_t l = 0; l < 8 && 8 * band + l < lines; ++l) {
      for (uint32_t t = 0; t < tiled_tiles_per_band; ++t) {
        const uint8_t* tl = tiled_line_at(w->work_buffer, band, t, l);
        std::memcpy(luma + 32 * t, tl, t == tiled_edge_tile ? 16 : 32);
        std::memcpy(cb + 8 * t, tl + tiled_cb_offset, 8);
        std::memcpy(cr + 8 * t, tl + tiled_cr_offset, 8);
      }
      uint8_t* out = pixel_at<F>(w, 0, 8 * band + l);
      if (F::interpolates_411) {
        uint8_t pcb[sd_width], pcr[sd_width];
        interpolate_chroma_411(cb, pcb);
        interpolate_chroma_411(cr, pcr);
        F::pack_pixels(out, luma, pcb, pcr, sd_width);
      } else {
        uint8_t pcb[sd_half_width], pcr[sd_half_width];
        interpolate_pairs_411(cb, pcb);
        interpolate_pairs_411(cr, pcr);
        F::pack(out, luma, pcb, pcr, sd_half_width, Dither::odd);
      }
    }
  }
}

template <class F>
void fill_black_line_720(uint8_t* line) {
  F::black(line, sd_width);
}
template <class F>
void fill_black_line_360(uint8_t* line) {
  F::black(line, sd_half_width);
}

void finish_letterbox(PictureWriter* w);
void finish_noop(PictureWriter* w);

// What a family file lists of its members that no constructor installs, by
// constructor (read by put_411_direct_of).
struct UninstalledMembers {
  WriterConstructor constructor;
  WriteMacroblockFn put_411_direct;
};
template <class F>
constexpr UninstalledMembers uninstalled_members(WriterConstructor constructor) {
  return {constructor, put_411_direct<F>};
}
extern const UninstalledMembers ayuv_uninstalled[2];
extern const UninstalledMembers packed422_uninstalled[4];
extern const UninstalledMembers rgb_uninstalled[4];
extern const UninstalledMembers rgb16_uninstalled[2];

// --- HD ----------------------------------------------------------------------

// HdOutputPlanes: Y, then Cr, then Cb; lines of a fixed stride with the first
// sample at byte 26, so that the resampler's margins stay inside the line.
struct HdOutputLayout {
  size_t y_stride, c_stride, cr_offset, cb_offset, allocation;
};
constexpr size_t hd_plane_first_sample = 26;
constexpr HdOutputLayout hd_output_layout(DvGeometry g) {
  return g == DvGeometry::hd_720         ? HdOutputLayout{1008, 528, 725760, 1105920, 1486096}
         : g == DvGeometry::hd_1080w1280 ? HdOutputLayout{1328, 688, 1434240, 2177280, 2920336}
                                         : HdOutputLayout{1488, 768, 1607040, 2436480, 3288976};
}
// The widening resampler of a geometry, the SSE2 twin where Simd.
template <DvGeometry G, bool Simd>
const LineResampler& hd_up_resampler() {
  if (G == DvGeometry::hd_1080w1280) return Simd ? resampler_2to3_sse2 : resampler_2to3;
  return Simd ? resampler_3to4_sse2 : resampler_3to4;
}

struct HdPlanes {
  uint8_t *y, *cr, *cb;
  size_t y_stride, c_stride;
};
inline HdPlanes hd_planes(const PictureWriter* w, DvGeometry g) {
  const HdOutputLayout l = hd_output_layout(g);
  uint8_t* base = w->work_buffer + hd_plane_first_sample;
  return {base, base + l.cr_offset, base + l.cb_offset, l.y_stride, l.c_stride};
}

template <class F, DvGeometry G>
void put_direct_hd(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  const bool half_row = G != DvGeometry::hd_720 && y == hd_half_row_y;
  if (half_row ? !fits(w, x, 32, y, 8) : !fits(w, x, 16, y, 16)) return;
  uint8_t luma[16];
  for (uint32_t r = 0; r < 16; ++r) {
    // In the half row, rows 8-15 go to lines 1072-1079 again, 16 pixels on.
    const uint32_t line = half_row ? y + r % 8 : y + r;
    const uint32_t px = half_row && r >= 8 ? x + 16 : x;
    const int s = r < 8 ? 0 : 2;
    join_rows(row_of(b, s, r % 8), row_of(b, s + 1, r % 8), 8, luma);
    F::pack(pixel_at<F>(w, px, line), luma, row_of(b, hd_slot_cb, r), row_of(b, hd_slot_cr, r), 8,
            Dither::odd);
  }
}

template <class F>
void put_direct_720p_half(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  if (!fits(w, x / 2, 8, y / 2, 8)) return;
  uint8_t luma[8];
  for (uint32_t l = 0; l < 8; ++l) {
    const int s = l < 4 ? 0 : 2;
    const uint32_t row = l % 4, c = l < 4 ? 0 : 8;  // chroma rows 8-15 are slots 5 and 7
    join_rows(row_of(b, s, row), row_of(b, s + 1, row), 4, luma);
    F::pack_half_720p(pixel_at<F>(w, x / 2, y / 2 + l), luma, row_of(b, hd_slot_cb, c + row),
                      row_of(b, hd_slot_cr, c + row), 4);
  }
}

template <DvGeometry G>
void put_buffered_hd(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b);
void put_buffered_720p_half(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b);

// Rows of the planes that a picture fills.
inline uint32_t hd_rows(const PictureWriter* w, DvGeometry g) {
  return hd_raster_of(g).lines >> (g == DvGeometry::hd_720 ? w->half_size : 0);
}

template <class F, DvGeometry G, bool Simd>
void scale_rows_up(PictureWriter* w, uint32_t first_row, uint32_t row_count) {
  constexpr HdRaster raster = hd_raster_of(G);
  const LineResampler& rs = hd_up_resampler<G, Simd>();
  if (!w->work_buffer || !w->destination) return;
  const uint32_t shift = G == DvGeometry::hd_720 ? w->half_size : 0;
  const uint32_t rows = hd_rows(w, G), lines = area_lines(w);
  const uint32_t last = rows < lines ? rows : lines;
  if (first_row >= last) return;
  const uint32_t end = row_count > last - first_row ? last : first_row + row_count;
  const uint32_t in = raster.raster_width >> shift, out = raster.display_width >> shift;
  const HdPlanes p = hd_planes(w, G);
  uint8_t ybuf[1920], cbbuf[960], crbuf[960];
  for (uint32_t row = first_row; row < end; ++row) {
    rs.run(p.y + row * p.y_stride, rs.table, in, ybuf);
    rs.run(p.cb + row * p.c_stride, rs.table, in / 2, cbbuf);
    rs.run(p.cr + row * p.c_stride, rs.table, in / 2, crbuf);
    F::pack(pixel_at<F>(w, 0, row), ybuf, cbbuf, crbuf, out / 2, Dither::odd);
  }
}

template <class F, DvGeometry G, bool Simd>
void finish_picture_hd(PictureWriter* w) {
  scale_rows_up<F, G, Simd>(w, 0, hd_rows(w, G));
}

// --- Lifecycle ---------------------------------------------------------------

int32_t release_writer(PictureWriter* w);
void destroy_writer(PictureWriter* w);
// Frees an earlier work buffer, binds the destination and moves it down by
// the letterbox rule's top lines.
void bind_writer(PictureWriter* w, uint8_t* destination, int32_t stride, uint32_t width,
                 uint32_t height);
int32_t unbind_writer(PictureWriter* w, int32_t result);
bool allocate_tiled_buffer(PictureWriter* w);
bool allocate_hd_planes(PictureWriter* w, DvGeometry g);

template <class F>
struct Writer {
  static void install_defaults(PictureWriter* w) {
    const bool half = w->half_size != 0, squeeze = w->squeeze != 0;
    w->convert_rows = nullptr;
    w->finish_picture = finish_letterbox;
    w->fill_black_line = half ? fill_black_line_360<F> : fill_black_line_720<F>;
    w->setup = setup_writer_direct;
    switch (dv_geometry_of(w->code)) {
      case DvGeometry::sd_420:
        w->put_macroblock = !half     ? put_420<F>
                            : squeeze ? put_420_half_squeeze<F>
                                      : put_420_half<F>;
        break;
      case DvGeometry::sd_422:
        w->put_macroblock = half ? put_422_half<F> : put_422<F>;
        break;
      case DvGeometry::sd_411:
        if (half) {
          w->put_macroblock = squeeze ? put_411_half_squeeze<F> : put_411_half<F>;
        } else {
          w->setup = setup_writer_tiled_411;
          w->put_macroblock = put_tiled_411;
          w->finish_picture = finish_tiled_411<F>;
        }
        break;
      case DvGeometry::hd_720:
        install_hd<DvGeometry::hd_720>(w);
        if (half) w->put_macroblock = put_buffered_720p_half;
        break;
      case DvGeometry::hd_1080w1280:
        install_hd<DvGeometry::hd_1080w1280>(w);
        break;
      case DvGeometry::hd_1080w1440:
        install_hd<DvGeometry::hd_1080w1440>(w);
        break;
    }
  }

  template <DvGeometry G>
  static void install_hd(PictureWriter* w) {
    w->setup = setup_writer_hd<G>;
    w->put_macroblock = put_buffered_hd<G>;
    w->finish_picture = finish_picture_hd<F, G, false>;
    w->convert_rows = scale_rows_up<F, G, false>;
    w->fill_black_line = nullptr;
  }

  static int32_t setup_writer_direct(PictureWriter* w, uint8_t* destination, int32_t stride,
                                     uint32_t width, uint32_t height) {
    bind_writer(w, destination, stride, width, height);
    install_defaults(w);
    // The black lines are 720 (360) pixels whatever the width.
    if (width < (w->half_size ? sd_half_width : sd_width))
      return unbind_writer(w, DV_SETUP_REFUSED);
    return DV_SETUP_DONE;
  }

  static int32_t setup_writer_tiled_411(PictureWriter* w, uint8_t* destination, int32_t stride,
                                        uint32_t width, uint32_t height) {
    bind_writer(w, destination, stride, width, height);
    install_defaults(w);
    if (width < sd_width || height > dv_max_height) return unbind_writer(w, DV_SETUP_REFUSED);
    if (!allocate_tiled_buffer(w)) return unbind_writer(w, DV_SETUP_NO_MEMORY);
    return DV_SETUP_DONE;
  }

  template <DvGeometry G>
  static int32_t setup_writer_hd(PictureWriter* w, uint8_t* destination, int32_t stride,
                                 uint32_t width, uint32_t height) {
    constexpr HdRaster raster = hd_raster_of(G);
    bind_writer(w, destination, stride, width, height);
    install_defaults(w);
    const bool half = G == DvGeometry::hd_720 && w->half_size;
    if (width == raster.raster_width || (half && width == raster.raster_width / 2)) {
      w->put_macroblock =
          width == raster.raster_width ? put_direct_hd<F, G> : put_direct_720p_half<F>;
      w->finish_picture = finish_noop;
      w->convert_rows = nullptr;
      return DV_SETUP_DONE;
    }
    // Widened rows: every row of the display width is written.
    if (width < (raster.display_width >> (half ? 1 : 0)) || area_lines(w) < hd_rows(w, G))
      return unbind_writer(w, DV_SETUP_REFUSED);
    if (!allocate_hd_planes(w, G)) return unbind_writer(w, DV_SETUP_NO_MEMORY);
    if (resamplers_sse2_usable()) {
      w->finish_picture = finish_picture_hd<F, G, true>;
      w->convert_rows = scale_rows_up<F, G, true>;
    }
    return DV_SETUP_DONE;
  }

  static PictureWriter* create(DvGeometryCode code, int32_t half_size, int32_t squeeze) {
    auto* w = static_cast<PictureWriter*>(std::malloc(sizeof(PictureWriter)));
    if (!w) return nullptr;
    std::memset(w, 0, sizeof *w);
    w->release = release_writer;
    w->destroy = destroy_writer;
    w->code = code;
    w->half_size = half_size ? 1 : 0;
    w->squeeze = uint32_t(squeeze);
    install_defaults(w);
    return w;
  }
};

}  // namespace writer_template
}  // namespace tarnenc
