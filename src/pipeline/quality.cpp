// Picture quality: per plane the mean squared error of the reconstruction
// against the source and its PSNR, for the frame records and the report.
#include "pipeline/quality.h"

#include <cmath>

#include "api/context.h"

namespace tarnenc {

void plane_error_sums(const uint8_t* s, const uint8_t* r, int stride, int width, int height, double* variance,
                      double* mse) {
  uint64_t se = 0, sq = 0, sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* a = s + size_t(y) * stride;
    const uint8_t* b = r + size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      const int d = int(a[x]) - int(b[x]);
      se += uint64_t(d * d);
      sq += uint64_t(a[x]) * a[x];
      sum += a[x];
    }
  }
  const double n = double(width) * height;
  *mse = n > 0 ? double(se) / n : 0;
  if (*mse == 0) *mse = 0.00001;
  const double mean = n > 0 ? double(sum) / n : 0;
  *variance = (n > 0 ? double(sq) / n : 0) - mean * mean;
  if (*variance == 0) *variance = 0.00001;
}

void report_plane_quality(EncoderContext* ctx, const uint8_t* const source[3], const uint8_t* const recon[3]) {
  const auto& p = ctx->params;
  const int w = p.horizontal_size, h = p.vertical_size;
  const int cf = p.chroma_format;
  const int cw = cf == 3 ? w : w / 2, ch = cf == 1 ? h / 2 : h;
  const int luma_stride = ctx->coded_width;
  const int chroma_stride = cf == 3 ? luma_stride : luma_stride / 2;
  for (int c = 0; c < 3; ++c) {
    if (!source[c] || !recon[c]) continue;
    double var, mse;
    plane_error_sums(source[c], recon[c], c ? chroma_stride : luma_stride, c ? cw : w, c ? ch : h, &var, &mse);
    ctx->picture_psnr[c] = 10 * std::log10(65025 / mse);
    ctx->mse_sum[c] += mse;
  }
}

}  // namespace tarnenc
