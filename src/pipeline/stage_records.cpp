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
T* allocate_zeroed(EncoderContext* ctx) {
  void* p = ctx->host_services.malloc(sizeof(T));
  if (p) std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

template <typename T>
void release_record(EncoderContext* ctx, T*& record) {
  if (record) ctx->host_services.free(record);
  record = nullptr;
}

}  // namespace

bool allocate_stage_records(EncoderContext* ctx) {
  ctx->rate = allocate_zeroed<RateControl>(ctx);
  ctx->motion = allocate_zeroed<MotionEstimator>(ctx);
  ctx->slice_coder = allocate_zeroed<SliceCoder>(ctx);
  ctx->sequencer = allocate_zeroed<Sequencer>(ctx);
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

StageRecords take_stage_records(EncoderContext* ctx) {
  return StageRecords{ctx->rate, ctx->motion, ctx->slice_coder, ctx->sequencer};
}

void restore_stage_records(EncoderContext* ctx, const StageRecords& records) {
  ctx->rate = records.rate;
  std::memset(static_cast<void*>(ctx->rate), 0, sizeof *ctx->rate);
  ctx->motion = records.motion;
  std::memset(static_cast<void*>(ctx->motion), 0, sizeof *ctx->motion);
  ctx->slice_coder = records.slice_coder;
  std::memset(static_cast<void*>(ctx->slice_coder), 0, sizeof *ctx->slice_coder);
  ctx->sequencer = records.sequencer;
  std::memset(static_cast<void*>(ctx->sequencer), 0, sizeof *ctx->sequencer);
}

}  // namespace tarnenc
