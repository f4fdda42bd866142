/*
 * Printf-style recorders format each call into a string and append it to one shared PrintedLines
 * under a mutex, from which tests later read it back. recording_resolver hands the recorders out
 * by name, and the read and clear functions take the same lock. ScopedProfile works apart from
 * them: its constructor saves the profile in force and puts its own in place, and its destructor
 * restores the saved one, so nested objects must end in reverse order.
 */
#include "foundation_printers.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "test_system.h"

namespace tarnenc_test {
namespace {

std::mutex lines_lock;
PrintedLines lines;

// Measures with a first vsnprintf on a copy, because a va_list cannot be walked twice, then
// formats into a string of that length. "%d" with 42 gives n = 2, and the size of 3 passed next
// leaves room for the terminator. An empty result or a format error gives an empty string.
std::string format_all(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
  return text;
}

}  // namespace

PrintedLines printed_lines() {
  std::lock_guard<std::mutex> hold(lines_lock);
  return lines;
}

void clear_printed_lines() {
  std::lock_guard<std::mutex> hold(lines_lock);
  lines = PrintedLines{};
}

// Formatting is done before the lock is taken, so the mutex covers only the append. The result is
// 0, not printf's character count.
#define TARNENC_TEST_RECORDER(fn, member)         \
  int fn(const char* format, ...) {               \
    va_list args;                                 \
    va_start(args, format);                       \
    std::string text = format_all(format, args);  \
    va_end(args);                                 \
    std::lock_guard<std::mutex> hold(lines_lock); \
    lines.member.push_back(text);                 \
    return 0;                                     \
  }
TARNENC_TEST_RECORDER(record_err_printf, err)
TARNENC_TEST_RECORDER(record_wrn_printf, wrn)
TARNENC_TEST_RECORDER(record_inf_printf, inf)
#undef TARNENC_TEST_RECORDER

void* recording_resolver(const char* name) {
  if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&record_err_printf);
  if (std::strcmp(name, "wrn_printf") == 0) return reinterpret_cast<void*>(&record_wrn_printf);
  if (std::strcmp(name, "inf_printf") == 0) return reinterpret_cast<void*>(&record_inf_printf);
  return nullptr;
}

#ifdef _WIN32
// On Windows the profile is the user's win.ini: the object replaces it (under
// wine, the prefix's) and puts the old one back after. Tests that do this run
// one at a time.
ScopedProfile::ScopedProfile(const std::string& contents) {
  const char* windows = std::getenv("WINDIR");
  path_ = std::string(windows != nullptr ? windows : "C:\\windows") + "\\win.ini";
  std::ifstream old(path_, std::ios::binary);
  // Tells a missing file from an empty one: the destructor removes the first and rewrites the
  // second.
  had_previous_ = static_cast<bool>(old);
  if (had_previous_) previous_.assign(std::istreambuf_iterator<char>(old), {});
  old.close();
  std::ofstream(path_, std::ios::binary) << contents;
}

ScopedProfile::~ScopedProfile() {
  if (had_previous_)
    std::ofstream(path_, std::ios::binary) << previous_;
  else
    std::remove(path_.c_str());
}
#else
ScopedProfile::ScopedProfile(const std::string& contents) {
  // mkstemp creates the file and writes its name over the X's, so the array must be writable; the
  // descriptor is closed because the stream reopens the file by name.
  char name[] = "/tmp/tarnenc_profile_XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  path_ = name;
  std::ofstream(path_) << contents;
  if (const char* old = std::getenv("TARNENC_PROFILE")) {
    had_previous_ = true;
    // Copied before the variable is set below, since that may invalidate the pointer getenv
    // returned.
    previous_ = old;
  }
  test_system::set_env("TARNENC_PROFILE", path_.c_str());
}

ScopedProfile::~ScopedProfile() {
  if (had_previous_)
    test_system::set_env("TARNENC_PROFILE", previous_.c_str());
  else
    test_system::set_env("TARNENC_PROFILE", nullptr);
  std::remove(path_.c_str());
}

#endif

}  // namespace tarnenc_test
