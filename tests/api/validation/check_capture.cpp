#include "check_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace checktest {

// One list per thread. Not a thread_local: with the mingw-w64 runtime the
// destructors of thread_local objects can run after the thread's storage is
// gone, which corrupts the heap when threads end.
std::vector<std::string>& captured() {
  static std::mutex lock;
  static std::map<std::thread::id, std::vector<std::string>> lines;
  std::lock_guard<std::mutex> hold(lock);
  return lines[std::this_thread::get_id()];
}

void clear_captured() { captured().clear(); }

int capture_printf(const char* format, ...) {
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, copy);
  va_end(copy);
  captured().push_back(text);
  return n;
}

void* capture_get_rc(const char* name) {
  return std::strcmp(name, "err_printf") == 0 ? reinterpret_cast<void*>(&capture_printf) : nullptr;
}

CheckRun run_check(const mpeg_v_settings& s, uint32_t options) {
  clear_captured();
  const int32_t code = tarnEncChkSettings(capture_get_rc, &s, options);
  return CheckRun{code, captured()};
}

mpeg_v_settings preset_record(int32_t preset, bool pal) {
  mpeg_v_settings s;
  std::memset(&s, 0xA5, sizeof s);
  tarnEncDefaults(&s, preset, pal ? 1 : 0);
  return s;
}

}  // namespace checktest
