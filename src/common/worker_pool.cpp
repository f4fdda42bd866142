#include "common/worker_pool.h"

#include <immintrin.h>

#include <initializer_list>

#include "platform/cpu.h"

namespace tarnenc {

namespace {

// How long a waiting side spins on its word before it sleeps, at most, in
// time-stamp counter ticks (the counter runs at the processor's nominal clock:
// 2^15 ticks are 12.6 us at 2.6 GHz). A wake of a sleeper costs the waking
// thread about 6 us and the sleeper runs about 10 us later (measured on the
// 15-processor development machine): a wait shorter than that is cheaper spun,
// a longer one slept. Between the rounds of a picture the workers wait 20 to
// 500 us (the driving thread's own part of the picture, median 50 to 90 us),
// so they mostly sleep: spinning through those gaps cost the threaded encode
// 70 % more processor time than the single-threaded one. The driving thread
// spins longer for a round's end: that is at most one row of the boards away,
// and a wake there delays the whole picture.
constexpr uint32_t kStartSpinTicks = uint32_t{1} << 15;
constexpr uint32_t kDoneSpinTicks = uint32_t{1} << 17;
// A spinner gives its processor to any other ready thread every 2^14 ticks
// (6 us; a yield with nobody ready costs about half a microsecond). Without
// it a thread woken onto a spinner's processor waits until the spin ends.
constexpr uint64_t kYieldTicks = uint64_t{1} << 14;
// Two reads of the counter in the spin loop are a pause apart; ticks more
// (2^16: 25 us, far above an interrupt) mean the thread lost its processor to
// another one, which needs it more than a spinner: the machine has more work
// than processors, and the waiter sleeps at once and spins no more next time.
constexpr uint64_t kPreemptedTicks = uint64_t{1} << 16;

// The hand-over word: the waiter is still spinning (or not waiting yet), the
// signal is given, or the waiter sleeps on the semaphore.
constexpr int32_t kSignalClear = 0;
constexpr int32_t kSignalSet = 1;
constexpr int32_t kSignalSleeping = 2;

// The state word is read by the worker after it posts done, while the pool's
// owner may already be stopping it: read and write it atomically.
int32_t load_state(const PoolWorker* w) { return __atomic_load_n(&w->state, __ATOMIC_ACQUIRE); }
void store_state(PoolWorker* w, int32_t state) {
  __atomic_store_n(&w->state, state, __ATOMIC_RELEASE);
}

void count_awake(WorkerPool* pool, int32_t change) {
  __atomic_fetch_add(&pool->awake.word, change, __ATOMIC_RELAXED);
}

// Takes one thread off the awake count when more threads want a processor
// than there are; true when this one is to sleep.
bool leave_if_crowded(WorkerPool* pool) {
  int32_t awake = __atomic_load_n(&pool->awake.word, __ATOMIC_RELAXED);
  while (awake >= pool->processors) {
    if (__atomic_compare_exchange_n(&pool->awake.word, &awake, awake - 1, true, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED))
      return true;
  }
  return false;
}

// Gives the signal: what the caller wrote before is seen by the waiter once
// it sees the word set (or wakes). The semaphore is released only for a
// waiter that sleeps on it, once per sleep, so it never passes its maximum.
void give_signal(PoolSignal* signal, Semaphore* sem) {
  if (__atomic_exchange_n(&signal->word, kSignalSet, __ATOMIC_ACQ_REL) == kSignalSleeping)
    sem_release(sem, nullptr);
}

// How a spin ended: the signal came, the budget ended, the thread was off its
// processor, or more of the pool's threads wanted a processor than there are
// (the awake count has then already lost this thread).
enum class SpinEnd { kSignal, kBudget, kLostProcessor, kCrowded };

SpinEnd spin_for_signal(WorkerPool* pool, const PoolSignal* signal, uint64_t since) {
  uint64_t now = since;
  const uint64_t until = since + __atomic_load_n(&signal->spin_ticks, __ATOMIC_RELAXED);
  uint64_t next_yield = now + kYieldTicks;
  for (;;) {
    if (__atomic_load_n(&signal->word, __ATOMIC_ACQUIRE) == kSignalSet) return SpinEnd::kSignal;
    if (leave_if_crowded(pool)) return SpinEnd::kCrowded;
    _mm_pause();
    const uint64_t then = now;
    now = read_cycle_counter();
    if (now - then > kPreemptedTicks) return SpinEnd::kLostProcessor;
    if (now >= until) return SpinEnd::kBudget;
    if (now >= next_yield) {
      thread_yield();
      next_yield = now + kYieldTicks;
    }
  }
}

// The next budget after a wait of the given length: the whole budget again
// when the wait was short enough for a spin to catch it, a quarter of the last
// (down to nothing) when it was longer. A thread whose waits are long, a host
// that puts frames slowly, a lone slice worker beside a single-threaded motion
// search: they sleep at once.
uint32_t adapted_spin_ticks(uint32_t ticks, uint32_t most, uint64_t waited) {
  if (waited <= most) return most;
  return ticks / 4 < kYieldTicks ? 0 : ticks / 4;
}

// Waits for the signal: spins, then announces the sleep by a compare-and-swap
// (which fails when the signal came in the meantime, so no signal is lost)
// and sleeps. Leaves the word clear for the next hand-over, which the other
// side gives only after a signal of ours.
void take_signal(WorkerPool* pool, PoolSignal* signal, Semaphore* sem, uint32_t most) {
  const uint64_t since = read_cycle_counter();
  const SpinEnd end = spin_for_signal(pool, signal, since);
  if (end != SpinEnd::kSignal) {
    if (end != SpinEnd::kCrowded) count_awake(pool, -1);
    int32_t seen = kSignalClear;
    if (__atomic_compare_exchange_n(&signal->word, &seen, kSignalSleeping, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      sem_wait(sem, kWaitForever);
    count_awake(pool, 1);
  }
  const uint32_t ticks = __atomic_load_n(&signal->spin_ticks, __ATOMIC_RELAXED);
  const uint32_t next = end == SpinEnd::kLostProcessor
                            ? 0
                            : adapted_spin_ticks(ticks, most, read_cycle_counter() - since);
  __atomic_store_n(&signal->spin_ticks, next, __ATOMIC_RELAXED);
  __atomic_store_n(&signal->word, kSignalClear, __ATOMIC_RELAXED);
}

// Whether the round takes one more thread, counted in when it does (of two
// threads that ask at once, one asks again with the other counted).
bool take_into_round(WorkerPool* pool) {
  if (!pool->want) return true;
  int32_t threads = __atomic_load_n(&pool->started, __ATOMIC_RELAXED);
  do {
    if (!pool->want(pool->want_job, threads)) return false;
  } while (!__atomic_compare_exchange_n(&pool->started, &threads, threads + 1, true,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  return true;
}

// Signals the start of the entries that follow place k of the wake order
// (k = -1: the caller's two), or passes them over when the round wants no
// more threads.
void wake_children(WorkerPool* pool, int32_t k) {
  for (int32_t c = 2 * k + 2; c < 2 * k + 4 && c < pool->wake_count; ++c) {
    PoolWorker* child = &pool->entry[pool->wake_order[c]];
    if (take_into_round(pool))
      give_signal(&child->go, &child->start);
    else
      __atomic_store_n(&child->passed_over, 1, __ATOMIC_RELAXED);
  }
}

uint32_t pool_worker_thread(void* argument) {
  PoolWorker* w = static_cast<PoolWorker*>(argument);
  WorkerPool* pool = w->pool;
  for (;;) {
    take_signal(pool, &w->go, &w->start, kStartSpinTicks);
    if (load_state(w) != WORKER_RUN) break;
    wake_children(pool, w->wake_position);
    w->run(w->job, w->index);
    give_signal(&w->over, &w->done);
  }
  count_awake(pool, -1);
  return 0;
}

// Starts the thread of an entry on first use; false when no thread could be had.
bool ensure_thread(WorkerPool* pool, int32_t i) {
  PoolWorker* w = &pool->entry[i];
  if (load_state(w) == WORKER_RUN) return true;
  if (pool->processors < 1) pool->processors = count_processors(1);
  w->pool = pool;
  w->index = i;
  for (PoolSignal* signal : {&w->go, &w->over}) {
    __atomic_store_n(&signal->word, kSignalClear, __ATOMIC_RELAXED);
    __atomic_store_n(&signal->spin_ticks, 0, __ATOMIC_RELAXED);
  }
  sem_create(&w->start, 0, 1);
  sem_create(&w->done, 0, 1);
  if (sem_is_set(&w->start) && sem_is_set(&w->done)) {
    store_state(w, WORKER_RUN);
    count_awake(pool, 1);
    thread_start(&w->thread, pool_worker_thread, w, nullptr);
    if (thread_is_set(&w->thread)) return true;
    count_awake(pool, -1);
  }
  store_state(w, WORKER_IDLE);
  sem_close(&w->start);
  sem_close(&w->done);
  return false;
}

bool sleeps(const PoolSignal* signal) {
  return __atomic_load_n(&signal->word, __ATOMIC_RELAXED) == kSignalSleeping;
}

}  // namespace

// The spinning entries come first in the wake order and the sleeping ones
// last, so the slow wakes of the sleepers are paid at the tree's leaves, not
// before a spinning subtree starts. The words are only looked at here: an
// entry that falls asleep meanwhile is woken all the same.
int32_t pool_start_helpers(WorkerPool* pool, int32_t first, int32_t end, PoolShareFn run, void* job,
                           PoolWantFn want, bool no_thread[kMaxPoolWorkers]) {
  int32_t sleepers[kMaxPoolWorkers];
  int32_t sleeper_count = 0;
  pool->wake_count = 0;
  for (int32_t i = first; i < end; ++i) {
    no_thread[i] = !ensure_thread(pool, i);
    if (no_thread[i]) continue;
    PoolWorker* w = &pool->entry[i];
    w->run = run;
    w->job = job;
    if (sleeps(&w->go))
      sleepers[sleeper_count++] = i;
    else
      pool->wake_order[pool->wake_count++] = i;
  }
  for (int32_t k = 0; k < sleeper_count; ++k) pool->wake_order[pool->wake_count++] = sleepers[k];
  for (int32_t k = 0; k < pool->wake_count; ++k) {
    PoolWorker* w = &pool->entry[pool->wake_order[k]];
    w->wake_position = k;
    __atomic_store_n(&w->passed_over, 0, __ATOMIC_RELAXED);
  }
  pool->want = want;
  pool->want_job = job;
  __atomic_store_n(&pool->started, 1, __ATOMIC_RELAXED);
  wake_children(pool, -1);
  return pool->wake_count;
}

int32_t pool_start_round(WorkerPool* pool, int32_t first, int32_t end, PoolShareFn run, void* job,
                         bool no_thread[kMaxPoolWorkers]) {
  return pool_start_helpers(pool, first, end, run, job, nullptr, no_thread);
}

// An entry is woken (or passed over) by the entry at place (k - 2) / 2 of the
// wake order, or by the caller, before that one runs its share: once that one
// is done (the order puts it first), the entry's flag is final, and an entry
// below one passed over was never woken.
void pool_end_round(WorkerPool* pool) {
  bool passed[kMaxPoolWorkers];
  for (int32_t k = 0; k < pool->wake_count; ++k) {
    PoolWorker* w = &pool->entry[pool->wake_order[k]];
    passed[k] =
        (k >= 2 && passed[(k - 2) / 2]) || __atomic_load_n(&w->passed_over, __ATOMIC_RELAXED) != 0;
    if (!passed[k]) take_signal(pool, &w->over, &w->done, kDoneSpinTicks);
  }
}

int32_t pool_threads_for_rows(int32_t rows, int32_t bands) {
  if (rows < 1 || bands < 2) return bands < 1 ? 1 : bands;
  const int32_t threads = bands < rows ? bands : rows;
  const int32_t per_thread = (rows + threads - 1) / threads;
  return (rows + per_thread - 1) / per_thread;
}

void pool_wait(WorkerPool* pool, int32_t index) {
  PoolWorker* w = &pool->entry[index];
  take_signal(pool, &w->over, &w->done, kDoneSpinTicks);
}

// The stop is a start signal like a share's: a spinning worker sees the word,
// a sleeping one is woken, and either finds the state no longer WORKER_RUN.
void stop_worker_pool(WorkerPool* pool) {
  for (PoolWorker& w : pool->entry) {
    if (load_state(&w) != WORKER_RUN) continue;
    store_state(&w, WORKER_STOP);
    give_signal(&w.go, &w.start);
    thread_join(&w.thread, kWaitForever);
    thread_close(&w.thread);
    sem_close(&w.start);
    sem_close(&w.done);
    store_state(&w, WORKER_IDLE);
  }
}

int32_t pool_worker_state(const WorkerPool* pool, int32_t index) {
  return load_state(&pool->entry[index]);
}

bool pool_worker_asleep(const WorkerPool* pool, int32_t index) {
  return sleeps(&pool->entry[index].go);
}

bool pool_caller_asleep(const WorkerPool* pool, int32_t index) {
  return sleeps(&pool->entry[index].over);
}

}  // namespace tarnenc
