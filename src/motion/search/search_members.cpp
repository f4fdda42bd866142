// The search_vector members: the slot signature over the search core.
#include "motion/motion_estimation.h"
#include "motion/search/search_vector.h"

namespace tarnenc {

namespace {

// Shared body of the members defined below. It packs what a search reads from the context, picks
// the core by strategy and kind, and runs it on search->request. The position lands in
// search->best_x and best_y, in half pels even for the full-pel members, and the cost is the
// return value.
template <SearchStrategy S, bool Half>
int32_t member(EncoderContext* ctx, VectorSearch* search) {
  const MotionSlots& m = ctx->motion->motion_slots;
  // The initialisers follow the field order of SearchEnv. The 16x8 and 16x16 SADs share one type,
  // so swapping them would still compile. A null sad_16xn_list is allowed and means one SAD call
  // per position.
  SearchEnv env{&ctx->kernels, m.sad_16x8, m.sad_16x16, ctx->params.me_quant, m.sad_16xn_list};
  SearchCoreFn f = Half ? half_pel_search_core(S) : full_pel_search_core(S);
  return f(env, search->request, &search->best_x, &search->best_y);
}

}  // namespace

// Stamps out an ordinary function with the slot signature, since a slot cannot carry the template
// arguments.
#define TARNENC_DEFINE_MEMBER(name, strategy, half)         \
  int32_t name(EncoderContext* ctx, VectorSearch* search) { \
    return member<strategy, half>(ctx, search);             \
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
