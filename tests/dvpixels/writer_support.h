// Writing every macroblock of a picture into a guarded, canary-filled
// destination; shared by the writer tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dv_oracle.h"
#include "dvpixels/writers/picture_writer.h"

namespace dv_test {

using WriterCtor = tarnenc::PictureWriter* (*)(int32_t, tarnenc::DvGeometryCode, int32_t, int32_t);

struct WriterFamily {
  const char* name;
  WriterCtor ctor;
  uint32_t bpp;
};
const std::vector<WriterFamily>& writer_families();

struct WriterCase {
  const char* what;
  DvGeometryCode code;
  int32_t half, squeeze;
  uint32_t width, height;  // the destination
  uint32_t lines;          // full-size lines of the coded picture (the grid)
};
const std::vector<WriterCase>& every_writer_geometry();

constexpr uint8_t canary = 0xE7, other_canary = 0x18;
constexpr uint32_t padding = 12;  // canary bytes after each line, inside the stride

// A destination of height lines of (width x bpp + padding) bytes, ending at a
// guard page, every byte `fill`.
struct Destination {
  std::unique_ptr<tarnenc_test::GuardedBuffer> buffer;
  int32_t stride = 0;
  uint32_t width = 0, height = 0, bpp = 0;
  Destination(uint32_t w, uint32_t h, uint32_t bytes_per_pixel, uint8_t fill = canary);
  uint8_t* data() { return buffer->data(); }
  uint8_t* line(uint32_t l) { return data() + size_t(l) * stride; }
};

// Random decoded macroblocks, one per grid position (half size: each slot's
// top-left 4x4 carries the data, the rest is noise that must not show).
std::vector<MacroblockPixels> random_macroblocks(const WriterCase& c, uint32_t seed);

// Puts every macroblock, then finishes; false when setup failed.
bool write_all(const WriterFamily& f, const WriterCase& c, Destination& d,
               const std::vector<MacroblockPixels>& mbs);

// Lines of the destination that no operation of this case writes (letterbox
// lines of full-size 4:1:1 and of HD, which stay as they were).
bool line_left_alone(const WriterCase& c, uint32_t line);

}  // namespace dv_test
