// The records the stages keep of an instance (rate control's, motion's, the
// slice coder's, the sequencer's), held by
// pointer in the context. They are allocated zeroed through the instance's
// allocator when the context is created and released when it is freed, so
// each has the lifetime of the context; a finished instance that restarts
// zeroes them with the context.
#pragma once

struct EncoderContext;

namespace tarnenc {

struct RateControl;
struct MotionEstimator;
struct SliceCoder;
struct Sequencer;

// After the context is zeroed and its allocator set. False when an
// allocation failed; what was allocated is released again.
bool allocate_stage_records(EncoderContext* ctx);
// Releases them (the context's allocator); the pointers become null.
void release_stage_records(EncoderContext* ctx);

// The records across a zeroing of the context: taken before it, given back
// (zeroed) after it.
struct StageRecords {
  RateControl* rate;
  MotionEstimator* motion;
  SliceCoder* slice_coder;
  Sequencer* sequencer;
};
StageRecords take_stage_records(EncoderContext* ctx);
void restore_stage_records(EncoderContext* ctx, const StageRecords& records);

}  // namespace tarnenc
