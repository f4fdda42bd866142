// Processor count on Windows: the system information and the process's
// affinity mask.
#ifdef _WIN32
#include <windows.h>

#include "platform/cpu.h"

namespace tarnenc {
namespace {

// The masks are counted as unsigned 32-bit words.
int32_t count_bits(DWORD_PTR mask) {
  uint32_t m = static_cast<uint32_t>(mask);
  int32_t n = 0;
  for (; m != 0; m &= m - 1) ++n;
  return n;
}

}  // namespace

int32_t count_processors(int32_t mode) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  if (mode == 0) return static_cast<int32_t>(info.dwNumberOfProcessors);
  if (mode == 2) return count_bits(info.dwActiveProcessorMask);
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    return count_bits(info.dwActiveProcessorMask);
  return count_bits(process_mask);
}

}  // namespace tarnenc
#endif
