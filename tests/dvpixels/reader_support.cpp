/*
 * Turns one picture geometry into two flat byte strings, one produced by a reader and one computed
 * from a sample source, and describes the first byte where they part. Both strings walk the same
 * grid in the same order and append the same number of bytes per macroblock, so equal offsets mean
 * the same sample. The comparison relies on that layout to turn an offset back into a position.
 */
#include "reader_support.h"

#include <cstring>

namespace dv_test {

using namespace tarnenc;

const std::vector<ReaderCase>& every_geometry() {
  static const std::vector<ReaderCase> cases = {
      {"4:2:0", 0, 720, 96},
      {"4:2:0 half width", 0, 360, 48},
      {"4:2:2 code 4", 4, 720, 64},
      {"4:2:2 code 5", 5, 720, 64},
      {"4:1:1 code 3", 3, 720, 64},
      {"4:1:1 code -1, height not a multiple of 8", -1, 720, 52},
      {"4:1:1 code 1000", 1000, 720, 32},
      {"4:1:1 half width", 3, 360, 48},
      {"720-line direct, code 20", 20, 960, 720},
      {"720-line resampled, code 21", 21, 1280, 720},
      {"720-line half width", 20, 360, 40},
      {"1080-line 1280 raster direct", 37, 1280, 1080},
      {"1080-line 1280 raster resampled", 37, 1920, 1080},
      {"1080-line 1440 raster direct", 36, 1440, 1080},
      {"1080-line 1440 raster resampled", 36, 1920, 1080},
  };
  return cases;
}

std::vector<uint8_t> read_all(ReaderCtor ctor, const ReaderCase& c, const GuardedPicture& pic) {
  const size_t bytes = size_t(slots_of(c.code, c.width)) * 64;
  std::vector<uint8_t> out;
  PictureReader* r = ctor(0, c.code);
  // An empty result stands for a reader that was not created or refused the picture.
  if (!r) return out;
  if (r->setup(r, pic.data(), pic.stride, c.width, c.height) != DV_SETUP_DONE) {
    r->destroy(r);
    return out;
  }
  r->prepare_picture(r);
  // Exactly one macroblock long and placed against the guarded end, so a write beyond the
  // geometry's own slots does not go unnoticed.
  tarnenc_test::GuardedBuffer blocks(bytes, tarnenc_test::GuardedBuffer::Place::against_end);
  for (const Position& p : grid(c.code, c.width, c.height)) {
    // Refilled for each macroblock, so a byte the reader leaves unwritten shows as 0xA5 and not as
    // the previous macroblock's value.
    std::memset(blocks.data(), 0xA5, bytes);
    r->get_macroblock(r, p.x, p.y, reinterpret_cast<MacroblockPixels*>(blocks.data()));
    out.insert(out.end(), blocks.data(), blocks.data() + bytes);
  }
  r->destroy(r);
  return out;
}

std::vector<uint8_t> expect_all(const ReaderCase& c, const SampleSource& s) {
  const size_t bytes = size_t(slots_of(c.code, c.width)) * 64;
  std::vector<uint8_t> out;
  for (const Position& p : grid(c.code, c.width, c.height)) {
    const MacroblockPixels m = expected_macroblock(c.code, c.width, p.x, p.y, s);
    const auto* b = reinterpret_cast<const uint8_t*>(&m);
    out.insert(out.end(), b, b + bytes);
  }
  return out;
}

std::string first_difference(const ReaderCase& c, const std::vector<uint8_t>& got,
                             const std::vector<uint8_t>& want) {
  if (got.size() != want.size())
    return "read " + std::to_string(got.size()) + " bytes, expected " + std::to_string(want.size());
  const size_t bytes = size_t(slots_of(c.code, c.width)) * 64;
  const auto positions = grid(c.code, c.width, c.height);
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    // With 384 bytes per macroblock, offset 1000 lies in macroblock 2 at byte 232, which is slot
    // 3, row 5, column 0.
    const Position p = positions[i / bytes];
    const size_t in_mb = i % bytes;
    return "macroblock (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") slot " +
           std::to_string(in_mb / 64) + " row " + std::to_string(in_mb % 64 / 8) + " column " +
           std::to_string(in_mb % 8) + ": read " + std::to_string(got[i]) + ", expected " +
           std::to_string(want[i]);
  }
  return "";
}

}  // namespace dv_test
