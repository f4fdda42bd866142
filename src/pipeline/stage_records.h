// The records the stages keep of an instance (rate control's, motion's, the
// slice coder's, the sequencer's), held by
// pointer in the context. They are allocated zeroed through the instance's
// allocator when the context is created and released when it is freed, so
// each has the lifetime of the context; a finished instance that restarts
// zeroes them with the context.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/context.h"

namespace tarnenc {

// count zeroed records of T through the instance's allocator; null when it
// fails.
template <typename T>
T* alloc_zeroed(EncoderContext* ctx, size_t count = 1) {
  void* p = ctx->host_services.malloc(count * sizeof(T));
  if (p) std::memset(p, 0, count * sizeof(T));
  return static_cast<T*>(p);
}

struct RateControl;
struct MotionEstimator;
struct SliceCoder;
struct Sequencer;

// After the context is zeroed and its allocator set. False when an
// allocation failed; what was allocated is released again.
bool allocate_stage_records(EncoderContext* ctx);
// Releases them (the context's allocator); the pointers become null.
void release_stage_records(EncoderContext* ctx);

// Zeroes the context and the stage records, which it keeps.
void zero_context_and_stage_records(EncoderContext* ctx);

}  // namespace tarnenc
