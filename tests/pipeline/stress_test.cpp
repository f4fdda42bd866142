// The frame path under stress: a producer putting frames at random speeds
// with random per-frame options, threaded and single-threaded; bit-rate
// overrides in the middle of a stream; and the bounds of the convert-only
// and pre-encoded input paths.
// Labels of every test here: profile
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/context.h"
#include "convert_guarded_buffer.h"
#include "elementary_stream.h"
#include "encode_harness.h"
#include "host_streams.h"
#include "oracle_decoders.h"
#include "passthrough/ring_fifo.h"
#include "pipeline/frame_input.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "pipeline_segments.h"
#include "pipeline_stream.h"
#include "stress_host.h"

using namespace pipetest;

namespace {

std::vector<int> stamps(const oracle::DecodeResult& d) {
  std::vector<int> n;
  for (const auto& p : d.pictures) n.push_back(read_stamp(p.y.data(), d.width, d.width, d.height));
  return n;
}

bool has_zero_stuffing(const std::vector<uint8_t>& b) {
  int run = 0;
  for (uint8_t v : b) {
    run = v == 0 ? run + 1 : 0;
    if (run >= 4) return true;
  }
  return false;
}

std::string first_lines(const StressResult& r) {
  std::string t;
  for (const auto& m : r.messages) t += m + "\n";
  return t;
}

}  // namespace

// Frames come back from the decoded stream exactly once each, in order (a
// repeated frame shows the one before it, a dropped one is absent), whatever
// the producer's speed and options; every picture is coded with its own
// buffer-target request and reported; every user-data record is released; the
// constant-rate streams keep the decoder buffer across their rate changes.
// Pre-encoded pictures of the same frames put among frames of pixels, at
// random speeds and with random options: every frame is coded once and shows
// what was put, whether written through or coded afresh, in both decoders.
TEST(Stress, PreEncodedPutsDecodeInOrder) {
  StressJob first;
  first.frames = 36;
  first.random_options = false;
  const StressResult source = run_stress(first);
  ASSERT_EQ(source.init_result, 0);
  const tarnhost::EsStream es = tarnhost::split_elementary_stream(source.stream);
  ASSERT_EQ(es.display_order.size(), 36u);
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t k : es.display_order)
    pictures.emplace_back(source.stream.begin() + long(es.pictures[k].begin),
                          source.stream.begin() + long(es.pictures[k].end));
  for (bool single : {false, true}) {
    StressJob job = first;
    job.random_options = true;
    job.option_kinds = 0x7f & ~32u;  // no repeated frames
    job.single_thread = single;
    job.timing_seed = single ? 0 : 11;
    job.pictures = &pictures;
    job.pre_encoded_percent = 60;
    const std::string name = single ? "pre-encoded-mt-off" : "pre-encoded-threaded";
    const StressResult r = run_stress(job);
    ASSERT_EQ(r.init_result, 0) << name << "\n" << first_lines(r);
    EXPECT_EQ(r.done_result, 0) << name;
    EXPECT_TRUE(r.put_results.empty()) << name << ": a put failed with " << r.put_results.front();
    EXPECT_EQ(r.reports, r.reports_expected) << name;
    const StreamInfo si = parse_stream(r.stream);
    const BufferCheck b = check_cbr_segments(r.stream, si);
    EXPECT_TRUE(b.ok) << name << ": " << b.problem;
    const std::string path = oracle::oracle_temp_path(name + ".m2v");
    ASSERT_TRUE(oracle::oracle_write_file(path, r.stream));
    const oracle::DecodeResult m2 = oracle::oracle_decode_mpeg2dec(path, 1);
    ASSERT_TRUE(m2.ran) << "mpeg2dec is needed for this test";
    EXPECT_TRUE(m2.clean()) << name << ": " << m2.diagnostics;
    EXPECT_EQ(stamps(m2), r.expected) << name;
    const oracle::DecodeResult ff = oracle::oracle_decode_ffmpeg(path, 1, true);
    EXPECT_TRUE(ff.clean()) << name << ": " << ff.diagnostics;
    EXPECT_EQ(stamps(ff), r.expected) << name;
    std::remove(path.c_str());
  }
}

