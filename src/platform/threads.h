// Thread and semaphore primitives: one-word handle records over the system's
// semaphores and threads (Win32 objects on Windows, POSIX ones elsewhere). Every wait answers
// kWaitSignalled or kWaitTimeout; a negative time waits without limit.
#pragma once
#include <cstdint>

namespace tarnenc {

constexpr int32_t kWaitSignalled = 0;
constexpr int32_t kWaitTimeout = 258;  // also every failure
constexpr int32_t kWaitForever = -1;

struct Semaphore {
  void* handle;  // NULL when none
};
struct Thread {
  void* handle;  // NULL when none
};
struct Event {
  void* handle;
};
// A recursive lock; not used by the encoder.
struct Mutex {
  void* handle;
};

// WorkerState of a pool entry.
enum WorkerState : int32_t {
  WORKER_IDLE = 0,
  WORKER_RUN = 1,
  WORKER_STOP = 2,
};

using ThreadBody = uint32_t (*)(void* argument);
using ThreadId = uint64_t;

// Counting semaphore with a maximum: a release that would pass it is refused.
void* sem_create(Semaphore* sem, int32_t initial_count, int32_t maximum_count);
int32_t sem_wait(Semaphore* sem, int32_t milliseconds);
// previous_count may be NULL; a refused release leaves it untouched.
void sem_release(Semaphore* sem, int32_t* previous_count);
void sem_close(Semaphore* sem);
int sem_is_set(const Semaphore* sem);
void sem_clear(Semaphore* sem);

void event_create(Event* event, int32_t manual_reset, int32_t initial_state);
void event_set(Event* event);
void event_reset(Event* event);
int32_t event_wait(Event* event, int32_t milliseconds);
void event_close(Event* event);
int event_is_set(const Event* event);
void event_clear(Event* event);

// Starts body(argument) on a new thread. Returns 0 also when the start failed;
// the handle is then NULL. id may be NULL.
int32_t thread_start(Thread* thread, ThreadBody body, void* argument, ThreadId* id);
// Waits for the thread to end (negative: without limit). Returns 0.
int32_t thread_join(Thread* thread, int32_t milliseconds);
// Releases the handle (detaching a thread not joined). Returns 0.
int32_t thread_close(Thread* thread);
int32_t thread_set_affinity(Thread* thread, uint64_t mask);
// Gives the processor to another ready thread, if any (a spinning wait's back-off).
void thread_yield();
// A handle to the calling thread that thread_close need not release.
int32_t thread_current(Thread* thread);
int32_t thread_current_id(ThreadId* id);
int thread_id_equal(ThreadId a, ThreadId b);
int32_t thread_get_priority(Thread* thread, int32_t* priority);
int32_t thread_set_priority(Thread* thread, int32_t priority);
int thread_is_set(const Thread* thread);
void thread_clear(Thread* thread);

void mutex_init(Mutex* mutex);
void mutex_delete(Mutex* mutex);
void mutex_lock(Mutex* mutex);
void mutex_unlock(Mutex* mutex);

void sleep_ms(int32_t milliseconds);

}  // namespace tarnenc
