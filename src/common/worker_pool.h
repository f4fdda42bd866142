// One pool of worker threads per instance, shared by the motion bands and the
// slice bands. Each entry has its own thread, a start and a done semaphore
// (initial count 0, maximum 1) and a state word; a job hands entry i a share,
// releases its start semaphore and later waits for its done semaphore. The
// threads start on first use and stay until the instance stops the pool.
#pragma once

#include <cstdint>

#include "platform/threads.h"

namespace tarnenc {

constexpr int kMaxPoolWorkers = 16;

// The share of one entry: run(job, index).
using PoolShareFn = void (*)(void* job, int32_t index);

struct PoolWorker {
  Thread thread;
  int32_t state;  // WorkerState, read and written atomically
  Semaphore start;
  Semaphore done;
  PoolShareFn run;  // the share handed over with the last start
  void* job;
  int32_t index;          // the index the share runs with (the entry's own)
  int32_t wake_position;  // place in the pool's wake order of the round
  struct WorkerPool* pool;
};

// Entries woken for one round, in the order of the wake tree: the caller
// wakes the first two, entry k of the order wakes entries 2k + 2 and 2k + 3,
// so no thread releases more than two semaphores before it works.
struct WorkerPool {
  PoolWorker entry[kMaxPoolWorkers];
  int32_t wake_order[kMaxPoolWorkers];
  int32_t wake_count;
};

// One round of shares over the entries first..end-1 of the pool: entry i runs
// run(job, i). Entries that could not get a thread are flagged in no_thread
// (the caller then runs their shares itself); the others are started. Returns
// the number of started entries.
int32_t pool_start_round(WorkerPool* pool, int32_t first, int32_t end, PoolShareFn run, void* job,
                         bool no_thread[kMaxPoolWorkers]);
// Waits for the done semaphore of a started entry.
void pool_wait(WorkerPool* pool, int32_t index);
// Stops and joins every started thread and closes its semaphores; the pool
// can start again afterwards.
void stop_worker_pool(WorkerPool* pool);
// The state word of an entry (WORKER_IDLE until its thread is started).
int32_t pool_worker_state(const WorkerPool* pool, int32_t index);

}  // namespace tarnenc
