// The instance's worker pool: every share of a round runs once, on the entry's
// own thread, whichever job hands it out; what the caller wrote before a round
// is seen by its shares and what they wrote is seen by the caller, whether the
// entries were spinning or asleep; the pool stops and starts again.
// Labels of every test here: threads
#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/threads.h"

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

// Polls pred for up to ten seconds (the pool's threads go to sleep within a
// few milliseconds of their last share); false when it never held.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    sleep_ms(1);
  }
  return pred();
}

bool all_asleep(const WorkerPool* pool, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i)
    if (!pool_worker_asleep(pool, i)) return false;
  return true;
}

// Plain memory on both sides: a hand-over without ordering is a data race
// under ThreadSanitizer and shows as a stale value here.
constexpr int kResults = 64;
struct Handover {
  WorkerPool* pool = nullptr;
  int32_t round = 0;  // written by the caller before each round
  int32_t seen[kMaxPoolWorkers] = {};
  int32_t result[kMaxPoolWorkers][kResults] = {};
  int32_t hold = -1;  // this entry's share returns only once the caller sleeps on it
  bool caller_slept = false;
};

int32_t expected_result(int32_t round, int32_t index, int k) {
  return round * 4096 + index * kResults + k;
}

void handover_share(void* job, int32_t index) {
  Handover* h = static_cast<Handover*>(job);
  h->seen[index] = h->round;
  for (int k = 0; k < kResults; ++k) h->result[index][k] = expected_result(h->round, index, k);
  if (index == h->hold)
    h->caller_slept = eventually([&] { return pool_caller_asleep(h->pool, index); });
}

// One round over first..end-1; checks every share's view and results.
void run_checked_round(Handover* h, int32_t first, int32_t end) {
  ++h->round;
  bool no_thread[kMaxPoolWorkers] = {};
  ASSERT_EQ(pool_start_round(h->pool, first, end, handover_share, h, no_thread), end - first);
  for (int32_t i = first; i < end; ++i) pool_wait(h->pool, i);
  for (int32_t i = first; i < end; ++i) {
    ASSERT_EQ(h->seen[i], h->round) << "entry " << i;
    for (int k = 0; k < kResults; ++k)
      ASSERT_EQ(h->result[i][k], expected_result(h->round, i, k)) << "entry " << i << " k " << k;
  }
}

enum class Before { kNothing, kAllAsleep, kHalfAsleep };

