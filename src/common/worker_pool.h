// One pool of worker threads per instance, shared by the motion bands and the
// slice bands. Each entry has its own thread, a start and a done semaphore
// (initial count 0, maximum 1) and a state word; a job hands entry i a share,
// signals its start and later waits for its done. The threads start on first
// use and stay until the instance stops the pool.
//
// Start and done each go through a word before their semaphore: the waiting
// side spins on its word for a budget of microseconds that it adapts to its
// waits (none once they are longer than a wake would take, and none while the
// pool's threads want more processors than there are or after the thread lost
// its processor), then sleeps on the semaphore; the signalling side sets the
// word and releases the semaphore only when the waiter sleeps.
#pragma once

#include <cstdint>

#include "platform/threads.h"

namespace tarnenc {

constexpr int kMaxPoolWorkers = 16;

// The share of one entry: run(job, index).
using PoolShareFn = void (*)(void* job, int32_t index);
// Whether a round of helpers wants another thread beside the given number
// already in it (the caller and the entries started so far).
using PoolWantFn = bool (*)(void* job, int32_t threads);

// A hand-over word alone on its cache line wherever the record lies (the
// context is on the host's heap, with no more than the heap's alignment), so
// the spinning side reads a line nobody else writes. word: kSignalClear,
// kSignalSet or kSignalSleeping; spin_ticks: how long the waiting side spins
// before it sleeps, which it adapts to its waits. Both read and written
// atomically.
struct PoolSignal {
  uint8_t lead[60];
  int32_t word;
  uint32_t spin_ticks;
  uint8_t trail[60];
};

struct PoolWorker {
  PoolSignal go;    // start of a share (or of the stop)
  PoolSignal over;  // the share is done
  Thread thread;
  int32_t state;  // WorkerState, read and written atomically
  Semaphore start;
  Semaphore done;
  PoolShareFn run;  // the share handed over with the last start
  void* job;
  int32_t index;          // the index the share runs with (the entry's own)
  int32_t wake_position;  // place in the pool's wake order of the round
  int32_t passed_over;    // not started this round (set by its waker), atomic
  struct WorkerPool* pool;
};

// Entries woken for one round, in the order of the wake tree: the caller
// wakes the first two, entry k of the order wakes entries 2k + 2 and 2k + 3,
// so no thread signals more than two entries before it works.
//
// awake counts the pool's threads not asleep on a semaphore, less one while
// the caller sleeps in pool_wait: awake + 1 threads want a processor. A
// waiter spins only while they are no more than the processors, so spinning
// never takes a processor from a thread with work (the pool has a thread for
// every processor and the caller is one more).
//
// In a round of helpers a thread wakes an entry only while want(job, threads)
// asks for another thread: the entries it does not wake, and the entries
// below them in the tree, sit the round out. started counts the caller and
// the entries woken so far.
struct WorkerPool {
  PoolWorker entry[kMaxPoolWorkers];
  int32_t wake_order[kMaxPoolWorkers];
  int32_t wake_count;
  int32_t processors;  // the processors this process may run on, asked at the first start
  PoolSignal awake;    // word: the count above
  PoolWantFn want;     // null: every entry of the round is started
  void* want_job;
  int32_t started;  // atomic
};

// How many threads (the caller among them) work a round of `rows` rows of
// equal cost that any thread may take, over `bands` bands: a round takes as
// many rows' time as the busiest thread codes rows, so threads beyond what
// that many rows each need only add wakes. 36 rows over 15 bands take three
// rows' time with 12 threads as with 15.
int32_t pool_threads_for_rows(int32_t rows, int32_t bands);

// One round of shares over the entries first..end-1 of the pool: entry i runs
// run(job, i). Entries that could not get a thread are flagged in no_thread
// (the caller then runs their shares itself); the others are started. Returns
// the number of started entries.
int32_t pool_start_round(WorkerPool* pool, int32_t first, int32_t end, PoolShareFn run, void* job,
                         bool no_thread[kMaxPoolWorkers]);
// A round whose shares help the caller with work that any thread may take
// (rows of a board): entries are woken only while want(job, threads) asks for
// another thread, so a round wakes no more threads than arrive in time to
// find work. On a busy machine woken threads come late, find the work taken
// and wake no others. End it with pool_end_round. Returns the entries that
// may be started.
int32_t pool_start_helpers(WorkerPool* pool, int32_t first, int32_t end, PoolShareFn run, void* job,
                           PoolWantFn want, bool no_thread[kMaxPoolWorkers]);
// Waits until every entry started in the round (of either kind) has run its
// share; what the shares wrote is then seen by the caller.
void pool_end_round(WorkerPool* pool);
// Waits until a started entry has run its share; what the share wrote is then
// seen by the caller.
void pool_wait(WorkerPool* pool, int32_t index);
// Stops and joins every started thread, spinning or asleep, and closes its
// semaphores; the pool can start again afterwards.
void stop_worker_pool(WorkerPool* pool);
// The state word of an entry (WORKER_IDLE until its thread is started).
int32_t pool_worker_state(const WorkerPool* pool, int32_t index);
// Whether the entry's thread sleeps on its start semaphore, and whether the
// caller sleeps on the entry's done semaphore (the slow paths, for tests).
bool pool_worker_asleep(const WorkerPool* pool, int32_t index);
bool pool_caller_asleep(const WorkerPool* pool, int32_t index);

}  // namespace tarnenc
