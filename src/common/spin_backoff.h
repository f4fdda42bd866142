// The back-off of a thread that waits on another thread's progress word: a
// pause for the first spins (the word is usually about to change), then the
// processor is given to any other ready thread at every spin.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "platform/threads.h"

namespace tarnenc {

inline void spin_backoff(int32_t spins) {
  if (spins < 64)
    _mm_pause();
  else
    thread_yield();
}

}  // namespace tarnenc
