// Source queue: buffers cycle through the ring in display order with and
// without the encoder thread, failures stop the queue, and a put that queues
// nothing gives its buffer back.
#include "pipeline/source_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/context.h"
#include "pipeline/sequencer.h"
#include "test_context.h"

using namespace tarnenc;

namespace {

struct QueueHarness {
  tarnenc_test::TestContextPtr ctx_store;
  EncoderContext* ctx;
  SourceQueue* q;
  std::vector<int> seen;  // frame numbers handed to the step, in order
  int fail_at = -1;       // step result 2 from this frame on
  int flushes = 0;
  static QueueHarness* current;

  QueueHarness() : ctx_store(tarnenc_test::make_test_context()) {
    ctx = ctx_store.get();
    q = &ctx->sequencer->source_queue;
    current = this;
  }
  ~QueueHarness() { destroy_source_queue(q, std::free); }

  // Releases every buffer as soon as it is handed over, like a stream of I pictures.
  static int step(SourceQueue* q, int flush) {
    QueueHarness* h = current;
    if (flush) {
      ++h->flushes;
      return 0;
    }
    const int cur = (q->taken_index.load() - 1) & kSourceRingMask;
    SourceBuffer* b = queue_slot(q, cur);
    if (!b) return 2;
    h->seen.push_back(b->frame_number);
    if (h->fail_at >= 0 && b->frame_number >= h->fail_at) return 2;
    mark_src_buffer_as_empty(q, cur);
    return 0;
  }

  int init(int threaded, int depth) {
    q->step = step;
    return init_source_queue(q, ctx, threaded, 0, 0, depth, 64, 32, 1, &ctx->fatal_status,
                             std::malloc, std::free);
  }

  int put() {
    SourceBuffer* b = take_free_source_slot(q);
    if (!b) return 2;
    reset_source_slot(b);
    commit_source_frame(q, b, 0, SRC_PIXELS);
    return run_source_queue(q);
  }
};
QueueHarness* QueueHarness::current = nullptr;

}  // namespace

TEST(SourceQueue, BufferCountIsCappedAt24) {
  QueueHarness h;
  EXPECT_EQ(h.init(0, 17), 17);
  QueueHarness h2;
  EXPECT_EQ(h2.init(0, 40), 24);
}

TEST(SourceQueue, FramePlanesAreFilledAndAligned) {
  QueueHarness h;
  ASSERT_EQ(h.init(0, 2), 2);
  const SourceBuffer& b = h.q->buffers[0];
  ASSERT_NE(b.planes.block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.planes.base[1]) % 32, 0u);
  EXPECT_EQ(b.planes.plane[0].origin, b.planes.base[0] + 64);
  EXPECT_EQ(b.planes.plane[1].stride, 32);
  EXPECT_EQ(b.planes.plane[1].height, 16);
  EXPECT_EQ(b.planes.base[0][0], 16);
  EXPECT_EQ(b.planes.base[1][0], 128);
}

// Every frame is handed over exactly once and in order, with and without the
// thread, under a producer that puts at random speeds.
TEST(SourceQueue, NoFrameLostOrDuplicated) {
  for (int threaded : {0, 1}) {
    QueueHarness h;
    ASSERT_GT(h.init(threaded, 5), 0);
    std::mt19937 rng(threaded + 1);
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(h.put(), 0);
      if (threaded && rng() % 8 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
    }
    EXPECT_EQ(finish_source_queue(h.q), 0);
    ASSERT_EQ(h.seen.size(), 300u) << "threaded " << threaded;
    for (int i = 0; i < 300; ++i) ASSERT_EQ(h.seen[i], i);
    EXPECT_EQ(h.flushes, 1);
  }
}

TEST(SourceQueue, FailureIsReportedByLaterPutsAndDoneStillJoins) {
  for (int threaded : {0, 1}) {
    QueueHarness h;
    ASSERT_GT(h.init(threaded, 3), 0);
    h.fail_at = 4;
    int result = 0;
    for (int i = 0; i < 30 && result == 0; ++i) result = h.put();
    EXPECT_EQ(result, 2) << "threaded " << threaded;
    // the failure outlives the put that saw it, with or without the thread
    EXPECT_EQ(h.ctx->fatal_status.load(), 2);
    EXPECT_EQ(finish_source_queue(h.q), 2);
    EXPECT_EQ(h.flushes, 0);
  }
}

