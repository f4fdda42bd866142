// Whole streams through the public interface for every motion search mode
// word and every performance level: both decoders decode them without error
// to the encoder's reconstruction. At a fixed quantiser the bits and PSNR per
// mode are printed (the quality ladder of the search modes).
//
// The clip: the Y4M file named by TARNENC_FOOTAGE, else build/footage/
// coin_176x144.y4m (real footage that scripts/fetch_footage.sh makes), cropped
// to 176x144; without either a generated
// interlaced clip of a textured object that moves unevenly past a panning
// camera, each field sampled at its own time, with sensor noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hosts/host_streams.h"
#include "hosts/y4m.h"
#include "motion_test_support.h"
#include "oracle_decoders.h"
#include "tarnenc/tarnenc.h"

namespace {

constexpr int kW = 176, kH = 144, kFrames = 8, kQuant = 6;

struct Clip {
  std::string name;
  std::vector<std::vector<uint8_t>> frames;  // I420, kW x kH
};

Clip generated_clip() {
  Clip c;
  c.name = "generated interlaced clip";
  const int cw = kW + 128, chh = kH + 64;
  std::vector<uint8_t> canvas = motion_test::smooth_texture(cw, chh, 41, 0);
  std::vector<uint8_t> object = motion_test::smooth_texture(64, 48, 42, 0);
  std::mt19937 rng(43);
  for (int f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> frame(kW * kH * 3 / 2, 128);
    for (int y = 0; y < kH; ++y) {
      const int t = 2 * f + (y & 1);                   // field time
      const int pan = t;                               // camera: one pel per field
      const int ox = 40 + t * t / 3, oy = 40 + t / 2;  // object: accelerating, sinking
      for (int x = 0; x < kW; ++x) {
        int v = canvas[(y + 32) * cw + x + pan];
        int dx = x - ox, dy = y - oy;
        if (dx >= 0 && dx < 64 && dy >= 0 && dy < 48) v = std::min(255, object[dy * 64 + dx] + 50);
        v += static_cast<int>(rng() % 5) - 2;
        frame[y * kW + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
          int s = frame[2 * y * kW + 2 * x] + frame[2 * y * kW + 2 * x + 1] +
                  frame[(2 * y + 1) * kW + 2 * x] + frame[(2 * y + 1) * kW + 2 * x + 1];
          frame[kW * kH + p * kW * kH / 4 + y * kW / 2 + x] =
              static_cast<uint8_t>(p ? 255 - s / 4 : s / 4);
        }
    c.frames.push_back(std::move(frame));
  }
  return c;
}

Clip load_clip() {
  const char* env = std::getenv("TARNENC_FOOTAGE");
  const std::string path =
      env ? env : std::string(TARNENC_SOURCE_DIR) + "/build/footage/coin_176x144.y4m";
  tarnhost::Y4mReader r;
  if (!r.open(path) || r.info().chroma != 420 || r.info().width < kW || r.info().height < kH)
    return generated_clip();
  Clip c;
  c.name = path;
  const tarnhost::Y4mInfo& in = r.info();
  const int x0 = (in.width - kW) / 4 * 2, y0 = (in.height - kH) / 4 * 2;
  tarnhost::Y4mFrame f;
  while (static_cast<int>(c.frames.size()) < kFrames && r.read_frame(&f)) {
    std::vector<uint8_t> out(kW * kH * 3 / 2);
    for (int p = 0; p < 3; ++p) {
      const int s = p ? 2 : 1, w = kW / s, h = kH / s, stride = in.width / s;
      const uint8_t* src = f.plane(p, in) + (y0 / s) * stride + x0 / s;
      uint8_t* dst = out.data() + (p == 0 ? 0 : kW * kH + (p - 1) * kW * kH / 4);
      for (int y = 0; y < h; ++y) std::memcpy(dst + y * w, src + y * stride, w);
    }
    c.frames.push_back(std::move(out));
  }
  return static_cast<int>(c.frames.size()) == kFrames ? c : generated_clip();
}

const Clip& clip() {
  static const Clip c = load_clip();
  return c;
}

int quiet(const char*, ...) { return 0; }
void* resolve(const char* name) {
  if (!std::strcmp(name, "inf_printf") || !std::strcmp(name, "prg_printf") ||
      !std::strcmp(name, "wrn_printf"))
    return reinterpret_cast<void*>(quiet);
  return nullptr;
}

struct Encoded {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;  // display order
  int init = -1;
  bool puts_ok = true;
};

// MPEG-2 (interlaced, frame and field prediction) at a constant quantiser;
// `tune` adjusts the settings (the search mode, or a performance level).
template <typename Tune>
Encoded encode(const Clip& c, Tune tune) {
  Encoded e;
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  s.horizontal_size = kW;
  s.vertical_size = kH;
  s.N = 8;
  s.M = 3;
  s.bitrate_mode = 2;
  s.cqt_quant = (kQuant << 8) | (kQuant << 16) | (kQuant << 24);
  s.topfirst = 1;
  tune(s);
  EncoderContext* enc = tarnEncNew(resolve, &s, 0, -1, 0, 0);
  if (!enc) return e;
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open(65536);
  e.init = tarnEncInit(enc, &out->bs, 0, nullptr);
  const size_t luma = size_t(kW) * kH, bytes = luma * 3 / 2;
  std::vector<std::vector<uint8_t>> recon(kFrames, std::vector<uint8_t>(bytes));
  std::vector<OutputFrameDesc> descs(kFrames);
  for (int i = 0; e.init == 0 && i < kFrames; ++i) {
    OutputFrameDesc& d = descs[size_t(i)];
    std::memset(&d, 0, sizeof d);
    d.width = kW;
    d.height = kH;
    d.fourcc = TARNENC_FOURCC('I', '4', '2', '0');
    d.plane[0] = recon[size_t(i)].data();
    d.plane[1] = d.plane[0] + luma;
    d.plane[2] = d.plane[1] + luma / 4;
    d.stride[0] = kW;
    d.stride[1] = d.stride[2] = kW / 2;
    void* opts[1] = {&d};
    std::vector<uint8_t> frame = c.frames[size_t(i)];
    if (tarnEncPutFrame(enc, frame.data(), kW, kW, kH, TARNENC_FOURCC('I', '4', '2', '0'),
                        PUT_RECON_OUT, opts) != 0)
      e.puts_ok = false;
  }
  tarnEncDone(enc, 0);
  tarnEncFree(enc);
  for (int i = 0; i < kFrames; ++i)
    if (descs[size_t(i)].flags & OUTPUT_FRAME_FILLED) e.recon.push_back(recon[size_t(i)]);
  e.stream = out->bytes;
  tarnhost::memory_stream_close(out);
  return e;
}

double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const oracle::PlaneRef ref{b.data(), kW, kW, kH};
  return oracle::oracle_psnr(std::vector<uint8_t>(a.begin(), a.begin() + kW * kH), ref);
}

// Both decoders: clean, every frame, each equal to the reconstruction (the
// decoders' inverse DCTs may differ from the encoder's by a last bit).
void expect_valid_stream(const Encoded& e, const std::string& name) {
  ASSERT_EQ(e.init, 0) << name;
  ASSERT_TRUE(e.puts_ok) << name;
  ASSERT_EQ(e.recon.size(), size_t(kFrames)) << name;
  const std::string path = oracle::oracle_temp_path("modes-" + name + ".m2v");
  ASSERT_TRUE(oracle::oracle_write_file(path, e.stream));
  for (int tool = 0; tool < 2; ++tool) {
    oracle::DecodeResult d =
        tool ? oracle::oracle_decode_mpeg2dec(path, 1) : oracle::oracle_decode_ffmpeg(path, 1);
    const char* tn = tool ? "mpeg2dec" : "ffmpeg";
    ASSERT_TRUE(d.ran) << tn << " is needed for this test (scripts/test.sh installs it)";
    EXPECT_TRUE(d.clean()) << name << " " << tn << ": exit " << d.exit_code << " " << d.diagnostics;
    ASSERT_EQ(d.pictures.size(), size_t(kFrames)) << name << " " << tn;
    for (int i = 0; i < kFrames; ++i)
      EXPECT_GE(luma_psnr(d.pictures[size_t(i)].y, e.recon[size_t(i)]), 45.0)
          << name << " " << tn << " picture " << i;
  }
  std::remove(path.c_str());
}

struct Quality {
  size_t bytes;
  double psnr;  // mean luma PSNR of the reconstruction against the source
};

Quality quality(const Clip& c, const Encoded& e) {
  double sum = 0;
  for (int i = 0; i < kFrames && size_t(i) < e.recon.size(); ++i)
    sum += luma_psnr(c.frames[size_t(i)], e.recon[size_t(i)]);
  return {e.stream.size(), sum / kFrames};
}

class EveryModeWord : public ::testing::TestWithParam<int> {};

// Mode numbers 0..31, each without and with half-pel refinement.
TEST_P(EveryModeWord, DecodesToTheReconstruction) {
  const int mode = GetParam();
  for (int half = 0; half < 2; ++half) {
    const int word = 2 * mode + half;
    Encoded e = encode(
        clip(), [&](mpeg_v_settings& s) { s.motion_search_mode = static_cast<uint8_t>(word); });
    const std::string name = "mode" + std::to_string(mode) + (half ? "-half" : "-full");
    expect_valid_stream(e, name);
    Quality q = quality(clip(), e);
    std::printf("[ quality ] %s, quantiser %d: mode %2d %s %7zu bytes, luma PSNR %.2f dB\n",
                clip().name.c_str(), kQuant, mode, half ? "half-pel" : "full-pel", q.bytes, q.psnr);
    RecordProperty(name + "_bytes", std::to_string(q.bytes));
    RecordProperty(name + "_psnr", std::to_string(q.psnr));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryModeWord, ::testing::Range(0, 32),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "mode_word_" + std::to_string(i.param);
                         });

// Every level of both performance tables gives a stream both decoders take.
// Levels that give the same settings give the same stream, decoded once.
class PerformanceTable : public ::testing::TestWithParam<int> {};

TEST_P(PerformanceTable, EveryLevelGivesAValidStream) {
  const int table = GetParam();
  std::map<std::vector<uint8_t>, std::string> seen;
  for (int level = 0; level < 32; ++level) {
    int word = -1;
    Encoded e = encode(clip(), [&](mpeg_v_settings& s) {
      tarnEncPerformance(&s, table, level);
      word = s.motion_search_mode;
    });
    const std::string name = "perf" + std::to_string(table) + "-" + std::to_string(level);
    ASSERT_EQ(e.init, 0) << name;
    if (seen.count(e.stream)) continue;
    seen[e.stream] = name;
    SCOPED_TRACE(name + ", mode word " + std::to_string(word));
    expect_valid_stream(e, name);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, PerformanceTable, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "table_" + std::to_string(i.param);
                         });

// Searching pays: on the generated clip (motion everywhere) every searching
// mode codes in fewer bits than the zero vectors of mode 1, at a PSNR within
// half a decibel.
TEST(ModeQuality, SearchingModesBeatZeroVectors) {
  static const Clip c = generated_clip();
  auto run = [](int word) {
    return quality(c, encode(c, [&](mpeg_v_settings& s) { s.motion_search_mode = uint8_t(word); }));
  };
  const Quality zero = run(2);
  for (int word : {5, 9, 13, 17, 25, 33, 35}) {
    const Quality q = run(word);
    EXPECT_LT(q.bytes * 10, zero.bytes * 9) << "mode word " << word;
    EXPECT_GT(q.psnr, zero.psnr - 0.5) << "mode word " << word;
  }
}

}  // namespace
