// The decoder buffer and the rates: CBR streams keep the Annex C buffer and
// their rate, VBR streams stay under their peak, constant-quantiser streams
// carry their quantisers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "encode_harness.h"
#include "oracle_decoders.h"
#include "pipeline_stream.h"

using namespace pipetest;

namespace {

EncodeJob cbr_job(double rate, int frames) {
  EncodeJob job;
  job.preset = TARNENC_PRESET_DVD;
  job.width = 352;
  job.height = 288;
  job.frames = frames;
  job.mode = 1;  // CBR
  job.bit_rate = rate;
  job.max_bit_rate = rate;
  job.recon = false;
  return job;
}

}  // namespace

TEST(Buffer, CbrStreamKeepsTheAnnexCBufferAndItsRate) {
  struct Case {
    double rate;
    int cut;
    int M;
  } cases[] = {{1500000, -1, 3}, {800000, -1, 1}, {800000, 200, 3}, {3000000, 150, 1}};
  for (const Case& c : cases) {
    EncodeJob job = cbr_job(c.rate, 375);  // 15 s at 25 frame/s
    job.cut_at = c.cut;
    job.camera_noise = true;
    job.M = c.M;
    const EncodeResult r = run_encode(job);
    ASSERT_EQ(r.init_result, 0) << (r.messages.size() > 1 ? r.messages[r.messages.size() - 2] : "");
    const StreamInfo s = parse_stream(r.stream);
    ASSERT_TRUE(s.error.empty()) << s.error;
    ASSERT_EQ(s.pictures.size(), 375u);
    EXPECT_EQ(s.seq.bit_rate, uint64_t(c.rate));
    const BufferCheck b = check_cbr_buffer(r.stream, s);
    EXPECT_TRUE(b.ok) << "rate " << c.rate << ": " << b.problem;
    EXPECT_EQ(b.vbv_delay_mismatches, 0) << b.problem;
    EXPECT_LE(b.max_level, double(s.seq.vbv_buffer_size) * 16384);
    // The rate of 10 s of pictures after the first 5 s, in which the buffer
    // settles from its initial fullness; and the whole stream's average,
    // which also holds what the buffer gave back.
    const size_t first = 125, last = s.pictures.size() - 1;
    const double window = double(s.pictures[last].end - s.pictures[first].unit_start) * 8 / 10.0;
    const double avg = double(r.stream.size()) * 8 / (s.pictures.size() / 25.0);
    std::printf(
        "[ info ] CBR %.0f bit/s: %.0f bit/s over 10 s of pictures (%+.2f %%), whole stream %+.2f "
        "%%\n",
        c.rate, window, 100 * (window / c.rate - 1), 100 * (avg / c.rate - 1));
    // Steady content holds the rate to 1 %; after a scene change the buffer
    // legitimately gives or takes up to its size over those 10 s.
    const double tolerance = c.cut < 0 ? 0.01 : double(s.seq.vbv_buffer_size) * 16384 / 10 / c.rate;
    EXPECT_NEAR(window / c.rate, 1.0, tolerance) << "rate " << c.rate;
    // the whole stream differs from the rate by at most what the buffer held
    EXPECT_LE(std::fabs(avg - c.rate) * (s.pictures.size() / 25.0),
              double(s.seq.vbv_buffer_size) * 16384)
        << "rate " << c.rate;
    EXPECT_FALSE(r.has("V022")) << "rate " << c.rate;
    EXPECT_FALSE(r.has("V025")) << "rate " << c.rate;
  }
}

TEST(Buffer, VbrStreamStaysUnderItsPeak) {
  EncodeJob job;
  job.preset = TARNENC_PRESET_DVD;
  job.width = 352;
  job.height = 288;
  job.frames = 200;
  job.mode = 0;  // VBR with an average rate
  job.bit_rate = 1000000;
  job.max_bit_rate = 1500000;
  job.cut_at = 100;
  job.recon = false;
  const EncodeResult r = run_encode(job);
  ASSERT_EQ(r.init_result, 0) << (r.messages.size() > 1 ? r.messages[r.messages.size() - 2] : "");
  const StreamInfo s = parse_stream(r.stream);
  ASSERT_EQ(s.pictures.size(), 200u);
  const BufferCheck b = check_vbr_buffer(r.stream, s, 1500000);
  EXPECT_TRUE(b.ok) << b.problem;
  // a second of pictures takes at most a second of peak-rate arrivals and
  // what the full buffer held before it
  const double buffer = double(s.seq.vbv_buffer_size) * 16384;
  for (size_t first = 0; first + 25 <= s.pictures.size(); first += 25) {
    const double bits = double(s.pictures[first + 24].end - s.pictures[first].unit_start) * 8;
    EXPECT_LE(bits, 1500000 + buffer) << "second starting at picture " << first;
  }
  EXPECT_LE(r.max_bitrate_reported, 1500000u * 105 / 100);
}

