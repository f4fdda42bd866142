// The instance's worker pool: every share of a round runs once, on the entry's
// own thread, whichever job hands it out; the pool stops and starts again.
#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarnenc {
namespace {

// What the shares of one round saw: per entry, how often it ran, for which
// job and on which thread.
struct Round {
  int32_t job_id = 0;
  std::atomic<int32_t> runs[kMaxPoolWorkers] = {};
  std::atomic<int32_t> job_seen[kMaxPoolWorkers] = {};
  std::thread::id thread[kMaxPoolWorkers];
};

void record(Round* r, int32_t index) {
  r->runs[index].fetch_add(1);
  r->job_seen[index].store(r->job_id);
  r->thread[index] = std::this_thread::get_id();
}
void share_a(void* job, int32_t index) { record(static_cast<Round*>(job), index); }
void share_b(void* job, int32_t index) { record(static_cast<Round*>(job), index); }

TEST(WorkerPool, EveryShareRunsOnceOnItsEntrysThreadForEitherJob) {
  WorkerPool pool{};
  std::thread::id first_thread[kMaxPoolWorkers];
  // (first, end) of rounds as the motion job (entries 1..n-1) and the slice
  // job (entries 0..n-1) ask for them, every size the wake tree can have.
  struct {
    int32_t first, end;
  } ranges[] = {{1, 2}, {0, 1}, {1, 15}, {0, 15}, {0, 16}, {1, 16}, {0, 3}, {1, 4}, {0, 7}};
  for (int repeat = 0; repeat < 200; ++repeat) {
    for (const auto& range : ranges) {
      for (int job = 0; job < 2; ++job) {
        Round r;
        r.job_id = job + 1;
        bool no_thread[kMaxPoolWorkers] = {};
        const int32_t started =
            pool_start_round(&pool, range.first, range.end, job ? share_b : share_a, &r, no_thread);
        ASSERT_EQ(started, range.end - range.first);
        for (int32_t i = range.first; i < range.end; ++i) pool_wait(&pool, i);
        for (int32_t i = 0; i < kMaxPoolWorkers; ++i) {
          const bool in_round = i >= range.first && i < range.end;
          ASSERT_EQ(r.runs[i].load(), in_round ? 1 : 0) << "entry " << i;
          if (!in_round) continue;
          EXPECT_EQ(r.job_seen[i].load(), job + 1);
          EXPECT_NE(r.thread[i], std::this_thread::get_id());
          if (first_thread[i] == std::thread::id()) first_thread[i] = r.thread[i];
          EXPECT_EQ(r.thread[i], first_thread[i]) << "entry " << i << " changed its thread";
          EXPECT_EQ(pool_worker_state(&pool, i), WORKER_RUN);
        }
      }
    }
  }
  stop_worker_pool(&pool);
  for (int32_t i = 0; i < kMaxPoolWorkers; ++i) EXPECT_EQ(pool_worker_state(&pool, i), WORKER_IDLE);
  // A stopped pool starts again on the next round.
  Round r;
  bool no_thread[kMaxPoolWorkers] = {};
  ASSERT_EQ(pool_start_round(&pool, 0, 5, share_a, &r, no_thread), 5);
  for (int32_t i = 0; i < 5; ++i) pool_wait(&pool, i);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(r.runs[i].load(), 1);
  stop_worker_pool(&pool);
  stop_worker_pool(&pool);  // a second stop finds nothing to do
}

}  // namespace
}  // namespace tarnenc
