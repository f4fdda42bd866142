// Search-mode set-up: the MotionSlots (decision, searches, block SADs),
// threshold weight and filtered-luma buffers of a motion search mode.
#include <algorithm>
#include <cstring>

#include "motion/field_decisions.h"
#include "motion/motion_estimation.h"

namespace tarnenc {

namespace {

struct ModeEntry {
  DecideMacroblockFn decide;
  bool field_search;          // install search_field_vectors
  SearchVectorFn full, half;  // null: not set
  bool filtered;              // prepare_filtered_reference, filter buffers
  int32_t weight;
};

// Modes 0 to 17 (above 17: as 16).
const ModeEntry kModes[18] = {
    /* 0  */ {decide_macroblock_m0, false, nullptr, nullptr, false, 64},
    /* 1  */ {decide_macroblock_m0, false, nullptr, nullptr, false, 64},
    /* 2  */ {decide_macroblock_m2, true, full_pel_search_m2, half_pel_search_m2, false, 64},
    /* 3  */ {decide_macroblock_m2, true, full_pel_search_m2, half_pel_search_m2, false, 64},
    /* 4  */ {decide_macroblock_m4, true, full_pel_search_m2, half_pel_search_m2, false, 64},
    /* 5  */ {decide_macroblock_m4, true, full_pel_search_m5, half_pel_search_m5, true, 64},
    /* 6  */ {decide_macroblock_m6, true, full_pel_search_m5, half_pel_search_m5, true, 64},
    /* 7  */ {decide_macroblock_m6, true, full_pel_search_m7, half_pel_search_m7, true, 64},
    /* 8  */ {decide_macroblock_m6, true, full_pel_search_m8, half_pel_search_m8, true, 64},
    /* 9  */ {decide_macroblock_m6, true, full_pel_search_m9, half_pel_search_m9, true, 8},
    /* 10 */ {decide_macroblock_m6, true, full_pel_search_m10, half_pel_search_m10, true, 8},
    /* 11 */ {decide_macroblock_m6, true, full_pel_search_m10, half_pel_search_m10, true, 8},
    /* 12 */ {decide_macroblock_m6, true, full_pel_search_m12, half_pel_search_m12, true, 8},
    /* 13 */ {decide_macroblock_m6, true, full_pel_search_m12, half_pel_search_m12, true, 8},
    /* 14 */ {decide_macroblock_m6, true, full_pel_search_m14, half_pel_search_m14, false, 8},
    /* 15 */ {decide_macroblock_m6, true, full_pel_search_m14, half_pel_search_m14, false, 8},
    /* 16 */ {decide_macroblock_m6, true, full_pel_search_m16, half_pel_search_m16, false, 64},
    /* 17 */ {decide_macroblock_m17, false, nullptr, nullptr, false, 64},
};

// Allocates a filtered-luma buffer once; zeroed, so that the border the box
// filter never writes reads the same in every run.
bool ensure_filter(EncoderContext* ctx, uint8_t** buffer, const char* message) {
  if (*buffer) return true;
  size_t bytes = static_cast<size_t>(ctx->geometry.coded_width) *
                 static_cast<size_t>(ctx->geometry.coded_height);
  *buffer = static_cast<uint8_t*>(ctx->host_services.malloc(bytes));
  if (!*buffer) {
    if (ctx->host_services.err_printf) ctx->host_services.err_printf("%s", message);
    ctx->fatal_status = 2;
    return false;
  }
  std::memset(*buffer, 0, bytes);
  return true;
}

}  // namespace

void setup_motion_estimation(EncoderContext* ctx) {
  int32_t word = ctx->params.motion_search_mode;
  int32_t mode = (word >> 1) & 31;
  bool refine = (word & 1) != 0;
  if (mode > 17) mode = 16;
  const ModeEntry& e = kModes[mode];
  MotionSlots& slots = ctx->motion->motion_slots;

  ctx->motion->search_threshold_weight = e.weight;
  // Prediction reports an invalid motion_type through the host's warning printer.
  ctx->pred.warn = ctx->host_services.wrn_printf;
  if (e.field_search) slots.search_field_vectors = search_field_vectors;
  if (e.full) slots.search_vector = refine ? e.half : e.full;
  slots.decide_macroblock = e.decide;

  const PixelKernelTable& k = ctx->kernels;
  const bool fast = mode == 0 || mode == 2;
  slots.sad_16x8 = fast ? k.sad_16x8_fast : k.sad_16x8;
  slots.sad_16x16 = fast ? k.sad_16x16_fast : k.sad_16x16;
  slots.sad_16xn_list = fast ? nullptr : k.sad_16xn_list;

  if (e.filtered) {
    // On failure the instance is failed (fatal_status 2). The reference
    // slot keeps what it held, but never stays empty: a caller that still
    // prepares a reference then does nothing rather than jump to null.
    if (!slots.prepare_reference) slots.prepare_reference = prepare_reference_none;
    if (!ensure_filter(
            ctx, &ctx->motion->backward_filter,
            "Critical error: Cannot allocate memory for backward filter (motion estimation)."))
      return;
    if (!ensure_filter(
            ctx, &ctx->motion->forward_filter,
            "Critical error: Cannot allocate memory for forward filter (motion estimation)."))
      return;
    ctx->fwd_filtered = ctx->motion->forward_filter;
    ctx->bwd_filtered = ctx->motion->backward_filter;
    slots.prepare_reference = prepare_filtered_reference;
  } else {
    ctx->fwd_filtered = nullptr;
    ctx->bwd_filtered = nullptr;
    slots.prepare_reference = prepare_reference_none;
  }
  slots.decide_field_picture_macroblock = decide_field_picture_macroblock;
}

void motion_estimator_init(EncoderContext* ctx) {
  setup_motion_estimation(ctx);
  ctx->picture.fwd_ref.filtered = ctx->fwd_filtered;
  ctx->picture.bwd_ref.filtered = ctx->bwd_filtered;
}

void motion_estimator_free(EncoderContext* ctx) {
  stop_motion_workers(ctx);
  MotionEstimator& m = *ctx->motion;
  for (uint8_t** buffer : {&m.backward_filter, &m.forward_filter}) {
    if (*buffer) ctx->host_services.free(*buffer);
    *buffer = nullptr;
  }
}

void prepare_reference_none(EncoderContext*, uint8_t*, const YCbCrPlanes*) {}

namespace {

// Both fields of the reference, each cut into n stripes of output rows: an
// output row is the average of the 8 field rows from it down, so a stripe read
// with its 7 following rows gives the rows the whole field would. Entry i
// uses scratch i.
struct FilterJob : MotionJob {
  const PixelKernelTable* kernels;
  uint8_t* destination;
  const uint8_t* source;
  int32_t w, field_rows;
  uint8_t* scratch;  // n areas of scratch_bytes, 16-byte aligned
  size_t scratch_bytes;

