// Instances share nothing: two encoders in one process, one after the other
// or at the same time, lay out their planes and write their streams exactly
// as each does alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/context.h"
#include "encode_harness.h"
#include "pipeline/sequencer.h"

namespace {

struct Clip {
  int width, height, N, M;
  uint32_t settings_flags;
  int frames;
};

// A threaded encode with B pictures and a single-threaded one of another size.
// Below 720 samples the plane offset takes eight positions (0 to 672 in steps
// of 96), so an offset shared by the instances would show in the layout.
const Clip kClips[] = {{720, 576, 12, 3, 0, 10}, {352, 288, 6, 2, 0x20000, 9}};

struct InstanceRun {
  std::vector<uint8_t> stream;
  // Where each plane set and each source buffer starts in its page-aligned block.
  std::vector<uintptr_t> plane_starts;
};

uintptr_t start_in_block(const uint8_t* block, const uint8_t* luma_base) {
  const uintptr_t page = (reinterpret_cast<uintptr_t>(block) + 4095) & ~uintptr_t{4095};
  return reinterpret_cast<uintptr_t>(luma_base) - page;
}

std::vector<uintptr_t> plane_starts(const EncoderContext* ctx) {
  std::vector<uintptr_t> out;
  for (const tarnenc::PlaneSet* set : {&ctx->newframe_planes, &ctx->oldframe_planes,
                                       &ctx->auxframe_planes, &ctx->predframe_planes})
    out.push_back(start_in_block(set->block, set->y_base));
  const tarnenc::SourceQueue& q = ctx->sequencer->source_queue;
  for (int i = 0; i < q.buffer_count; ++i)
    out.push_back(start_in_block(q.buffers[i].planes.block, q.buffers[i].planes.base[0]));
  return out;
}

// An instance of the clip's settings (tarnEncNew) and its output stream, made
// on the caller's thread so that the streams are opened in a fixed order.
struct Host : pipetest::ApiHost {
  explicit Host(const Clip& c) : ApiHost(c.width, c.height, c.N, c.M, c.settings_flags) {}
};

// Starts the instance and encodes the clip. start: the encoders wait there
// after tarnEncInit until `together` of them have started.
InstanceRun encode(Host& host, const Clip& c, std::atomic<int>* start = nullptr, int together = 0) {
  InstanceRun run;
  if (!host.enc || tarnEncInit(host.enc, &host.out->bs, 0, nullptr) != 0) return run;
  run.plane_starts = plane_starts(host.enc);
  if (start) {
    start->fetch_add(1);
    while (start->load() < together) std::this_thread::yield();
  }
  for (int i = 0; i < c.frames; ++i)
    if (host.put(i) != 0) return run;
  if (tarnEncDone(host.enc, 0) != 0) return run;
  run.stream = host.out->bytes;
  return run;
}

InstanceRun encode(const Clip& c) {
  Host host(c);
  return encode(host, c);
}

void expect_same(const InstanceRun& got, const InstanceRun& alone, const char* how, int clip) {
  EXPECT_EQ(got.plane_starts, alone.plane_starts) << how << ", clip " << clip;
  EXPECT_TRUE(got.stream == alone.stream) << how << ", clip " << clip;
}

TEST(Instances, OneAfterTheOtherAndAtTheSameTimeEncodeAsAlone) {
  std::vector<InstanceRun> alone;
  for (const Clip& c : kClips) {
    alone.push_back(encode(c));
    ASSERT_GT(alone.back().stream.size(), 1000u);
    ASSERT_GT(alone.back().plane_starts.size(), 4u);
  }
  for (int i = 0; i < 2; ++i) expect_same(encode(kClips[i]), alone[i], "after the other", i);

  std::atomic<int> started{0};
  Host first(kClips[0]), second(kClips[1]);
  Host* hosts[2] = {&first, &second};
  std::vector<InstanceRun> together(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] { together[i] = encode(*hosts[i], kClips[i], &started, 2); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) expect_same(together[i], alone[i], "at the same time", i);
}

}  // namespace
