// Streams whose P and B pictures carry motion-estimated vectors: both decoders
// decode them without error and match the encoder's reconstruction, and at a
// fixed quantiser the searched vectors take far fewer bits than zero vectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "motion_coder.h"
#include "motion_test_support.h"

namespace tarnenc::test {
namespace {

struct Pan {
  int hx, hy;  // half pels per frame
};

// The motion coder with the pictures of a pan.
class MotionStream : public MotionCoder {
 public:
  MotionStream(const CodingOptions& o, int mode_word, int me_threads)
      : MotionCoder(o, mode_word, me_threads) {}

  // A picture of the pan at frame k: the luma texture displaced by k times
  // the pan, chroma the 2x2 (4:2:0) or 2x1 (4:2:2) means of it.
  int add_frame(const std::vector<uint8_t>& base, Pan pan, int k) {
    int i = enc.add_picture(static_cast<uint32_t>(k));
    TestPicture& p = enc.picture(i);
    p.src[0] = motion_test::displaced(base, p.width, p.height, k * pan.hx, k * pan.hy);
    int ch = p.chroma_height, sub = p.height / ch;
    for (int c = 1; c < 3; ++c)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < p.width / 2; ++x) {
          int s = 0;
          for (int j = 0; j < sub; ++j)
            s += p.src[0][(y * sub + j) * p.width + 2 * x] +
                 p.src[0][(y * sub + j) * p.width + 2 * x + 1];
          int v = (s + sub) / (2 * sub);
          p.src[c][y * p.chroma_stride + x] = static_cast<uint8_t>(c == 1 ? v : 255 - v);
        }
    return i;
  }

  // Luma PSNR of a picture's reconstruction against its source.
  double psnr(int index) {
    TestPicture& p = enc.picture(index);
    return oracle::oracle_psnr(p.src[0], p.rec_plane(0));
  }
};

struct Sequence {
  long bits[4];
  double psnr[4];
  int moving;
};

// I0 P3 B1 B2 of a pan, coded in that order.
Sequence code_pan(MotionStream& s, Pan pan, bool check_decoders, const char* name) {
  const int w = s.enc.ctx()->geometry.coded_width, h = s.enc.ctx()->geometry.coded_height;
  std::vector<uint8_t> base = motion_test::smooth_texture(w, h, 77, 3);
  int p[4];
  for (int k = 0; k < 4; ++k) p[k] = s.add_frame(base, pan, k);
  s.enc.begin_sequence();
  Sequence r{};
  r.bits[0] = s.code(1, 0, p[0], -1, -1, 0);
  r.bits[3] = s.code(2, 3, p[3], p[0], -1, 0);
  r.bits[1] = s.code(3, 1, p[1], p[0], p[3], 0);
  r.bits[2] = s.code(3, 2, p[2], p[0], p[3], 1);
  s.enc.end_sequence();
  for (int k = 0; k < 4; ++k) {
    EXPECT_GT(r.bits[k], 0) << name;
    r.psnr[k] = s.psnr(p[k]);
  }
  r.moving = s.moving;
  EXPECT_TRUE(s.enc.errors.empty()) << name;
  if (check_decoders) {
    std::string report = check_with_oracles(s.enc, {p[0], p[1], p[2], p[3]}, 45.0, 40.0,
                                            {true, false, false, false});
    std::printf("[ %s ] %s\n", name, report.c_str());
  }
  return r;
}

struct StreamCase {
  const char* name;
  int mode_word;
  int me_threads;
  bool mpeg2;
  int chroma_format;
  uint32_t cpu_flags;
  Pan pan;
};

class MotionStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(MotionStreams, RealVectorsDecodeAsReconstructed) {
  const StreamCase& c = GetParam();
  CodingOptions o;
  o.mpeg2 = c.mpeg2;
  o.chroma_format = c.chroma_format;
  o.cpu_flags = c.cpu_flags;
  o.width = 128;
  o.height = 96;
  MotionStream s(o, c.mode_word, c.me_threads);
  Sequence r = code_pan(s, c.pan, true, c.name);
  if (c.pan.hx || c.pan.hy)
    EXPECT_GE(r.moving, 48) << "a good part of the P and B macroblocks carry a nonzero vector";
  else
    EXPECT_EQ(r.moving, 0);
}

const StreamCase kStreams[] = {
    {"mpeg2_mode3_halfpel", 7, 1, true, 1, CPU_MMX | CPU_SSE2, {3, -1}},
    {"mpeg2_mode2_fullpel", 4, 2, true, 1, CPU_MMX | CPU_SSE2, {4, 2}},
    {"mpeg1_mode3", 7, 3, false, 1, CPU_MMX | CPU_SSE2, {-5, 3}},
    {"mpeg2_422_mode3", 7, 2, true, 2, CPU_MMX | CPU_SSE2, {3, 3}},
    {"mpeg2_mode8", 17, 4, true, 1, CPU_3DNOW | CPU_SSE2, {-3, -2}},
    {"portable_kernels_mode3", 7, 1, true, 1, 0, {5, 1}},
    {"mode0_zero_vectors", 0, 1, true, 1, CPU_MMX | CPU_SSE2, {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Pans, MotionStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                           return std::string(i.param.name);
                         });

// At a fixed quantiser, the P and B pictures of a pan take far fewer bits with
// the searched vectors of mode 3 than with the zero vectors of mode 1, at
// about the same PSNR.
TEST(MotionEfficiency, SearchedVectorsSaveBitsAtFixedQuantiser) {
  CodingOptions o;
  o.width = 176;
  o.height = 144;
  o.quant = 8;
  o.cpu_flags = CPU_MMX | CPU_SSE2;
  Pan pan{5, -3};
  MotionStream zero(o, 1 << 1, 1), searched(o, (3 << 1) | 1, 1);
  Sequence z = code_pan(zero, pan, false, "mode1");
  Sequence m = code_pan(searched, pan, false, "mode3");
  long zb = z.bits[1] + z.bits[2] + z.bits[3], mb = m.bits[1] + m.bits[2] + m.bits[3];
  std::printf(
      "P+B bits at quantiser 8: zero vectors %ld (PSNR P %.2f B %.2f %.2f), searched %ld (PSNR P "
      "%.2f B %.2f %.2f)\n",
      zb, z.psnr[3], z.psnr[1], z.psnr[2], mb, m.psnr[3], m.psnr[1], m.psnr[2]);
  RecordProperty("zero_vector_bits", std::to_string(zb));
  RecordProperty("searched_bits", std::to_string(mb));
  EXPECT_EQ(z.bits[0], m.bits[0]);  // the same I picture
  EXPECT_LT(mb * 2, zb);            // less than half the bits
  for (int k = 1; k < 4; ++k) EXPECT_GT(m.psnr[k], z.psnr[k] - 1.0) << "picture " << k;
}

}  // namespace
}  // namespace tarnenc::test
