// Running a reader over every macroblock of a picture and comparing with the
// mapping's expectation; shared by the reader tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dv_oracle.h"
#include "dvpixels/readers/picture_reader.h"

namespace dv_test {

using ReaderCtor = tarnenc::PictureReader* (*)(int32_t, tarnenc::DvGeometryCode);

struct ReaderCase {
  const char* what;
  DvGeometryCode code;
  uint32_t width, height;
};

// SD, half-size and HD cases, each a picture the geometry reads whole.
const std::vector<ReaderCase>& every_geometry();

inline bool hd_buffered(const ReaderCase& c) {
  const auto g = tarnenc::dv_geometry_of(c.code);
  return tarnenc::dv_geometry_is_hd(g) && c.width != tarnenc::sd_half_width &&
         c.width != tarnenc::hd_raster_of(g).raster_width;
}

// All macroblocks of the grid, read into a guarded block buffer, one slice of
// bytes per macroblock (slots_of(code) x 64 bytes each).
std::vector<uint8_t> read_all(ReaderCtor ctor, const ReaderCase& c, const GuardedPicture& pic);

// The same, expected from a sample source.
std::vector<uint8_t> expect_all(const ReaderCase& c, const SampleSource& s);

// "" when equal, else where the first difference lies.
std::string first_difference(const ReaderCase& c, const std::vector<uint8_t>& got,
                             const std::vector<uint8_t>& want);

}  // namespace dv_test
