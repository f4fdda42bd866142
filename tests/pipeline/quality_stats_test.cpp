// Picture quality statistics: per-plane MSE and PSNR against a direct
// computation, the plane extents per chroma format and picture structure,
// and the statistics-log report of a picture's macroblocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/mb_info.h"
#include "pipeline/quality.h"
#include "test_context.h"

using namespace tarnenc;

namespace {

struct QualityHarness {
  tarnenc_test::TestContextPtr store = tarnenc_test::make_test_context();
  EncoderContext* ctx = store.get();
  std::vector<uint8_t> src[3], rec[3];
  int w, h, cw, ch;

  QualityHarness(int width, int height, int chroma_format) : w(width), h(height) {
    ctx->params.horizontal_size = w;
    ctx->params.vertical_size = h;
    ctx->params.chroma_format = chroma_format;
    ctx->geometry.coded_width = ctx->geometry.picture_stride = w;
    // Format 1 halves chroma in both directions, 2 halves only the width and 3 keeps the full
    // size.
    cw = chroma_format == 3 ? w : w / 2;
    ch = chroma_format == 1 ? h / 2 : h;
    ctx->geometry.picture_chroma_stride = cw;
    ctx->picture.picture_structure = 3;
    std::mt19937 rng(5);
    for (int c = 0; c < 3; ++c) {
      const size_t n = c ? size_t(cw) * ch : size_t(w) * h;
      src[c].resize(n);
      rec[c].resize(n);
      for (size_t i = 0; i < n; ++i) {
        src[c][i] = uint8_t(rng());
        // The reconstruction is off by -4 to 4, and clamping keeps values near 0 and 255 from
        // wrapping into huge errors. The mean squared error is then about 6.7, or roughly 40 dB.
        rec[c][i] = uint8_t(std::clamp(int(src[c][i]) + int(rng() % 9) - 4, 0, 255));
      }
    }
  }
  void run() {
    // These are the plane starts even for a field picture, so report_plane_quality has to find the
    // field's first line itself.
    const uint8_t* s[3] = {src[0].data(), src[1].data(), src[2].data()};
    const uint8_t* r[3] = {rec[0].data(), rec[1].data(), rec[2].data()};
    report_plane_quality(ctx, s, r);
  }
  // Direct PSNR over rows first_row, first_row + step, ... of a plane.
  double psnr(int c, int width, int rows, int stride, int first_row, int step) const {
    // The argument rows counts the rows measured, not the plane height: 16 rows from row 1 in
    // steps of 2 cover rows 1 to 31. The peak 65025 is 255 squared. The error has no lower limit
    // here, so the planes must differ somewhere or the division is by zero.
    double se = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) {
        const size_t i = size_t(first_row + y * step) * stride + x;
        const double d = double(src[c][i]) - rec[c][i];
        se += d * d;
      }
    return 10 * std::log10(65025 / (se / (double(width) * rows)));
  }
};

}  // namespace

TEST(QualityStats, PsnrOfEachPlaneMatchesADirectComputation) {
  struct Case {
    int chroma_format, cw, ch;
  } cases[] = {{1, 360, 288}, {2, 360, 576}, {3, 720, 576}};
  for (const Case& c : cases) {
    QualityHarness q(720, 576, c.chroma_format);
    q.run();
    EXPECT_NEAR(q.ctx->picture_psnr[0], q.psnr(0, 720, 576, 720, 0, 1), 1e-9);
    for (int p = 1; p < 3; ++p)
      EXPECT_NEAR(q.ctx->picture_psnr[p], q.psnr(p, c.cw, c.ch, c.cw, 0, 1), 1e-9)
          << c.chroma_format;
    q.run();  // the sums add up picture by picture
    // PSNR is turned back into the error by 65025 / 10^(PSNR / 10); 40 dB, for instance, is about
    // 6.5. The same planes were measured twice, so the sum must be twice that, which needs a sum
    // starting at zero and hence a new harness per format.
    EXPECT_NEAR(q.ctx->mse_sum[0], 2 * 65025 / std::pow(10.0, q.ctx->picture_psnr[0] / 10), 1e-9);
  }
}