  static void stripe(const MotionJob* job, int32_t i, int32_t n) {
    const FilterJob& f = *static_cast<const FilterJob*>(job);
    const int32_t outputs = f.field_rows - 7;
    const int32_t y0 = outputs * i / n, y1 = outputs * (i + 1) / n;
    if (y1 <= y0) return;
    for (int32_t field = 0; field < 2; ++field) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(y0) * 2 * f.w + field * f.w;
      f.kernels->average_frame_8x16(f.destination + at, f.source + at, 2 * f.w, f.w, y1 - y0 + 7,
                                    f.scratch + f.scratch_bytes * i);
    }
  }
};

}  // namespace

void prepare_filtered_reference(EncoderContext* ctx, uint8_t* destination,
                                const YCbCrPlanes* source) {
  // The box averager's scratch, 16-byte aligned, from the host's allocator:
  // one area per stripe when the stripes go over the motion workers. A stripe
  // reads 7 field rows beyond its outputs, and both fields take some 140 us
  // at 720x576, not much more than a few wakes cost: stripes of fewer than
  // kStripeOutputs rows cost more than they save.
  constexpr int32_t kStripeOutputs = 64;
  const int32_t w = ctx->geometry.coded_width;
  const int32_t field_rows = ctx->geometry.coded_height / 2;
  const int32_t stripes = std::clamp<int32_t>(
      std::min<int32_t>(ctx->motion->me_thread_count, (field_rows - 7) / kStripeOutputs), 1,
      kMaxMotionWorkers);
  const bool spread = stripes > 1 && w >= 16;
  const int32_t areas = spread ? stripes : 1;
  const size_t bytes = (average_frame_scratch_bytes(w) + 15) & ~static_cast<size_t>(15);
  uint8_t* scratch = static_cast<uint8_t*>(ctx->host_services.malloc(bytes * areas + 16));
  if (!scratch) {
    ctx->host_services.err_printf("%s", (ctx->cpu_flags & CPU_SSE2)
                                            ? "Critical error: Cannot allocate memory for 8x16 "
                                              "frame averaging (SIMD)."
                                            : "Critical error: Cannot allocate memory for 8x16 "
                                              "frame averaging.");
    ctx->fatal_status = 2;
    return;
  }
  uint8_t* area =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(scratch) + 15) & ~uintptr_t(15));
  if (spread) {
    FilterJob job;
    job.run = FilterJob::stripe;
    job.kernels = &ctx->kernels;
    job.destination = destination;
    job.source = source->y;
    job.w = w;
    job.field_rows = field_rows;
    job.scratch = area;
    job.scratch_bytes = bytes;
    run_motion_job(ctx, &job, stripes);
  } else {
    ctx->kernels.average_frame_8x16(destination, source->y, 2 * w, w, field_rows, area);
    ctx->kernels.average_frame_8x16(destination + w, source->y + w, 2 * w, w, field_rows, area);
  }
  ctx->host_services.free(scratch);
}

void decide_field_picture_macroblock(EncoderContext*, const uint8_t*, const uint8_t*,
                                     const uint8_t*, int32_t, int32_t, const MbInfo*, MbInfo*) {
  // Only frame pictures are coded; the driver refuses field pictures before
  // any decision.
}

}  // namespace tarnenc
