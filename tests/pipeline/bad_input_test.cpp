// Bad input and failures: NULL buffers, unknown pixel formats, puts after
// Done, a failing output stream, aborts (from rate control and from Done),
// and a value put without a picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "encode_harness.h"
#include "pipeline_stream.h"

using namespace pipetest;

namespace {

// 352x288, the first frame's picture.
struct Instance : ApiHost {
  explicit Instance(bool single = false) : ApiHost(352, 288, 0, 0, single ? 0x20000u : 0u) {
    draw_frame(frame.data(), frame.data() + w * h, frame.data() + w * h * 5 / 4, w, h, w / 2, h / 2, 0, 0);
  }
  int put(uint32_t flags = 0, void** opts = nullptr, const void* buffer = nullptr, uint32_t fourcc = 0) {
    return put_buffer(buffer ? buffer : frame.data(), fourcc ? fourcc : TARNENC_FOURCC('I', '4', '2', '0'), flags, opts);
  }
};

bool logged(const std::string& text) {
  for (const auto& m : captured_messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(BadInput, NullBufferAndUnknownFormatAreCodedWithAWarning) {
  Instance in;
  ASSERT_EQ(tarnEncInit(in.enc, &in.out->bs, 0, nullptr), 0);
  EXPECT_EQ(in.put(), 0);
  EXPECT_EQ(tarnEncPutFrame(in.enc, nullptr, in.w, in.w, in.h, TARNENC_FOURCC('I', '4', '2', '0'), 0, nullptr), 0);
  EXPECT_TRUE(logged("W:put_frame: no picture")) << "a NULL picture is reported";
  EXPECT_EQ(in.put(0, nullptr, nullptr, TARNENC_FOURCC('X', 'Y', 'Z', 'W')), 0);
  EXPECT_TRUE(logged("unsupported pixel format 'XYZW'"));
  EXPECT_EQ(tarnEncDone(in.enc, 0), 0);
  const StreamInfo si = parse_stream(in.out->bytes);
  EXPECT_EQ(si.pictures.size(), 3u);
}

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
    for (size_t i = size_t(first_failure); i < results.size(); ++i) EXPECT_EQ(results[i], 2) << "put " << i;
    EXPECT_TRUE(logged("E:V0")) << "the coded error is printed";
    EXPECT_EQ(tarnEncDone(in.enc, 0), 0);
  }
}

// A picture larger than the buffer while skipping is forbidden (skip control
// 14) aborts; from then on every put answers -1, with or without the thread.
TEST(BadInput, EveryPutAfterAnAbortAnswersMinusOne) {
  for (bool single : {false, true}) {
    EncodeSpec spec;
    spec.preset = TARNENC_PRESET_DVD;
    spec.width = 352;
    spec.height = 288;
    spec.frames = 20;
    spec.mode = 1;
    spec.bit_rate = spec.max_bit_rate = 400000;
    spec.vbv_size = 4;
    spec.cut_at = 0;
    spec.noise_scene = 1;
    spec.put_flags = 14;  // skipping forbidden
    spec.single_thread = single;
    spec.recon = false;
    const EncodeResult r = run_encode(spec);
    ASSERT_EQ(r.init_result, 0) << (r.messages.size() > 1 ? r.messages[r.messages.size() - 2] : "");
    EXPECT_TRUE(r.has("Abort.")) << (single ? "single" : "threaded");
    size_t first = r.put_results.size();
    for (size_t i = 0; i < r.put_results.size(); ++i)
      if (r.put_results[i] != 0) {
        first = i;
        break;
      }
    ASSERT_LT(first, r.put_results.size());
    for (size_t i = first + 1; i < r.put_results.size(); ++i) EXPECT_EQ(r.put_results[i], -1) << "put " << i;
    EXPECT_TRUE(r.has("encoding aborted: 1"));
  }
}

TEST(BadInput, DoneWithAbortWritesNoSequenceEnd) {
  EncodeSpec spec;
  spec.preset = TARNENC_PRESET_DVD;
  spec.width = 352;
  spec.height = 288;
  spec.frames = 7;
  spec.done_abort = 1;
  spec.recon = false;
  const EncodeResult r = run_encode(spec);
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
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "value puts blocked";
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
