// Word waits over the Linux futex (private to the process).
#ifndef _WIN32
#include "platform/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace tarnenc {

void word_wait(const int32_t* word, int32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void word_wake_all(const int32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool word_wait_sleeps() { return true; }

}  // namespace tarnenc
#endif