TEST(Stress, RandomPutsDecodeInOrder) {
  for (int M = 1; M <= 8; ++M) {
    for (bool single : {false, true}) {
      StressJob job;
      job.M = M;
      job.N = M == 1 ? 9 : 4 * M;
      job.frames = 36;
      job.single_thread = single;
      job.options_seed = uint32_t(100 + M);
      job.timing_seed = single ? 0 : uint32_t(7 * M);
      job.drop_period = M % 3 == 0 ? 7 : 0;
      job.cbr = M % 2 == 0;
      job.packed = M % 4 == 1;
      const std::string name = "stress-M" + std::to_string(M) + (single ? "-mt-off" : "-threaded");
      const StressResult r = run_stress(job);
      ASSERT_EQ(r.init_result, 0) << name << "\n" << first_lines(r);
      EXPECT_EQ(r.done_result, 0) << name;
      EXPECT_TRUE(r.put_results.empty()) << name << ": a put failed with " << r.put_results.front();
      EXPECT_EQ(r.reports, r.reports_expected) << name;
      EXPECT_EQ(r.request_mismatches, 0)
          << name << ": pictures coded with another picture's buffer target";
      EXPECT_EQ(r.user_data_released, r.user_data_given) << name;
      if (job.cbr) {
        const StreamInfo si = parse_stream(r.stream);
        const BufferCheck b = check_cbr_segments(r.stream, si);
        // random overrides start new rate segments; the buffer holds across them
        EXPECT_TRUE(b.ok) << name << ": " << b.problem;
      }
      const std::string path = oracle::oracle_temp_path(name + ".m2v");
      ASSERT_TRUE(oracle::oracle_write_file(path, r.stream));
      const oracle::DecodeResult m2 = oracle::oracle_decode_mpeg2dec(path, 1);
      ASSERT_TRUE(m2.ran) << "mpeg2dec is needed for this test";
      EXPECT_TRUE(m2.clean()) << name << ": " << m2.diagnostics;
      EXPECT_EQ(stamps(m2), r.expected) << name;
      // ffmpeg's bitstream check reads zero-byte stuffing as slice garbage
      // (the standard allows it); such streams are judged by mpeg2dec alone.
      if (!has_zero_stuffing(r.stream)) {
        const oracle::DecodeResult ff = oracle::oracle_decode_ffmpeg(path, 1);
        EXPECT_TRUE(ff.clean()) << name << ": " << ff.diagnostics;
        EXPECT_EQ(stamps(ff), r.expected) << name;
      }
      std::remove(path.c_str());
    }
  }
}

// On one processor a threaded encode and an "MT_OFF" encode of the same puts
// write the same bytes, however the producer's speed varies.
TEST(Stress, ThreadedMatchesMtOffOnOneProcessor) {
  for (int run = 0; run < 20; ++run) {
    StressJob job;
    job.M = 1 + run % 8;
    job.N = 4 * job.M;
    job.frames = 30;
    job.options_seed = uint32_t(500 + run);
    job.drop_period = run % 4 == 1 ? 5 : 0;
    job.cbr = run % 2 == 0;
    job.packed = run % 3 == 2;
    job.one_processor = 1;
    job.single_thread = true;
    const StressResult ref = run_stress(job);
    ASSERT_EQ(ref.init_result, 0) << first_lines(ref);
    job.single_thread = false;
    job.timing_seed = uint32_t(900 + run);
    const StressResult thr = run_stress(job);
    ASSERT_EQ(thr.init_result, 0);
    ASSERT_FALSE(ref.stream.empty());
    EXPECT_EQ(thr.stream.size(), ref.stream.size()) << "run " << run;
    EXPECT_TRUE(thr.stream == ref.stream) << "run " << run << " (M " << job.M << ")";
    EXPECT_EQ(thr.request_mismatches, 0);
    EXPECT_EQ(ref.request_mismatches, 0);
  }
}

