/*
 * Does the work of the writers that does not depend on the pixel format: placing the picture in
 * the destination, owning the work buffer and storing macroblocks there as separate Y, Cb and Cr
 * samples. A setup binds the destination and, for buffered geometries, allocates a black buffer;
 * the puts fill it, and the family's finish or row conversion packs it into the picture. All steps
 * share the PictureWriter, where a null work buffer or destination turns the buffered puts and the
 * letterbox fill into no-ops.
 */
#include "dvpixels/writers/writer_template.h"

namespace tarnenc {

// The squeeze counts only at heights 288 and 240. Where the picture is centred the margins are
// equal, as in 39 + 210 + 39 = 288; at 486 lines, 4 stay above and 2 below.
LetterboxPlacement letterbox_placement(uint32_t height, DvGeometryCode code, uint32_t squeeze) {
  // A 480-line picture in a 486-line frame; half-size 480-line pictures
  // (code 3), squeezed by 7/16, or half-size 576-line ones squeezed by 3/8,
  // centred in 288 lines; half-size 480-line ones squeezed in 240.
  if (height == 486) return {4, 480};
  if (height == 288) {
    if (code == 3) return squeeze ? LetterboxPlacement{39, 210} : LetterboxPlacement{24, 240};
    return squeeze ? LetterboxPlacement{36, 216} : LetterboxPlacement{0, 288};
  }
  if (height == 240) return squeeze ? LetterboxPlacement{15, 210} : LetterboxPlacement{0, 240};
  return {0, height};
}

namespace writer_template {

void put_tiled_411(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  // Without a buffer there are 0 bands, so both paths below return before touching memory. 480 and
  // 486 lines both give 60 bands.
  const uint32_t bands = w->work_buffer ? w->height / 8 : 0, band = y / 8;
  if (x < sd_411_right_edge_x) {
    if (band >= bands) return;
    uint8_t* tile = tiled_line_at(w->work_buffer, band, x / 32, 0);
    for (uint32_t l = 0; l < 8; ++l, tile += tiled_line_bytes) {
      for (int s = 0; s < 4; ++s) std::memcpy(tile + 8 * s, row_of(b, s, l), 8);
      std::memcpy(tile + tiled_cb_offset, row_of(b, sd_slot_cb, l), 8);
      std::memcpy(tile + tiled_cr_offset, row_of(b, sd_slot_cr, l), 8);
    }
    return;
  }
  // The right-edge macroblock: tile 22 of this band (upper half, chroma
  // columns 0-3) and of the band below (lower half, columns 4-7); the fourth
  // sample stands again in the next two bytes for the interpolation.
  if (x >= sd_width || band + 1 >= bands) return;
  // Both halves are written or neither: the test above already covers the lower band. Half 0 takes
  // luma slots 0 and 1, half 1 slots 2 and 3.
  for (uint32_t half = 0; half < 2; ++half) {
    uint8_t* tile = tiled_line_at(w->work_buffer, band + half, tiled_edge_tile, 0);
    for (uint32_t l = 0; l < 8; ++l, tile += tiled_line_bytes) {
      std::memcpy(tile, row_of(b, int(2 * half), l), 8);
      std::memcpy(tile + 8, row_of(b, int(2 * half + 1), l), 8);
      for (size_t off : {tiled_cb_offset, tiled_cr_offset}) {
        const uint8_t* c =
            row_of(b, off == tiled_cb_offset ? sd_slot_cb : sd_slot_cr, l) + 4 * half;
        std::memcpy(tile + off, c, 4);
        // These become samples 180 and 181 of the joined line (22 x 8 + 4 and + 5).
        // interpolate_chroma_411 reads both in its last step, k = 180, to make pixel 719.
        tile[off + 4] = tile[off + 5] = c[3];
      }
    }
  }
}

namespace {

template <size_t N>
WriteMacroblockFn find_put_411_direct(const UninstalledMembers (&members)[N],
                                      WriterConstructor constructor) {
  for (const UninstalledMembers& m : members)
    if (m.constructor == constructor) return m.put_411_direct;
  return nullptr;
}

}  // namespace

}  // namespace writer_template

WriteMacroblockFn put_411_direct_of(WriterConstructor constructor) {
  using namespace writer_template;
  WriteMacroblockFn f = find_put_411_direct(ayuv_uninstalled, constructor);
  if (!f) f = find_put_411_direct(packed422_uninstalled, constructor);
  if (!f) f = find_put_411_direct(rgb_uninstalled, constructor);
  if (!f) f = find_put_411_direct(rgb16_uninstalled, constructor);
  return f;
}

namespace writer_template {

void finish_letterbox(PictureWriter* w) {
  if (!w->destination) return;
  const LetterboxPlacement p = letterbox_placement(w->height, w->code, w->squeeze);
  for (uint32_t n = 0; n < w->height; ++n) {
    // Jumps over the picture area. For 486 lines, 0..3 are filled, then n goes from 4 to 484 and
    // 484..485 follow. With no margins the jump lands on the height itself, hence the second test
    // before the fill.
    if (n == p.top) n = p.top + p.lines;
    if (n >= w->height) break;
    w->fill_black_line(picture_line(w->destination_base, w->stride, n));
  }
}

// Installed for HD pictures written directly, whose pixels are complete after the puts.
void finish_noop(PictureWriter*) {}

template <DvGeometry G>
void put_buffered_hd(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  constexpr HdRaster raster = hd_raster_of(G);
  if (!w->work_buffer) return;
  // At the half row a macroblock covers 32 x 8 pixels instead of 16 x 16, which changes both the
  // bounds test and the placement.
  const bool half_row = G != DvGeometry::hd_720 && y == hd_half_row_y;
  if (half_row ? x > raster.raster_width - 32
               : x > raster.raster_width - 16 || y > raster.lines - 16)
    return;
  const HdPlanes p = hd_planes(w, G);
  for (uint32_t r = 0; r < 16; ++r) {
    // The half row keeps all four luma blocks and both chroma halves on its
    // 8 lines, side by side.
    const size_t line = half_row ? y + r % 8 : y + r;
    // With x = 32 in the half row, r = 9 goes to the row's second line, luma from column 48 and
    // chroma from column 24.
    const uint32_t px = half_row && r >= 8 ? x + 16 : x;
    const int s = r < 8 ? 0 : 2;
    std::memcpy(p.y + line * p.y_stride + px, row_of(b, s, r % 8), 8);
    std::memcpy(p.y + line * p.y_stride + px + 8, row_of(b, s + 1, r % 8), 8);
    // For r of 8 and more the chroma row runs past the 64 samples of its slot into the following
    // one, so the two slots must be adjacent in memory.
    std::memcpy(p.cr + line * p.c_stride + px / 2, row_of(b, hd_slot_cr, r), 8);
    std::memcpy(p.cb + line * p.c_stride + px / 2, row_of(b, hd_slot_cb, r), 8);
  }
}
// The body is visible only here, while the family files take the address through install_hd;
// another HD geometry would need its own instantiation.
template void put_buffered_hd<DvGeometry::hd_720>(PictureWriter*, uint32_t, uint32_t,
                                                  const MacroblockPixels*);
template void put_buffered_hd<DvGeometry::hd_1080w1280>(PictureWriter*, uint32_t, uint32_t,
                                                        const MacroblockPixels*);
template void put_buffered_hd<DvGeometry::hd_1080w1440>(PictureWriter*, uint32_t, uint32_t,
                                                        const MacroblockPixels*);

void put_buffered_720p_half(PictureWriter* w, uint32_t x, uint32_t y, const MacroblockPixels* b) {
  if (!w->work_buffer || x > 960 - 16 || y > 720 - 16) return;
  const HdPlanes p = hd_planes(w, DvGeometry::hd_720);
  // x and y still count full-size pixels. A macroblock at (32, 16) puts 8 x 8 luma samples at (16,
  // 8), and 4 x 8 of each chroma from column 8.
  const size_t x0 = x / 2, y0 = y / 2;
  for (uint32_t r = 0; r < 4; ++r) {
    for (int s = 0; s < 4; ++s)
      std::memcpy(p.y + (y0 + 4 * (s / 2) + r) * p.y_stride + x0 + 4 * (s % 2), row_of(b, s, r), 4);
    for (uint32_t h = 0; h < 2; ++h) {
      std::memcpy(p.cr + (y0 + 4 * h + r) * p.c_stride + x / 4, row_of(b, hd_slot_cr + int(h), r),
                  4);
      std::memcpy(p.cb + (y0 + 4 * h + r) * p.c_stride + x / 4, row_of(b, hd_slot_cb + int(h), r),
                  4);
    }
  }
}

int32_t release_writer(PictureWriter* w) {
  free_work_buffer(&w->work_allocation, &w->work_buffer);
  return 0;
}

void destroy_writer(PictureWriter* w) {
  // Frees the block malloc returned, not the aligned pointer inside it; null is fine when no
  // buffer was made.
  std::free(w->work_allocation);
  std::free(w);
}

void bind_writer(PictureWriter* w, uint8_t* destination, int32_t stride, uint32_t width,
                 uint32_t height) {
  // Comes first so that a repeated setup does not leak the previous buffer.
  release_writer(w);
  w->destination_base = destination;
  w->stride = stride;
  w->width = width;
  w->height = height;
  const LetterboxPlacement p = letterbox_placement(height, w->code, w->squeeze);
  // A null destination stays null instead of gaining an offset, so area_lines gives 0 and fits
  // refuses the macroblocks.
  w->destination = destination ? picture_line(destination, stride, p.top) : nullptr;
}

// Passes the result through so that a setup can undo its binding and return in one statement. The
// other function pointers stay, and the next setup reinstalls convert_rows.
int32_t unbind_writer(PictureWriter* w, int32_t result) {
  release_writer(w);
  w->destination = w->destination_base = nullptr;
  w->width = w->height = 0;
  w->convert_rows = nullptr;
  return result;
}

// Reads the height, so bind_writer must have run.
bool allocate_tiled_buffer(PictureWriter* w) {
  const uint32_t bands = w->height / 8;
  if (!allocate_work_buffer(&w->work_allocation, &w->work_buffer,
                            size_t(bands) * tiled_band_bytes + 896, 128, tiled_front_margin))
    return false;
  // Tiles that no macroblock reaches come out black: Y 0, Cb = Cr = 128.
  for (uint32_t band = 0; band < bands; ++band)
    for (uint32_t t = 0; t < tiled_tiles_per_band; ++t)
      for (uint32_t l = 0; l < 8; ++l) {
        uint8_t* tl = tiled_line_at(w->work_buffer, band, t, l);
        std::memset(tl, 0, tiled_cb_offset);
        std::memset(tl + tiled_cb_offset, 128, tiled_line_bytes - tiled_cb_offset);
      }
  return true;
}

bool allocate_hd_planes(PictureWriter* w, DvGeometry g) {
  const HdOutputLayout l = hd_output_layout(g);
  if (!allocate_work_buffer(&w->work_allocation, &w->work_buffer, l.allocation, 16, 0))
    return false;
  // Samples that no macroblock writes come out black, as above.
  std::memset(w->work_buffer, 0, l.cr_offset);
  // The distance between the chroma offsets is the size of one chroma plane, so it serves for Cb
  // too: at 720 lines, 528 x 720 = 380160 bytes. This fill happens only at setup; later pictures
  // start from the samples of the one before.
  std::memset(w->work_buffer + l.cr_offset, 128, l.cb_offset - l.cr_offset);
  std::memset(w->work_buffer + l.cb_offset, 128, (l.cb_offset - l.cr_offset));
  return true;
}

}  // namespace writer_template
}  // namespace tarnenc
