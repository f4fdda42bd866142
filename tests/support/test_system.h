// The few system services the tests need, for both builds (Linux and the
// Windows build run under wine): environment, guarded pages, processor
// affinity and the exit status of a command.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace test_system {

// value NULL removes the variable.
void set_env(const char* name, const char* value);

// Pages that fault on every access until made accessible.
size_t page_size();
void* reserve_pages(size_t bytes);
bool make_accessible(void* at, size_t bytes);
void release_pages(void* at, size_t bytes);

// Processor masks of the calling thread and of the process (bit n: processor n).
uint64_t thread_affinity();
bool set_thread_affinity(uint64_t mask);
uint64_t process_affinity();
bool set_process_affinity(uint64_t mask);

int process_id();

// What the library sends to the debugger output between the two calls (on
// Linux its standard error, with TARNENC_DEBUG_OUTPUT set by the caller).
void begin_debug_capture();
std::string end_debug_capture();

// A loaded module (shared library or DLL) and its symbols; NULL on failure.
void* load_module(const std::string& path);
void* module_symbol(void* module, const char* name);
void unload_module(void* module);
std::string module_error();

// The program's exit code from the result of std::system or pclose; -1 when
// it did not exit normally.
int exit_code_of(int status);

// A path the build's programs can open: the build writes absolute POSIX paths
// into the tests; under wine they name the same files on drive Z:.
std::string native_path(const std::string& path);

}  // namespace test_system