// A bit-rate override at frame 100 of 300: the buffer model goes on from
// where it was, no buffer fault is reported, and an independent simulation of
// the decoder buffer over both rate segments agrees. The clip is easy, so the
// buffer runs full when the rate rises: the pictures still waiting in it when
// the faster bits begin to arrive must not overflow it.
TEST(Stress, RateOverrideKeepsTheBufferModel) {
  for (double to : {600000.0, 800000.0, 1600000.0, 2400000.0}) {
    for (bool single : {false, true}) {
      StressJob job;
      job.frames = 300;
      job.N = 12;
      job.M = 3;
      job.random_options = false;
      job.single_thread = single;
      job.bit_rate = 1200000;
      job.override_at = 100;
      job.override_rate = to;
      const StressResult r = run_stress(job);
      const std::string name = std::to_string(int(to)) + (single ? " mt-off" : " threaded");
      ASSERT_EQ(r.init_result, 0) << first_lines(r);
      EXPECT_EQ(r.done_result, 0);
      for (const char* fault : {"V022", "V024", "V025", "V026", "Attention"})
        EXPECT_FALSE(r.has(fault)) << name << ": " << fault;
      EXPECT_EQ(r.underflows, 0u) << name;
      EXPECT_EQ(r.overflows, 0u) << name;
      const StreamInfo si = parse_stream(r.stream);
      ASSERT_TRUE(si.error.empty()) << si.error;
      EXPECT_EQ(si.pictures.size(), 300u) << name;
      const std::vector<RateSegment> segs = rate_segments(r.stream);
      ASSERT_EQ(segs.size(), 2u) << name;
      EXPECT_EQ(segs[0].bit_rate, 1200000.0);
      EXPECT_EQ(segs[1].bit_rate, to);
      const BufferCheck b = check_cbr_segments(r.stream, si);
      EXPECT_EQ(b.vbv_delay_mismatches, 0) << name << ": " << b.problem;
      EXPECT_TRUE(b.ok) << name << ": " << b.problem;
      // The new rate holds after the switch: bytes from it to the end over the time they cover.
      const double seconds = 200 / 25.0;
      const double later = double(r.stream.size() - segs[1].start) * 8 / seconds;
      EXPECT_NEAR(later / to, 1.0, 0.08) << name << " gives " << later;
    }
  }
}

// The same override in a variable-rate stream: the model goes on, no fault.
TEST(Stress, RateOverrideInAVariableRateStream) {
  for (double to : {800000.0, 2400000.0}) {
    StressJob job;
    job.frames = 300;
    job.random_options = false;
    job.single_thread = true;
    job.cbr = false;
    job.bit_rate = 1200000;
    job.override_at = 100;
    job.override_rate = to;
    const StressResult r = run_stress(job);
    ASSERT_EQ(r.init_result, 0) << first_lines(r);
    EXPECT_EQ(r.done_result, 0);
    for (const char* fault : {"V022", "V024", "V025", "V026", "Attention"})
      EXPECT_FALSE(r.has(fault)) << to << ": " << fault;
    EXPECT_EQ(r.underflows + r.overflows, 0u) << to;
    EXPECT_EQ(parse_stream(r.stream).pictures.size(), 300u);
  }
}