TEST(SourceQueue, GivenBackBufferKeepsItsSemaphoreCount) {
  QueueHarness h;
  ASSERT_EQ(h.init(1, 2), 2);
  // Taking and giving back more often than there are buffers must never block.
  for (int i = 0; i < 10; ++i) {
    SourceBuffer* b = take_free_source_slot(h.q);
    ASSERT_NE(b, nullptr);
    give_back_source_slot(h.q, b);
  }
  EXPECT_EQ(h.put(), 0);
  EXPECT_EQ(finish_source_queue(h.q), 0);
  EXPECT_EQ(h.seen.size(), 1u);
}

TEST(SourceQueue, UnthreadedQueueWithoutFreeBufferReturnsNull) {
  QueueHarness h;
  ASSERT_EQ(h.init(0, 2), 2);
  EXPECT_NE(take_free_source_slot(h.q), nullptr);
  EXPECT_NE(take_free_source_slot(h.q), nullptr);
  EXPECT_EQ(take_free_source_slot(h.q), nullptr);
}

TEST(SourceQueue, AllocationFailureReleasesWhatWasAllocated) {
  static int calls;
  static int freed;
  calls = freed = 0;
  struct Alloc {
    static void* fail_second(size_t n) { return ++calls == 2 ? nullptr : std::malloc(n); }
    static void counting_free(void* p) {
      ++freed;
      std::free(p);
    }
  };
  QueueHarness h;
  h.q->step = QueueHarness::step;
  EXPECT_EQ(init_source_queue(h.q, h.ctx, 0, 0, 0, 4, 64, 32, 1, &h.ctx->fatal_status,
                              Alloc::fail_second, Alloc::counting_free),
            0);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(h.q->buffer_count, 0);
}

// A step that keeps every frame until it is asked for a reference (as a run
// of pre-encoded B pictures waits for the reference after it), then releases
// all but the newest. The queue grows to its ceiling, then asks; no put
// waits forever and no frame is lost.
TEST(SourceQueue, FramesThatWaitForLaterOnesGrowTheQueueThenForceAReference) {
  struct Holding {
    static std::vector<int>& asked() {
      static std::vector<int> a;
      return a;
    }
    static int step(SourceQueue* q, int flush) {
      QueueHarness* h = QueueHarness::current;
      const int cur = (q->taken_index.load() - 1) & kSourceRingMask;
      if (flush == STEP_FRAME) {
        if (SourceBuffer* b = queue_slot(q, cur)) h->seen.push_back(b->frame_number);
        return 0;
      }
      if (flush == STEP_FLUSH) ++h->flushes;
      if (flush == STEP_REFERENCE_NOW) asked().push_back(q->buffer_count);
      // The frames up to the newest taken one (frames put meanwhile lie
      // after it).
      if (flush == STEP_FLUSH) mark_src_buffer_as_empty(q, cur);
      for (int i = (cur - 1) & kSourceRingMask; queue_slot(q, i); i = (i - 1) & kSourceRingMask)
        mark_src_buffer_as_empty(q, i);
      return 0;
    }
  };
  for (int threaded : {0, 1}) {
    SCOPED_TRACE(threaded ? "threaded" : "single");
    Holding::asked().clear();
    QueueHarness h;
    h.q->step = Holding::step;
    ASSERT_EQ(init_source_queue(h.q, h.ctx, threaded, 0, 0, 4, 64, 32, 1, &h.ctx->fatal_status,
                                std::malloc, std::free),
              4);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(h.put(), 0) << i;
    EXPECT_EQ(h.q->buffer_count, kMaxSourceBuffers);
    EXPECT_EQ(finish_source_queue(h.q), 0);
    ASSERT_EQ(h.seen.size(), 60u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(h.seen[i], i);
    ASSERT_GE(Holding::asked().size(), 2u);
    for (int count : Holding::asked()) EXPECT_EQ(count, kMaxSourceBuffers);
  }
}
