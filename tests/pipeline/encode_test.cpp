// Whole encodes through the public interface, judged by independent decoders
// (ffmpeg, mpeg2dec) and by the tests' own stream parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "encode_harness.h"
#include "oracle_decoders.h"
#include "pipeline_stream.h"

using namespace pipetest;

namespace {

struct Decoded {
  oracle::DecodeResult ffmpeg, mpeg2dec;
};

Decoded decode_both(const EncodeResult& r, const std::string& name) {
  const std::string path = oracle::oracle_temp_path(name + ".m2v");
  EXPECT_TRUE(oracle::oracle_write_file(path, r.stream));
  Decoded d;
  d.ffmpeg = oracle::oracle_decode_ffmpeg(path, r.chroma_format);
  d.mpeg2dec = oracle::oracle_decode_mpeg2dec(path, r.chroma_format);
  std::remove(path.c_str());
  return d;
}

std::vector<int> frame_numbers(const oracle::DecodeResult& d) {
  std::vector<int> n;
  for (const auto& p : d.pictures)
    n.push_back(read_frame_number(p.y.data(), d.width, d.width, d.height));
  return n;
}

std::vector<int> iota_vec(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = i;
  return v;
}

// Decoded pictures against the encoder's reconstruction, paired by position.
double worst_psnr(const oracle::DecodeResult& d, const EncodeResult& r) {
  double worst = 1e9;
  const size_t n = std::min(d.pictures.size(), r.recon.size());
  for (size_t i = 0; i < n; ++i) {
    const oracle::PlaneRef ref{r.recon[i].data(), r.width, r.width, r.height};
    worst = std::min(worst, oracle::oracle_psnr(d.pictures[i].y, ref));
  }
  return worst;
}

// ffmpeg's bitstream check (-err_detect bitstream) reports zero-byte stuffing
// after the last slice of a picture as trailing slice data, although ISO/IEC
// 11172-2 and 13818-2 allow any number of zero bytes before a start code
// (ffmpeg itself accepts it for D10 when it knows the stream is D10). Streams
// with stuffing are decoded by ffmpeg without that check; mpeg2dec still
// checks them fully.
oracle::DecodeResult lenient_ffmpeg(const EncodeResult& r, const std::string& name) {
  const std::string path = oracle::oracle_temp_path(name + "-lenient.m2v");
  oracle::oracle_write_file(path, r.stream);
  oracle::DecodeResult d = oracle::oracle_decode_ffmpeg_lenient(path, r.chroma_format);
  std::remove(path.c_str());
  return d;
}

// Zero-byte stuffing (CBR buffer overflow, constant-size pictures): slice
// data never holds three zero bytes in a row, so a longer run is stuffing.
bool has_zero_stuffing(const std::vector<uint8_t>& b) {
  int run = 0;
  for (uint8_t v : b) {
    run = v == 0 ? run + 1 : 0;
    if (run >= 4) return true;
  }
  return false;
}

void expect_decodes(const EncodeResult& r, const std::string& name, int frames) {
  ASSERT_FALSE(r.stream.empty()) << name;
  Decoded d = decode_both(r, name);
  if (has_zero_stuffing(r.stream)) d.ffmpeg = lenient_ffmpeg(r, name);
  for (const oracle::DecodeResult* dr : {&d.ffmpeg, &d.mpeg2dec}) {
    const char* tool = dr == &d.ffmpeg ? "ffmpeg" : "mpeg2dec";
    ASSERT_TRUE(dr->ran) << tool << " is needed for this test";
    EXPECT_TRUE(dr->clean()) << name << " " << tool << ": exit " << dr->exit_code << " "
                             << dr->diagnostics;
    EXPECT_EQ(int(dr->pictures.size()), frames) << name << " " << tool;
    EXPECT_EQ(frame_numbers(*dr), iota_vec(frames)) << name << " " << tool;
    if (!r.recon.empty()) {
      EXPECT_EQ(int(r.recon.size()), frames) << name;
      const double p = worst_psnr(*dr, r);
      EXPECT_GE(p, 50.0) << name << " " << tool
                         << " decoded vs reconstructed (inverse-DCT mismatch only)";
      std::printf("[ info ] %-12s %-8s %6zu bytes, worst luma PSNR vs reconstruction %.1f dB\n",
                  name.c_str(), tool, r.stream.size(), p);
    }
  }
}

}  // namespace

