// Scalar reference of the output conversion, written straight from the
// formulas: which source samples each output row takes in each row mode, and
// the bytes of one pixel in each format group. No SIMD, no segments, no
// shared code with the kernels.
#pragma once
#include <cstdint>
#include <vector>

#include "convert/output_kernels.h"

namespace output_oracle {

using tarnenc::OutputGroup;
using tarnenc::OutputMode;

struct Source {
  const uint8_t* y;
  const uint8_t* cb;
  const uint8_t* cr;
  int32_t stride;  // luma; chroma rows at stride >> 1
};

// The samples of output row r, or false when the mode leaves the row alone:
// luma per pixel, chroma per pixel pair ((w + 1) / 2 pairs, the unpaired last
// pixel repeating the pair to its left, neutral for a one-pixel row).
bool row_samples(OutputMode m, const Source& s, int32_t w, int32_t h, uint32_t field_flags,
                 int32_t r, std::vector<uint8_t>* y, std::vector<uint8_t>* cb,
                 std::vector<uint8_t>* cr);

// Whether pixel x of output row r carries the 16-bit dither in mode m.
bool dithered(OutputMode m, int32_t x, int32_t r);

// The bytes of one pixel (bytes_per_pixel of the group).
void pixel(OutputGroup g, int y, int cb, int cr, bool dither, uint8_t* out);

// B, G, R of one pixel by the 16-bit lane arithmetic (full- or studio-range set).
void rgb(bool studio, int y, int cb, int cr, int* b, int* g, int* r);
// The 16-bit word of one pixel ("R565" when rgb565, else "R555").
uint16_t rgb16(bool rgb565, int y, int cb, int cr, bool dither);
// An entry of the 16-bit tables from their integer rules: table 0 luma,
// 1 Cb, 2 Cr; lanes B, G, R.
void rgb16_entry(int table, int index, int lanes[3]);

// Bytes of one output row of w pixels.
std::vector<uint8_t> output_row(OutputMode m, OutputGroup g, const Source& s, int32_t w, int32_t h,
                                uint32_t field_flags, int32_t r, bool* written);

}  // namespace output_oracle
