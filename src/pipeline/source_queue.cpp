#include "pipeline/source_queue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/context.h"
#include "common/planes.h"
#include "pipeline/picture_services.h"
#include "pipeline/scene_analysers.h"
#include "platform/threads.h"

namespace tarnenc {

namespace {

int ring_next(int i) { return (i + 1) & kSourceRingMask; }

int fatal(const SourceQueue* q) { return load_shared(q->fatal_status); }

// A failure sticks: a later step that went well (or a failure raised inside
// a step that still returned 0, such as a failed allocation) never clears it.
void set_fatal(SourceQueue* q, int v) {
  if (v && !fatal(q)) store_shared(q->fatal_status, v);
}

void release_buffer_records(SourceBuffer* b) {
  if (b->source_out) mark_output_frame_done(static_cast<OutputFrameDesc*>(b->source_out));
  if (b->recon_out) mark_output_frame_done(static_cast<OutputFrameDesc*>(b->recon_out));
  b->source_out = b->recon_out = nullptr;
  if (b->frame_user_data) release_frame_user_data(static_cast<FrameUserData*>(b->frame_user_data));
  b->frame_user_data = nullptr;
}

uint32_t encoder_thread(void* arg) {
  auto* q = static_cast<SourceQueue*>(arg);
  for (;;) {
    q->encoder_idle.store(1);
    sem_wait(&q->frames_ready_sem, -1);
    q->encoder_idle.store(0);
    if (q->stop.load(std::memory_order_acquire)) {
      while (q->taken_index.load() != q->ready_index.load()) {
        if (fatal(q)) return 0;
        q->taken_index.store(ring_next(q->taken_index.load()));
        set_fatal(q, q->step(q, STEP_FRAME));
      }
      if (!fatal(q)) set_fatal(q, q->step(q, STEP_FLUSH));
      q->reference_request.store(0);
      return 0;
    }
    int r = 0;
    if (q->ready_index.load() != q->taken_index.load()) {
      q->taken_index.store(ring_next(q->taken_index.load()));
      if (fatal(q)) continue;  // the queue is dead: skip the buffer
      r = q->step(q, STEP_FRAME);
    } else if (q->reference_request.load()) {
      if (!fatal(q)) r = q->step(q, STEP_REFERENCE_NOW);
      q->reference_request.store(0);
    } else {
      continue;
    }
    set_fatal(q, r);
    // A put call blocked on a free buffer wakes and reports the failure.
    if (fatal(q)) sem_release(&q->free_buffers_sem, nullptr);
  }
}

// Whether every buffer holds a committed frame that only later frames can
// release: every buffer is in the ring (none is held by a put), and nothing
// ready waits for the encoder thread, which is idle (or, without a thread,
// there is none).
bool queue_waits_for_input(SourceQueue* q) {
  int committed = 0;
  for (const auto& r : q->ring) committed += r.load() != nullptr;
  if (committed < q->buffer_count) return false;
  if (!q->threaded) return true;
  return q->encoder_idle.load() && !q->reference_request.load() &&
         q->ready_index.load() == q->taken_index.load();
}

// One buffer more, taken at once; NULL at the ceiling or when it cannot be
// allocated.
SourceBuffer* add_source_buffer(SourceQueue* q) {
  const int n = q->buffer_count;
  if (n >= kMaxSourceBuffers || !q->alloc) return nullptr;
  SourceBuffer* b = &q->buffers[n];
  if (!alloc_source_frame(b, q->alloc, q->frame_width, q->frame_height, q->frame_chroma,
                          &q->ctx->plane_offset))
    return nullptr;
  b->buffer_status.store(SRC_TAKEN);
  q->buffer_count.store(n + 1);
  return b;
}

SourceBuffer* scan_free_buffer(SourceQueue* q) {
  for (int i = 0; i < q->buffer_count; ++i) {
    uint32_t expected = 0;
    if (q->buffers[i].buffer_status.compare_exchange_strong(expected, SRC_TAKEN))
      return &q->buffers[i];
  }
  return nullptr;
}

// Every buffer waits for input: the queue takes one more buffer, or, at its
// ceiling, has the newest frame made a reference so that its group is coded
// and released. NULL when neither frees a buffer.
SourceBuffer* unblock_queue(SourceQueue* q, bool* asked) {
  if (SourceBuffer* b = add_source_buffer(q)) return b;
  if (*asked) return nullptr;
  *asked = true;
  if (q->threaded) {
    q->reference_request.store(1);
    sem_release(&q->frames_ready_sem, nullptr);
    return nullptr;
  }
  const int r = q->step(q, STEP_REFERENCE_NOW);
  if (r) set_fatal(q, r);
  return r ? nullptr : scan_free_buffer(q);
}

}  // namespace

int alloc_source_frame(SourceBuffer* b, AllocFn alloc, int width, int height, int chroma_type,
                       int32_t* plane_offset) {
  PlaneSet set;
  if (!alloc_plane_set(&set, alloc, width, height, chroma_type, plane_offset)) {
    b->planes = SourcePlanes{};
    return 0;
  }
  b->planes = SourcePlanes{
      set.block, set.block_size, {set.y_base, set.cb_base, set.cr_base}, {set.y, set.cb, set.cr}};
  return 1;
}

void clear_outside_picture(SourceBuffer* b, int32_t width, int32_t height) {
  const SourcePlane& luma = b->planes.plane[0];
  if (!luma.origin || luma.width <= 0 || luma.height <= 0) return;
  width = std::clamp(width, 0, luma.width);
  height = std::clamp(height, 0, luma.height);
  for (int c = 0; c < 3; ++c) {
    const SourcePlane& pl = b->planes.plane[c];
    if (!pl.origin) continue;
    const uint8_t grey = c ? 128 : 16;
    // The chroma extent in proportion (4:2:0, 4:2:2 or 4:4:4), rounded down:
    // a sample cleared here that the picture then covers is written again.
    const int32_t w = int32_t(int64_t(width) * pl.width / luma.width);
    const int32_t h = int32_t(int64_t(height) * pl.height / luma.height);
    for (int32_t y = 0; y < pl.height; ++y) {
      uint8_t* row = pl.origin + ptrdiff_t(y) * pl.stride;
      if (y >= h)
        std::memset(row, grey, size_t(pl.width));
      else if (w < pl.width)
        std::memset(row + w, grey, size_t(pl.width - w));
    }
  }
}

void free_source_frame(SourceBuffer* b, FreeFn release) {
  release_buffer_records(b);
  if (b->planes.block) release(b->planes.block);
  b->planes.block = nullptr;
  b->planes.block_size = 0;
  for (auto& o : b->planes.base) o = nullptr;
  for (auto& pl : b->planes.plane) pl.origin = nullptr;
}

int init_source_queue(SourceQueue* q, EncoderContext* ctx, int threaded, int analysis_delay,
                      int reorder_delay, int depth, int width, int height, int chroma_format,
                      std::atomic<int32_t>* fatal_status, AllocFn alloc, FreeFn release) {
  q->analysis_delay = analysis_delay;
  q->reorder_delay = reorder_delay;
  q->stop.store(0);
  q->threaded = threaded;
  int count = analysis_delay + reorder_delay + depth;
  if (count > kMaxSourceBuffers) count = kMaxSourceBuffers;
  q->buffer_count = count;
  for (int i = 0; i < count; ++i) {
    q->buffers[i].buffer_status.store(0);
    if (!alloc_source_frame(&q->buffers[i], alloc, width, height, chroma_format,
                            &ctx->plane_offset)) {
      for (int k = 0; k < i; ++k) free_source_frame(&q->buffers[k], release);
      q->buffer_count = 0;
      return 0;
    }
  }
  if (!create_queue_analyser(q, width, height, alloc, release)) {
    for (int k = 0; k < count; ++k) free_source_frame(&q->buffers[k], release);
    q->buffer_count = 0;
    return 0;
  }
  for (auto& r : q->ring) r.store(nullptr);
  q->buffers_in_use.store(0);
  q->put_count = 0;
  q->start_frame = 0;
  q->write_index = q->analysed_index = 1;
  q->ready_index.store(1);
  q->taken_index.store(1);
  q->ctx = ctx;
  q->fatal_status = fatal_status;
  q->alloc = alloc;
  q->frame_width = width;
  q->frame_height = height;
  q->frame_chroma = chroma_format;
  q->encoder_idle.store(0);
  q->reference_request.store(0);
  if (threaded) {
    // Room for the buffers the queue may add.
    sem_create(&q->frames_ready_sem, 0, kMaxSourceBuffers + 1);
    sem_create(&q->free_buffers_sem, count, kMaxSourceBuffers);
    thread_start(&q->encoder, encoder_thread, q, nullptr);
    if (!thread_is_set(&q->encoder)) {
      // Without its thread the queue could never drain: report it at once
      // instead of letting the first put wait forever.
      if (ctx) ctx->host_services.err_printf("Cannot start the encoder thread");
      set_fatal(q, 2);
      sem_close(&q->frames_ready_sem);
      sem_close(&q->free_buffers_sem);
      q->threaded = 0;
    }
  }
  return count;
}

SourceBuffer* take_free_source_slot(SourceQueue* q) {
  bool asked = false;
  if (!q->threaded) {
    if (SourceBuffer* b = scan_free_buffer(q)) return b;
    if (!queue_waits_for_input(q)) return nullptr;
    return unblock_queue(q, &asked);
  }
  // A free buffer is counted by the semaphore; the wait is given up only when
  // no buffer can ever come free without this put's frame.
  for (;;) {
    if (sem_wait(&q->free_buffers_sem, 10) == kWaitSignalled) break;
    if (fatal(q)) return nullptr;
    if (!queue_waits_for_input(q)) continue;
    // A release may have come between the wait and the test.
    if (sem_wait(&q->free_buffers_sem, 0) == kWaitSignalled) break;
    if (asked) return nullptr;  // the reference made nothing free
    if (SourceBuffer* b = unblock_queue(q, &asked)) return b;
  }
  if (fatal(q)) return nullptr;
  for (;;) {
    if (SourceBuffer* b = scan_free_buffer(q)) return b;
    sleep_ms(10);
  }
}

void reset_source_slot(SourceBuffer* b) {
  for (int i = 0; i < 3; ++i)
    b->planes.plane[i].origin = b->planes.base[i] + b->planes.plane[i].stride;
  b->raw_picture_size = b->raw_tag = b->raw_picture_info = 0;
  b->raw_header_offset = b->raw_stored_size = b->raw_second_field = 0;
  b->raw_serial = 0;
  b->raw_decode_status = -1;
  b->source_out = b->recon_out = nullptr;
  b->report_tag = b->report_user = 0;
  b->report_callback = nullptr;
}

int commit_source_frame(SourceQueue* q, SourceBuffer* b, uint32_t flags, uint32_t status) {
  b->frame_number = q->put_count.load();
  b->ready_position = q->ready_index.load();
  b->put_flags = flags;
  b->buffer_status.fetch_or(status);
  q->ring[q->write_index].store(b, std::memory_order_release);
  q->write_index = ring_next(q->write_index);
  return 0;
}

int commit_start_frame(SourceQueue* q, SourceBuffer* b, uint32_t flags, uint32_t status) {
  const int ready = q->ready_index.load();
  q->start_frame = 1;
  b->frame_number = 0;
  b->ready_position = ready;
  b->put_flags = flags;
  b->buffer_status.fetch_or(status);
  q->ring[ready].store(b, std::memory_order_release);
  q->ready_index.store(ring_next(ready));
  q->analysed_index = q->write_index = ring_next(ready);
  q->taken_index.store(ring_next(q->taken_index.load()));
  return 0;
}

int run_source_queue(SourceQueue* q) {
  q->put_count += 1;
  int result = 0;
  while (((q->write_index - q->analysed_index) & kSourceRingMask) > q->analysis_delay) {
    q->analysed_index = ring_next(q->analysed_index);
    while (((q->analysed_index - q->ready_index.load()) & kSourceRingMask) > q->reorder_delay) {
      q->ready_index.store(ring_next(q->ready_index.load()), std::memory_order_release);
      if (q->threaded) {
        sem_release(&q->frames_ready_sem, nullptr);
        result = fatal(q);
      } else {
        q->taken_index.store(ring_next(q->taken_index.load()));
        // Without a thread the failure must outlive this call as well: later
        // puts report it and the drain does not code past it.
        if (!fatal(q)) set_fatal(q, q->step(q, 0));
        result = fatal(q);
      }
    }
  }
  return result;
}

SourceBuffer* queue_slot(SourceQueue* q, int index) {
  return q->ring[index & kSourceRingMask].load(std::memory_order_acquire);
}

void mark_src_buffer_as_empty(SourceQueue* q, int index) {
  SourceBuffer* b = queue_slot(q, index);
  if (!b) return;
  release_buffer_records(b);
  b->scene_cut_type = 0;
  b->scene_values[0] = b->scene_values[1] = 0;
  b->raw_picture_size = b->raw_tag = b->raw_picture_info = 0;
  b->requests = FrameRequests{};
  q->ring[index & kSourceRingMask].store(nullptr);
  b->buffer_status.store(0, std::memory_order_release);
  if (q->threaded) {
    int previous = 0;
    sem_release(&q->free_buffers_sem, &previous);
    q->buffers_in_use.store(q->buffer_count - previous);
  }
}

void give_back_source_slot(SourceQueue* q, SourceBuffer* b) {
  release_buffer_records(b);
  b->raw_picture_size = b->raw_tag = b->raw_picture_info = 0;
  b->buffer_status.store(0, std::memory_order_release);
  // The semaphore count taken with the buffer goes back with it.
  if (q->threaded) sem_release(&q->free_buffers_sem, nullptr);
}

void stop_source_queue(SourceQueue* q) {
  if (q->threaded) {
    q->stop.store(1, std::memory_order_release);
    sem_release(&q->frames_ready_sem, nullptr);
    thread_join(&q->encoder, -1);
    thread_close(&q->encoder);
    sem_close(&q->frames_ready_sem);
    sem_close(&q->free_buffers_sem);
    q->threaded = 0;
    return;
  }
  while (q->taken_index.load() != q->ready_index.load()) {
    if (fatal(q)) return;
    q->taken_index.store(ring_next(q->taken_index.load()));
    set_fatal(q, q->step(q, 0));
  }
  if (!fatal(q)) set_fatal(q, q->step(q, 1));
}

int finish_source_queue(SourceQueue* q) {
  while (q->analysed_index != q->write_index) {
    drain_put_analysis(q, queue_slot(q, q->analysed_index));
    q->analysed_index = ring_next(q->analysed_index);
  }
  q->ready_index.store(q->analysed_index, std::memory_order_release);
  stop_source_queue(q);
  return fatal(q);
}

void destroy_source_queue(SourceQueue* q, FreeFn release) {
  destroy_queue_analysers(q);
  for (int i = 0; i < q->buffer_count; ++i) free_source_frame(&q->buffers[i], release);
  q->buffer_count = 0;
}

int count_queued_frames(SourceQueue* q, int last_ref_index) {
  int n = 0;
  for (int i = last_ref_index; i != q->taken_index.load(); i = ring_next(i))
    n += queue_slot(q, i) != nullptr;
  return n;
}

}  // namespace tarnenc
