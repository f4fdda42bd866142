// Bad input and failures: NULL buffers, unknown pixel formats, puts after
// Done, a failing output stream, aborts (from rate control and from Done),
// and a value put without a picture.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "encode_harness.h"
#include "pipeline_stream.h"

using namespace pipetest;

namespace {

// 352x288, the first frame's picture.
struct Instance : ApiHost {
  explicit Instance(bool single = false) : ApiHost(352, 288, 0, 0, single ? 0x20000u : 0u) {
    draw_frame(frame.data(), frame.data() + w * h, frame.data() + w * h * 5 / 4, w, h, w / 2, h / 2,
               0, 0);
  }
  int put(uint32_t flags = 0, void** opts = nullptr, const void* buffer = nullptr,
          uint32_t fourcc = 0) {
    return put_buffer(buffer ? buffer : frame.data(),
                      fourcc ? fourcc : TARNENC_FOURCC('I', '4', '2', '0'), flags, opts);
  }
};

bool logged(const std::string& text) {
  for (const auto& m : captured_messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(BadInput, PutsAfterDoneAreRefused) {
  Instance in;
  ASSERT_EQ(tarnEncInit(in.enc, &in.out->bs, 0, nullptr), 0);
  EXPECT_EQ(in.put(), 0);
  EXPECT_EQ(tarnEncDone(in.enc, 0), 0);
  EXPECT_EQ(in.put(), 2);
  EXPECT_TRUE(logged("not initialised"));
  EXPECT_EQ(tarnEncDone(nullptr, 0), 2);
}

TEST(BadInput, FailingOutputStreamStopsTheEncoder) {
  for (bool single : {false, true}) {
    Instance in(single);
    in.out->fail_reserve_after = 3;
    ASSERT_EQ(tarnEncInit(in.enc, &in.out->bs, 0, nullptr), 0);
    int first_failure = -1;
    std::vector<int> results;
    for (int i = 0; i < 30; ++i) {
      results.push_back(in.put());
      if (results.back() != 0 && first_failure < 0) first_failure = i;
    }
    ASSERT_GE(first_failure, 0) << (single ? "single" : "threaded");
    for (size_t i = size_t(first_failure); i < results.size(); ++i)
      EXPECT_EQ(results[i], 2) << "put " << i;
    EXPECT_TRUE(logged("E:V0")) << "the coded error is printed";
    // Done answers for the frames that were put and are missing.
    EXPECT_EQ(tarnEncDone(in.enc, 0), 2);
    EXPECT_TRUE(logged("the stream is incomplete"));
  }
}

namespace {
// The host's allocator, failing the one call after it was armed.
std::atomic<int> g_fail_next_allocation{0};
void* failing_once_malloc(size_t n) {
  return g_fail_next_allocation.exchange(0) ? nullptr : std::malloc(n);
}
void* failing_once_resolver(const char* name) {
  if (!std::strcmp(name, "malloc")) return reinterpret_cast<void*>(failing_once_malloc);
  return reinterpret_cast<void*>(capturing_resolver()(name));
}
}  // namespace

// The host's allocator fails once while a picture is coded (the scratch of
// the reference filter): the instance has failed for good. Every put from
// the first that reports it answers 2, and Done answers 2, since frames put
// before may be missing from the stream.
TEST(BadInput, AllocationFailingOnceWhileCodingSticks) {
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single" : "threaded");
    Instance in(single);
    tarnEncFree(in.enc);
    in.enc = tarnEncNew(failing_once_resolver, &in.s, 0, -1, 0, 0);
    ASSERT_NE(in.enc, nullptr);
    ASSERT_EQ(tarnEncInit(in.enc, &in.out->bs, 0, nullptr), 0);
    clear_captured_messages();
    g_fail_next_allocation = 1;
    std::vector<int> results;
    for (int i = 0; i < 30; ++i) results.push_back(in.put());
    EXPECT_EQ(g_fail_next_allocation.load(), 0) << "nothing was allocated while coding";
    ASSERT_TRUE(logged("Cannot allocate memory for 8x16 frame averaging"));
    size_t first = 0;
    while (first < results.size() && results[first] == 0) ++first;
    ASSERT_LT(first, results.size()) << "no put reported the failure";
    for (size_t i = first; i < results.size(); ++i) EXPECT_EQ(results[i], 2) << "put " << i;
    EXPECT_EQ(tarnEncDone(in.enc, 0), 2);
    EXPECT_TRUE(logged("the stream is incomplete"));
  }
}

// A picture larger than the buffer while skipping is forbidden (skip control
// 14) aborts; from then on every put answers -1, with or without the thread.
TEST(BadInput, EveryPutAfterAnAbortAnswersMinusOne) {
  for (bool single : {false, true}) {
    EncodeJob job;
    job.preset = TARNENC_PRESET_DVD;
    job.width = 352;
    job.height = 288;
    job.frames = 20;
    job.mode = 1;
    job.bit_rate = job.max_bit_rate = 400000;
    job.vbv_size = 4;
    job.cut_at = 0;
    job.noise_scene = 1;
    job.put_flags = 14;  // skipping forbidden
    job.single_thread = single;
    job.recon = false;
    const EncodeResult r = run_encode(job);
    ASSERT_EQ(r.init_result, 0) << (r.messages.size() > 1 ? r.messages[r.messages.size() - 2] : "");
    EXPECT_TRUE(r.has("Abort.")) << (single ? "single" : "threaded");
    size_t first = r.put_results.size();
    for (size_t i = 0; i < r.put_results.size(); ++i)
      if (r.put_results[i] != 0) {
        first = i;
        break;
      }
    ASSERT_LT(first, r.put_results.size());
    for (size_t i = first + 1; i < r.put_results.size(); ++i)
      EXPECT_EQ(r.put_results[i], -1) << "put " << i;
    EXPECT_TRUE(r.has("encoding aborted: 1"));
  }
}

TEST(BadInput, DoneWithAbortWritesNoSequenceEnd) {
  EncodeJob job;
  job.preset = TARNENC_PRESET_DVD;
  job.width = 352;
  job.height = 288;
  job.frames = 7;
  job.done_abort = 1;
  job.recon = false;
  const EncodeResult r = run_encode(job);
  ASSERT_EQ(r.init_result, 0);
  const StreamInfo s = parse_stream(r.stream);
  EXPECT_FALSE(s.sequence_end);
  EXPECT_TRUE(r.has("encoding aborted: 1"));
}

// PUT_SET_VALUE without a picture queues nothing and gives its buffer back:
// many of them in a row never block the caller.
TEST(BadInput, ValuePutWithoutPictureGivesItsBufferBack) {
  Instance in;
  ASSERT_EQ(tarnEncInit(in.enc, &in.out->bs, 0, nullptr), 0);
  int32_t value[3] = {0, 0, 1234};
  void* opts[] = {value};
  auto fut = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i)
      if (tarnEncPutFrame(in.enc, nullptr, 0, 0, 0, 0, PUT_SET_VALUE, opts) != 0) return false;
    return true;
  });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "value puts blocked";
  EXPECT_TRUE(fut.get());
  EXPECT_EQ(in.put(), 0);
  EXPECT_EQ(tarnEncDone(in.enc, 0), 0);
  EXPECT_EQ(parse_stream(in.out->bytes).pictures.size(), 1u);
}

