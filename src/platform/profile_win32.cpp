// Profile options on Windows: section TARNENC of the user's profile (win.ini),
// read through the system's profile calls at every use.
#ifdef _WIN32
#include <windows.h>

#include <cstring>

#include "platform/profile.h"

namespace tarnenc {
namespace {

constexpr const char* kSection = "TARNENC";

}  // namespace

int32_t read_profile_int(const char* key, int32_t default_value) {
  return static_cast<int32_t>(GetProfileIntA(kSection, key, default_value));
}

size_t read_profile_string(const char* key, const char* default_value, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return 0;
  DWORD room = out_size > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(out_size);
  DWORD n =
      GetProfileStringA(kSection, key, default_value != nullptr ? default_value : "", out, room);
  out[n < room ? n : room - 1] = '\0';
  return std::strlen(out);
}

}  // namespace tarnenc
#endif
