// Source queue: the frames between the put call that delivers them and the
// encoder thread that codes them (the record and its thread note are in
// pipeline/source_queue_state.h).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/shared_words.h"
#include "pipeline/source_queue_state.h"

struct EncoderContext;

namespace tarnenc {

int init_source_queue(SourceQueue* q, EncoderContext* ctx, int threaded, int analysis_delay,
                      int reorder_delay, int depth, int width, int height, int chroma_format,
                      std::atomic<int32_t>* fatal_status, AllocFn alloc, FreeFn release);
SourceBuffer* take_free_source_slot(SourceQueue* q);
void reset_source_slot(SourceBuffer* b);
int commit_source_frame(SourceQueue* q, SourceBuffer* b, uint32_t flags, uint32_t status);
int commit_start_frame(SourceQueue* q, SourceBuffer* b, uint32_t flags, uint32_t status);
int run_source_queue(SourceQueue* q);
SourceBuffer* queue_slot(SourceQueue* q, int index);
void mark_src_buffer_as_empty(SourceQueue* q, int index);
// Returns a taken, uncommitted buffer to the free state (a put that queues nothing).
void give_back_source_slot(SourceQueue* q, SourceBuffer* b);
void stop_source_queue(SourceQueue* q);
int finish_source_queue(SourceQueue* q);
void destroy_source_queue(SourceQueue* q, FreeFn release);
// The planes of a source buffer: one plane set (alloc_plane_set) staggered by
// the instance's *plane_offset. 0 when the allocation failed (planes cleared).
int alloc_source_frame(SourceBuffer* b, AllocFn alloc, int width, int height, int chroma_type,
                       int32_t* plane_offset);
void free_source_frame(SourceBuffer* b, FreeFn release);
// Gives the samples of the buffer outside the width x height luma picture (and
// its chroma extent) the values of a fresh buffer (16, 128). A picture fills
// only its own area and the pre-filters write the whole coded area in place:
// without this, what lies below or right of a picture would be what an earlier
// frame left in the same buffer, and which buffer a frame takes depends on
// the timing of the put and encoder threads.
void clear_outside_picture(SourceBuffer* b, int32_t width, int32_t height);
int count_queued_frames(SourceQueue* q, int last_ref_index);

}  // namespace tarnenc
