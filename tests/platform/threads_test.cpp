// Semaphores, threads and the worker pattern.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "test_system.h"

namespace {

using namespace tarnenc;

// Exercises the threading layer from single primitives up to a worker pool. Waits answer 0 on
// success and 258 when they run out of time or have no object to wait on, and a negative time
// waits without limit. The hand-off and pool tests pair two semaphores per thread, one to start a
// round and one to report it done, and stop a worker through its state word.
TEST(Semaphore, WaitResults) {
  Semaphore s{};
  ASSERT_NE(sem_create(&s, 0, 1), nullptr);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sem_wait(&s, 0), 258);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_EQ(sem_wait(&s, 20), 258);
  sem_release(&s, nullptr);
  EXPECT_EQ(sem_wait(&s, 0), 0);
  sem_release(&s, nullptr);
  EXPECT_EQ(sem_wait(&s, -1), 0);
  sem_close(&s);
  EXPECT_FALSE(sem_is_set(&s));
  EXPECT_EQ(sem_wait(&s, 0), 258);  // no semaphore: every wait fails
  sem_release(&s, nullptr);         // and a release is harmless
}

TEST(Semaphore, MaximumCountRefusesFurtherReleases) {
  Semaphore s{};
  sem_create(&s, 1, 2);
  // The value -7 is one that no release stores, so finding it again shows that the output was left
  // untouched.
  int32_t previous = -7;
  sem_release(&s, &previous);
  EXPECT_EQ(previous, 1);
  previous = -7;
  // The count went from 1 to 2 with the first release. This one is refused, so exactly two waits
  // succeed below.
  sem_release(&s, &previous);  // would pass the maximum
  EXPECT_EQ(previous, -7);
  EXPECT_EQ(sem_wait(&s, 0), 0);
  EXPECT_EQ(sem_wait(&s, 0), 0);
  EXPECT_EQ(sem_wait(&s, 0), 258);
  sem_close(&s);
  Semaphore bad{};
  // An initial count above the maximum is rejected, and the semaphore stays unset.
  EXPECT_EQ(sem_create(&bad, 3, 2), nullptr);
  EXPECT_FALSE(sem_is_set(&bad));
}

struct Pair {
  Semaphore go, back;
  std::atomic<int> seen{0};
};

// The delay gives the main thread time to block in its wait first, so the release has to wake it.
uint32_t release_later(void* p) {
  sleep_ms(30);
  sem_release(static_cast<Semaphore*>(p), nullptr);
  return 0;
}

TEST(Semaphore, NegativeTimesWaitWithoutLimit) {
  Semaphore s{};
  sem_create(&s, 0, 1);
  Thread t{};
  thread_start(&t, release_later, &s, nullptr);
  EXPECT_EQ(sem_wait(&s, -5), 0);
  thread_join(&t, -1);
  thread_close(&t);
  sem_close(&s);
}

uint32_t echo_rounds(void* p) {
  Pair* pair = static_cast<Pair*>(p);
  for (int i = 0; i < 10000; ++i) {
    // A failed wait ends the thread with 1 instead of counting a round that was not handed over.
    if (sem_wait(&pair->go, -1) != 0) return 1;
    // Relaxed order is enough, as the semaphores already order the two threads around each round.
    pair->seen.fetch_add(1, std::memory_order_relaxed);
    sem_release(&pair->back, nullptr);
  }
  return 0;
}

TEST(Thread, TenThousandHandOffsBetweenTwoThreads) {
  Pair pair;
  sem_create(&pair.go, 0, 1);
  sem_create(&pair.back, 0, 1);
  Thread t{};
  ThreadId id = 0;
  EXPECT_EQ(thread_start(&t, echo_rounds, &pair, &id), 0);
  ASSERT_TRUE(thread_is_set(&t));
  ThreadId self = 0;
  thread_current_id(&self);
  EXPECT_FALSE(thread_id_equal(id, self));
  for (int i = 0; i < 10000; ++i) {
    sem_release(&pair.go, nullptr);
    ASSERT_EQ(sem_wait(&pair.back, -1), 0);
    // The threads alternate strictly, so the counter has grown by exactly one per round; a lost or
    // doubled wake-up would show here.
    ASSERT_EQ(pair.seen.load(), i + 1);
  }
  EXPECT_EQ(thread_join(&t, -1), 0);
  EXPECT_EQ(thread_close(&t), 0);
  EXPECT_FALSE(thread_is_set(&t));
  sem_close(&pair.go);
  sem_close(&pair.back);
}

