// Picture quality: per plane the mean squared error of the reconstruction
// against the source and its PSNR, for the frame records and the report; and
// the macroblock statistics and maps of a picture for the statistics log.
#include "pipeline/quality.h"

#include <cmath>
#include <cstdio>

#include "common/context.h"
#include "common/mb_info.h"

namespace tarnenc {

// Both planes share one stride, and the sums stay in 64-bit integers, so no rounding enters before
// the final divisions. The variance is the mean of the squares less the square of the mean. With a
// width or height of 0 nothing is summed and both results end at the 0.00001 floor.
void plane_error_sums(const uint8_t* s, const uint8_t* r, int stride, int width, int height,
                      double* variance, double* mse) {
  uint64_t se = 0, sq = 0, sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* a = s + ptrdiff_t(y) * stride;
    const uint8_t* b = r + ptrdiff_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      const int d = int(a[x]) - int(b[x]);
      se += uint64_t(d * d);
      sq += uint64_t(a[x]) * a[x];
      sum += a[x];
    }
  }
  const double n = double(width) * height;
  *mse = n > 0 ? double(se) / n : 0;
  // An exact reconstruction thus reports 10 * log10(65025 / 0.00001), about 98.1 dB, instead of
  // infinity.
  if (*mse == 0) *mse = 0.00001;
  const double mean = n > 0 ? double(sum) / n : 0;
  *variance = (n > 0 ? double(sq) / n : 0) - mean * mean;
  // A flat plane of value 50 gives 2500 - 50 * 50 = 0, whose logarithm in the SNR would be minus
  // infinity.
  if (*variance == 0) *variance = 0.00001;
}

// picture_psnr is overwritten at each call while mse_sum keeps growing, so an average needs the
// number of pictures measured.
void report_plane_quality(EncoderContext* ctx, const uint8_t* const source[3],
                          const uint8_t* const recon[3]) {
  const auto& p = ctx->params;
  const int cf = p.chroma_format;
  const bool field = ctx->picture.picture_structure == 1 || ctx->picture.picture_structure == 2;
  const bool bottom = ctx->picture.picture_structure == 2;
  int w = p.horizontal_size, h = p.vertical_size;
  if (field) h /= 2;
  // A field is measured over its own lines: a bottom field starts one coded line down.
  int offset = bottom ? ctx->geometry.coded_width : 0;
  int stride = ctx->geometry.picture_stride;
  static const char kPlaneNames[3] = {'Y', 'U', 'V'};
  for (int c = 0; c < 3; ++c) {
    // Size, offset and stride live outside the loop, so this change at the first chroma plane also
    // serves the second. A 720x480 bottom field with chroma_format 1 is measured as 720x240 luma,
    // then as 360x120 for both chroma planes.
    if (c == 1) {
      if (cf != 3) {
        w /= 2;
        offset /= 2;
      }
      if (cf == 1) h /= 2;
      stride = ctx->geometry.picture_chroma_stride;
    }
    // Tested after the geometry change, so an absent first chroma plane cannot leave the second
    // with luma dimensions. A plane passed over keeps its former picture_psnr.
    if (!source[c] || !recon[c]) continue;
    double var, mse;
    plane_error_sums(source[c] + offset, recon[c] + offset, stride, w, h, &var, &mse);
    const double psnr = psnr_of_mse(mse);
    ctx->picture_psnr[c] = psnr;
    ctx->mse_sum[c] += mse;
    if (ctx->stats_log)
      std::fprintf(ctx->stats_log, "%c: variance=%4.4g, MSE=%3.3g (%3.3g dB), SNR=%3.3g dB\n",
                   kPlaneNames[c], var, mse, psnr, 10 * std::log10(var / mse));
  }
}

