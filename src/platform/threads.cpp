// Thread and semaphore primitives over POSIX threads and semaphores.
#ifndef _WIN32
#include "platform/threads.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <new>

namespace tarnenc {
namespace {

// A POSIX semaphore has no maximum of its own, so the limit is stored beside it and enforced in
// sem_release.
struct SemObject {
  sem_t sem;
  int32_t maximum;
  pthread_mutex_t release_lock;  // makes the maximum check and the post one step
};

struct ThreadObject {
  pthread_t thread;
  ThreadBody body;
  void* argument;
  bool joined;
  bool pseudo;  // a handle to a thread not started here
};

// signalled is the state the condition variable stands for; it is read and written under lock once
// the event has been created.
struct EventObject {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  bool manual_reset;
  bool signalled;
};

// Turns a relative time, which must not be negative, into the absolute deadline that the POSIX
// timed waits take. 1500 ms adds 1 s and 500000000 ns; if the nanoseconds then reach 1200000000,
// they become one more second and 200000000.
timespec deadline_after(clockid_t clock, int32_t milliseconds) {
  timespec t;
  clock_gettime(clock, &t);
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

void* thread_trampoline(void* p) {
  ThreadObject* t = static_cast<ThreadObject*>(p);
  t->body(t->argument);
  return nullptr;
}

// One object per thread, so thread_current allocates nothing. A handle to it is valid only as long
// as the thread it belongs to lives.
thread_local ThreadObject current_thread_object;

}  // namespace

void* sem_create(Semaphore* sem, int32_t initial_count, int32_t maximum_count) {
  sem->handle = nullptr;
  // A count outside 0 to maximum_count yields a null handle, on which sem_wait answers
  // kWaitTimeout and sem_release does nothing.
  if (initial_count < 0 || maximum_count <= 0 || initial_count > maximum_count) return nullptr;
  SemObject* s = new (std::nothrow) SemObject;
  if (s == nullptr) return nullptr;
  if (::sem_init(&s->sem, 0, static_cast<unsigned>(initial_count)) != 0) {
    delete s;
    return nullptr;
  }
  s->maximum = maximum_count;
  pthread_mutex_init(&s->release_lock, nullptr);
  sem->handle = s;
  return s;
}

int32_t sem_wait(Semaphore* sem, int32_t milliseconds) {
  SemObject* s = sem != nullptr ? static_cast<SemObject*>(sem->handle) : nullptr;
  if (s == nullptr) return kWaitTimeout;
  int r;
  if (milliseconds < 0) {
    do r = ::sem_wait(&s->sem);
    while (r != 0 && errno == EINTR);
  } else if (milliseconds == 0) {
    do r = ::sem_trywait(&s->sem);
    while (r != 0 && errno == EINTR);
  } else {
    // The deadline is computed once, so a wait restarted after a signal does not start its time
    // again. sem_timedwait measures against CLOCK_REALTIME, hence this clock.
    timespec until = deadline_after(CLOCK_REALTIME, milliseconds);
    do r = ::sem_timedwait(&s->sem, &until);
    while (r != 0 && errno == EINTR);
  }
  return r == 0 ? kWaitSignalled : kWaitTimeout;
}

void sem_release(Semaphore* sem, int32_t* previous_count) {
  SemObject* s = sem != nullptr ? static_cast<SemObject*>(sem->handle) : nullptr;
  if (s == nullptr) return;
  pthread_mutex_lock(&s->release_lock);
  int value = 0;
  ::sem_getvalue(&s->sem, &value);
  // sem_wait does not take release_lock, but it can only lower the count between the check and the
  // post, so the maximum still holds.
  if (value < s->maximum && ::sem_post(&s->sem) == 0 && previous_count != nullptr)
    *previous_count = value;
  pthread_mutex_unlock(&s->release_lock);
}

// No thread may still be blocked on the semaphore: POSIX leaves destroying it then undefined.
void sem_close(Semaphore* sem) {
  SemObject* s = static_cast<SemObject*>(sem->handle);
  if (s != nullptr) {
    ::sem_destroy(&s->sem);
    pthread_mutex_destroy(&s->release_lock);
    delete s;
  }
  sem->handle = nullptr;
}

int sem_is_set(const Semaphore* sem) { return sem->handle != nullptr; }
// Only forgets the handle; the object behind it is released by sem_close.
void sem_clear(Semaphore* sem) { sem->handle = nullptr; }

void event_create(Event* event, int32_t manual_reset, int32_t initial_state) {
  event->handle = nullptr;
  EventObject* e = new (std::nothrow) EventObject;
  if (e == nullptr) return;
  pthread_mutex_init(&e->lock, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // event_wait takes its deadline from the monotonic clock, and the condition must measure by the
  // same one. A change of the wall clock then neither stretches nor shortens a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&e->cond, &attr);
  pthread_condattr_destroy(&attr);
  e->manual_reset = manual_reset != 0;
  e->signalled = initial_state != 0;
  event->handle = e;
}

void event_set(Event* event) {
  EventObject* e = static_cast<EventObject*>(event->handle);
  if (e == nullptr) return;
  pthread_mutex_lock(&e->lock);
  e->signalled = true;
  // A manual-reset event stays signalled and lets all waiters through. An auto-reset event admits
  // one waiter per signal, so waking one is enough.
  if (e->manual_reset)
    pthread_cond_broadcast(&e->cond);
  else
    pthread_cond_signal(&e->cond);
  pthread_mutex_unlock(&e->lock);
}

void event_reset(Event* event) {
  EventObject* e = static_cast<EventObject*>(event->handle);
  if (e == nullptr) return;
  pthread_mutex_lock(&e->lock);
  e->signalled = false;
  pthread_mutex_unlock(&e->lock);
}

int32_t event_wait(Event* event, int32_t milliseconds) {
  EventObject* e = static_cast<EventObject*>(event->handle);
  if (e == nullptr) return kWaitTimeout;
  // Only the timed branch below uses the deadline; the clamp keeps a negative time out of
  // deadline_after.
  timespec until = deadline_after(CLOCK_MONOTONIC, milliseconds < 0 ? 0 : milliseconds);
  pthread_mutex_lock(&e->lock);
  int r = 0;
  // The loop absorbs spurious wakeups, and a waiter whose auto-reset signal was taken by another
  // thread sleeps again. With a time of 0 the state is tested once, and ETIMEDOUT ends the loop
  // without sleeping.
  while (!e->signalled && r == 0) {
    if (milliseconds < 0)
      r = pthread_cond_wait(&e->cond, &e->lock);
    else if (milliseconds == 0)
      r = ETIMEDOUT;
    else
      r = pthread_cond_timedwait(&e->cond, &e->lock, &until);
  }
  // The flag decides, not r: an event set just as the time runs out still counts as signalled.
  bool got = e->signalled;
  // Consumed under the lock, so one auto-reset signal releases exactly one waiter.
  if (got && !e->manual_reset) e->signalled = false;
  pthread_mutex_unlock(&e->lock);
  return got ? kWaitSignalled : kWaitTimeout;
}

void event_close(Event* event) {
  EventObject* e = static_cast<EventObject*>(event->handle);
  if (e != nullptr) {
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->lock);
    delete e;
  }
  event->handle = nullptr;
}

int event_is_set(const Event* event) { return event->handle != nullptr; }
void event_clear(Event* event) { event->handle = nullptr; }

int32_t thread_start(Thread* thread, ThreadBody body, void* argument, ThreadId* id) {
  thread->handle = nullptr;
  if (body == nullptr) return 0;
  // The empty braces zero the fields, so joined and pseudo start out false.
  ThreadObject* t = new (std::nothrow) ThreadObject{};
  if (t == nullptr) return 0;
  t->body = body;
  t->argument = argument;
  if (pthread_create(&t->thread, nullptr, thread_trampoline, t) != 0) {
    delete t;
    return 0;
  }
  thread->handle = t;
  // The same conversion as in thread_current_id, so the two ids can be compared with
  // thread_id_equal.
  if (id != nullptr) *id = static_cast<ThreadId>(t->thread);
  return 0;
}

int32_t thread_join(Thread* thread, int32_t milliseconds) {
  ThreadObject* t = static_cast<ThreadObject*>(thread->handle);
  // Joining a thread twice is undefined in POSIX, which the joined flag prevents. A handle from
  // thread_current is never joined.
  if (t == nullptr || t->joined || t->pseudo) return 0;
  if (milliseconds < 0) {
    t->joined = pthread_join(t->thread, nullptr) == 0;
  } else {
    timespec until = deadline_after(CLOCK_REALTIME, milliseconds);
    // A timeout shows only in the joined flag, since the result is 0 either way. The caller may
    // join again, and thread_close detaches a thread that is still not joined.
    t->joined = pthread_timedjoin_np(t->thread, nullptr, &until) == 0;
  }
  return 0;
}

int32_t thread_close(Thread* thread) {
  ThreadObject* t = static_cast<ThreadObject*>(thread->handle);
  if (t != nullptr && !t->pseudo) {
    // A thread neither joined nor detached would keep its system resources after it ends.
    if (!t->joined) pthread_detach(t->thread);
    delete t;
  }
  thread->handle = nullptr;
  return 0;
}

int32_t thread_set_affinity(Thread* thread, uint64_t mask) {
  ThreadObject* t = static_cast<ThreadObject*>(thread->handle);
  if (t == nullptr) return 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Bit i of the mask selects processor i, so mask 5 allows processors 0 and 2. Processors from 64
  // up cannot be named.
  for (int i = 0; i < 64; ++i)
    if (mask & (uint64_t{1} << i)) CPU_SET(i, &set);
  pthread_setaffinity_np(t->thread, sizeof set, &set);
  return 0;
}

void thread_yield() { sched_yield(); }

int32_t thread_current(Thread* thread) {
  current_thread_object.thread = pthread_self();
  current_thread_object.pseudo = true;
  thread->handle = &current_thread_object;
  return 0;
}

int32_t thread_current_id(ThreadId* id) {
  *id = static_cast<ThreadId>(pthread_self());
  return 0;
}

int thread_id_equal(ThreadId a, ThreadId b) { return a == b; }

// Gives the static priority of the scheduling policy, and 0 without a handle or when the query
// fails. Under the default Linux policy that value is 0 as well.
int32_t thread_get_priority(Thread* thread, int32_t* priority) {
  ThreadObject* t = static_cast<ThreadObject*>(thread->handle);
  int policy = 0;
  sched_param param{};
  *priority = 0;
  if (t != nullptr && pthread_getschedparam(t->thread, &policy, &param) == 0)
    *priority = param.sched_priority;
  return 0;
}

int32_t thread_set_priority(Thread* thread, int32_t priority) {
  ThreadObject* t = static_cast<ThreadObject*>(thread->handle);
  int policy = 0;
  sched_param param{};
  // The current policy is read first because the system sets policy and priority together; only
  // the priority is meant to change.
  if (t != nullptr && pthread_getschedparam(t->thread, &policy, &param) == 0) {
    param.sched_priority = priority;
    pthread_setschedparam(t->thread, policy,
                          &param);  // refused without privileges; the call has no result
  }
  return 0;
}

int thread_is_set(const Thread* thread) { return thread->handle != nullptr; }
void thread_clear(Thread* thread) { thread->handle = nullptr; }

void mutex_init(Mutex* mutex) {
  pthread_mutex_t* m = new (std::nothrow) pthread_mutex_t;
  mutex->handle = m;
  if (m == nullptr) return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread may lock again without blocking itself, and must unlock once for each lock.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

void mutex_delete(Mutex* mutex) {
  pthread_mutex_t* m = static_cast<pthread_mutex_t*>(mutex->handle);
  if (m != nullptr) {
    pthread_mutex_destroy(m);
    delete m;
  }
  mutex->handle = nullptr;
}

void mutex_lock(Mutex* mutex) {
  if (mutex->handle != nullptr) pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex->handle));
}

void mutex_unlock(Mutex* mutex) {
  if (mutex->handle != nullptr) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex->handle));
}

void sleep_ms(int32_t milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  timespec t{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // When a signal interrupts it, nanosleep writes the remaining time back into t, so the next turn
  // sleeps only the rest.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace tarnenc
#endif
