// Half-pel refinement of a full-pel search result: the eight half-pixel
// neighbours of the centre, measured on the reconstructed luma.
#include <cstring>

#include "motion/search/search_vector.h"

namespace tarnenc {

namespace {

// (dx, dy) in half pels of each plane x 4 + corner entry; planes full,
// horizontal half, vertical half, diagonal half; corners (row 0, col 0),
// (0, 1), (1, 0), (1, 1) of an area starting one pixel above-left of the centre.
constexpr int half_pel_offsets[16][2] = {
    {-2, -2}, {0, -2}, {-2, 0}, {0, 0}, {-1, -2}, {1, -2}, {-1, 0}, {1, 0},
    {-2, -1}, {0, -1}, {-2, 1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1},
};

// Order of preference on equal SADs: centre, left, right, up, down, then the
// diagonals upper-left, upper-right, lower-left, lower-right.
constexpr int kChoiceOrder[9] = {3, 6, 7, 9, 11, 12, 13, 14, 15};

constexpr int kPlanePitch = 32;
constexpr int kPlaneBytes = 544;  // 17 rows of 32

int32_t plane_path(const SearchEnv& env, const SearchRequest& req, const uint8_t* rec, int bx,
                   int by, int32_t* best_x, int32_t* best_y) {
  alignas(32) uint8_t work[256 + 4 * kPlaneBytes];
  uint8_t* packed = work;
  uint8_t* planes = work + 256;
  for (int r = 0; r < req.rows; ++r)
    std::memcpy(packed + 16 * r, req.block + static_cast<ptrdiff_t>(r) * req.stride, 16);
  const uint8_t* origin = rec + static_cast<ptrdiff_t>(by / 2 - 1) * req.stride + (bx / 2 - 1);
  env.kernels->build_half_pel_planes(origin, req.stride, planes, req.rows);

  int32_t sad[16] = {};
  SadArgs args{packed, kPlanePitch, req.rows, 65535};
  sad[3] = env.kernels->sad_packed_16(planes + kPlanePitch + 1, &args);
  for (int p = 1; p < 4; ++p)
    env.kernels->sad_half_pel_corners(planes + p * kPlaneBytes, &args, &sad[4 * p]);

  int chosen = kChoiceOrder[0];
  for (int i = 1; i < 9; ++i)
    if (sad[kChoiceOrder[i]] < sad[chosen]) chosen = kChoiceOrder[i];
  *best_x = bx + half_pel_offsets[chosen][0];
  *best_y = by + half_pel_offsets[chosen][1];
  return sad[chosen];
}

}  // namespace

int32_t refine_half_pel(const SearchEnv& env, const SearchRequest& req, int32_t bx, int32_t by,
                        int32_t* best_x, int32_t* best_y) {
  const uint8_t* rec = req.ref->rec_y + req.field_offset;
  int lo_x = 2 * req.min_x, hi_x = 2 * req.max_x, lo_y = 2 * req.min_y, hi_y = 2 * req.max_y;
  if (lo_x < bx && bx < hi_x && lo_y < by && by < hi_y)
    return plane_path(env, req, rec, bx, by, best_x, best_y);

  // At a bound: measure each allowed position directly, raster order.
  int x0 = bx > lo_x ? bx - 1 : bx, x1 = bx < hi_x ? bx + 1 : bx;
  int y0 = by > lo_y ? by - 1 : by, y1 = by < hi_y ? by + 1 : by;
  SadArgs args{req.block, req.stride, req.rows, 65535};
  int32_t best = 65535;
  *best_x = bx;
  *best_y = by;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const uint8_t* c = rec + static_cast<ptrdiff_t>(y >> 1) * req.stride + (x >> 1);
      int32_t s = env.kernels->sad_half_pel(c, x & 1, y & 1, &args);
      if (s < best) {
        best = s;
        *best_x = x;
        *best_y = y;
      }
    }
  return best;
}

}  // namespace tarnenc
