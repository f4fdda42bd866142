// Processor count on POSIX systems.
#ifndef _WIN32
#include <sched.h>
#include <unistd.h>

#include "platform/cpu.h"

namespace tarnenc {

int32_t count_processors(int32_t mode) {
  if (mode == 0) return static_cast<int32_t>(sysconf(_SC_NPROCESSORS_CONF));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (mode == 2) return static_cast<int32_t>(online);
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the affinity mask cannot be read, for example because the kernel's mask is larger than
  // cpu_set_t, the count of online processors stands in.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int32_t>(online);
  return CPU_COUNT(&set);
}

}  // namespace tarnenc
#endif
