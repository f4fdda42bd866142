#include "common/worker_pool.h"

namespace tarnenc {

namespace {

// The state word is read by the worker after it posts done, while the pool's
// owner may already be stopping it: read and write it atomically.
int32_t load_state(const PoolWorker* w) { return __atomic_load_n(&w->state, __ATOMIC_ACQUIRE); }
void store_state(PoolWorker* w, int32_t state) {
  __atomic_store_n(&w->state, state, __ATOMIC_RELEASE);
}

// Releases the start semaphores of the entries that follow place k of the wake
// order (k = -1: the caller's two).
void wake_children(WorkerPool* pool, int32_t k) {
  for (int32_t c = 2 * k + 2; c < 2 * k + 4 && c < pool->wake_count; ++c)
    sem_release(&pool->entry[pool->wake_order[c]].start, nullptr);
}

uint32_t pool_worker_thread(void* argument) {
  PoolWorker* w = static_cast<PoolWorker*>(argument);
  if (load_state(w) != WORKER_RUN) return 0;
  for (;;) {
    sem_wait(&w->start, kWaitForever);
    if (load_state(w) != WORKER_RUN) return 0;
    wake_children(w->pool, w->wake_position);
    w->run(w->job, w->index);
    sem_release(&w->done, nullptr);
  }
}

// Starts the thread of an entry on first use; false when no thread could be had.
bool ensure_thread(WorkerPool* pool, int32_t i) {
  PoolWorker* w = &pool->entry[i];
  if (load_state(w) == WORKER_RUN) return true;
  w->pool = pool;
  w->index = i;
  sem_create(&w->start, 0, 1);
  sem_create(&w->done, 0, 1);
  if (sem_is_set(&w->start) && sem_is_set(&w->done)) {
    store_state(w, WORKER_RUN);
    thread_start(&w->thread, pool_worker_thread, w, nullptr);
    if (thread_is_set(&w->thread)) return true;
  }
  store_state(w, WORKER_IDLE);
  sem_close(&w->start);
  sem_close(&w->done);
  return false;
}

}  // namespace

int32_t pool_start_round(WorkerPool* pool, int32_t first, int32_t end, PoolShareFn run, void* job,
                         bool no_thread[kMaxPoolWorkers]) {
  pool->wake_count = 0;
  for (int32_t i = first; i < end; ++i) {
    no_thread[i] = !ensure_thread(pool, i);
    if (no_thread[i]) continue;
    PoolWorker* w = &pool->entry[i];
    w->run = run;
    w->job = job;
    w->wake_position = pool->wake_count;
    pool->wake_order[pool->wake_count++] = i;
  }
  wake_children(pool, -1);
  return pool->wake_count;
}

void pool_wait(WorkerPool* pool, int32_t index) {
  sem_wait(&pool->entry[index].done, kWaitForever);
}

void stop_worker_pool(WorkerPool* pool) {
  for (PoolWorker& w : pool->entry) {
    if (load_state(&w) != WORKER_RUN) continue;
    store_state(&w, WORKER_STOP);
    sem_release(&w.start, nullptr);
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

}  // namespace tarnenc
