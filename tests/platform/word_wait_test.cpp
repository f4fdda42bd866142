// Sleeping on a word until another thread changes it.
// Labels of every test here: threads
#include "platform/word_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/threads.h"

namespace {

using namespace tarnenc;

int32_t load(const int32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

TEST(WordWait, SleeperWakesOnceTheWordChangedAndAWordThatDiffersDoesNotSleep) {
  // The system's wait is found (the 32-bit DLL looks it up at run time).
  EXPECT_TRUE(word_wait_sleeps());
  int32_t word = 1;
  word_wait(&word, 0);   // returns at once: the word does not hold 0
  word_wake_all(&word);  // nobody sleeps: harmless

  for (int sleepers : {1, 3}) {
    SCOPED_TRACE(sleepers);
    word = 0;
    int32_t seen[3] = {};
    std::atomic<int> started{0};
    std::thread threads[3];
    for (int k = 0; k < sleepers; ++k)
      threads[k] = std::thread([&, k] {
        started.fetch_add(1);
        while (load(&word) == 0) word_wait(&word, 0);
        seen[k] = load(&word);
      });
    while (started.load() < sleepers) thread_yield();
    sleep_ms(20);  // long enough for the sleepers to be asleep
    __atomic_store_n(&word, 7, __ATOMIC_RELEASE);
    word_wake_all(&word);
    for (int k = 0; k < sleepers; ++k) {
      threads[k].join();
      EXPECT_EQ(seen[k], 7);
    }
  }
}

}  // namespace
