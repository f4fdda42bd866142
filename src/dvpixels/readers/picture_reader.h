// Picture readers: a caller's packed picture handed out macroblock by
// macroblock in one of the DV-family geometries, as 8-bit Y'CbCr blocks.
// One constructor per input pixel format; the operation slots of the record
// are the rest of the interface.
//
// Calling order: constructor; setup; prepare_picture once (or, for HD
// pictures of display width, convert_rows over bands that together cover all
// rows, from several threads if wanted); get_macroblock for any macroblock,
// in any order, from several threads with distinct block buffers; then setup
// again (a new picture), release or destroy. Setup, prepare_picture, release
// and destroy run alone. No operation keeps state outside its reader.
#pragma once
#include <cstdint>

#include "dvpixels/geometry.h"

namespace tarnenc {

struct PictureReader;

using ReaderSetupFn = int32_t (*)(PictureReader*, const uint8_t* picture, int32_t stride,
                                  uint32_t width, uint32_t height);
using ReadMacroblockFn = void (*)(PictureReader*, uint32_t x, uint32_t y, MacroblockPixels*);
using ReaderPrepareFn = void (*)(PictureReader*);
using ReaderConvertRowsFn = void (*)(PictureReader*, uint32_t first_row, uint32_t row_count);
using ReaderReleaseFn = int32_t (*)(PictureReader*);
using ReaderDestroyFn = void (*)(PictureReader*);

// setup binds a picture (line 0 at `picture`, `stride` bytes between lines,
// negative for bottom-up pictures) and chooses get_macroblock, prepare_picture
// and convert_rows for it. Widths accepted, by geometry:
//   SD 4:2:0, 4:2:2: any; 360 reads a 4:2:0 picture as a half-size one.
//   SD 4:1:1: 360 (half size) or at least 720.
//   HD: the raster width (read directly), 360 (half-size 4:1:1), or at least
//   the display width with at least 720 / 1080 lines (resampled).
// A refused or failed setup leaves the reader unbound: no work buffer, every
// later read and conversion does nothing. A macroblock that does not lie
// wholly inside the bound picture (or the converted bands) is not read and
// its blocks are left as they were. convert_rows is null where a picture is
// converted by prepare_picture alone.
struct PictureReader {
  ReaderSetupFn setup;
  ReadMacroblockFn get_macroblock;
  ReaderPrepareFn prepare_picture;
  ReaderConvertRowsFn convert_rows;
  ReaderReleaseFn release;
  ReaderDestroyFn destroy;
  int32_t stride;
  uint32_t width;
  uint32_t height;
  DvGeometryCode code;
  const uint8_t* picture;
  const uint8_t* picture_base;
  uint8_t* work_buffer;      // aligned start of the TiledSdBuffer or HD input planes
  uint8_t* work_allocation;  // the block malloc returned for it
};
static_assert(sizeof(void*) != 4 || sizeof(PictureReader) == 56, "fourteen words");

// The first argument of every constructor is not read. Each returns null when
// the object cannot be allocated.
PictureReader* new_ayuv_reader_mmx(int32_t unused, DvGeometryCode code);
PictureReader* new_ayuv_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_ayuv_alpha_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_uyvy_clamped_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_uyvy_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_yuy2_clamped_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_yuy2_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_rgb24_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_rgb24_studio_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_rgb32_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_rgb32_alpha_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_rgb32_studio_reader(int32_t unused, DvGeometryCode code);
PictureReader* new_rgb32_alpha_studio_reader(int32_t unused, DvGeometryCode code);

}  // namespace tarnenc
