// Forward and inverse 8x8 DCT members.
//
// The forward transform is scaled: output (u, v) is the orthonormal coefficient
// F(u, v) times S(u, v) = 16 A(u) A(v) (x 2 for v >= 5); the quantiser's reciprocal
// tables divide the factors out (dct_scale_factors = 65536 / S as measured on this
// transform). The inverse transform is an ordinary inverse DCT.
//
// Both members of each transform are written in the same steps (products
// (x * c) >> 16, the same rounding), so they agree bit for bit for every input.
// The forward transform keeps its sums in 32 bits and saturates its outputs to
// int16; the inverse transform's column pass uses saturating 16-bit sums.
#pragma once

#include <cstdint>

namespace tarnenc {

extern const double dct_scale_factors[64];
// Row weights of the inverse transform's row pass, per row class (rows 0/4,
// 1/7, 2/6, 3/5), output j 0..3, input k 0..7.
extern const int16_t idct_row_weights[4][4][8];
extern const int32_t idct_row_rounders[8];

void fdct_8x8_c(int16_t* block);
void fdct_8x8_mmx(int16_t* block);
// The MMX-class forward transform in AVX2 (SIMD_AVX2 processors only; not in
// builds without TARNENC_AVX2_MEMBERS).
void fdct_8x8_avx2(int16_t* block);
// The forward transform of each of count distinct blocks: the member of each
// class on every block; the AVX2 one transforms two small blocks at once.
void fdct_blocks_c(int16_t* const* blocks, int32_t count);
void fdct_blocks_mmx(int16_t* const* blocks, int32_t count);
void fdct_blocks_avx2(int16_t* const* blocks, int32_t count);
void idct_8x8_c(int16_t* block);
void idct_8x8_mmx(int16_t* block);
// The MMX-class inverse transform in AVX2 (SIMD_AVX2 processors only; not in
// builds without TARNENC_AVX2_MEMBERS).
void idct_8x8_avx2(int16_t* block);

// The row weights of the SIMD inverse transforms: per row class, pmaddwd
// weight pairs for (x0,x2), (x4,x6), (x1,x3), (x5,x7), four outputs j each.
struct IdctRowTable {
  alignas(16) int16_t w[4][4][8];
};
const IdctRowTable& idct_row_table();

// The two passes of the portable forward transform over four lines each:
// `fdct_row_pass` reads four rows of the inputs times 4 and writes four scratch
// columns; `fdct_column_pass` reads four scratch rows and writes four block
// columns, saturated to int16.
void fdct_row_pass(const int32_t* in, int32_t* scratch, int first_row);
void fdct_column_pass(const int32_t* scratch, int16_t* out, int first_row);

}  // namespace tarnenc
