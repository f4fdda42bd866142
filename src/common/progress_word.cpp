#include "common/progress_word.h"

#include <emmintrin.h>

#include "platform/cpu.h"
#include "platform/word_wait.h"

namespace tarnenc {

namespace {

// How long a waiter spins before it sleeps, in time-stamp counter ticks (the
// counter runs at the nominal clock: 2^14 ticks are 6 us at 2.6 GHz). A wake
// call that finds a sleeper costs its caller about 6 us on a virtual machine
// and the sleeper runs about 10 us later (measured on the 15-processor
// development machine); a wait shorter than that is cheaper spun, a longer one
// slept, and spinning for that long costs at most what the sleep would have.
constexpr uint64_t kSpinTicks = uint64_t{1} << 14;
// Two reads of the counter a pause apart that are further apart than this
// (25 us) mean the thread lost its processor: the machine has more work than
// processors, and the waiter sleeps at once.
constexpr uint64_t kPreemptedTicks = uint64_t{1} << 16;

bool spin_until(const ProgressWord* p, int32_t least) {
  uint64_t now = read_cycle_counter();
  const uint64_t until = now + kSpinTicks;
  while (now < until) {
    _mm_pause();
    if (progress_count(p) >= least) return true;
    const uint64_t then = now;
    now = read_cycle_counter();
    if (now - then > kPreemptedTicks) break;
  }
  return false;
}

// Lowers wake_at to `at` unless a sleeper asked for less.
void register_sleeper(ProgressWord* p, int32_t at) {
  int32_t seen = __atomic_load_n(&p->wake_at, __ATOMIC_RELAXED);
  for (;;) {
    const int32_t want = seen != 0 && seen < at ? seen : at;
    if (__atomic_compare_exchange_n(&p->wake_at, &seen, want, true, __ATOMIC_SEQ_CST,
                                    __ATOMIC_RELAXED))
      return;
  }
}

}  // namespace

void progress_wake(ProgressWord* p) {
  if (__atomic_exchange_n(&p->wake_at, 0, __ATOMIC_SEQ_CST) == 0) return;
  __atomic_fetch_add(&p->wakes, 1, __ATOMIC_SEQ_CST);
  word_wake_all(&p->wakes);
}

void progress_sleep_until(ProgressWord* p, int32_t least, int32_t wake_at) {
  if (spin_until(p, least)) return;
  if (wake_at < least) wake_at = least;
  while (__atomic_load_n(&p->count, __ATOMIC_SEQ_CST) < least) {
    const int32_t wakes = __atomic_load_n(&p->wakes, __ATOMIC_SEQ_CST);
    register_sleeper(p, wake_at);
    if (__atomic_load_n(&p->count, __ATOMIC_SEQ_CST) >= least) break;
    word_wait(&p->wakes, wakes);
  }
}

}  // namespace tarnenc
