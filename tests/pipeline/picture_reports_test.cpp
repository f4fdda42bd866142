// The instance services no encoder path calls: profiler, picture-unit report,
// search-mode adaptation, zero-byte padding.
#include "pipeline/picture_reports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "case_names.h"
#include "common/bit_writer.h"
#include "common/context.h"
#include "host_streams.h"
#include "motion/motion_estimator.h"
#include "pipeline/sequencer.h"
#include "rate/rate_control.h"
#include "test_context.h"

namespace {

using namespace tarnenc;

// A local object rather than a GoogleTest fixture class, so its destructor cleans up even when an
// ASSERT returns early from the test body.
struct WriterFixture {
  WriterFixture() {
    ctx = tarnenc_test::new_test_context();
    stream = tarnhost::memory_stream_open(64);
    // The writer is embedded in the context but bound to the stream's interface, so the stream
    // must exist first. The code under test reaches it through ctx->writer.
    init_bit_writer(&ctx->bit_writer, &stream->bs);
    ctx->writer = &ctx->bit_writer;
  }
  ~WriterFixture() {
    // The order matters: the writer is closed while its stream still exists, and the motion
    // estimator is released through the context before the context itself goes.
    ctx->writer->close_writer(ctx->writer);
    tarnhost::memory_stream_close(stream);
    motion_estimator_free(ctx);
    tarnenc_test::free_test_context(ctx);
  }
  EncoderContext* ctx;
  tarnhost::MemoryStream* stream;
};

TEST(CycleProfile, CountsCallsAndPrintsOnlyWhenCounted) {
  WriterFixture f;
  std::FILE* out = std::tmpfile();
  print_cycle_profile(f.ctx, out);
  // With no calls counted nothing may be written, so the file position stays at zero.
  EXPECT_EQ(std::ftell(out), 0L);
  mark_cycle_start(f.ctx);
  for (int i = 0; i < 2; ++i) {
    start_cycle_timer(f.ctx);
    // The volatile counter keeps the compiler from removing the loop, so the timed span is not
    // empty and the sum can be checked against zero.
    volatile int spin = 0;
    for (int k = 0; k < 1000; ++k) spin = spin + k;
    stop_cycle_timer(f.ctx);
  }
  EXPECT_EQ(f.ctx->cycle_profile.calls, 2u);
  EXPECT_GT(f.ctx->cycle_profile.sum, 0u);
  print_cycle_profile(f.ctx, out);
  // C requires a repositioning call between writing to and reading from the same stream.
  std::rewind(out);
  char text[512] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  std::string s(text, n);
  // A find result of 0 means that the report begins with this text, not merely that it contains
  // it.
  EXPECT_EQ(s.find("full_cpu_clocks = 0x"), 0u);
  EXPECT_NE(s.find("\ncpu_counter     = 0x"), std::string::npos);
  EXPECT_NE(s.find("\ncalls_counter   = 0x0000000000000002\n"), std::string::npos);
  EXPECT_NE(s.find("Time usage = "), std::string::npos);
  EXPECT_NE(s.find("%, ticks per call = "), std::string::npos);
}

TEST(PictureReport, SendsTheUnitRecordAndStartsTheNextUnit) {
  WriterFixture f;
  EncoderContext* ctx = f.ctx;
  for (int i = 0; i < 10; ++i) put_bits(ctx->writer, 0xA5, 8);
  // Ten bytes have been written. With the unit starting at 2, the record should hold 10 - 2 = 8
  // unit bytes, a picture start at 3 - 2 = 1 and picture data at 7 - 2 = 5.
  ctx->picture.unit_start_pos = 2;
  ctx->picture_start_pos = 3;
  ctx->picture_data_pos = 7;
  ctx->unit_flags = 0x3;
  ctx->picture.picture_coding_type = 2;
  ctx->picture.i_picture_delay = 0;
  ctx->picture.picture_dts = 900900;
  ctx->picture.picture_pts = 1801800;
  report_picture_position(ctx);
  auto ends = f.stream->notifications(NOTIFY_PICTURE_END);
  ASSERT_EQ(ends.size(), 1u);
  // The size is checked before the copy, so the memcpy cannot run on a record of unexpected
  // length.
  ASSERT_EQ(ends[0]->info_size, 32);
  PictureEndRecord r;
  std::memcpy(&r, ends[0]->info.data(), sizeof r);
  EXPECT_EQ(r.unit_bytes, 8u);
  EXPECT_EQ(r.picture_coding_type, 2);
  EXPECT_EQ(r.unit_flags, 3);
  EXPECT_EQ(r.picture_start_offset, 1);
  EXPECT_EQ(r.picture_data_offset, 5);
  EXPECT_EQ(r.decoding_time, 900900);
  EXPECT_EQ(r.presentation_time, 1801800);
  // All three positions move to the current end of the stream and the flags are cleared, so the
  // next report measures from byte 10.
  EXPECT_EQ(ctx->picture.unit_start_pos, 10u);
  EXPECT_EQ(ctx->picture_start_pos, 10u);
  EXPECT_EQ(ctx->picture_data_pos, 10u);
  EXPECT_EQ(ctx->unit_flags, 0u);
  EXPECT_EQ(f.stream->bytes.size(), 10u);
}

TEST(Padding, ZeroBytesUpToABitPosition) {
  WriterFixture f;
  EncoderContext* ctx = f.ctx;
  put_bits(ctx->writer, 0x7, 3);
  ctx->rate->bitcnt_EOP = 0;
  pad_zero_bytes_to_position(ctx, 40);  // (40 - 3 + 7) / 8 = 5 bytes after the byte is completed
  // Completing the first byte brings the count to 8, and five zero bytes add 40. The result of 48
  // overshoots the requested 40 because only whole bytes are appended.
  EXPECT_EQ(ctx->writer->bit_count, 48u);
  pad_zero_bytes_to_position(ctx, 16);  // already past: nothing
  EXPECT_EQ(ctx->writer->bit_count, 48u);

  ctx->pad_mark = 48;
  // The target counts from the mark, so 48 + 24 = 72 bits. The mark then moves to the new end,
  // ready for the next interval.
  pad_zero_bytes_since_mark(ctx, 24);
  EXPECT_EQ(ctx->writer->bit_count, 72u);
  EXPECT_EQ(ctx->pad_mark, 72u);
  ctx->writer->close_writer(ctx->writer);
  ASSERT_EQ(f.stream->bytes.size(), 9u);
  // The three one bits sit at the top of the first byte and the alignment fills the rest with
  // zeros, giving 0xE0.
  EXPECT_EQ(f.stream->bytes[0], 0xE0);
  for (size_t i = 1; i < 9; ++i) EXPECT_EQ(f.stream->bytes[i], 0);
  init_bit_writer(&ctx->bit_writer, &f.stream->bs);  // for the fixture's close
}

// Queue fill and settings before the call, followed by the settings expected after it.
struct LoadCase {
  int32_t in_use, count, mode, denoise;
  int32_t want_mode, want_denoise;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.in_use << " of " << c.count << " buffers mode " << c.mode << " denoise " << c.denoise;
}

class AdaptSearchModeTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(AdaptSearchModeTest, FollowsTheQueueLoad) {
  WriterFixture f;
  const LoadCase& c = GetParam();
  f.ctx->sequencer->source_queue.buffer_count = c.count;
  f.ctx->sequencer->source_queue.buffers_in_use = c.in_use;
  f.ctx->params.motion_search_mode = c.mode;
  f.ctx->params.denoise_strength = c.denoise;
  adapt_search_mode(f.ctx);
  EXPECT_EQ(f.ctx->params.motion_search_mode, c.want_mode);
  EXPECT_EQ(f.ctx->params.denoise_strength, c.want_denoise);
}

// At 19 of 24 buffers the mode drops by two, 9 to 7, and denoise from 3 to 2; mode 1 stays put and
// so does its denoise value. Exactly half full changes nothing, while 11 of 24 raises mode 5 to 7
// and denoise 7 to 8. Denoise holds at 0 and at 20 while the mode still moves. A queue with no
// buffers leaves both settings alone.
INSTANTIATE_TEST_SUITE_P(
    Loads, AdaptSearchModeTest,
    ::testing::Values(LoadCase{19, 24, 9, 3, 7, 2}, LoadCase{19, 24, 1, 3, 1, 3},
                      LoadCase{24, 24, 4, 0, 2, 0}, LoadCase{12, 24, 5, 7, 5, 7},
                      LoadCase{11, 24, 5, 7, 7, 8}, LoadCase{0, 24, 6, 20, 8, 20},
                      LoadCase{0, 24, 7, 2, 7, 2}, LoadCase{3, 0, 3, 2, 3, 2}),
    tarnenc_test::ReadableName());

}  // namespace
