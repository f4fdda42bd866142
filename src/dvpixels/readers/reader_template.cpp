/*
 * Copies 4:1:1 macroblocks out of the tiled work buffer and manages the picture and buffer a
 * reader holds, independent of pixel format. A setup binds the picture, then allocates a buffer if
 * needed, and unbinds on refusal or failure. Tiled reads rely on the prepare step having filled
 * the buffer.
 */
#include "dvpixels/readers/reader_template.h"

namespace tarnenc {
namespace reader_template {

void read_tiled_411(PictureReader* r, uint32_t x, uint32_t y, MacroblockPixels* b) {
  const uint32_t bands = tiled_bands(r), band = y / 8;
  if (x < sd_411_right_edge_x) {
    // Without a work buffer the band count is 0, so nothing is read. For x = 96, y = 16 the tile
    // is 3 in band 2.
    if (band >= bands) return;
    const uint8_t* tile = tiled_line_at(r->work_buffer, band, x / 32, 0);
    for (uint32_t row = 0; row < 8; ++row, tile += tiled_line_bytes) {
      for (int s = 0; s < 4; ++s) std::memcpy(row_of(b, s, row), tile + 8 * s, 8);
      std::memcpy(row_of(b, sd_slot_cb, row), tile + tiled_cb_offset, 8);
      std::memcpy(row_of(b, sd_slot_cr, row), tile + tiled_cr_offset, 8);
    }
    return;
  }
  // The right-edge macroblock is tile 22 of this band (upper half) and of the
  // band below (lower half).
  if (x >= sd_width || band + 1 >= bands) return;
  for (uint32_t half = 0; half < 2; ++half) {
    const uint8_t* tile = tiled_line_at(r->work_buffer, band + half, tiled_edge_tile, 0);
    for (uint32_t row = 0; row < 8; ++row, tile += tiled_line_bytes) {
      std::memcpy(row_of(b, int(2 * half), row), tile, 8);
      std::memcpy(row_of(b, int(2 * half + 1), row), tile + 8, 8);
      std::memcpy(row_of(b, sd_slot_cb, row) + 4 * half, tile + tiled_cb_offset, 4);
      std::memcpy(row_of(b, sd_slot_cr, row) + 4 * half, tile + tiled_cr_offset, 4);
    }
  }
}

void prepare_noop(PictureReader*) {}

int32_t release_reader(PictureReader* r) {
  free_work_buffer(&r->work_allocation, &r->work_buffer);
  return 0;
}

void destroy_reader(PictureReader* r) {
  // Frees the pointer malloc returned, since work_buffer may point further into that block.
  std::free(r->work_allocation);
  std::free(r);
}

void bind_reader(PictureReader* r, const uint8_t* picture, int32_t stride, uint32_t width,
                 uint32_t height) {
  release_reader(r);
  r->picture = picture;
  r->picture_base = picture;
  r->stride = stride;
  r->width = width;
  r->height = height;
}

int32_t unbind_reader(PictureReader* r, int32_t result) {
  release_reader(r);
  // The null picture makes inside() fail, which stops the direct reads.
  r->picture = r->picture_base = nullptr;
  r->width = r->height = 0;
  r->convert_rows = nullptr;
  return result;
}

bool allocate_reader_buffer(PictureReader* r, size_t bytes, size_t align, size_t offset) {
  return allocate_work_buffer(&r->work_allocation, &r->work_buffer, bytes, align, offset);
}

}  // namespace reader_template
}  // namespace tarnenc
