#include "foundation_printers.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace tarnenc_test {
namespace {

std::mutex lines_lock;
PrintedLines lines;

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

ScopedProfile::ScopedProfile(const std::string& contents) {
  char name[] = "/tmp/tarnenc_profile_XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  path_ = name;
  std::ofstream(path_) << contents;
  if (const char* old = std::getenv("TARNENC_PROFILE")) {
    had_previous_ = true;
    previous_ = old;
  }
  setenv("TARNENC_PROFILE", path_.c_str(), 1);
}

ScopedProfile::~ScopedProfile() {
  if (had_previous_)
    setenv("TARNENC_PROFILE", previous_.c_str(), 1);
  else
    unsetenv("TARNENC_PROFILE");
  std::remove(path_.c_str());
}

}  // namespace tarnenc_test