TEST(BadInput, InitWithAnUnusableStreamFails) {
  Instance in;
  bufstream empty{};
  EXPECT_EQ(tarnEncInit(in.enc, &empty, 0, nullptr), 2);
  EXPECT_TRUE(logged("tarnEncInit: Invalid video bufstream."));
  EXPECT_EQ(in.put(), 2);
  EXPECT_EQ(tarnEncDone(in.enc, 0), 0);
}

// The encoder thread cannot start (no address space left for its stack): Init
// still succeeds, and the puts report the failure instead of waiting forever
// for a thread that never takes a frame. Run in a child process whose address
// space is limited; sanitizer builds reserve too much address space for it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
TEST(BadInput, EncoderThreadThatCannotStartFailsThePuts) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Stacks of threads that earlier tests joined are cached and would be
    // reused without new address space: blocked threads hold them first.
    int hold[2];
    if (pipe(hold) != 0) _exit(3);
    for (int i = 0; i < 16; ++i)
      std::thread([fd = hold[0]] {
        char c;
        if (read(fd, &c, 1) < 0) return;
      }).detach();
    ApiHost host(64, 32, 6, 1);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) pages = 0;
      std::fclose(f);
    }
    // room for the instance's buffers, none for an 8 MB thread stack
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (6u << 20);
    struct rlimit rl = {limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
    if (tarnEncInit(host.enc, &host.out->bs, 0, nullptr) != 0) _exit(4);
    int result = 0;
    for (int i = 0; i < 20 && result == 0; ++i) result = host.put(i);
    tarnEncDone(host.enc, 0);
    _exit(result == 2 ? 0 : 5);
  }
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the puts waited for an encoder thread that never started";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "3: no limit, 4: Init failed, 5: the puts did not report the failure";
}
#endif

namespace {
int g_allocations_left = 0;
void* failing_malloc(size_t n) { return g_allocations_left-- > 0 ? std::malloc(n) : nullptr; }
int quiet_printf(const char*, ...) { return 0; }
void* failing_resolver(const char* name) {
  if (!std::strcmp(name, "malloc")) return reinterpret_cast<void*>(failing_malloc);
  if (!std::strcmp(name, "free")) return reinterpret_cast<void*>(std::free);
  return reinterpret_cast<void*>(quiet_printf);
}
}  // namespace

// Every allocation of Init failing in turn: Init answers 2, Done and Free
// release what was allocated (the sanitizer build checks for leaks).
TEST(BadInput, AllocationFailuresDuringInitLeakNothing) {
  int failures = 0;
  for (int budget = 1; budget < 64; ++budget) {
    mpeg_v_settings s;
    tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
    s.horizontal_size = 64;
    s.vertical_size = 32;
    g_allocations_left = budget;
    EncoderContext* enc = tarnEncNew(failing_resolver, &s, 0, -1, 0, 0);
    if (!enc) continue;
    tarnhost::MemoryStream* out = tarnhost::memory_stream_open(4096);
    const int r = tarnEncInit(enc, &out->bs, 0, nullptr);
    if (r != 0) {
      ++failures;
      EXPECT_EQ(r, 2);
    } else {
      std::vector<uint8_t> f(64 * 32 * 3 / 2, 100);
      tarnEncPutFrame(enc, f.data(), 64, 64, 32, TARNENC_FOURCC('I', '4', '2', '0'), 0, nullptr);
    }
    // After a failed Init, Done has nothing to answer for; after a good one
    // it answers 2 for an allocation that failed while the frame was coded,
    // and surely when the frame is not in the stream.
    const int done = tarnEncDone(enc, 0);
    if (r != 0) {
      EXPECT_EQ(done, 0);
    } else {
      EXPECT_TRUE(done == 0 || done == 2) << budget;
      if (parse_stream(out->bytes).pictures.size() != 1) {
        EXPECT_EQ(done, 2) << budget;
      }
    }
    tarnEncFree(enc);
    tarnhost::memory_stream_close(out);
    g_allocations_left = 1 << 30;
  }
  EXPECT_GT(failures, 3);
}