// Convert-only: the copy never reaches past the temporary picture made from
// the caller's frame, whatever size the descriptor names; sizes no frame can
// have fail as an allocation failure does (descriptor untouched).
TEST(Stress, ConvertOnlyStaysInsideItsPicture) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  s.horizontal_size = 176;
  s.vertical_size = 144;
  EncoderContext* enc = tarnEncNew(capturing_resolver(), &s, 0, -1, 0, 0);
  ASSERT_NE(enc, nullptr);
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open(16384);
  ASSERT_EQ(tarnEncInit(enc, &out->bs, 0, nullptr), 0);
  const int sw = 48, sh = 32;
  std::vector<uint8_t> src(size_t(sw) * sh * 3 / 2);
  stamp_frame(src.data(), src.data() + sw * sh, src.data() + sw * sh * 5 / 4, sw, sh, 0);
  for (size_t i = 0; i < size_t(sw) * sh; ++i) src[i] = uint8_t(100 + i % 7);
  std::vector<uint8_t> copy(176 * 144 * 3 / 2, 0xEE);
  OutputFrameDesc d{};
  d.width = 176;  // the coded size, larger than the frame put
  d.height = 144;
  d.fourcc = TARNENC_FOURCC('I', '4', '2', '0');
  d.plane[0] = copy.data();
  d.plane[1] = copy.data() + 176 * 144;
  d.plane[2] = d.plane[1] + 88 * 72;
  d.stride[0] = 176;
  d.stride[1] = d.stride[2] = 88;
  void* opts[] = {&d};
  ASSERT_EQ(tarnEncPutFrame(enc, src.data(), sw, sw, sh, TARNENC_FOURCC('I', '4', '2', '0'),
                            PUT_CONVERT_ONLY | PUT_SOURCE_OUT, opts),
            0);
  EXPECT_EQ(d.flags & 0x120u, 0x120u);
  for (int r = 0; r < 144; ++r)
    for (int c = 0; c < 176; ++c) {
      const uint8_t v = copy[size_t(r) * 176 + c];
      if (r < sh && c < sw)
        ASSERT_EQ(v, src[size_t(r) * sw + c]) << r << "," << c;
      else
        ASSERT_EQ(v, 0xEE) << "written outside the picture at " << r << "," << c;
    }
  struct Size {
    int w, h;
  } bad[] = {{-16, 32},         {48, -2},           {INT_MAX, 32},
             {INT_MAX - 15, 4}, {1 << 20, 1 << 20}, {65536, 65536}};
  for (const Size& b : bad) {
    d.flags = 0;
    EXPECT_EQ(tarnEncPutFrame(enc, src.data(), sw, b.w, b.h, TARNENC_FOURCC('I', '4', '2', '0'),
                              PUT_CONVERT_ONLY | PUT_SOURCE_OUT, opts),
              0);
    EXPECT_EQ(d.flags, 0u) << b.w << "x" << b.h;
  }
  d.flags = 0;  // no pixels at all
  EXPECT_EQ(tarnEncPutFrame(enc, nullptr, sw, sw, sh, TARNENC_FOURCC('I', '4', '2', '0'),
                            PUT_CONVERT_ONLY | PUT_SOURCE_OUT, opts),
            0);
  EXPECT_EQ(d.flags, 0u);
  EXPECT_EQ(tarnEncDone(enc, 0), 0);
  tarnEncFree(enc);
  tarnhost::memory_stream_close(out);
  // The source frame's own arithmetic: sizes past any block fail without an allocation.
  static int calls;
  calls = 0;
  auto counting = [](size_t n) -> void* {
    ++calls;
    return std::malloc(n);
  };
  tarnenc::SourceBuffer b{};
  int32_t offset = 0;
  EXPECT_EQ(tarnenc::alloc_source_frame(&b, counting, INT_MAX, 3, 1, &offset), 0);
  EXPECT_EQ(tarnenc::alloc_source_frame(&b, counting, 65536, 65536, 2, &offset), 0);
  EXPECT_EQ(tarnenc::alloc_source_frame(&b, counting, -32, 16, 1, &offset), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(b.planes.block, nullptr);
}

