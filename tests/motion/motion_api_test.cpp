// Motion estimation through the whole encoder: a panning clip at a constant
// quantiser takes far fewer bits in its P and B pictures with searched vectors
// (mode 3) than with zero vectors (mode 1), at about the same PSNR.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "hosts/host_streams.h"
#include "motion_test_support.h"
#include "oracle_decoders.h"
#include "tarnenc/tarnenc.h"

namespace {

int quiet(const char*, ...) { return 0; }
int quiet_dbg(EncoderContext*, int32_t, const char*, ...) { return 0; }
void* resolve(const char* name) {
  if (std::strcmp(name, "dbg_printf") == 0) return reinterpret_cast<void*>(quiet_dbg);
  if (std::strstr(name, "printf")) return reinterpret_cast<void*>(quiet);
  return nullptr;
}

struct PanClip {
  int w, h, frames;
  std::vector<std::vector<uint8_t>> i420;  // display order
  PanClip(int w_, int h_, int frames_, int hx, int hy) : w(w_), h(h_), frames(frames_) {
    std::vector<uint8_t> base = motion_test::smooth_texture(w, h, 5, 3);
    for (int k = 0; k < frames; ++k) {
      std::vector<uint8_t> y = motion_test::displaced(base, w, h, k * hx, k * hy);
      std::vector<uint8_t> f(y);
      f.resize(static_cast<size_t>(w) * h * 3 / 2);
      uint8_t* cb = f.data() + static_cast<size_t>(w) * h;
      uint8_t* cr = cb + static_cast<size_t>(w / 2) * (h / 2);
      for (int j = 0; j < h / 2; ++j)
        for (int i = 0; i < w / 2; ++i) {
          int s = y[(2 * j) * w + 2 * i] + y[(2 * j) * w + 2 * i + 1] + y[(2 * j + 1) * w + 2 * i] +
                  y[(2 * j + 1) * w + 2 * i + 1];
          cb[j * (w / 2) + i] = static_cast<uint8_t>((s + 2) / 4);
          cr[j * (w / 2) + i] = static_cast<uint8_t>(255 - (s + 2) / 4);
        }
      i420.push_back(std::move(f));
    }
  }
};

struct Coded {
  std::map<int, long> bytes;  // by picture_coding_type
  double psnr_pb = 0;         // mean luma PSNR of the P and B pictures against the source
  int pictures = 0;
};

Coded encode(const PanClip& clip, int mode_word, int quant) {
  Coded c;
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  s.horizontal_size = clip.w;
  s.vertical_size = clip.h;
  s.N = 12;
  s.M = 3;
  for (int k = 1; k < 8; ++k)
    if (s.motion_data[k].forw_hor_f_code == 0) s.motion_data[k] = s.motion_data[k - 1];
  s.bitrate_mode = 2;  // constant quantiser
  s.cqt_quant = (quant << 8) | (quant << 16) | (quant << 24);
  s.motion_search_mode = static_cast<uint8_t>(mode_word);
  EncoderContext* enc = tarnEncNew(resolve, &s, 0, -1, 0, 0);
  EXPECT_NE(enc, nullptr);
  if (!enc) return c;
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open(65536);
  EXPECT_EQ(tarnEncInit(enc, &out->bs, 0, nullptr), 0);
  for (const auto& f : clip.i420) {
    void* opts[1] = {nullptr};
    EXPECT_EQ(tarnEncPutFrame(enc, const_cast<uint8_t*>(f.data()), clip.w, clip.w, clip.h,
                              TARNENC_FOURCC('I', '4', '2', '0'), 0, opts),
              0);
  }
  tarnEncDone(enc, 0);
  tarnEncFree(enc);
  std::vector<uint8_t> stream = out->bytes;
  tarnhost::memory_stream_close(out);

  // Bytes per picture type: from each picture start code to the next start
  // code above the slice layer.
  int type = 0;
  for (size_t i = 0; i + 5 < stream.size(); ++i) {
    if (stream[i] || stream[i + 1] || stream[i + 2] != 1) {
      if (type) ++c.bytes[type];
      continue;
    }
    uint8_t code = stream[i + 3];
    if (code == 0x00)
      type = (stream[i + 5] >> 3) & 7;
    else if (code == 0xB3 || code == 0xB7 || code == 0xB8)
      type = 0;  // sequence header, end, GOP
    if (type) ++c.bytes[type];
  }

  std::string path = oracle::oracle_temp_path("motion_pan.m2v");
  oracle::oracle_write_file(path, stream);
  oracle::DecodeResult r = oracle::oracle_decode_ffmpeg(path, 1);
  std::remove(path.c_str());
  EXPECT_TRUE(r.clean()) << r.diagnostics;
  EXPECT_EQ(r.pictures.size(), clip.i420.size());
  c.pictures = static_cast<int>(r.pictures.size());
  int n = 0;
  for (size_t k = 0; k < r.pictures.size() && k < clip.i420.size(); ++k) {
    if (k % 12 == 0) continue;  // the I pictures
    oracle::PlaneRef src{clip.i420[k].data(), clip.w, clip.w, clip.h};
    c.psnr_pb += oracle::oracle_psnr(r.pictures[k].y, src);
    ++n;
  }
  if (n) c.psnr_pb /= n;
  return c;
}

}  // namespace

TEST(MotionThroughTheEncoder, SearchedVectorsSaveBitsAtConstantQuantiser) {
  PanClip clip(352, 288, 12, 5, -3);
  for (int quant : {4, 10}) {
    Coded zero = encode(clip, 1 << 1, quant);            // mode 1: zero vectors
    Coded searched = encode(clip, (3 << 1) | 1, quant);  // mode 3 with half-pel refinement
    Coded deflt = encode(clip, 17, quant);               // the default mode word (mode 8, half-pel)
    long zpb = zero.bytes[2] + zero.bytes[3], spb = searched.bytes[2] + searched.bytes[3];
    long dpb = deflt.bytes[2] + deflt.bytes[3];
    std::printf(
        "quantiser %d: P+B bytes zero vectors %ld (PSNR %.2f dB), mode 3 %ld (%.2f dB), mode 8 %ld "
        "(%.2f dB); "
        "I bytes %ld / %ld / %ld\n",
        quant, zpb, zero.psnr_pb, spb, searched.psnr_pb, dpb, deflt.psnr_pb, zero.bytes[1],
        searched.bytes[1], deflt.bytes[1]);
    EXPECT_LT(spb * 10, zpb * 6);  // below 60 % of the zero-vector bits
    EXPECT_LT(dpb * 10, zpb * 6);
    EXPECT_GT(searched.psnr_pb, zero.psnr_pb - 1.0);
    EXPECT_GT(deflt.psnr_pb, zero.psnr_pb - 1.0);
  }
}
