// Ends the process when a piece of a test hangs (an encode, a put, a Done
// that waits forever), so that the suite reports it instead of waiting for
// its own time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace tarnenc_test {

class Watchdog {
 public:
  // `what` names the piece in the message: "<what> still running after N s: hung".
  Watchdog(std::string what, int seconds)
      : thread_([this, what, seconds] {
          std::unique_lock<std::mutex> l(m_);
          if (!cv_.wait_for(l, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "%s still running after %d s: hung\n", what.c_str(), seconds);
            std::fflush(stderr);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace tarnenc_test
