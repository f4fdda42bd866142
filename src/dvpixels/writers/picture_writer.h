// Picture writers: decoded macroblocks of a DV-family geometry stored into a
// caller's packed picture in one pixel format, at full or half size, with
// letterbox lines, 4:1:1 chroma interpolation and widening of HD rows.
//
// Calling order: constructor; setup; put_macroblock for every macroblock, in
// any order (the squeezed half-size writers want macroblock rows top to
// bottom); finish_picture once (or, for buffered HD writers, convert_rows over
// bands that cover the picture, from several threads if wanted); then more
// pictures into the same destination, setup again, release or destroy.
#pragma once
#include <cstdint>

#include "dvpixels/geometry.h"

namespace tarnenc {

struct PictureWriter;

using WriterSetupFn = int32_t (*)(PictureWriter*, uint8_t* destination, int32_t stride,
                                  uint32_t width, uint32_t height);
using WriteMacroblockFn = void (*)(PictureWriter*, uint32_t x, uint32_t y, const MacroblockPixels*);
using WriterFinishFn = void (*)(PictureWriter*);
using WriterConvertRowsFn = void (*)(PictureWriter*, uint32_t first_row, uint32_t row_count);
using WriterReleaseFn = int32_t (*)(PictureWriter*);
using WriterDestroyFn = void (*)(PictureWriter*);
using FillBlackLineFn = void (*)(uint8_t* line);

// setup binds the destination (`stride` bytes between lines, negative for
// bottom-up pictures) and places the picture area by the letterbox rule of
// the height (486: 4 lines down; 288 and 240 at half size, squeezed or with
// code 3, centred). Destinations accepted, by geometry:
//   SD: at least 720 pixels wide (360 at half size); 4:1:1 at full size at
//   most dv_max_height lines.
//   HD: the raster width (960, or 480 at half size, 1280, 1440), written
//   directly; or at least the display width (1280, 640 at half size, 1920)
//   with room for every row below the top lines, written through planes.
// A refused or failed setup leaves the writer unbound: nothing is written
// until a later setup succeeds. A macroblock is written only where it lies
// inside the destination, line by line, and a 4:1:1 macroblock only into
// existing bands. The work buffer starts black (Y 0, Cb = Cr = 128).
struct PictureWriter {
  WriterSetupFn setup;
  WriteMacroblockFn put_macroblock;
  WriterFinishFn finish_picture;
  WriterConvertRowsFn convert_rows;
  WriterReleaseFn release;
  WriterDestroyFn destroy;
  int32_t stride;
  uint32_t width;
  uint32_t height;
  DvGeometryCode code;
  uint32_t half_size;               // 0 or 1
  uint32_t squeeze;                 // the constructor's argument, non-zero meaning set
  uint8_t* destination;             // the picture area: base + top lines x stride
  uint8_t* destination_base;        // line 0 of the caller's picture
  FillBlackLineFn fill_black_line;  // null for the HD codes
  uint8_t* work_buffer;             // aligned start of the TiledSdBuffer or HD output planes
  uint8_t* work_allocation;         // the block malloc returned for it
};
static_assert(sizeof(void*) != 4 || sizeof(PictureWriter) == 68, "seventeen words");

// Top lines and picture lines of the letterbox rule.
struct LetterboxPlacement {
  uint32_t top, lines;
};
LetterboxPlacement letterbox_placement(uint32_t height, DvGeometryCode code, uint32_t squeeze);

// The first argument of every constructor is not read; half_size and squeeze
// are flags. Each returns null when the object cannot be allocated.
using WriterConstructor = PictureWriter* (*)(int32_t unused, DvGeometryCode code, int32_t half_size,
                                             int32_t squeeze);
PictureWriter* new_ayuv_writer_mmx(int32_t unused, DvGeometryCode code, int32_t half_size,
                                   int32_t squeeze);
PictureWriter* new_ayuv_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                               int32_t squeeze);
PictureWriter* new_uyvy_clamped_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                                       int32_t squeeze);
PictureWriter* new_uyvy_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                               int32_t squeeze);
PictureWriter* new_yuy2_clamped_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                                       int32_t squeeze);
PictureWriter* new_yuy2_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                               int32_t squeeze);
PictureWriter* new_rgb24_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                                int32_t squeeze);
PictureWriter* new_rgb24_studio_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                                       int32_t squeeze);
PictureWriter* new_rgb32_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                                int32_t squeeze);
PictureWriter* new_rgb32_studio_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                                       int32_t squeeze);
PictureWriter* new_rgb555_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                                 int32_t squeeze);
PictureWriter* new_rgb565_writer(int32_t unused, DvGeometryCode code, int32_t half_size,
                                 int32_t squeeze);

// put_411_direct of the family that `constructor` makes (null for any other
// function): full-size 4:1:1 macroblocks stored straight into the picture,
// each chroma sample on four pixels without interpolation, 8 lines of 32
// pixels at (x, y) and, for the right-edge macroblock (x >= 704), 16 lines of
// 16. No constructor installs it: full-size 4:1:1 writers store into the
// tiled buffer and interpolate the chroma when they finish. A caller that
// installs it after setup in place of put_macroblock has the picture complete
// after the last put (finish_picture would convert the tiled buffer instead).
WriteMacroblockFn put_411_direct_of(WriterConstructor constructor);

}  // namespace tarnenc
