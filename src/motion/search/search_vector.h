// Block searches of motion estimation: nine full-pel strategies walking a
// square spiral, and their half-pel twins.
#pragma once

#include <cstdint>

#include "common/mb_info.h"
#include "kernels/pixel_kernels.h"

namespace tarnenc {

// What a search reads of the encoder instance.
struct SearchEnv {
  const PixelKernelTable* kernels;  // sad_against_value_16, half-pel slots
  SadFn sad_16x8;                   // the mode's block SADs (MotionSlots)
  SadFn sad_16x16;
  int32_t me_quant;  // flatness bound and early-stop weight
  // The candidate-list SAD of the mode (MotionSlots); set, a search measures
  // its positions in batches with it, null, with one call of the block SAD per
  // position. Either way a search picks the same vector at the same cost.
  SadListFn sad_16xn_list = nullptr;
};

// One search. Positions are those of the block's top-left pixel in the
// addressed reference (field rows for field searches). The block lies wholly
// inside the reference at every position within [min_x, max_x] x [min_y, max_y].
struct SearchRequest {
  const PicturePlanes* ref;  // reads src_y, rec_y, filtered (each + field_offset)
  int32_t field_offset;      // 0, or one picture row for the bottom field
  const uint8_t* block;      // current block, 16 wide
  int32_t stride;            // of the block and of every reference plane
  int32_t rows;              // 16 or 8
  int32_t block_sum;         // pixel sum of the block
  int32_t start_x, start_y;
  int32_t range_x, range_y;  // half widths of the window
  int32_t min_x, max_x, min_y, max_y;
};

// Returns the SAD at the returned position (on the reconstructed luma but for
// the flat-block exit of the members that search the source luma); *best_x and
// *best_y receive the position in half pels.
using SearchCoreFn = int32_t (*)(const SearchEnv& env, const SearchRequest& req, int32_t* best_x,
                                 int32_t* best_y);

// Strategy identifiers, named after the lowest motion search mode using them.
enum SearchStrategy : int32_t {
  SEARCH_M2 = 0,
  SEARCH_M5,
  SEARCH_M7,
  SEARCH_M8,
  SEARCH_M9,
  SEARCH_M10,
  SEARCH_M12,
  SEARCH_M14,
  SEARCH_M16,
  SEARCH_STRATEGY_COUNT
};

// Full-pel strategy and half-pel twin of a strategy.
SearchCoreFn full_pel_search_core(SearchStrategy s);
SearchCoreFn half_pel_search_core(SearchStrategy s);

// Half-pel refinement around an even half-pel centre (bx, by); used by the
// twins after their full-pel strategy.
int32_t refine_half_pel(const SearchEnv& env, const SearchRequest& req, int32_t bx, int32_t by,
                        int32_t* best_x, int32_t* best_y);

}  // namespace tarnenc
