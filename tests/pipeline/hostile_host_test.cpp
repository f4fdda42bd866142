// A host that calls the exports out of order, hands over frames the
// converter cannot read, places frames against unmapped pages, or whose output
// stream fails at any call: every case answers with a result and a message,
// and nothing is read or written outside what the host handed over.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert_guarded_buffer.h"
#include "encode_harness.h"
#include "pipeline_stream.h"

using namespace pipetest;
using tarnenc_test::GuardedBuffer;

namespace {

// Matches any part of a captured message, so a case needs to name only the words that matter and
// not the prefix or the rest of the line.
bool logged(const std::string& text) {
  for (const auto& m : captured_messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

constexpr uint32_t kI420 = TARNENC_FOURCC('I', '4', '2', '0');

// ---------------------------------------------------------------- call orders

enum class Call { Init, Put, Done, DoneAbort, Free };

// The two vectors run in parallel and are indexed together without a check, so each call needs a
// result, Free included. Free returns nothing, and its entry is a placeholder 0 that is not
// compared.
struct CallOrderCase {
  const char* name;
  std::vector<Call> calls;
  std::vector<int> results;  // one per call (Free: ignored)
  const char* message;       // printed somewhere on the way, or nullptr
};

class CallOrder : public ::testing::TestWithParam<std::tuple<CallOrderCase, bool>> {};

TEST_P(CallOrder, AnswersEveryCallAndReleasesEverything) {
  const CallOrderCase& c = std::get<0>(GetParam());
  const bool single = std::get<1>(GetParam());
  // The bool of the tuple changes nothing but the flags handed to the host: 0x20000 in the runs
  // named Single, 0 in those named Threaded.
  ApiHost host(96, 64, 6, 3, single ? 0x20000u : 0u);
  ASSERT_NE(host.enc, nullptr);
  int frame = 0;
  for (size_t i = 0; i < c.calls.size(); ++i) {
    int r = 0;
    switch (c.calls[i]) {
      case Call::Init:
        r = tarnEncInit(host.enc, &host.out->bs, 0, nullptr);
        break;
      case Call::Put:
        // The number advances even when the put is refused. In PutBeforeInit the refused put uses
        // frame 0 and the accepted one after Init carries frame 1.
        r = host.put(frame++);
        break;
      case Call::Done:
        r = tarnEncDone(host.enc, 0);
        break;
      case Call::DoneAbort:
        r = tarnEncDone(host.enc, 1);
        break;
      case Call::Free:
        tarnEncFree(host.enc);
        // The instance no longer exists after Free, so the host must not keep a pointer through
        // which it could be used or freed again.
        host.enc = nullptr;
        break;
    }
    if (c.calls[i] != Call::Free) {
      EXPECT_EQ(r, c.results[i]) << "call " << i;
    }
  }
  // Looked up once all calls are made, so the message may come from any of them. Cases with
  // nullptr are judged by their results alone.
  if (c.message) {
    EXPECT_TRUE(logged(c.message)) << c.message;
  }
}

// The expected rules: a second Init answers 2 and leaves the running encode usable, so the Put and
// Done after it still answer 0. Put answers 2 before Init and after Done. Done answers 0 even when
// repeated or when nothing was started, and after a Done, aborted or not, the instance is again in
// the state before Init.
const CallOrderCase kCallOrders[] = {
    {"InitTwice",
     {Call::Init, Call::Put, Call::Init, Call::Put, Call::Done, Call::Free},
     {0, 0, 2, 0, 0, 0},
     "already initialised"},
    {"FreeWithoutDone",
     {Call::Init, Call::Put, Call::Put, Call::Put, Call::Free},
     {0, 0, 0, 0, 0},
     nullptr},
    {"FreeRightAfterInit", {Call::Init, Call::Free}, {0, 0}, nullptr},
    {"DoneTwice",
     {Call::Init, Call::Put, Call::Done, Call::Done, Call::Free},
     {0, 0, 0, 0, 0},
     nullptr},
    {"PutBeforeInit",
     {Call::Put, Call::Init, Call::Put, Call::Done},
     {2, 0, 0, 0},
     "not initialised"},
    {"PutAfterDone",
     {Call::Init, Call::Put, Call::Done, Call::Put, Call::Free},
     {0, 0, 0, 2, 0},
     "not initialised"},
    {"DoneWithoutInit", {Call::Done, Call::Free}, {0, 0}, nullptr},
    {"InitAfterAbortedDone",
     {Call::Init, Call::Put, Call::DoneAbort, Call::Init, Call::Put, Call::Done},
     {0, 0, 0, 0, 0, 0},
     nullptr},
};

// Eight orders times two flag settings make sixteen tests. The suffix keeps the two runs of one
// order apart, as in InitTwiceSingle and InitTwiceThreaded; googletest needs unique names made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Orders, CallOrder,
                         ::testing::Combine(::testing::ValuesIn(kCallOrders), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<CallOrder::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Single" : "Threaded");
                         });

// Init after Done starts a new sequence exactly like a fresh instance.
TEST(CallOrder, InitAfterDoneGivesTheBytesOfAFreshInstance) {
  for (bool single : {false, true}) {
    ApiHost host(96, 64, 6, 3, single ? 0x20000u : 0u);
    std::vector<std::vector<uint8_t>> streams;
    // Run 0 shows what a fresh instance writes, run 1 what the same instance writes after Done.
    // Each run has its own memory stream, so the second result cannot contain bytes of the first.
    for (int run = 0; run < 2; ++run) {
      tarnhost::MemoryStream* out = tarnhost::memory_stream_open(8192);
      ASSERT_EQ(tarnEncInit(host.enc, &out->bs, 0, nullptr), 0);
      for (int i = 0; i < 8; ++i) ASSERT_EQ(host.put(i), 0);
      ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
      // The bytes are copied out before the stream that holds them is closed.
      streams.push_back(out->bytes);
      tarnhost::memory_stream_close(out);
    }
    // Without this check two empty streams would compare equal and the test would pass with
    // nothing encoded.
    ASSERT_FALSE(streams[0].empty());
    EXPECT_EQ(streams[0], streams[1]) << (single ? "single" : "threaded");
    EXPECT_EQ(parse_stream(streams[1]).pictures.size(), 8u);
  }
}

// ------------------------------------------------------------- refused frames

struct RefusedPutCase {
  // Because 0 selects the host's own value, a case cannot pass a literal 0 for a size or stride.
  // Bad sizes are therefore given as negative numbers.
  const char* name;
  bool null_buffer;
  int width, height, stride;  // 0: the instance's
  uint32_t fourcc;
  const char* reason;
};

class RefusedPut : public ::testing::TestWithParam<RefusedPutCase> {};

TEST_P(RefusedPut, AnswersTwoWithAMessageAndQueuesNothing) {
  const RefusedPutCase& c = GetParam();
  for (bool single : {false, true}) {
    ApiHost host(96, 64, 6, 3, single ? 0x20000u : 0u);
    ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
    // One good frame goes in before the refused put and one after it, so the test also shows that
    // a refusal leaves the running encode usable. Exactly two pictures must come out; a third
    // would mean the refused frame was queued.
    ASSERT_EQ(host.put(0), 0);
    const int w = c.width ? c.width : host.w, h = c.height ? c.height : host.h;
    const int stride = c.stride ? c.stride : host.w;
    // A negative stride addresses the frame by its top row at the end.
    const uint8_t* base = host.frame.data() + (stride < 0 ? size_t(-stride) * (h - 1) : 0);
    EXPECT_EQ(tarnEncPutFrame(host.enc, c.null_buffer ? nullptr : base, stride, w, h, c.fourcc, 0,
                              nullptr),
              2);
    EXPECT_TRUE(logged(c.reason)) << c.reason;
    ASSERT_EQ(host.put(1), 0);
    ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
    EXPECT_EQ(parse_stream(host.out->bytes).pictures.size(), 2u) << "the refused put is not coded";
  }
}

// The first case's width is the smallest 32-bit int, written as a subtraction because 2147483648
// itself does not fit an int. The three negative strides keep the host's height, so their base
// pointer is valid and only the planar format is a reason to refuse.
INSTANTIATE_TEST_SUITE_P(
    Frames, RefusedPut,
    ::testing::Values(
        RefusedPutCase{"NullBuffer", true, 0, 0, 0, kI420, "no picture buffer"},
        RefusedPutCase{"ZeroWidth", false, -0x7fffffff - 1, 0, 0, kI420, "no picture size"},
        RefusedPutCase{"NegativeHeight", false, 0, -64, 0, kI420, "no picture size"},
        RefusedPutCase{"UnknownCode", false, 0, 0, 0, TARNENC_FOURCC('X', 'Y', 'Z', 'W'),
                       "unsupported pixel format"},
        RefusedPutCase{"I420NegativeStride", false, 0, 0, -96, kI420, "positive stride"},
        RefusedPutCase{"YV12NegativeStride", false, 0, 0, -96, TARNENC_FOURCC('Y', 'V', '1', '2'),
                       "positive stride"},
        RefusedPutCase{"YV16NegativeStride", false, 0, 0, -96, TARNENC_FOURCC('Y', 'V', '1', '6'),
                       "positive stride"}),
    [](const ::testing::TestParamInfo<RefusedPutCase>& info) { return info.param.name; });

// --------------------------------------------------- frames against guard pages

struct GuardedFrameCase {
  const char* name;
  uint32_t fourcc;
  // Doubled so that it stays a whole number for every layout: 2 is one byte per pixel, 4 is two, 6
  // is three and 8 is four.
  int bytes_per_pixel_x2;  // bytes per two pixels of a row (planar: luma only)
  bool planar;
  int stride_sign;  // -1: bottom-up rows (packed only)
};

class GuardedFrame : public ::testing::TestWithParam<GuardedFrameCase> {};

// 344x280: neither dimension a multiple of 16, the coded picture is larger.
TEST_P(GuardedFrame, ReadsNothingPastTheHostsFrame) {
  const GuardedFrameCase& c = GetParam();
  const int w = 344, h = 280;
  const size_t row = size_t(w) * c.bytes_per_pixel_x2 / 2;
  // The buffer must have exactly the frame's size, or a stray read would land in slack instead of
  // the guard. At 344x280 luma takes 96320 bytes. YV16 has two half-width chroma planes of full
  // height, 192640 in all; I420 and YV12 halve the chroma height too, 144480 in all. Packed
  // formats are just rows, 385280 bytes for BGR4.
  const size_t size =
      c.planar ? (c.fourcc == TARNENC_FOURCC('Y', 'V', '1', '6') ? row * h * 2 : row * h * 3 / 2)
               : row * h;
  // One placement catches reads after the frame, the other reads before it. Bottom-up frames make
  // the second matter as much as the first.
  for (auto place : {GuardedBuffer::Place::against_end, GuardedBuffer::Place::against_start}) {
    ApiHost host(w, h, 6, 3);
    ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
    GuardedBuffer frame(size, place);
    std::memset(frame.data(), 0x60, size);
    const int32_t stride = int32_t(row) * c.stride_sign;
    // With bottom-up rows the picture's top row is the last in memory: for BGR4 that is 1376 * 279
    // = 383904 bytes in, and each following row lies 1376 bytes lower, down to the start of the
    // buffer.
    const uint8_t* top = c.stride_sign < 0 ? frame.data() + row * (h - 1) : frame.data();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(tarnEncPutFrame(host.enc, top, stride, w, h, c.fourcc, 0, nullptr), 0);
    EXPECT_EQ(tarnEncDone(host.enc, 0), 0);
    EXPECT_EQ(parse_stream(host.out->bytes).pictures.size(), 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, GuardedFrame,
    ::testing::Values(GuardedFrameCase{"I420", kI420, 2, true, 1},
                      GuardedFrameCase{"YV12", TARNENC_FOURCC('Y', 'V', '1', '2'), 2, true, 1},
                      GuardedFrameCase{"YV16", TARNENC_FOURCC('Y', 'V', '1', '6'), 2, true, 1},
                      GuardedFrameCase{"YUY2", TARNENC_FOURCC('Y', 'U', 'Y', '2'), 4, false, 1},
                      GuardedFrameCase{"UYVY", TARNENC_FOURCC('U', 'Y', 'V', 'Y'), 4, false, 1},
                      GuardedFrameCase{"BGR3", TARNENC_FOURCC('B', 'G', 'R', '3'), 6, false, 1},
                      GuardedFrameCase{"BGR4", TARNENC_FOURCC_BGR4, 8, false, 1},
                      GuardedFrameCase{"BGR4BottomUp", TARNENC_FOURCC_BGR4, 8, false, -1}),
    [](const ::testing::TestParamInfo<GuardedFrameCase>& info) { return info.param.name; });

// Source and reconstruction descriptors whose planes end at unmapped pages:
// the library writes the descriptor's size and nothing past it (344x280 is
// smaller than the coded 352x288).
TEST(GuardedFrame, DescriptorPlanesReceiveNothingPastTheirSize) {
  const int w = 344, h = 280, cw = w / 2, ch = h / 2;
  for (bool single : {false, true}) {
    ApiHost host(w, h, 6, 3, single ? 0x20000u : 0u);
    ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
    // Holds 4 puts * 2 descriptors * 3 planes = 24 buffers until after Done. They sit behind
    // unique_ptr, so growth of the vector does not move the objects.
    std::vector<std::unique_ptr<GuardedBuffer>> planes;
    // Sized before any address is taken: the library gets pointers to these elements, and growing
    // the vector later would invalidate them. Put i uses entries 2i and 2i + 1, so the last put
    // fills 6 and 7.
    std::vector<OutputFrameDesc> descs(8);
    for (int i = 0; i < 4; ++i) {
      void* opts[2];
      for (int k = 0; k < 2; ++k) {
        OutputFrameDesc& d = descs[size_t(2 * i + k)];
        std::memset(&d, 0, sizeof d);
        d.width = w;
        d.height = h;
        d.fourcc = kI420;
        for (int p = 0; p < 3; ++p) {
          // Each plane gets its own guarded buffer, 96320 bytes for luma and 172 * 140 = 24080 for
          // each chroma plane. In one shared buffer an overrun of the first plane would land
          // unnoticed in the second.
          const size_t size = p == 0 ? size_t(w) * h : size_t(cw) * ch;
          planes.push_back(
              std::make_unique<GuardedBuffer>(size, GuardedBuffer::Place::against_end));
          d.plane[p] = planes.back()->data();
          d.stride[p] = p == 0 ? w : cw;
        }
        opts[k] = &d;
      }
      ASSERT_EQ(host.put(i, PUT_SOURCE_OUT | PUT_RECON_OUT, opts), 0);
    }
    ASSERT_EQ(tarnEncDone(host.enc, 0), 0);
    // Checked only after Done, since pictures may still be queued when their put returns.
    for (const OutputFrameDesc& d : descs) EXPECT_TRUE(d.flags & OUTPUT_FRAME_DONE);
  }
}

// tarnEncPut's rows are the coded width apart: a frame of exactly the size the
// header names is read and nothing after it.
TEST(GuardedFrame, PutReadsItsDocumentedSizeOnly) {
  const int w = 344, h = 280, coded_w = 352;
  // The last row ends with the visible width: 279 * 1408 + 1376 = 394208 bytes. That is 32 less
  // than 280 full rows, so reading the last row out to the coded width would touch the guard.
  const size_t size = size_t(h - 1) * coded_w * 4 + size_t(w) * 4;
  ApiHost host(w, h, 6, 3);
  ASSERT_EQ(tarnEncInit(host.enc, &host.out->bs, 0, nullptr), 0);
  GuardedBuffer frame(size, GuardedBuffer::Place::against_end);
  std::memset(frame.data(), 0x40, size);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tarnEncPut(host.enc, frame.data()), 0);
  EXPECT_EQ(tarnEncDone(host.enc, 0), 0);
  EXPECT_EQ(parse_stream(host.out->bytes).pictures.size(), 3u);
}

// ---------------------------------------------------------- failing streams

// Wraps a memory stream; the reserve or commit with the given call index
// (counting both) fails: reserve answers NULL, commit accepts one byte less.
struct FailingStream {
  // Must stay the first member: the callbacks receive a pointer to it and failing_of casts that
  // back to the whole struct.
  bufstream bs;
  tarnhost::MemoryStream* inner;
  int64_t calls = 0;
  // Call indices start at 0, so -1 matches none and the stream behaves like the inner one.
  int64_t fail_at = -1;
  int failures = 0;
};

FailingStream* failing_of(bufstream* bs) { return reinterpret_cast<FailingStream*>(bs); }

uint8_t* failing_reserve(bufstream* bs, uint32_t n) {
  FailingStream* f = failing_of(bs);
  // Compares the index before counting the call, so exactly one call fails and later ones work
  // again. The encoder therefore has to remember the failure itself. The inner stream never sees
  // the failed reserve.
  if (f->calls++ == f->fail_at) {
    ++f->failures;
    return nullptr;
  }
  return f->inner->bs.reserve(&f->inner->bs, n);
}

int32_t failing_commit(bufstream* bs, uint32_t n) {
  FailingStream* f = failing_of(bs);
  // The inner stream takes all the bytes first; only the answer is lowered, for example from 100
  // to 99. An answer of 0 stays 0 and does not turn negative.
  const int32_t accepted = f->inner->bs.commit(&f->inner->bs, n);
  if (f->calls++ == f->fail_at) {
    ++f->failures;
    return accepted > 0 ? accepted - 1 : 0;
  }
  return accepted;
}

int32_t forward_chunk_size(bufstream* bs) {
  // The inner functions must be given the inner stream's own bufstream, not the wrapper they were
  // called through.
  tarnhost::MemoryStream* m = failing_of(bs)->inner;
  return m->bs.chunk_size(&m->bs);
}
int32_t forward_notify(bufstream* bs, int32_t offset, uint32_t id, void* info, int32_t size) {
  tarnhost::MemoryStream* m = failing_of(bs)->inner;
  return m->bs.notify(&m->bs, offset, id, info, size);
}
int32_t forward_space_left(bufstream* bs) {
  tarnhost::MemoryStream* m = failing_of(bs)->inner;
  return m->bs.space_left(&m->bs);
}

struct FailedEncode {
  int64_t calls = 0;
  bool answered = false;  // a put, Init or Done answered nonzero
  bool failed = false;    // the stream failed a call
};

FailedEncode encode_with_failure_at(int64_t fail_at, bool single) {
  ApiHost host(96, 64, 6, 3, single ? 0x20000u : 0u);
  tarnhost::MemoryStream* inner = tarnhost::memory_stream_open(256);
  FailingStream f{};
  // Copies the whole interface first, then replaces the functions that have to go through the
  // wrapper.
  f.bs = inner->bs;
  f.inner = inner;
  f.fail_at = fail_at;
  f.bs.reserve = failing_reserve;
  f.bs.commit = failing_commit;
  f.bs.chunk_size = forward_chunk_size;
  f.bs.notify = forward_notify;
  f.bs.space_left = forward_space_left;
  FailedEncode r;
  if (tarnEncInit(host.enc, &f.bs, 0, nullptr) != 0) r.answered = true;
  // Stops at the first nonzero answer, but Done is called in every case. It ends the encode before
  // the stream is closed, and it is the last chance to report a failure that no put has answered.
  for (int i = 0; i < 7 && !r.answered; ++i)
    if (host.put(i) != 0) r.answered = true;
  if (tarnEncDone(host.enc, 0) != 0) r.answered = true;
  r.calls = f.calls;
  r.failed = f.failures > 0;
  tarnhost::memory_stream_close(inner);
  return r;
}

class FailingStreamAt : public ::testing::TestWithParam<bool> {};

TEST_P(FailingStreamAt, EveryCallIndexIsAnsweredWithAMessage) {
  const bool single = GetParam();
  // The run without a failure proves that the encode succeeds by itself and counts its calls. That
  // count bounds the loop, so each reserve and commit of the encode gets its turn to fail; the
  // minimum keeps the loop from being nearly empty.
  const FailedEncode clean = encode_with_failure_at(-1, single);
  ASSERT_FALSE(clean.answered);
  ASSERT_GT(clean.calls, 10);
  for (int64_t k = 0; k < clean.calls; ++k) {
    const FailedEncode r = encode_with_failure_at(k, single);
    // Confirms that the run really reached call k. Otherwise the checks below would judge an
    // encode in which nothing failed.
    ASSERT_TRUE(r.failed) << "call " << k;
    EXPECT_TRUE(r.answered) << "call " << k << " of " << clean.calls << " failed unanswered";
    bool error_printed = false;
    // rfind from position 0 is a prefix test, so an "E:" further inside a message does not count.
    for (const auto& m : captured_messages()) error_printed |= m.rfind("E:", 0) == 0;
    EXPECT_TRUE(error_printed) << "call " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, FailingStreamAt, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Single" : "Threaded";
                         });

}  // namespace
