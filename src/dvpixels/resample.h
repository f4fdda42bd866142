// Fixed-ratio horizontal line resamplers between the HD coded rasters and the
// display widths: 3:2 and 4:3 down, 2:3 and 3:4 up. Each output sample is a
// 21-tap windowed-sinc sum of the source (Q15 weights, cut-off at the Nyquist
// frequency of the lower rate), floored and clamped to 0..255. The line is
// first mirrored into 16 bytes on each side of it, in place.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnenc {

// Bytes before the first and after the last sample that a resampler overwrites.
constexpr size_t resample_margin = 16;

// src: sample 0 of the line, with resample_margin writable bytes on each side.
// table: the resampler's own kernel table. src_length: a positive multiple of
// the step's source count (12, 8, 16, 12) and at least 16. dst: room for the
// output length; it must not overlap the line or its margins.
using ResampleLineFn = void (*)(uint8_t* src, const int16_t* table, uint32_t src_length,
                                uint8_t* dst);

// Kernel tables: for every output of one step 24 weights for 24 consecutive
// source samples, stored as quads of four little-endian 16-bit weights (the
// shape a four-wide multiply-add wants).
extern const std::array<int16_t, 192> kernel_3to2;
extern const std::array<int16_t, 288> kernel_2to3;
extern const std::array<int16_t, 80> kernel_4to3;
extern const std::array<int16_t, 384> kernel_3to4;

void resample_line_3to2(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst);
void resample_line_2to3(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst);
void resample_line_4to3(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst);
void resample_line_3to4(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst);

// A resampler with its table, as the HD readers and writers use them.
struct LineResampler {
  ResampleLineFn run;
  const int16_t* table;
  uint32_t source_per_step;
  uint32_t output_per_step;
};
extern const LineResampler resampler_3to2, resampler_2to3, resampler_4to3, resampler_3to4;

// SSE2 twins: the same bytes, for processors that run SSE2 (the readers and
// writers choose them at setup when resamplers_sse2_usable()).
void resample_line_3to2_sse2(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst);
void resample_line_2to3_sse2(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst);
void resample_line_4to3_sse2(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst);
void resample_line_3to4_sse2(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst);
extern const LineResampler resampler_3to2_sse2, resampler_2to3_sse2, resampler_4to3_sse2,
    resampler_3to4_sse2;
bool resamplers_sse2_usable();

}  // namespace tarnenc
