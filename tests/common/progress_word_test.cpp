// A count that one thread raises and others wait for: every waiter returns
// once the count it needs is reached (none is left asleep, whatever count it
// asked to be woken at, nor when it goes to sleep just as the last raise
// comes), sees what the raising thread wrote before, and one thread alone
// claims a walk that the others wait for.
// Labels of every test here: threads
#include "common/progress_word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/cpu.h"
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

// Waiters that arrive at scattered times around the one raise of a round (a
// band's quantiser walk that ends while other threads come to wait for it):
// some spin, some sleep, some go to sleep just as the raise comes, and some
// register after it and find the count reached. Each round ends only when
// every waiter has returned. Sleeping on the registered count itself once lost
// such a wake about once in a few thousand rounds: a late waiter put the
// cleared count back and a sleeper on its way to sleep slept on it.
TEST(ProgressWord, NoWaiterSleepsThroughTheLastRaise) {
  constexpr int kWaiters = 6;
  constexpr int kRounds = 20000;
  constexpr uint64_t kRaiseTicks = 30000;  // a waiter spins 2^14 ticks before it sleeps
  ProgressWord p;
  progress_reset(&p, 1);
  std::atomic<int> round{-1}, finished{0}, stop{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kWaiters; ++k)
    threads.emplace_back([&, k] {
      for (int r = 0; r < kRounds; ++r) {
        while (round.load() < r)
          if (stop.load()) return;
        uint32_t h = uint32_t(r) * 2654435761u + uint32_t(k) * 40503u;
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        h ^= h >> 15;
        const uint64_t arrive = read_cycle_counter() + h % (kRaiseTicks + 10000);
        while (read_cycle_counter() < arrive) {
        }
        progress_wait(&p, 2, 2);
        finished.fetch_add(1);
      }
    });
  int lost_in_round = -1;
  for (int r = 0; r < kRounds && lost_in_round < 0; ++r) {
    progress_reset(&p, 1);
    finished.store(0);
    round.store(r);
    const uint64_t raise = read_cycle_counter() + kRaiseTicks;
    while (read_cycle_counter() < raise) {
    }
    progress_raise(&p, 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (finished.load() < kWaiters && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (finished.load() < kWaiters) {
      lost_in_round = r;
      progress_raise(&p, 1 << 30);  // releases the sleeper, so that the test can end
    }
  }
  stop.store(1);
  for (auto& t : threads) t.join();
  EXPECT_EQ(lost_in_round, -1) << "a waiter slept through the raise";
}

}  // namespace
}  // namespace tarnenc
