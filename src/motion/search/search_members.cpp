// The search_vector members: the slot signature over the search core.
#include "motion/motion_estimation.h"
#include "motion/search/search_vector.h"

namespace tarnenc {

namespace {

template <SearchStrategy S, bool Half>
int32_t member(EncoderContext* ctx, const PicturePlanes* ref, int32_t field_offset,
               const uint8_t* block, int32_t stride, int32_t rows, int32_t block_sum,
               int32_t start_x, int32_t start_y, int32_t range_x, int32_t range_y, int32_t min_x,
               int32_t max_x, int32_t min_y, int32_t max_y, int32_t* best_x, int32_t* best_y) {
  const MotionSlots& m = ctx->motion->motion_slots;
  SearchEnv env{&ctx->kernels, m.sad_16x8, m.sad_16x16, ctx->params.me_quant, m.sad_16xn_x4};
  SearchRequest req{ref,     field_offset, block,   stride, rows,  block_sum, start_x,
                    start_y, range_x,      range_y, min_x,  max_x, min_y,     max_y};
  SearchCoreFn f = Half ? half_pel_search_core(S) : full_pel_search_core(S);
  return f(env, req, best_x, best_y);
}

}  // namespace

#define TARNENC_DEFINE_MEMBER(name, strategy, half)                                                \
  int32_t name(EncoderContext* ctx, const PicturePlanes* ref, int32_t field_offset,                \
               const uint8_t* block, int32_t stride, int32_t rows, int32_t block_sum,              \
               int32_t start_x, int32_t start_y, int32_t range_x, int32_t range_y, int32_t min_x,  \
               int32_t max_x, int32_t min_y, int32_t max_y, int32_t* best_x, int32_t* best_y) {    \
    return member<strategy, half>(ctx, ref, field_offset, block, stride, rows, block_sum, start_x, \
                                  start_y, range_x, range_y, min_x, max_x, min_y, max_y, best_x,   \
                                  best_y);                                                         \
  }
TARNENC_DEFINE_MEMBER(full_pel_search_m2, SEARCH_M2, false)
TARNENC_DEFINE_MEMBER(full_pel_search_m5, SEARCH_M5, false)
TARNENC_DEFINE_MEMBER(full_pel_search_m7, SEARCH_M7, false)
TARNENC_DEFINE_MEMBER(full_pel_search_m8, SEARCH_M8, false)
TARNENC_DEFINE_MEMBER(full_pel_search_m9, SEARCH_M9, false)
TARNENC_DEFINE_MEMBER(full_pel_search_m10, SEARCH_M10, false)
TARNENC_DEFINE_MEMBER(full_pel_search_m12, SEARCH_M12, false)
TARNENC_DEFINE_MEMBER(full_pel_search_m14, SEARCH_M14, false)
TARNENC_DEFINE_MEMBER(full_pel_search_m16, SEARCH_M16, false)
TARNENC_DEFINE_MEMBER(half_pel_search_m2, SEARCH_M2, true)
TARNENC_DEFINE_MEMBER(half_pel_search_m5, SEARCH_M5, true)
TARNENC_DEFINE_MEMBER(half_pel_search_m7, SEARCH_M7, true)
TARNENC_DEFINE_MEMBER(half_pel_search_m8, SEARCH_M8, true)
TARNENC_DEFINE_MEMBER(half_pel_search_m9, SEARCH_M9, true)
TARNENC_DEFINE_MEMBER(half_pel_search_m10, SEARCH_M10, true)
TARNENC_DEFINE_MEMBER(half_pel_search_m12, SEARCH_M12, true)
TARNENC_DEFINE_MEMBER(half_pel_search_m14, SEARCH_M14, true)
TARNENC_DEFINE_MEMBER(half_pel_search_m16, SEARCH_M16, true)
#undef TARNENC_DEFINE_MEMBER

}  // namespace tarnenc
