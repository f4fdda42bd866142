// A count that one thread raises and other threads wait for: the macroblocks
// of a row done, the state of a band's quantiser walk. A waiter spins for
// about what a sleep and its wake would cost the two threads, then sleeps on
// the word; the raising side makes a wake call only when a sleeper waits for
// no more than the count it reached, so a thread close behind another is woken
// once for several steps, not at every one.
//
// wake_at is the least count a sleeper asked for (0: none); the raising side
// clears it and then wakes the sleepers. They sleep on wakes, the number of
// wakes so far, which a sleeper reads before it registers: a wake it missed
// between its registration and its sleep has changed the number, and it does
// not sleep. (wake_at itself is no word to sleep on: a later registration
// can put back a value the raising side has cleared.) All three are read and
// written atomically; the raise and the registration are sequentially
// consistent, so either the raising side sees the registration or the
// sleeper sees the raised count.
#pragma once

#include <cstdint>

namespace tarnenc {

// A thread that follows another along a row of macroblocks and has to sleep
// asks for this many macroblocks more than it needs: it is woken once for
// several (a macroblock takes a few microseconds, a wake about ten).
constexpr int32_t kRowWakeSlack = 4;

struct ProgressWord {
  int32_t count;
  int32_t wake_at;
  int32_t wakes;
};

// Sets the count while no thread waits on the word (before a round).
inline void progress_reset(ProgressWord* p, int32_t count) {
  __atomic_store_n(&p->count, count, __ATOMIC_RELAXED);
  __atomic_store_n(&p->wake_at, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&p->wakes, 0, __ATOMIC_RELAXED);
}

// The count; what the raising side wrote before it raised the count to this
// value is seen.
inline int32_t progress_count(const ProgressWord* p) {
  return __atomic_load_n(&p->count, __ATOMIC_ACQUIRE);
}

void progress_wake(ProgressWord* p);
void progress_sleep_until(ProgressWord* p, int32_t least, int32_t wake_at);

// Raises the count (never lowers it) and wakes the sleepers it satisfies.
inline void progress_raise(ProgressWord* p, int32_t count) {
  __atomic_exchange_n(&p->count, count, __ATOMIC_SEQ_CST);
  const int32_t at = __atomic_load_n(&p->wake_at, __ATOMIC_SEQ_CST);
  if (at != 0 && count >= at) progress_wake(p);
}

// Moves the count from `from` to `to`; true for the one thread that did.
inline bool progress_claim(ProgressWord* p, int32_t from, int32_t to) {
  return __atomic_compare_exchange_n(&p->count, &from, to, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_RELAXED);
}

// Returns once the count is at least `least`. A waiter that has to sleep asks
// to be woken at wake_at (at least `least`, at most the count's last value
// of the round), so that it then has some steps to go before it waits again.
inline void progress_wait(ProgressWord* p, int32_t least, int32_t wake_at) {
  if (progress_count(p) < least) progress_sleep_until(p, least, wake_at);
}

}  // namespace tarnenc
