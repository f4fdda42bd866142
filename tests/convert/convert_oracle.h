// Scalar reference of the input conversion, written straight from the
// formulas: one pixel, pair or 2x2 block at a time, no SIMD, no staging.
#pragma once
#include <cstdint>
#include <vector>

#include "convert/input_kernels.h"

namespace convert_oracle {

using tarnenc::InputGroup;
using tarnenc::InputMode;

// Luma of pixel x of a source row.
uint8_t luma_at(InputGroup g, const uint8_t* row, int x);
// Cb and Cr of pixel pair p of one row (4:2:2) ...
void chroma_of_pair(InputGroup g, const uint8_t* row, int p, uint8_t* cb, uint8_t* cr);
// ... and of pair p of an upper and a lower row (4:2:0).
void chroma_of_block(InputGroup g, const uint8_t* upper, const uint8_t* lower, int p, uint8_t* cb,
                     uint8_t* cr);

// What the kernel of this group and mode writes.
void convert(InputGroup g, InputMode m, const uint8_t* src, int32_t src_stride, int32_t dst_stride,
             const tarnenc::YCbCrPlanes& dst, int32_t width, int32_t height);

// Y'CbCr of one uniform colour through the integer formulas (full or studio set).
struct Ycc {
  int y, cb, cr;
};
Ycc rgb_uniform(bool studio, int r, int g, int b);

}  // namespace convert_oracle
