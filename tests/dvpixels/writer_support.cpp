/*
 * Supplies the writer tests with their tables of families and geometries, guarded destinations and
 * a driver that writes a whole picture. A test picks a case, makes random macroblocks for it and
 * passes both with a Destination to write_all, which runs a writer from construction to destroy.
 * Macroblocks and positions are matched by index alone, so both sides take their grid from the
 * same helper. line_left_alone then tells which lines should still hold the fill.
 */
#include "writer_support.h"

#include <cstring>
#include <random>

namespace dv_test {

using namespace tarnenc;

// Built on the first call and kept for the whole run, so references to it stay valid. The bpp of
// an entry must fit its constructor, as it sizes the destination.
const std::vector<WriterFamily>& writer_families() {
  static const std::vector<WriterFamily> f = {
      {"AYUV (vector arithmetic)", new_ayuv_writer_mmx, 4},
      {"AYUV", new_ayuv_writer, 4},
      {"UYVY clamped", new_uyvy_clamped_writer, 2},
      {"UYVY", new_uyvy_writer, 2},
      {"YUY2 clamped", new_yuy2_clamped_writer, 2},
      {"YUY2", new_yuy2_writer, 2},
      {"RGB24", new_rgb24_writer, 3},
      {"RGB24 studio", new_rgb24_studio_writer, 3},
      {"RGB32", new_rgb32_writer, 4},
      {"RGB32 studio", new_rgb32_studio_writer, 4},
      {"RGB555", new_rgb555_writer, 2},
      {"RGB565", new_rgb565_writer, 2},
  };
  return f;
}

// height and lines differ for letterboxed and half-size cases: 4:2:0 half has 288 destination
// lines for 576 coded ones.
const std::vector<WriterCase>& every_writer_geometry() {
  static const std::vector<WriterCase> cases = {
      {"4:2:0", 0, 0, 0, 720, 576, 576},
      {"4:2:0 in 486 lines", 0, 0, 0, 720, 486, 480},
      {"4:2:0 half", 0, 1, 0, 360, 288, 576},
      {"4:2:0 half squeezed in 288", 0, 1, 1, 360, 288, 576},
      {"4:2:2", 4, 0, 0, 720, 480, 480},
      {"4:2:2 half, code 5", 5, 1, 0, 360, 240, 480},
      {"4:1:1", 3, 0, 0, 720, 480, 480},
      {"4:1:1 in 486 lines", 1, 0, 0, 720, 486, 480},
      {"4:1:1 half", 7, 1, 0, 360, 240, 480},
      {"4:1:1 half, code 3 in 288", 3, 1, 0, 360, 288, 480},
      {"4:1:1 half squeezed, code 3 in 288", 3, 1, 1, 360, 288, 480},
      {"4:1:1 half squeezed in 240", -1, 1, 1, 360, 240, 480},
      {"720-line direct", 20, 0, 0, 960, 720, 720},
      {"720-line widened", 21, 0, 0, 1280, 720, 720},
      {"720-line half direct", 20, 1, 0, 480, 360, 720},
      {"720-line half widened", 20, 1, 0, 640, 360, 720},
      {"1080-line 1280 direct", 37, 0, 0, 1280, 1080, 1080},
      {"1080-line 1280 widened", 37, 1, 1, 1920, 1080, 1080},
      {"1080-line 1440 direct", 36, 0, 0, 1440, 1080, 1080},
      {"1080-line 1440 widened", 36, 0, 0, 1920, 1080, 1080},
  };
  return cases;
}

Destination::Destination(uint32_t w, uint32_t h, uint32_t bytes_per_pixel, uint8_t fill)
    : stride(int32_t(w * bytes_per_pixel + padding)), width(w), height(h), bpp(bytes_per_pixel) {
  // For 720 pixels of 2 bytes the stride is 1440 + 12 = 1452. The last line's padding ends at the
  // guard page, so longer overruns fault at once.
  buffer = std::make_unique<tarnenc_test::GuardedBuffer>(
      size_t(stride) * h, tarnenc_test::GuardedBuffer::Place::against_end);
  std::memset(buffer->data(), fill, buffer->size());
}

namespace {
// The full-size grid of a writer case (the reader's grid of the coded picture).
std::vector<Position> writer_grid(const WriterCase& c) {
  const auto g = dv_geometry_of(c.code);
  // HD takes the coded raster width, not the destination's: a picture widened to 1280 still has a
  // 960-wide grid.
  return grid(c.code, dv_geometry_is_hd(g) ? hd_raster_of(g).raster_width : sd_width, c.lines);
}
}  // namespace

std::vector<MacroblockPixels> random_macroblocks(const WriterCase& c, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<MacroblockPixels> out(writer_grid(c).size());
  for (auto& m : out)
    for (auto& b : m.bytes) b = uint8_t(rng());
  return out;
}

bool write_all(const WriterFamily& f, const WriterCase& c, Destination& d,
               const std::vector<MacroblockPixels>& mbs) {
  PictureWriter* w = f.ctor(0, c.code, c.half, c.squeeze);
  if (!w) return false;
  // A refused writer still has to be destroyed by its caller.
  if (w->setup(w, d.data(), d.stride, d.width, d.height) != DV_SETUP_DONE) {
    w->destroy(w);
    return false;
  }
  const auto positions = writer_grid(c);
  // Top to bottom, as the squeezed writers want.
  for (size_t i = 0; i < positions.size(); ++i)
    w->put_macroblock(w, positions[i].x, positions[i].y, &mbs[i]);
  w->finish_picture(w);
  w->destroy(w);
  return true;
}

bool line_left_alone(const WriterCase& c, uint32_t line) {
  const auto g = dv_geometry_of(c.code);
  const bool tiled = g == DvGeometry::sd_411 && !c.half;
  // Other standard-definition writers store black in their letterbox lines, so nothing is left
  // alone.
  if (!tiled && !dv_geometry_is_hd(g)) return false;
  const LetterboxPlacement p = letterbox_placement(c.height, c.code, uint32_t(c.squeeze));
  const uint32_t written =
      tiled ? c.height / 8 * 8 : c.lines >> (g == DvGeometry::hd_720 ? c.half : 0);
  return line < p.top || line >= p.top + written;
}

}  // namespace dv_test