// One short clip per preset family, decoded by both decoders.
TEST(Encode, EveryPresetFamilyDecodes) {
  struct Case {
    const char* name;
    int32_t preset;
    int pal;
    int frames;
  } cases[] = {
      {"mpeg1", TARNENC_PRESET_MPEG1, 1, 9},
      {"vcd", TARNENC_PRESET_VCD, 1, 9},
      {"dvd-pal", TARNENC_PRESET_DVD, 1, 8},
      {"dvd-ntsc", TARNENC_PRESET_DVD, 0, 8},
      {"svcd", TARNENC_PRESET_SVCD, 1, 8},
      {"dvb", TARNENC_PRESET_DVB, 1, 8},
      {"atsc-1080i", TARNENC_PRESET_ATSC, 0, 4},
      {"hdv", TARNENC_PRESET_HDV_HD1, 1, 4},
      {"d10", TARNENC_PRESET_D10_50, 1, 4},
      {"xdcam-422", TARNENC_PRESET_XDCAM_422_1920_CBR50, 1, 4},
      {"bluray-hd", TARNENC_PRESET_BD_HD, 1, 4},
  };
  for (const Case& c : cases) {
    EncodeJob job;
    job.preset = c.preset;
    job.pal = c.pal;
    job.frames = c.frames;
    const EncodeResult r = run_encode(job);
    ASSERT_EQ(r.init_result, 0) << c.name;
    for (int v : r.put_results) ASSERT_EQ(v, 0) << c.name;
    expect_decodes(r, c.name, c.frames);
    const StreamInfo si = parse_stream(r.stream);
    EXPECT_TRUE(si.error.empty()) << c.name << ": " << si.error;
    EXPECT_EQ(int(si.pictures.size()), c.frames) << c.name;
  }
}

// Frames are neither lost nor duplicated, for every anchor distance, with and
// without the encoder thread, while the producer puts at random speeds.
TEST(Encode, NoFrameLostOrDuplicated) {
  for (int M = 1; M <= 8; ++M) {
    for (bool single : {false, true}) {
      EncodeJob job;
      job.preset = TARNENC_PRESET_MPEG2;
      job.width = 416;
      job.height = 64;
      job.frames = 29;
      job.N = 16;
      job.M = M;
      job.single_thread = single;
      job.random_speed = !single;
      job.seed = uint32_t(M);
      job.recon = false;
      const EncodeResult r = run_encode(job);
      ASSERT_EQ(r.init_result, 0) << (r.messages.size() > 1 ? r.messages[r.messages.size() - 2]
                                                            : "");
      const std::string name = "M" + std::to_string(M) + (single ? "-mt-off" : "-threaded");
      const Decoded d = decode_both(r, name);
      ASSERT_TRUE(d.ffmpeg.ran);
      EXPECT_TRUE(d.ffmpeg.clean()) << name << d.ffmpeg.diagnostics;
      EXPECT_EQ(frame_numbers(d.ffmpeg), iota_vec(job.frames)) << name;
      EXPECT_EQ(frame_numbers(d.mpeg2dec), iota_vec(job.frames)) << name;
      const StreamInfo si = parse_stream(r.stream);
      // groups of exactly M - 1 B pictures between references
      const std::string t = display_types(si);
      EXPECT_EQ(t.find(std::string(size_t(M), 'B')), std::string::npos) << name << " " << t;
      if (M > 1) {
        EXPECT_NE(t.find(std::string(size_t(M - 1), 'B')), std::string::npos) << name << " " << t;
      }
    }
  }
}

TEST(Encode, DeterministicForTheSameSettingsAndThreads) {
  for (bool single : {false, true}) {
    EncodeJob job;
    job.preset = TARNENC_PRESET_DVD;
    job.width = 352;
    job.height = 288;
    job.frames = 14;
    job.single_thread = single;
    job.recon = false;
    const EncodeResult a = run_encode(job);
    const EncodeResult b = run_encode(job);
    ASSERT_FALSE(a.stream.empty());
    EXPECT_TRUE(a.stream == b.stream) << (single ? "single" : "threaded");
  }
}

// One-bit picture flags given as other nonzero words: the headers and the
// coding agree, both decoders read the stream frame for frame.
struct FlagWordCase {
  const char* name;
  int32_t frame_pred, qscale, intravlc, altscan;
};

class FlagWords : public ::testing::TestWithParam<FlagWordCase> {};

TEST_P(FlagWords, DecodeFrameForFrame) {
  const FlagWordCase& c = GetParam();
  EncodeJob job;
  job.width = 352;
  job.height = 288;
  job.frames = 9;
  job.adjust = [&c](mpeg_v_settings& s) {
    for (int t = 0; t < 3; ++t) {
      s.frame_pred_dct_tab[t] = c.frame_pred;
      s.qscale_tab[t] = c.qscale;
      s.intravlc_tab[t] = c.intravlc;
      s.altscan_tab[t] = c.altscan;
    }
  };
  const EncodeResult r = run_encode(job);
  ASSERT_EQ(r.init_result, 0);
  expect_decodes(r, std::string("flags-") + c.name, job.frames);
}

INSTANTIATE_TEST_SUITE_P(Settings, FlagWords,
                         ::testing::Values(FlagWordCase{"IntraVlc3", 0, 1, 3, 1},
                                           FlagWordCase{"IntraVlc2", 0, 1, 2, 0},
                                           FlagWordCase{"FramePred2", 2, 1, 1, 1},
                                           FlagWordCase{"QScaleMinus1AltScan6", 0, -1, 1, 6}),
                         [](const ::testing::TestParamInfo<FlagWordCase>& info) {
                           return info.param.name;
                         });
