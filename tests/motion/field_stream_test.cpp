// An interlaced stream whose P and B pictures carry field motion from the
// decisions of modes 4 to 17: a moving edge sampled per field, coded with
// field prediction allowed, decoded by both decoders to the reconstruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "field_scene.h"
#include "motion_coder.h"

namespace tarnenc::test {
namespace {

constexpr int kW = 160, kH = 128;

// Field time t of the object: it accelerates to the right and sinks, so the
// two fields of a frame need different vectors.
int object_x(int t) { return t * (t + 1) / 2; }
int object_y(int t) { return t / 2; }

// The motion coder with interlaced pictures of the scene, field prediction allowed.
class FieldStream : public MotionCoder {
 public:
  explicit FieldStream(int mode_word) : MotionCoder(options(), mode_word, 2) {
    flags.frame_pred_frame_dct = 0;
    flags.progressive_frame = 0;
    flags.top_field_first = 1;
  }
  static CodingOptions options() {
    CodingOptions o;
    o.width = kW;
    o.height = kH;
    o.quant = 4;
    o.cpu_flags = CPU_MMX | CPU_SSE2;
    o.frame_pred_frame_dct = 0;
    o.progressive_sequence = 0;
    return o;
  }

  // Frame k: top field at field time 2k, bottom field at 2k + 1 (top field first).
  int add_frame(const motion_test::InterlacedScene& scene, int k) {
    int i = enc.add_picture(static_cast<uint32_t>(k));
    TestPicture& p = enc.picture(i);
    motion_test::Picture f =
        scene.frame(object_x(2 * k), object_y(2 * k), object_x(2 * k + 1), object_y(2 * k + 1));
    p.src[0] = f.y;
    for (int c = 1; c < 3; ++c)
      for (int y = 0; y < p.chroma_height; ++y)
        for (int x = 0; x < p.width / 2; ++x) {
          int s = f.y[2 * y * kW + 2 * x] + f.y[2 * y * kW + 2 * x + 1];  // the top field's line
          p.src[c][y * p.chroma_stride + x] = static_cast<uint8_t>(c == 1 ? s / 2 : 255 - s / 2);
        }
    return i;
  }
};

class FieldStreams : public ::testing::TestWithParam<int> {};

TEST_P(FieldStreams, MovingEdgeTakesFieldMotionAndDecodesAsReconstructed) {
  const int word = GetParam();
  FieldStream s(word);
  motion_test::InterlacedScene scene(kW, kH, 17);
  int p[4];
  for (int k = 0; k < 4; ++k) p[k] = s.add_frame(scene, k);
  s.enc.begin_sequence();
  ASSERT_GT(s.code(1, 0, p[0], -1, -1, 0), 0);
  ASSERT_GT(s.code(2, 3, p[3], p[0], -1, 0), 0);
  ASSERT_GT(s.code(3, 1, p[1], p[0], p[3], 0), 0);
  ASSERT_GT(s.code(3, 2, p[2], p[0], p[3], 1), 0);
  s.enc.end_sequence();
  EXPECT_TRUE(s.enc.errors.empty());
  // Most predicted macroblocks need field motion: the fields of a frame moved
  // by different amounts. (Modes 4 and 5 keep frame-DCT macroblocks of B
  // pictures to frame motion.)
  EXPECT_GT(s.field[0] * 3, s.predicted[0] * 2)
      << s.field[0] << " of " << s.predicted[0] << " in the P picture";
  if (word >> 1 >= 6) {
    EXPECT_GT(s.field[1] * 3, s.predicted[1] * 2)
        << s.field[1] << " of " << s.predicted[1] << " in B";
  }
  std::string report =
      check_with_oracles(s.enc, {p[0], p[1], p[2], p[3]}, 45.0, 40.0, {true, false, false, false});
  std::printf("[ mode word %d ] field motion in %d of %d P and %d of %d B macroblocks; %s\n", word,
              s.field[0], s.predicted[0], s.field[1], s.predicted[1], report.c_str());
}

// Modes 4, 5, 6, 8, 12, 16 (refined), 17 with and without refinement.
INSTANTIATE_TEST_SUITE_P(Modes, FieldStreams, ::testing::Values(9, 11, 13, 17, 25, 33, 34, 35),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "mode_word_" + std::to_string(i.param);
                         });

}  // namespace
}  // namespace tarnenc::test
