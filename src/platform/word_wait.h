// Sleeping on a word of memory until another thread changes it: a futex on
// Linux, WaitOnAddress on Windows where the system has it (Windows 8 on; older
// systems get a yield of the processor instead, so their waiters poll). The
// word is any naturally aligned 32-bit word that the threads read and write
// atomically.
#pragma once

#include <cstdint>

namespace tarnenc {

// Sleeps while *word holds expected. Returns also without a wake (a signal, a
// changed word, a system without the wait), so the caller tests its condition
// again.
void word_wait(const int32_t* word, int32_t expected);
// Wakes every thread that sleeps in word_wait on the word.
void word_wake_all(const int32_t* word);
// Whether word_wait sleeps (false: it only yields the processor).
bool word_wait_sleeps();

}  // namespace tarnenc
