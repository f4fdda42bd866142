// A count that one thread raises and others wait for: every waiter returns
// once the count it needs is reached (none is left asleep, whatever count it
// asked to be woken at), sees what the raising thread wrote before, and one
// thread alone claims a walk that the others wait for.
// Labels of every test here: threads
#include "common/progress_word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace tarnenc {
namespace {

constexpr int32_t kSteps = 200;

// Waits up to ten seconds for every thread to finish; on a lost wake the
// sleepers are released by a last raise so that the test can fail.
bool all_finish(std::atomic<int>* finished, int count, ProgressWord* p) {
  for (int i = 0; i < 10000 && finished->load() < count; ++i) sleep_ms(1);
  if (finished->load() == count) return true;
  progress_raise(p, 1 << 30);
  return false;
}

TEST(ProgressWord, FollowersSeeTheLeadersStepsWhetherTheySpinOrSleep) {
  const struct {
    const char* name;
    int pause_every;  // the leader sleeps a millisecond every so many steps (0: never)
  } cases[] = {{"leader never pauses (followers spin)", 0},
               {"leader pauses often (followers sleep)", 3},
               {"leader pauses now and then", 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressWord p;
    progress_reset(&p, 0);
    std::vector<int32_t> data(kSteps, 0);  // plain memory: ordered by the word alone
    // Followers that need every step, every other step and the last one, and
    // ask to be woken 0, 4 and 9 steps later: sleepers with different counts
    // on one word.
    const struct { int32_t stride, slack; } followers[] = {{1, 0}, {2, 4}, {1, 9}, {kSteps, 0}};
    constexpr int kFollowers = 4;
    std::atomic<int> finished{0};
    int32_t wrong[kFollowers] = {};
    std::vector<std::thread> threads;
    for (int f = 0; f < kFollowers; ++f)
      threads.emplace_back([&, f] {
        for (int32_t need = followers[f].stride; need <= kSteps; need += followers[f].stride) {
          progress_wait(&p, need, std::min(need + followers[f].slack, kSteps));
          if (progress_count(&p) < need || data[need - 1] != 3 * need) ++wrong[f];
        }
        finished.fetch_add(1);
      });
    for (int32_t step = 1; step <= kSteps; ++step) {
      data[step - 1] = 3 * step;
      progress_raise(&p, step);
      if (c.pause_every && step % c.pause_every == 0) sleep_ms(1);
    }
    EXPECT_TRUE(all_finish(&finished, kFollowers, &p)) << "a follower was never woken";
    for (auto& t : threads) t.join();
    for (int f = 0; f < kFollowers; ++f) EXPECT_EQ(wrong[f], 0) << "follower " << f;
  }
}

TEST(ProgressWord, OneThreadClaimsTheWalkAndTheOthersWaitForItsEnd) {
  enum : int32_t { kOpen = 0, kWalking = 1, kWalked = 2 };
  for (int repeat = 0; repeat < 20; ++repeat) {
    ProgressWord p;
    progress_reset(&p, kOpen);
    int32_t walked_value = 0;  // plain memory, written by the walker
    std::atomic<int> walkers{0}, finished{0};
    int32_t seen[8] = {};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
      threads.emplace_back([&, k] {
        if (progress_claim(&p, kOpen, kWalking)) {
          walkers.fetch_add(1);
          sleep_ms(repeat % 2 ? 2 : 0);  // the others sleep, or spin
          walked_value = 1234 + repeat;
          progress_raise(&p, kWalked);
        } else {
          progress_wait(&p, kWalked, kWalked);
        }
        seen[k] = walked_value;
        finished.fetch_add(1);
      });
    EXPECT_TRUE(all_finish(&finished, 8, &p)) << "a waiter was never woken";
    for (auto& t : threads) t.join();
    EXPECT_EQ(walkers.load(), 1);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(seen[k], 1234 + repeat) << "thread " << k;
  }
}

}  // namespace
}  // namespace tarnenc