namespace {

// Nonzero flags win over the type bits, and intra over prediction. Lower case marks field motion,
// except 'p' for dual prime, which is told apart for forward-only macroblocks.
char macroblock_kind(const MbInfo& m) {
  if (m.flags) return 'S';
  const int t = m.macroblock_type;
  if (t & MB_INTRA) return 'I';
  const bool fwd = t & MB_FORWARD, bwd = t & MB_BACKWARD;
  const bool field = m.motion_type == MOTION_FIELD;
  if (fwd && !bwd) return field ? 'f' : m.motion_type == MOTION_DUAL_PRIME ? 'p' : 'F';
  if (bwd && !fwd) return field ? 'b' : 'B';
  if (fwd && bwd) return field ? 'd' : 'D';
  return '0';
}

}  // namespace

void report_picture_statistics(EncoderContext* ctx) {
  FILE* log = ctx->stats_log;
  if (!log || !ctx->mb || ctx->geometry.mb_count <= 0 || ctx->geometry.mb_width <= 0) return;
  const int n = ctx->geometry.mb_count;
  const int blocks = ctx->geometry.blocks_per_mb;
  int intra = 0, coded_blocks = 0, not_coded = 0, skipped = 0, forward = 0, backward = 0,
      interpolated = 0;
  for (int k = 0; k < n; ++k) {
    const MbInfo& m = ctx->mb[k];
    const int t = m.macroblock_type;
    // Skipped macroblocks stay out of the intra and not coded counts but still enter the block and
    // prediction counts below, so the percentages need not add up to 100.
    if (m.flags) {
      ++skipped;
    } else {
      if (t & MB_INTRA)
        ++intra;
      else if (!(t & MB_PATTERN))
        ++not_coded;
    }
    for (int b = 0; b < blocks && b < 16; ++b) coded_blocks += (m.coded_block_pattern >> b) & 1;
    const bool fwd = t & MB_FORWARD, bwd = t & MB_BACKWARD;
    forward += fwd && !bwd;
    backward += bwd && !fwd;
    interpolated += fwd && bwd;
  }
  const double all = n, all_blocks = double(n) * (blocks > 0 ? blocks : 1);
  std::fprintf(log, "\npicture statistics:\n");
  std::fprintf(log, " # of intra coded macroblocks:  %4d (%.1f%%)\n", intra, 100.0 * intra / all);
  std::fprintf(log, " # of coded blocks:             %4d (%.1f%%)\n", coded_blocks,
               100.0 * coded_blocks / all_blocks);
  std::fprintf(log, " # of not coded macroblocks:    %4d (%.1f%%)\n", not_coded,
               100.0 * not_coded / all);
  std::fprintf(log, " # of skipped macroblocks:      %4d (%.1f%%)\n", skipped,
               100.0 * skipped / all);
  std::fprintf(log, " # of forw. pred. macroblocks:  %4d (%.1f%%)\n", forward,
               100.0 * forward / all);
  std::fprintf(log, " # of backw. pred. macroblocks: %4d (%.1f%%)\n", backward,
               100.0 * backward / all);
  std::fprintf(log, " # of interpolated macroblocks: %4d (%.1f%%)\n", interpolated,
               100.0 * interpolated / all);
  const int cols = ctx->geometry.mb_width, rows = n / cols;
  std::fprintf(log, "\nmacroblock_type map:\n");
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const MbInfo& m = ctx->mb[r * cols + c];
      const int t = m.macroblock_type;
      // Q hides N: a macroblock with MB_QUANT set shows Q whatever its pattern bit says.
      const char mark = (t & MB_QUANT) ? 'Q' : !(t & (MB_INTRA | MB_PATTERN)) ? 'N' : ' ';
      std::fprintf(log, "%c%c ", macroblock_kind(m), mark);
    }
    std::fprintf(log, "\n");
  }
  std::fprintf(log, "\nmquant map:\n");
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const MbInfo& m = ctx->mb[r * cols + c];
      // A value is printed at the start of a row and where it differs from its left neighbour: 8 8
      // 10 10 shows 8, a blank, 10, a blank.
      if (c == 0 || m.mquant != ctx->mb[r * cols + c - 1].mquant)
        std::fprintf(log, "%3d", m.mquant);
      else
        std::fprintf(log, "   ");
    }
    std::fprintf(log, "\n");
  }
}

}  // namespace tarnenc