TEST(WorkerPool, HandOverBothWaysWhetherEntriesSpinOrSleep) {
  const struct {
    const char* name;
    Before before;
    int rounds;
  } cases[] = {
      {"back to back (entries spinning)", Before::kNothing, 3000},
      {"after every entry fell asleep", Before::kAllAsleep, 12},
      {"first half just ran, second half asleep", Before::kHalfAsleep, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool{};
    Handover h;
    h.pool = &pool;
    run_checked_round(&h, 0, kMaxPoolWorkers);  // every thread started
    for (int r = 0; r < c.rounds; ++r) {
      if (c.before == Before::kAllAsleep) {
        ASSERT_TRUE(eventually([&] { return all_asleep(&pool, 0, kMaxPoolWorkers); }));
      }
      if (c.before == Before::kHalfAsleep) {
        ASSERT_TRUE(
            eventually([&] { return all_asleep(&pool, kMaxPoolWorkers / 2, kMaxPoolWorkers); }));
        run_checked_round(&h, 0, kMaxPoolWorkers / 2);
      }
      // Rounds as the motion job (from entry 1) and the slice job ask for them.
      run_checked_round(&h, r % 2, kMaxPoolWorkers - r % 3);
    }
    stop_worker_pool(&pool);
  }
}

TEST(WorkerPool, CallerAsleepOnAnEntryIsWokenWhenItsShareEnds) {
  WorkerPool pool{};
  Handover h;
  h.pool = &pool;
  for (int32_t hold : {0, 5, kMaxPoolWorkers - 1}) {
    h.hold = hold;
    h.caller_slept = false;
    run_checked_round(&h, 0, kMaxPoolWorkers);
    EXPECT_TRUE(h.caller_slept) << "entry " << hold;
  }
  stop_worker_pool(&pool);
}

TEST(WorkerPool, StopsEntriesSpinningOrAsleepAndStartsAgain) {
  for (bool asleep : {false, true}) {
    SCOPED_TRACE(asleep ? "entries asleep" : "entries spinning");
    WorkerPool pool{};
    Handover h;
    h.pool = &pool;
    for (int repeat = 0; repeat < 3; ++repeat) {
      run_checked_round(&h, 0, kMaxPoolWorkers);
      if (asleep) {
        ASSERT_TRUE(eventually([&] { return all_asleep(&pool, 0, kMaxPoolWorkers); }));
      }
      stop_worker_pool(&pool);
      for (int32_t i = 0; i < kMaxPoolWorkers; ++i)
        ASSERT_EQ(pool_worker_state(&pool, i), WORKER_IDLE) << "entry " << i;
      // A round after the stop gets fresh threads.
      run_checked_round(&h, 1, 9);
      stop_worker_pool(&pool);
    }
  }
}

// A round of helpers that wants `cap` threads (the caller among them).
struct Helpers {
  int32_t cap = 0;
  std::atomic<int32_t> asked_with_more{0};  // want called with threads >= cap + 1
  Round round;
};

bool want_up_to_cap(void* job, int32_t threads) {
  Helpers* h = static_cast<Helpers*>(job);
  if (threads > h->cap) h->asked_with_more.fetch_add(1);
  return threads < h->cap;
}
void helper_share(void* job, int32_t index) { record(&static_cast<Helpers*>(job)->round, index); }

// The round starts exactly as many entries as it wants, each once, whichever
// asks first and whether the entries spin or sleep; the entries passed over
// run in the next round of either kind.
TEST(WorkerPool, HelpersRoundStartsOnlyTheThreadsItWants) {
  WorkerPool pool{};
  struct {
    int32_t first, end;
  } ranges[] = {{0, 16}, {1, 16}, {0, 5}, {1, 3}};
  for (int repeat = 0; repeat < 100; ++repeat) {
    for (const auto& range : ranges) {
      for (int32_t cap : {1, 2, 3, 6, 12, 16, 17}) {
        SCOPED_TRACE(testing::Message() << "entries " << range.first << ".." << range.end - 1
                                        << ", cap " << cap << ", repeat " << repeat);
        Helpers h;
        h.cap = cap;
        bool no_thread[kMaxPoolWorkers] = {};
        pool_start_helpers(&pool, range.first, range.end, helper_share, &h, want_up_to_cap,
                           no_thread);
        pool_end_round(&pool);
        int32_t ran = 0;
        for (int32_t i = 0; i < kMaxPoolWorkers; ++i) {
          const int32_t runs = h.round.runs[i].load();
          ASSERT_LE(runs, i >= range.first && i < range.end ? 1 : 0) << "entry " << i;
          ran += runs;
        }
        EXPECT_EQ(ran, std::clamp(cap - 1, 0, range.end - range.first));
        EXPECT_EQ(h.asked_with_more.load(), 0);
        if (repeat % 10 == 0) {
          Round all;
          ASSERT_EQ(pool_start_round(&pool, range.first, range.end, share_a, &all, no_thread),
                    range.end - range.first);
          pool_end_round(&pool);
          for (int32_t i = range.first; i < range.end; ++i)
            ASSERT_EQ(all.runs[i].load(), 1) << "entry " << i;
        }
      }
    }
    if (repeat == 50) {
      ASSERT_TRUE(eventually([&] { return all_asleep(&pool, 0, kMaxPoolWorkers); }));
    }
  }
  stop_worker_pool(&pool);
}

// A round of rows takes as many rows' time as its busiest thread codes: the
// thread count keeps that time of one thread per band (at most one per row)
// and is the least that does.
TEST(WorkerPool, ThreadsForRowsKeepTheRoundsTimeWithTheFewestThreads) {
  auto rows_per_thread = [](int32_t rows, int32_t threads) {
    return (rows + threads - 1) / threads;
  };
  const struct {
    int32_t rows, bands, threads;
  } cases[] = {{36, 15, 12}, {68, 15, 14}, {36, 16, 12}, {36, 8, 8}, {36, 12, 12},
               {5, 16, 5},   {3, 2, 2},    {1, 15, 1},   {36, 1, 1}, {0, 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.bands << " bands");
    const int32_t threads = pool_threads_for_rows(c.rows, c.bands);
    EXPECT_EQ(threads, c.threads);
    if (c.rows < 1 || c.bands < 2) continue;
    const int32_t each = rows_per_thread(c.rows, std::min(c.rows, c.bands));
    EXPECT_EQ(rows_per_thread(c.rows, threads), each);
    if (threads > 1) {
      EXPECT_GT(rows_per_thread(c.rows, threads - 1), each);
    }
  }
}

}  // namespace
}  // namespace tarnenc
