/*
 * Allocates, releases and clears the four stage records of a context. Allocation is all or
 * nothing, so callers never see a partly filled set after a failure. Clearing keeps the record
 * memory and wipes only its contents.
 */
#include "pipeline/stage_records.h"

#include <cstring>

#include "coding/slice_coder.h"
#include "common/context.h"
#include "motion/motion_estimator.h"
#include "pipeline/sequencer.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

template <typename T>
void zero_record(T* record) {
  std::memset(static_cast<void*>(record), 0, sizeof *record);
}

template <typename T>
void release_record(EncoderContext* ctx, T*& record) {
  if (record) ctx->host_services.free(record);
  record = nullptr;
}

}  // namespace

bool allocate_stage_records(EncoderContext* ctx) {
  ctx->rate = alloc_zeroed<RateControl>(ctx);
  ctx->motion = alloc_zeroed<MotionEstimator>(ctx);
  ctx->slice_coder = alloc_zeroed<SliceCoder>(ctx);
  ctx->sequencer = alloc_zeroed<Sequencer>(ctx);
  // All four allocations are tried before the test; release_record skips the null ones.
  if (ctx->rate && ctx->motion && ctx->slice_coder && ctx->sequencer) return true;
  release_stage_records(ctx);
  return false;
}

void release_stage_records(EncoderContext* ctx) {
  release_record(ctx, ctx->sequencer);
  release_record(ctx, ctx->rate);
  release_record(ctx, ctx->motion);
  release_record(ctx, ctx->slice_coder);
}

void zero_context_and_stage_records(EncoderContext* ctx) {
  // The pointers are saved first because the memset wipes them too. It also clears host_services,
  // so the allocator has to be set again before anything is released. All four records must exist.
  RateControl* const rate = ctx->rate;
  MotionEstimator* const motion = ctx->motion;
  SliceCoder* const slice_coder = ctx->slice_coder;
  Sequencer* const sequencer = ctx->sequencer;
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  zero_record(ctx->rate = rate);
  zero_record(ctx->motion = motion);
  zero_record(ctx->slice_coder = slice_coder);
  zero_record(ctx->sequencer = sequencer);
}

}  // namespace tarnenc
