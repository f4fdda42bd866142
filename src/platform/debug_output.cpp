// The debugger output on POSIX systems: standard error, only when the
// environment variable TARNENC_DEBUG_OUTPUT is set.
#ifndef _WIN32
#include <cstdio>
#include <cstdlib>

#include "platform/printers.h"

namespace tarnenc {

void debugger_output(const char* text) {
  if (std::getenv("TARNENC_DEBUG_OUTPUT") == nullptr) return;
  std::fputs(text, stderr);
}

}  // namespace tarnenc
#endif
