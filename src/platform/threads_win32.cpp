// Thread and semaphore primitives over the Win32 objects. Waits answer the
// system's own results: WAIT_OBJECT_0 (0) or WAIT_TIMEOUT (258); every other
// outcome (a failed or abandoned wait) is reported as 258.
#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include <new>

#include "platform/threads.h"

namespace tarnenc {
namespace {

// wait_result hands out the header's constants, so a difference from the system's values has to
// stop the build.
static_assert(WAIT_OBJECT_0 == kWaitSignalled && WAIT_TIMEOUT == kWaitTimeout,
              "the wait results are the system's");

HANDLE handle_of(const void* handle) { return static_cast<HANDLE>(const_cast<void*>(handle)); }

// INFINITE stands for each negative time, not just kWaitForever: -1 and -500 both wait without
// limit.
DWORD wait_time(int32_t milliseconds) {
  return milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
}

int32_t wait_result(DWORD r) { return r == WAIT_OBJECT_0 ? kWaitSignalled : kWaitTimeout; }

// What the new thread runs, handed over through the C runtime's start.
struct ThreadStart {
  ThreadBody body;
  void* argument;
};

// Copies the record to its own stack and frees the heap block before the body runs, so nothing is
// left to release however the body ends.
unsigned __stdcall thread_trampoline(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  return start.body(start.argument);
}

}  // namespace

// The system checks the counts: a negative initial count, a maximum below 1 or an initial count
// above the maximum gives a null handle.
void* sem_create(Semaphore* sem, int32_t initial_count, int32_t maximum_count) {
  sem->handle = CreateSemaphoreA(nullptr, initial_count, maximum_count, nullptr);
  return sem->handle;
}

int32_t sem_wait(Semaphore* sem, int32_t milliseconds) {
  if (sem == nullptr || sem->handle == nullptr) return kWaitTimeout;
  return wait_result(WaitForSingleObject(handle_of(sem->handle), wait_time(milliseconds)));
}

void sem_release(Semaphore* sem, int32_t* previous_count) {
  if (sem == nullptr || sem->handle == nullptr) return;
  LONG previous = 0;
  // The old count goes to a local first, so a refused release cannot change the caller's variable.
  if (ReleaseSemaphore(handle_of(sem->handle), 1, &previous) && previous_count != nullptr)
    *previous_count = previous;
}

void sem_close(Semaphore* sem) {
  if (sem->handle != nullptr) CloseHandle(handle_of(sem->handle));
  sem->handle = nullptr;
}

int sem_is_set(const Semaphore* sem) { return sem->handle != nullptr; }
// Forgets the handle without closing it; sem_close is the call that releases the object.
void sem_clear(Semaphore* sem) { sem->handle = nullptr; }

void event_create(Event* event, int32_t manual_reset, int32_t initial_state) {
  // With manual_reset zero, the system itself resets the event as it releases one waiter.
  event->handle = CreateEventA(nullptr, manual_reset != 0, initial_state != 0, nullptr);
}

void event_set(Event* event) {
  if (event->handle != nullptr) SetEvent(handle_of(event->handle));
}

void event_reset(Event* event) {
  if (event->handle != nullptr) ResetEvent(handle_of(event->handle));
}

int32_t event_wait(Event* event, int32_t milliseconds) {
  if (event->handle == nullptr) return kWaitTimeout;
  return wait_result(WaitForSingleObject(handle_of(event->handle), wait_time(milliseconds)));
}

void event_close(Event* event) {
  if (event->handle != nullptr) CloseHandle(handle_of(event->handle));
  event->handle = nullptr;
}

int event_is_set(const Event* event) { return event->handle != nullptr; }
void event_clear(Event* event) { event->handle = nullptr; }

int32_t thread_start(Thread* thread, ThreadBody body, void* argument, ThreadId* id) {
  thread->handle = nullptr;
  if (body == nullptr) return 0;
  ThreadStart* start = new (std::nothrow) ThreadStart{body, argument};
  if (start == nullptr) return 0;
  unsigned thread_id = 0;
  // _beginthreadex sets up the C runtime's data for the thread, and its handle stays open until
  // thread_close. If the start succeeds, thread_trampoline owns the start record.
  uintptr_t h = _beginthreadex(nullptr, 0, thread_trampoline, start, 0, &thread_id);
  if (h == 0) {
    // The trampoline never ran, so the record still belongs to this function.
    delete start;
    return 0;
  }
  // The new thread may already be running before the handle and the id are stored, so its body
  // must not count on finding them set.
  thread->handle = reinterpret_cast<void*>(h);
  if (id != nullptr) *id = thread_id;
  return 0;
}

int32_t thread_join(Thread* thread, int32_t milliseconds) {
  // The calling thread's own handle would never be signalled: nothing to wait for.
  if (thread->handle != nullptr && thread->handle != GetCurrentThread())
    WaitForSingleObject(handle_of(thread->handle), wait_time(milliseconds));
  return 0;
}

// Closing the handle does not stop the thread; it runs on until its body returns.
int32_t thread_close(Thread* thread) {
  if (thread->handle != nullptr && thread->handle != GetCurrentThread())
    CloseHandle(handle_of(thread->handle));
  thread->handle = nullptr;
  return 0;
}

int32_t thread_set_affinity(Thread* thread, uint64_t mask) {
  // DWORD_PTR has 32 bits in a 32-bit build, where only the low half of the mask takes effect.
  if (thread->handle != nullptr)
    SetThreadAffinityMask(handle_of(thread->handle), static_cast<DWORD_PTR>(mask));
  return 0;
}

int32_t thread_current(Thread* thread) {
  // The value means whichever thread uses it, so passing it to another thread does not name this
  // one.
  thread->handle = GetCurrentThread();  // a pseudo handle: nothing to close
  return 0;
}

int32_t thread_current_id(ThreadId* id) {
  *id = GetCurrentThreadId();
  return 0;
}

int thread_id_equal(ThreadId a, ThreadId b) { return a == b; }

// SwitchToThread yields only to a thread ready on the current processor, and returns at once if
// there is none.
void thread_yield() { SwitchToThread(); }

// The values are the Win32 relative levels, where 0 is normal priority; a null handle reads as 0
// too.
int32_t thread_get_priority(Thread* thread, int32_t* priority) {
  *priority = thread->handle != nullptr ? GetThreadPriority(handle_of(thread->handle)) : 0;
  return 0;
}

int32_t thread_set_priority(Thread* thread, int32_t priority) {
  if (thread->handle != nullptr) SetThreadPriority(handle_of(thread->handle), priority);
  return 0;
}

int thread_is_set(const Thread* thread) { return thread->handle != nullptr; }
void thread_clear(Thread* thread) { thread->handle = nullptr; }

void mutex_init(Mutex* mutex) {
  // A critical section must not be moved or copied once initialised, so it lives on the heap and
  // the record holds only its address. Its owner may enter it again, which makes the lock
  // recursive.
  CRITICAL_SECTION* section = new (std::nothrow) CRITICAL_SECTION;
  if (section != nullptr) InitializeCriticalSection(section);
  mutex->handle = section;
}

void mutex_delete(Mutex* mutex) {
  CRITICAL_SECTION* section = static_cast<CRITICAL_SECTION*>(mutex->handle);
  // No thread may own the section or be waiting for it at this point.
  if (section != nullptr) {
    DeleteCriticalSection(section);
    delete section;
  }
  mutex->handle = nullptr;
}

void mutex_lock(Mutex* mutex) {
  if (mutex->handle != nullptr) EnterCriticalSection(static_cast<CRITICAL_SECTION*>(mutex->handle));
}

void mutex_unlock(Mutex* mutex) {
  if (mutex->handle != nullptr) LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(mutex->handle));
}

void sleep_ms(int32_t milliseconds) {
  // Without the clamp, -1 would convert to INFINITE and the thread would never wake.
  Sleep(milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds));
}

}  // namespace tarnenc
#endif