TEST(QualityStats, FieldPictureIsMeasuredOverItsOwnLines) {
  for (int structure : {1, 2}) {
    QualityHarness q(64, 32, 1);
    q.ctx->picture.picture_structure = structure;
    // A field is addressed with doubled strides by the coder; here the planes'
    // rows of that field are every other row.
    q.ctx->geometry.picture_stride = 128;
    q.ctx->geometry.picture_chroma_stride = 64;
    // The vertical size is still 32, so the measurement has to halve the row count itself, to 16
    // luma and 8 chroma lines.
    q.run();
    const int first = structure == 2 ? 1 : 0;
    EXPECT_NEAR(q.ctx->picture_psnr[0], q.psnr(0, 64, 16, 64, first, 2), 1e-9) << structure;
    EXPECT_NEAR(q.ctx->picture_psnr[1], q.psnr(1, 32, 8, 32, first, 2), 1e-9) << structure;
  }
}

TEST(QualityStats, IdenticalAndFlatPlanesKeepTheLogarithmsFinite) {
  QualityHarness q(32, 16, 1);
  for (int c = 0; c < 3; ++c) q.rec[c] = q.src[c];
  q.run();
  // Equal planes have zero error, which is held at 0.00001: 10 x log10(65025 / 0.00001) = 98.1308.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(q.ctx->picture_psnr[c], 98.1308, 1e-3);
  std::vector<uint8_t> flat(32 * 16, 90), other(32 * 16, 91);
  double var = 0, mse = 0;
  plane_error_sums(flat.data(), other.data(), 32, 32, 16, &var, &mse);
  // The floor replaces a zero and is not added to other values: the error of 91 against 90 stays
  // exactly 1.0.
  EXPECT_EQ(var, 0.00001);
  EXPECT_EQ(mse, 1.0);
}

namespace {

std::string read_all(FILE* f) {
  std::string out;
  // C streams need a repositioning call between writing and reading; this one also flushes the
  // buffered text.
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

}  // namespace

TEST(QualityStats, StatisticsLogLinesAndMaps) {
  QualityHarness q(48, 16, 1);  // 3 x 1 macroblocks
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  // Set before run, which writes the three plane lines; the macroblock report then follows them in
  // the same file.
  q.ctx->stats_log = log;
  q.run();
  std::vector<MbInfo> mb(3);
  std::memset(mb.data(), 0, sizeof(MbInfo) * 3);
  mb[0].macroblock_type = MB_INTRA | MB_QUANT;
  mb[0].coded_block_pattern = 0x3f;
  mb[0].mquant = 8;
  mb[1].macroblock_type = MB_FORWARD | MB_PATTERN;
  mb[1].motion_type = MOTION_FIELD;
  mb[1].coded_block_pattern = 0x01;
  mb[1].mquant = 8;
  mb[2].flags = 1;  // skipped
  mb[2].macroblock_type = MB_FORWARD | MB_BACKWARD;
  mb[2].motion_type = MOTION_FRAME;
  mb[2].mquant = 10;
  q.ctx->mb = mb.data();
  q.ctx->geometry.mb_count = 3;
  q.ctx->geometry.mb_width = 3;
  // Three macroblocks of six blocks make 18. Pattern 0x3f has six bits set and 0x01 has one, hence
  // 7 coded blocks, or 38.9%.
  q.ctx->geometry.blocks_per_mb = 6;
  report_picture_statistics(q.ctx);
  const std::string text = read_all(log);
  // A tmpfile is deleted when closed, so the text is read first.
  std::fclose(log);
  EXPECT_EQ(text.rfind("Y: variance=", 0), 0u) << text;
  EXPECT_NE(text.find("\nU: variance="), std::string::npos);
  EXPECT_NE(text.find("\nV: variance="), std::string::npos);
  // Each macroblock takes three characters in the maps. The middle mquant cell is blank because
  // its 8 repeats the value before it. The skipped macroblock also counts as interpolated, so the
  // macroblock counts add up to four for three macroblocks.
  const char* expected =
      "\npicture statistics:\n"
      " # of intra coded macroblocks:     1 (33.3%)\n"
      " # of coded blocks:                7 (38.9%)\n"
      " # of not coded macroblocks:       0 (0.0%)\n"
      " # of skipped macroblocks:         1 (33.3%)\n"
      " # of forw. pred. macroblocks:     1 (33.3%)\n"
      " # of backw. pred. macroblocks:    0 (0.0%)\n"
      " # of interpolated macroblocks:    1 (33.3%)\n"
      "\nmacroblock_type map:\n"
      "IQ f  SN \n"
      "\nmquant map:\n"
      "  8    10\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}
