// Streams coded by the macroblock loop and slice workers, judged by two
// independent decoders: they must decode without error and match the
// encoder's reconstruction but for the inverse-DCT mismatch.
#include <gtest/gtest.h>

#include "picture_fixture.h"

namespace tarnenc::test {
namespace {

struct RoundTripCase {
  const char* name;
  CodingOptions options;
};

CodingOptions with(std::function<void(CodingOptions&)> f) {
  CodingOptions o;
  f(o);
  return o;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// I P B B P: every picture type with zero motion; a few intra and skipped
// macroblocks mixed in.
TEST_P(RoundTrip, IntraAndZeroMotionPicturesDecodeAsReconstructed) {
  TestEncoder enc(GetParam().options);
  int p0 = enc.add_picture(1, 0), p1 = enc.add_picture(2, 1), p2 = enc.add_picture(3, 2),
      p3 = enc.add_picture(4, 3);
  enc.begin_sequence();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  ASSERT_EQ(enc.code_picture(2, 3, p3, p0, -1,
                             [](MbInfo& mb, int x, int y) {
                               if ((x + y) % 7 == 3) mb.macroblock_type = MB_INTRA;
                               if ((x * 3 + y) % 5 == 1)
                                 mb.macroblock_type = 0;  // no motion compensation
                             }),
            1);
  if (GetParam().options.intra_recheck) {
    // The shifted picture predicts badly from zero vectors: the re-check turns
    // more macroblocks intra than were decided so.
    int intra = 0, decided = 0;
    for (int i = 0; i < enc.ctx()->geometry.mb_count; ++i) {
      intra += enc.ctx()->mb[i].macroblock_type & MB_INTRA;
      decided += (i % enc.ctx()->geometry.mb_width + i / enc.ctx()->geometry.mb_width) % 7 == 3;
    }
    EXPECT_GT(intra, decided);
  }
  ASSERT_EQ(enc.code_picture(3, 1, p1, p0, p3,
                             [](MbInfo& mb, int x, int) {
                               mb.macroblock_type = x % 3 == 0   ? MB_FORWARD
                                                    : x % 3 == 1 ? MB_BACKWARD
                                                                 : (MB_FORWARD | MB_BACKWARD);
                             }),
            1);
  ASSERT_EQ(enc.code_picture(3, 2, p2, p0, p3,
                             [](MbInfo& mb, int x, int y) {
                               if (x == 2 && y == 1) mb.macroblock_type = MB_INTRA;
                             }),
            1);
  enc.end_sequence();
  EXPECT_TRUE(enc.errors.empty());
  std::string report =
      check_with_oracles(enc, {p0, p1, p2, p3}, 50.0, 40.0, {true, false, false, false});
  RecordProperty("psnr", report);
  std::printf("[ %s ] %s\n", GetParam().name, report.c_str());
}

// A rate model stand-in: quantisers that change from macroblock to macroblock.
int varying_quantiser(const ::EncoderContext*, const MbInfo& mb, int previous) {
  int q = 2 + static_cast<int>((mb.activity * 7 + static_cast<uint32_t>(previous)) % 40);
  return q;
}

const RoundTripCase kCases[] = {
    {"varying_quantisers",
     with([](CodingOptions& o) { o.macroblock_quantiser = varying_quantiser; })},
    {"varying_nonlinear", with([](CodingOptions& o) {
       o.macroblock_quantiser = varying_quantiser;
       o.q_scale_type = 1;
     })},
    {"mpeg1_varying", with([](CodingOptions& o) {
       o.macroblock_quantiser = varying_quantiser;
       o.mpeg2 = false;
       o.threads = 2;
     })},
    {"intra_recheck", with([](CodingOptions& o) { o.intra_recheck = true; })},
    {"mpeg2_420", with([](CodingOptions&) {})},
    {"mpeg1", with([](CodingOptions& o) { o.mpeg2 = false; })},
    {"mpeg1_fine", with([](CodingOptions& o) {
       o.mpeg2 = false;
       o.quant = 2;
     })},
    {"mpeg2_422", with([](CodingOptions& o) { o.chroma_format = 2; })},
    {"intra_vlc_b15", with([](CodingOptions& o) { o.intra_vlc_format = 1; })},
    {"alternate_scan", with([](CodingOptions& o) { o.alternate_scan = 1; })},
    {"nonlinear_q", with([](CodingOptions& o) {
       o.q_scale_type = 1;
       o.quant = 12;
     })},
    {"dc_9_bits", with([](CodingOptions& o) { o.intra_dc_precision = 1; })},
    {"dc_10_bits", with([](CodingOptions& o) { o.intra_dc_precision = 2; })},
    {"dc_11_bits_fine", with([](CodingOptions& o) {
       o.intra_dc_precision = 3;
       o.quant = 2;
     })},
    {"loaded_matrices", with([](CodingOptions& o) { o.load_matrices = true; })},
    {"mpeg1_loaded_matrices", with([](CodingOptions& o) {
       o.mpeg2 = false;
       o.load_matrices = true;
     })},
    {"loaded_matrices_422", with([](CodingOptions& o) {
       o.load_matrices = true;
       o.chroma_format = 2;
     })},
    {"field_dct", with([](CodingOptions& o) { o.frame_pred_frame_dct = 0; })},
    {"field_dct_422", with([](CodingOptions& o) {
       o.frame_pred_frame_dct = 0;
       o.chroma_format = 2;
     })},
    {"four_workers", with([](CodingOptions& o) { o.threads = 4; })},
    {"mpeg1_three_workers", with([](CodingOptions& o) {
       o.mpeg2 = false;
       o.threads = 3;
     })},
    {"tiny_chunks", with([](CodingOptions& o) { o.chunk = 7; })},
    {"mmx_kernels", with([](CodingOptions& o) { o.cpu_flags = CPU_MMX | CPU_SSE2; })},
    {"coarse_b15_alt", with([](CodingOptions& o) {
       o.quant = 62;
       o.intra_vlc_format = 1;
       o.alternate_scan = 1;
     })},
};

INSTANTIATE_TEST_SUITE_P(Streams, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RoundTripCase>& i) {
                           return std::string(i.param.name);
                         });

// Field and frame motion with non-zero vectors and both field selects, in P
// and B pictures: the motion-vector syntax decodes to the encoder's prediction.
TEST(MotionSyntax, FieldAndFrameVectorsRoundTrip) {
  for (int chroma : {1, 2}) {
    CodingOptions o;
    o.frame_pred_frame_dct = 0;
    o.predict_with_vectors = true;
    o.chroma_format = chroma;
    o.width = 128;
    o.height = 96;
    TestEncoder enc(o);
    int p0 = enc.add_picture(1), p1 = enc.add_picture(2, 1), p2 = enc.add_picture(3, 2);
    auto decide = [&](MbInfo& mb, int x, int y) {
      const bool inside = x > 0 && y > 0 && x < enc.ctx()->geometry.mb_width - 1 &&
                          y < enc.ctx()->geometry.mb_height - 1;
      if (!inside || mb.macroblock_type & MB_INTRA) return;
      const int k = x * 7 + y * 3;
      for (int s = 0; s < 2; ++s) {
        if (k % 2) {
          mb.motion_type = MOTION_FIELD;
          for (int r = 0; r < 2; ++r) {
            mb.vectors[r][s][0] = static_cast<int16_t>((k + r + s) % 7 - 3);
            mb.vectors[r][s][1] =
                static_cast<int16_t>(2 * ((k + 2 * r + s) % 5 - 2));  // doubled field vector
            mb.field_select[r][s] = static_cast<uint8_t>((k + r + s) % 2);
          }
        } else {
          mb.motion_type = MOTION_FRAME;
          mb.vectors[0][s][0] = static_cast<int16_t>(k % 9 - 4);
          mb.vectors[0][s][1] = static_cast<int16_t>((k + s) % 7 - 3);
        }
      }
    };
    enc.begin_sequence();
    ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
    ASSERT_EQ(enc.code_picture(2, 2, p2, p0, -1,
                               [&](MbInfo& mb, int x, int y) {
                                 mb.macroblock_type = MB_FORWARD;
                                 decide(mb, x, y);
                               }),
              1);
    ASSERT_EQ(enc.code_picture(3, 1, p1, p0, p2,
                               [&](MbInfo& mb, int x, int y) {
                                 mb.macroblock_type = (x + y) % 3 == 0 ? MB_FORWARD
                                                      : (x + y) % 3 == 1
                                                          ? MB_BACKWARD
                                                          : (MB_FORWARD | MB_BACKWARD);
                                 decide(mb, x, y);
                               }),
              1);
    enc.end_sequence();
    EXPECT_TRUE(enc.errors.empty());
    std::string report = check_with_oracles(enc, {p0, p1, p2}, 50.0, 40.0, {true, false, false});
    std::printf("[ field and frame vectors %s ] %s\n", chroma == 2 ? "4:2:2" : "4:2:0",
                report.c_str());
  }
}

// Pictures taller than 2800 lines carry slice_vertical_position_extension.
TEST(TallPictures, SliceVerticalPositionExtension) {
  CodingOptions o;
  o.width = 32;
  o.height = 2832;  // 177 rows: row 176 is the last
  TestEncoder enc(o);
  int p0 = enc.add_picture(3);
  enc.begin_sequence();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  enc.end_sequence();
  const std::vector<uint8_t>& b = enc.finish();
  // Row 176: start code 0x131, then the extension 1 in three bits.
  int found = 0;
  for (size_t i = 0; i + 4 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0x31) {
      if ((b[i + 4] >> 5) == 1) ++found;
    }
  EXPECT_EQ(found, 1);
  std::string report = check_with_oracles(enc, {p0}, 50.0, 50.0, {true});
  std::printf("[ 2832 lines ] %s\n", report.c_str());
}

}  // namespace
}  // namespace tarnenc::test
