/*
 * Wraps the system calls the tests need in two halves, one for Windows and one for POSIX, chosen
 * at compile time so that callers see the same behaviour. Guarded pages go through a fixed order:
 * they are reserved without access, opened by make_accessible and given back by release_pages.
 * Debug capture is the part that keeps state between calls: Windows collects text in a locked
 * string through an exception handler, and the other half borrows GoogleTest's capture of standard
 * error. A capture must be begun before it is ended.
 */
#include "test_system.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace test_system {

#ifdef _WIN32

void set_env(const char* name, const char* value) {
  // _putenv_s removes a variable that is given an empty value, so null and "" have the same effect
  // here.
  _putenv_s(name, value != nullptr ? value : "");
}

size_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void* reserve_pages(size_t bytes) {
  // Committing at once lets make_accessible merely change the protection; VirtualProtect fails on
  // pages that are only reserved.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
}

bool make_accessible(void* at, size_t bytes) {
  // VirtualProtect fails without a place to store the old protection, even though nobody reads it.
  DWORD old = 0;
  return VirtualProtect(at, bytes, PAGE_READWRITE, &old) != 0;
}

// MEM_RELEASE demands a size of 0 and the very address reserve_pages returned, so the size is
// dropped.
void release_pages(void* at, size_t) { VirtualFree(at, 0, MEM_RELEASE); }

uint64_t thread_affinity() {
  // The system has no query for one thread: set the process mask and read the old one back.
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  DWORD_PTR old = SetThreadAffinityMask(GetCurrentThread(), process);
  // Zero means that the first call failed and changed nothing, so there is no mask to put back.
  if (old != 0) SetThreadAffinityMask(GetCurrentThread(), old);
  return old;
}

bool set_thread_affinity(uint64_t mask) {
  return SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(mask)) != 0;
}

uint64_t process_affinity() {
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  return process;
}

bool set_process_affinity(uint64_t mask) {
  return SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(mask)) != 0;
}

int process_id() { return _getpid(); }

namespace {
std::mutex debug_lock;
std::string debug_text;
void* debug_handler = nullptr;

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the length and the text.
LONG CALLBACK catch_debug_string(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
  const char* text = reinterpret_cast<const char*>(e->ExceptionRecord->ExceptionInformation[1]);
  std::lock_guard<std::mutex> hold(debug_lock);
  if (text != nullptr) debug_text += text;
  // Execution resumes after the raise, as if a debugger had taken the string.
  return EXCEPTION_CONTINUE_EXECUTION;
}
}  // namespace

void begin_debug_capture() {
  std::lock_guard<std::mutex> hold(debug_lock);
  debug_text.clear();
  // A second begin only clears the text; registering the handler again would append each string
  // twice.
  if (debug_handler == nullptr) debug_handler = AddVectoredExceptionHandler(1, catch_debug_string);
}

std::string end_debug_capture() {
  void* handler = nullptr;
  {
    // The pointer is taken under the lock so that one caller alone removes the handler. The
    // removal itself runs without the lock, which catch_debug_string needs too.
    std::lock_guard<std::mutex> hold(debug_lock);
    handler = debug_handler;
    debug_handler = nullptr;
  }
  if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
  std::lock_guard<std::mutex> hold(debug_lock);
  return debug_text;
}

void* load_module(const std::string& path) { return LoadLibraryA(native_path(path).c_str()); }
void* module_symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void unload_module(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
std::string module_error() { return "error " + std::to_string(GetLastError()); }

int exit_code_of(int status) { return status; }

std::string native_path(const std::string& path) {
  // "/tmp/a" becomes "Z:/tmp/a"; relative and empty paths stay as they are.
  return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

#else

void set_env(const char* name, const char* value) {
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

void* reserve_pages(size_t bytes) {
  void* m = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null; it is turned into null to match the
  // Windows half.
  return m == MAP_FAILED ? nullptr : m;
}

bool make_accessible(void* at, size_t bytes) {
  return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

void release_pages(void* at, size_t bytes) { munmap(at, bytes); }

namespace {
// Only processors 0 to 63 fit in the mask, and higher ones are dropped. Processors 0 and 2 give 1
// + 4 = 5.
uint64_t mask_of(const cpu_set_t& set) {
  uint64_t m = 0;
  for (int c = 0; c < 64; ++c)
    if (CPU_ISSET(c, &set)) m |= uint64_t{1} << c;
  return m;
}
cpu_set_t set_of(uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < 64; ++c)
    if (mask & (uint64_t{1} << c)) CPU_SET(c, &set);
  return set;
}
}  // namespace

uint64_t thread_affinity() {
  cpu_set_t set;
  return pthread_getaffinity_np(pthread_self(), sizeof set, &set) == 0 ? mask_of(set) : 0;
}

bool set_thread_affinity(uint64_t mask) {
  cpu_set_t set = set_of(mask);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

uint64_t process_affinity() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? mask_of(set) : 0;
}

bool set_process_affinity(uint64_t mask) {
  cpu_set_t set = set_of(mask);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

int process_id() { return static_cast<int>(getpid()); }

// GoogleTest allows one capture of standard error at a time, so begin must not be called twice
// without an end between.
void begin_debug_capture() { testing::internal::CaptureStderr(); }
std::string end_debug_capture() { return testing::internal::GetCapturedStderr(); }

// RTLD_NOW makes an unresolved function fail here, where module_error can tell why, and not at its
// first call.
void* load_module(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* module_symbol(void* module, const char* name) { return dlsym(module, name); }
void unload_module(void* module) { dlclose(module); }
std::string module_error() {
  // dlerror clears the message it returns, so a second call gives null, from which no std::string
  // may be built.
  const char* e = dlerror();
  return e != nullptr ? e : "";
}

// A wait status of 768 (0x0300) gives 3; a program ended by a signal gives -1.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string native_path(const std::string& path) { return path; }

#endif

}  // namespace test_system