TEST(Thread, AStartWithoutABodyStoresNoHandleAndStillAnswersZero) {
  Thread t{};
  EXPECT_EQ(thread_start(&t, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(thread_is_set(&t));
  EXPECT_EQ(thread_join(&t, -1), 0);
  EXPECT_EQ(thread_close(&t), 0);
}

uint32_t sleep_a_while(void*) {
  sleep_ms(200);
  return 0;
}

// The calling thread's handle: join answers at once, priority and affinity
// act on the calling thread, and close releases nothing but the handle word.
TEST(Thread, TheCallingThreadsHandle) {
  Thread self{};
  EXPECT_EQ(thread_current(&self), 0);
  ASSERT_TRUE(thread_is_set(&self));
  EXPECT_EQ(thread_join(&self, -1), 0);
  int32_t priority = -1;
  EXPECT_EQ(thread_get_priority(&self, &priority), 0);
  EXPECT_EQ(priority, 0);  // the default policy's (normal priority on Windows)
  EXPECT_EQ(thread_set_priority(&self, 0), 0);
  EXPECT_EQ(thread_get_priority(&self, &priority), 0);
  EXPECT_EQ(priority, 0);

  const uint64_t allowed = test_system::thread_affinity();
  ASSERT_NE(allowed, 0u);
  // Isolates the lowest set bit: for 0b1100, the complement plus one is 0b0100 in the low four
  // bits, and the AND leaves 0b0100. This picks one processor the thread may already use.
  const uint64_t first = allowed & (~allowed + 1);
  EXPECT_EQ(thread_set_affinity(&self, first), 0);
  EXPECT_EQ(test_system::thread_affinity(), first);
  // Gives the thread its full set back; otherwise the rest of the test run would stay on one
  // processor.
  test_system::set_thread_affinity(allowed);

  EXPECT_EQ(thread_close(&self), 0);
  EXPECT_FALSE(thread_is_set(&self));
  // A second handle of the same thread after the close still works.
  EXPECT_EQ(thread_current(&self), 0);
  EXPECT_EQ(thread_get_priority(&self, &priority), 0);
  thread_clear(&self);
  EXPECT_FALSE(thread_is_set(&self));
}

// A timed join answers 0 even while the thread still runs, so its result does not tell whether the
// thread has ended. The join without limit does wait for the end.
TEST(Thread, ATimedJoinAnswersZeroAndCloseStillReleases) {
  Thread t{};
  thread_start(&t, sleep_a_while, nullptr, nullptr);
  EXPECT_EQ(thread_join(&t, 1), 0);  // not yet ended
  EXPECT_EQ(thread_join(&t, -1), 0);
  EXPECT_EQ(thread_close(&t), 0);
}

// The pool pattern: start and done semaphores per worker, a state word.
struct Worker {
  Semaphore start, done;
  std::atomic<int32_t> state{WORKER_IDLE};
  Thread thread;
  int work = 0;
};

// The state is read after each wake-up, so whoever stops the worker must change the state before
// releasing start. The plain counter work needs no lock: the semaphores separate the rounds, and
// the pool reads it after the join.
uint32_t worker_loop(void* p) {
  Worker* w = static_cast<Worker*>(p);
  for (;;) {
    sem_wait(&w->start, -1);
    if (w->state.load() != WORKER_RUN) return 0;
    ++w->work;
    sem_release(&w->done, nullptr);
  }
}

TEST(Thread, WorkerPoolStartsRunsAndStops) {
  Worker pool[4];
  for (Worker& w : pool) {
    sem_create(&w.start, 0, 1);
    sem_create(&w.done, 0, 1);
    w.state = WORKER_RUN;
    thread_start(&w.thread, worker_loop, &w, nullptr);
  }
  for (int picture = 0; picture < 100; ++picture) {
    // All workers are started before the first is waited for, so they can run at the same time.
    // Waiting for each done before the next picture keeps both semaphores within their maximum of
    // 1.
    for (Worker& w : pool) sem_release(&w.start, nullptr);
    for (Worker& w : pool) ASSERT_EQ(sem_wait(&w.done, -1), 0);
  }
  for (Worker& w : pool) {
    w.state = WORKER_STOP;
    sem_release(&w.start, nullptr);
    thread_join(&w.thread, -1);
    thread_close(&w.thread);
    sem_close(&w.start);
    sem_close(&w.done);
    w.state = WORKER_IDLE;
    // The release that stops the worker leaves the loop before the increment, so it does not count
    // as a picture.
    EXPECT_EQ(w.work, 100);
  }
}

TEST(Event, AutoAndManualReset) {
  Event e{};
  // The second argument selects manual reset and the third the initial state: this event starts
  // set and is cleared by the first successful wait.
  event_create(&e, 0, 1);
  EXPECT_EQ(event_wait(&e, 0), 0);
  EXPECT_EQ(event_wait(&e, 0), 258);  // auto reset
  event_set(&e);
  EXPECT_EQ(event_wait(&e, 10), 0);
  event_close(&e);
  EXPECT_EQ(event_wait(&e, 0), 258);
  Event m{};
  event_create(&m, 1, 0);
  EXPECT_EQ(event_wait(&m, 5), 258);
  event_set(&m);
  EXPECT_EQ(event_wait(&m, 0), 0);
  EXPECT_EQ(event_wait(&m, 0), 0);  // stays set
  event_reset(&m);
  EXPECT_EQ(event_wait(&m, 0), 258);
  event_close(&m);
}

// The second lock by the same thread would deadlock on a mutex that is not recursive; each lock is
// paired with its own unlock.
TEST(Mutex, IsRecursive) {
  Mutex m{};
  mutex_init(&m);
  mutex_lock(&m);
  mutex_lock(&m);
  mutex_unlock(&m);
  mutex_unlock(&m);
  mutex_delete(&m);
}

}  // namespace