TEST(Buffer, ConstantQuantiserStreamsCarryTheirQuantisers) {
  for (int mode : {2, 3}) {  // CQT, CQT_STRICT
    EncodeJob job;
    job.preset = TARNENC_PRESET_DVD;
    job.width = 352;
    job.height = 288;
    job.frames = 12;
    job.mode = mode;
    job.cqt = 6;
    job.recon = false;
    const EncodeResult r = run_encode(job);
    ASSERT_EQ(r.init_result, 0);
    const StreamInfo s = parse_stream(r.stream);
    ASSERT_EQ(s.pictures.size(), 12u);
    double sum = 0;
    int n = 0;
    for (const PictureInfo& p : s.pictures)
      for (int q : p.slice_quantisers) {
        if (mode == 3) {
          EXPECT_EQ(q, 6) << "CQT_STRICT";
        }
        sum += q;
        ++n;
      }
    ASSERT_GT(n, 0);
    // CQT spreads the quantiser with the activity, from q to 2q
    EXPECT_GE(sum / n, 3.0);
    EXPECT_LE(sum / n, 12.0);
  }
}

// 3:2 pulldown: the film frames alternate between two and three fields, so
// the decoding intervals alternate too; the vbv_delay chain must follow the
// decoder's timing (ISO/IEC 13818-2 C.9), not the film frame period.
TEST(Buffer, PulldownKeepsTheVbvDelayChain) {
  for (int M : {1, 3}) {
    EncodeJob job;
    job.preset = TARNENC_PRESET_DVD;
    job.pal = 0;
    job.width = 352;
    job.height = 240;
    job.frames = 96;
    job.M = M;
    job.mode = 1;
    job.bit_rate = job.max_bit_rate = 1500000;
    job.pulldown = 1;
    job.recon = false;
    const EncodeResult r = run_encode(job);
    ASSERT_EQ(r.init_result, 0) << (r.messages.size() > 1 ? r.messages[r.messages.size() - 2] : "");
    const StreamInfo s = parse_stream(r.stream);
    ASSERT_EQ(s.pictures.size(), 96u);
    EXPECT_EQ(s.seq.frame_rate_code, 4);  // 29.97 frame/s in the stream
    int repeated = 0;
    for (const PictureInfo& p : s.pictures) repeated += p.repeat_first_field;
    EXPECT_EQ(repeated, 48) << "every second film frame repeats a field";
    // 3:2 in display order: (top_field_first, repeat_first_field) = (1,0) (1,1) (0,0) (0,1),
    // repeating
    const std::vector<size_t> order = display_order(s);
    const int pattern[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
    for (size_t d = 0; d < order.size(); ++d) {
      const PictureInfo& p = s.pictures[order[d]];
      EXPECT_EQ(int(p.top_field_first), pattern[d % 4][0]) << "display frame " << d;
      EXPECT_EQ(int(p.repeat_first_field), pattern[d % 4][1]) << "display frame " << d;
    }
    const BufferCheck b = check_cbr_buffer(r.stream, s);
    EXPECT_TRUE(b.ok) << "M " << M << ": " << b.problem;
    EXPECT_EQ(b.vbv_delay_mismatches, 0) << "M " << M << ": " << b.problem;
  }
}

// Far too few bits for the content: the planner skips pictures and the
// stream still decodes picture for picture in both decoders.
TEST(Buffer, StarvedCbrStreamSkipsPicturesAndStillDecodes) {
  EncodeJob job = cbr_job(300000, 60);
  job.camera_noise = true;
  job.cut_at = 30;
  job.noise_scene = 1;
  const EncodeResult r = run_encode(job);
  ASSERT_EQ(r.init_result, 0);
  const StreamInfo s = parse_stream(r.stream);
  ASSERT_EQ(s.pictures.size(), 60u);
  for (size_t k = 0; k < s.pictures.size(); ++k) {
    if (s.pictures[k].type == 1) {
      EXPECT_FALSE(s.pictures[k].slice_quantisers.empty())
          << "I picture " << k << " without slices";
    }
  }
  EXPECT_TRUE(r.has("Skipped = "));
  const std::string path = oracle::oracle_temp_path("starved.m2v");
  oracle::oracle_write_file(path, r.stream);
  const oracle::DecodeResult d = oracle::oracle_decode_mpeg2dec(path, 1);
  std::remove(path.c_str());
  EXPECT_TRUE(d.clean()) << d.diagnostics;
  EXPECT_EQ(d.pictures.size(), 60u);
}

// Every preset, PAL and NTSC, at its own picture size and rate control, on
// easy content (a slow pattern, where a constant-rate buffer fills up) and on
// noisy content (where it drains): the stream keeps the decoder buffer of
// its sequence header, checked by the tests' own Annex C simulation.
struct PresetSweepCase {
  int32_t preset;
  const char* name;
};

class PresetBuffer : public ::testing::TestWithParam<PresetSweepCase> {};

TEST_P(PresetBuffer, KeepsTheBufferPalAndNtsc) {
  const PresetSweepCase& c = GetParam();
  for (int pal : {1, 0})
    for (bool noise : {false, true}) {
      EncodeJob job;
      job.preset = c.preset;
      job.pal = pal;
      job.frames = 16;
      job.recon = false;
      job.camera_noise = noise;
      int bitrate_mode = 0;
      double max_rate = 0;
      job.adjust = [&](mpeg_v_settings& s) {
        bitrate_mode = s.bitrate_mode;
        max_rate = s.max_bit_rate;
      };
      const EncodeResult r = run_encode(job);
      const std::string what =
          std::string(c.name) + (pal ? " PAL" : " NTSC") + (noise ? " noisy" : " easy");
      ASSERT_EQ(r.init_result, 0) << what;
      const StreamInfo s = parse_stream(r.stream);
      ASSERT_TRUE(s.error.empty()) << what << ": " << s.error;
      ASSERT_EQ(s.pictures.size(), size_t(job.frames)) << what;
      const bool fixed_delay = s.pictures[0].vbv_delay == 0xffff;
      const BufferCheck b =
          bitrate_mode == 1 && !fixed_delay
              ? check_cbr_buffer(r.stream, s)
              : check_vbr_buffer(r.stream, s,
                                 bitrate_mode == 1 ? double(s.seq.bit_rate) : max_rate);
      EXPECT_TRUE(b.ok) << what << ": " << b.problem;
      EXPECT_EQ(b.vbv_delay_mismatches, 0) << what << ": " << b.problem;
      EXPECT_FALSE(r.has("V024")) << what;
      EXPECT_FALSE(r.has("V026")) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPreset, PresetBuffer,
    ::testing::Values(
        PresetSweepCase{TARNENC_PRESET_MPEG1, "MPEG1"},
        PresetSweepCase{TARNENC_PRESET_MPEG2, "MPEG2"}, PresetSweepCase{TARNENC_PRESET_VCD, "VCD"},
        PresetSweepCase{TARNENC_PRESET_SVCD, "SVCD"}, PresetSweepCase{TARNENC_PRESET_DVD, "DVD"},
        PresetSweepCase{TARNENC_PRESET_DVD_MPEG1, "DVD_MPEG1"},
        PresetSweepCase{TARNENC_PRESET_DVD_VR, "DVD_VR"},
        PresetSweepCase{TARNENC_PRESET_DVD_VR_MPEG1, "DVD_VR_MPEG1"},
        PresetSweepCase{TARNENC_PRESET_DVB, "DVB"},
        PresetSweepCase{TARNENC_PRESET_MICROMV, "MicroMV"},
        PresetSweepCase{TARNENC_PRESET_DVHS, "DVHS"}, PresetSweepCase{TARNENC_PRESET_ATSC, "ATSC"},
        PresetSweepCase{TARNENC_PRESET_ATSC_HDR, "ATSC_HDR"},
        PresetSweepCase{TARNENC_PRESET_CABLELABS, "CableLabs"},
        PresetSweepCase{TARNENC_PRESET_HDV_HD1, "HDV_HD1"},
        PresetSweepCase{TARNENC_PRESET_HDV_HD2, "HDV_HD2"},
        PresetSweepCase{TARNENC_PRESET_D10_25, "D10_25"},
        PresetSweepCase{TARNENC_PRESET_D10_50, "D10_50"},
        PresetSweepCase{TARNENC_PRESET_D10_MATRIX_30, "D10_MATRIX_30"},
        PresetSweepCase{TARNENC_PRESET_HDDVD, "HDDVD"}, PresetSweepCase{TARNENC_PRESET_BD, "BD"},
        PresetSweepCase{TARNENC_PRESET_BD_HD, "BD_HD"},
        PresetSweepCase{TARNENC_PRESET_XDCAM_1440_CBR25, "XDCAM_1440_CBR25"},
        PresetSweepCase{TARNENC_PRESET_XDCAM_1440_VBR35, "XDCAM_1440_VBR35"},
        PresetSweepCase{TARNENC_PRESET_XDCAM_1440_HALF_CBR12, "XDCAM_1440_HALF_CBR12"},
        PresetSweepCase{TARNENC_PRESET_XDCAM_1920_VBR35, "XDCAM_1920_VBR35"},
        PresetSweepCase{TARNENC_PRESET_XDCAM_720_VBR35, "XDCAM_720_VBR35"},
        PresetSweepCase{TARNENC_PRESET_XDCAM_422_1920_CBR50, "XDCAM_422_1920_CBR50"},
        PresetSweepCase{TARNENC_PRESET_XDCAM_422_720_CBR50, "XDCAM_422_720_CBR50"}),
    [](const ::testing::TestParamInfo<PresetSweepCase>& info) { return info.param.name; });
