// Picture quality statistics of the reconstruction against the source.
#pragma once
#include <cmath>
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// Peak signal-to-noise ratio in dB of 8-bit samples with a mean squared error.
inline double psnr_of_mse(double mse) { return 10 * std::log10(65025 / mse); }

// Over height rows of width samples: mse and the source's variance (each
// 0.00001 when exactly 0, so logarithms stay finite).
void plane_error_sums(const uint8_t* source, const uint8_t* recon, int stride, int width,
                      int height, double* variance, double* mse);
// picture_psnr and mse_sum of the current picture (Y, Cb, Cr).
// A field picture (picture_structure 1 or 2) is measured over its own lines.
// With the statistics log open, one line per plane goes there.
void report_plane_quality(EncoderContext* ctx, const uint8_t* const source[3],
                          const uint8_t* const recon[3]);
// Macroblock counts and the type and quantiser maps of the current picture,
// into the statistics log (nothing when it is not open).
void report_picture_statistics(EncoderContext* ctx);

}  // namespace tarnenc
