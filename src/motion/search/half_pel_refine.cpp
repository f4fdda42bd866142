// Half-pel refinement of a full-pel search result: the eight half-pixel
// neighbours of the centre, measured on the reconstructed luma.
#include "motion/search/search_vector.h"

namespace tarnenc {

namespace {

// (dx, dy) in half pels of the centre and its eight half-pel neighbours, in
// the order of preference on equal SADs: centre, left, right, up, down, then
// the diagonals upper-left, upper-right, lower-left, lower-right.
constexpr int kNeighbours[9][2] = {
    {0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1},
};

int32_t inner_path(const SearchEnv& env, const SearchRequest& req, const uint8_t* rec, int bx,
                   int by, int32_t* best_x, int32_t* best_y) {
  int32_t sad[9];
  SadArgs args{req.block, req.stride, req.rows, 65535};
  env.kernels->sad_half_pel_neighbours(rec + static_cast<ptrdiff_t>(by / 2) * req.stride + bx / 2,
                                       &args, sad);
  int chosen = 0;
  for (int i = 1; i < 9; ++i)
    if (sad[i] < sad[chosen]) chosen = i;
  *best_x = bx + kNeighbours[chosen][0];
  *best_y = by + kNeighbours[chosen][1];
  return sad[chosen];
}

}  // namespace

int32_t refine_half_pel(const SearchEnv& env, const SearchRequest& req, int32_t bx, int32_t by,
                        int32_t* best_x, int32_t* best_y) {
  const uint8_t* rec = req.ref->rec_y + req.field_offset;
  int lo_x = 2 * req.min_x, hi_x = 2 * req.max_x, lo_y = 2 * req.min_y, hi_y = 2 * req.max_y;
  if (lo_x < bx && bx < hi_x && lo_y < by && by < hi_y)
    return inner_path(env, req, rec, bx, by, best_x, best_y);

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