namespace {

struct Instance {
  EncoderContext* enc = nullptr;
  tarnhost::MemoryStream* out = nullptr;
  Instance() {
    mpeg_v_settings s;
    tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
    s.horizontal_size = 176;
    s.vertical_size = 144;
    enc = tarnEncNew(capturing_resolver(), &s, 0, -1, 0, 0);
    out = tarnhost::memory_stream_open(16384);
    tarnEncInit(enc, &out->bs, 0, nullptr);
  }
  ~Instance() {
    tarnEncDone(enc, 0);
    tarnEncFree(enc);
    tarnhost::memory_stream_close(out);
  }
};

const uint8_t kPictureI[] = {0, 0, 1, 0, 0x00, 0x0F, 0xFF, 0xF8};  // temporal_reference 0, type I
// Its picture coding extension (an MPEG-2 picture): frame picture, progressive.
const uint8_t kCodingExtension[] = {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80};

}  // namespace

// The parse of a pre-encoded picture reads only the caller's bytes: a start
// code in the last bytes, a sequence header cut short of the matrices its
// flags announce; and a picture the FIFO cannot take is not queued.
TEST(Stress, PreEncodedHeaderParseStaysInTheData) {
  Instance in;
  EncoderContext* ctx = in.enc;
  captured_messages().clear();
  tarnenc::SourceBuffer buf{};
  {
    // A picture start code in the last four bytes: no picture header to read.
    tarnenc_test::GuardedBuffer g(12, tarnenc_test::GuardedBuffer::Place::against_end);
    std::memset(g.data(), 0xFF, 12);
    std::memcpy(g.data() + 8, kPictureI, 4);
    tarnenc::RawPictureDesc d{0, 0, g.data(), 12, 7};
    EXPECT_EQ(tarnenc::store_raw_picture(ctx, &buf, &d), tarnenc::RAW_NOT_USED);
  }
  const int16_t saved = ctx->params.intra_matrix[1];
  for (int cut : {64, 70, 75, 100, 139}) {
    // A sequence header that announces both matrices (12 + 64 + 64 bytes) but
    // ends after `cut` bytes: the settings' matrices stay.
    tarnenc_test::GuardedBuffer g(size_t(cut), tarnenc_test::GuardedBuffer::Place::against_end);
    std::memset(g.data(), 0x55, size_t(cut));
    const uint8_t head[12] = {0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x02 | 0x01};
    std::memcpy(g.data(), head, 12);
    g.data()[75 < cut ? 75 : cut - 1] |= 1;
    tarnenc::RawPictureDesc d{0, 0, g.data(), cut, 0};
    EXPECT_EQ(tarnenc::store_raw_picture(ctx, &buf, &d), tarnenc::RAW_NOT_USED) << cut;
    EXPECT_EQ(ctx->params.intra_matrix[1], saved) << cut;
    EXPECT_EQ(ctx->params.load_intra_matrix, ctx->sequencer->saved_load_flags[0]) << cut;
  }
  {
    // More than the FIFO holds: refused with the message, nothing claimed
    // (the frame then carries no picture).
    std::vector<uint8_t> big(size_t(ctx->sequencer->raw_fifo_ref->byte_size) + 4096, 0x11);
    std::memcpy(big.data(), kPictureI, sizeof kPictureI);
    std::memcpy(big.data() + sizeof kPictureI, kCodingExtension, sizeof kCodingExtension);
    tarnenc::RawPictureDesc d{0, 0, big.data(), int32_t(big.size()), 3};
    tarnenc::SourceBuffer b2{};
    EXPECT_EQ(tarnenc::store_raw_picture(ctx, &b2, &d), tarnenc::RAW_NOT_STORED);
    EXPECT_EQ(b2.raw_stored_size, 0);
    EXPECT_EQ(b2.raw_picture_info, 0);
    bool said = false;
    for (const auto& m : captured_messages())
      said |= m.find("no free space in raw_fifo_ref, requested") != std::string::npos;
    EXPECT_TRUE(said);
  }
}
