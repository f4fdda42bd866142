// Helpers of the motion tests: a portable kernel table written straight from
// the kernel definitions, pictures with known motion, and planes fenced by
// inaccessible pages.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common/mb_info.h"
#include "kernels/pixel_kernels.h"

struct EncoderContext;

namespace motion_test {

// Gives both search windows of the picture the half widths r (sxf .. syb).
void set_search_ranges(EncoderContext* ctx, int32_t r);

// The matching, statistics and averaging slots motion estimation calls,
// filled with direct implementations.
tarnenc::PixelKernelTable reference_kernels();

// A smooth texture (sum of low-frequency waves plus a little noise) so that
// SAD surfaces have a clear basin around the true match.
std::vector<uint8_t> smooth_texture(int w, int h, unsigned seed, int noise = 2);

// Picture sampled from `src` (w x h) at half-pel displacement (hx, hy):
// out(i, j) = interpolated src at (i + hx / 2, j + hy / 2), clamped to the
// picture at the edges.
std::vector<uint8_t> displaced(const std::vector<uint8_t>& src, int w, int h, int hx, int hy);

// 16x8 box average of each field, the filtered luma of a reference.
std::vector<uint8_t> filtered_luma(const std::vector<uint8_t>& y, int w, int h);

// A byte area whose first or last byte borders an inaccessible page, so a
// read one byte before (at_end false) or after (at_end true) faults.
class FencedPlane {
 public:
  FencedPlane(size_t bytes, bool at_end);
  ~FencedPlane();
  FencedPlane(const FencedPlane&) = delete;
  FencedPlane& operator=(const FencedPlane&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* map_ = nullptr;
  size_t map_bytes_ = 0;
  uint8_t* data_ = nullptr;
};

}  // namespace motion_test
