// Forward and inverse quantisation members and the quantiser reciprocal tables.
//
// The forward quantiser never divides: it multiplies by int16 reciprocals built
// per quantiser_scale value from the matrices, with the forward DCT's scale
// factors folded in. Each encoder instance owns its tables (QuantTableSet), so
// instances with different matrices never disturb each other.
#pragma once

#include <cstdint>

#include "common/coding_tables.h"  // nonlinear_quant_scale
#include "common/quant_tables.h"
#include "kernels/pixel_kernels.h"

namespace tarnenc {

extern const int32_t quant_scale_values[kQuantRows];
extern const int32_t quant_scale_to_code[120];
extern const int32_t quant_row_nonlinear[32];
extern const int32_t quant_row_linear[32];
extern const int16_t quant_bias[64];
constexpr int32_t quant_floor_limit = 22964;

// Fills all six tables from the matrices (chroma_format 1: the chroma tables
// copy the luma ones).
void build_quant_tables_from(QuantTables* tables, const QuantMatrices& matrices,
                             int32_t chroma_format);
// The two quantiser floors (quantiser_scale codes 1..12) of a table set.
void find_quant_floors(const QuantTables* tables, int32_t* intra_floor, int32_t* non_intra_floor);
// Brings the instance's set up to date with the matrices; returns the tables in use.
const QuantTables* update_quant_table_set(QuantTableSet* set, const QuantMatrices& matrices,
                                          int32_t chroma_format);

// Table row of a quantiser_scale value.
int32_t quant_row_of(int32_t q_scale_type, int32_t quantiser);

// Older floor derivation from the matrix sums: (sum + 1023) / sum, at least 1,
// for the intra and the non-intra matrix.
void derive_quant_limits(const int16_t* intra_matrix, const int16_t* non_intra_matrix,
                         int32_t* intra_floor, int32_t* non_intra_floor);
// q^2 with q = a when a > 0, else b / 32 limited to 1..31.
int32_t activity_quant_squared(int32_t a, int32_t b);
// quantiser raised to the floor of its type (intra when bit 0 of macroblock_type).
int32_t clamp_quant_to_floor_value(int32_t intra_floor, int32_t non_intra_floor,
                                   int32_t q_scale_type, int32_t macroblock_type,
                                   int32_t quantiser);

uint32_t quantize_blocks_mpeg1_c(QuantizerState* worker, int16_t* const* blocks,
                                 int32_t macroblock_type, int32_t quantiser);
uint32_t quantize_blocks_mpeg2_c(QuantizerState* worker, int16_t* const* blocks,
                                 int32_t macroblock_type, int32_t quantiser);
uint32_t quantize_blocks_mpeg1_mmx(QuantizerState* worker, int16_t* const* blocks,
                                   int32_t macroblock_type, int32_t quantiser);
uint32_t quantize_blocks_mpeg2_mmx(QuantizerState* worker, int16_t* const* blocks,
                                   int32_t macroblock_type, int32_t quantiser);

// The AVX2 members of the MMX class (x86-64 builds only; installed where the
// processor has AVX2), byte for byte the SSE2 members'.
uint32_t quantize_blocks_mpeg1_avx2(QuantizerState* worker, int16_t* const* blocks,
                                    int32_t macroblock_type, int32_t quantiser);
uint32_t quantize_blocks_mpeg2_avx2(QuantizerState* worker, int16_t* const* blocks,
                                    int32_t macroblock_type, int32_t quantiser);
void dequantize_intra_mpeg1_avx2(int16_t* const* blocks, int32_t count, int32_t intra_dc_precision,
                                 const int16_t* matrix, int32_t quantiser);
void dequantize_intra_mpeg2_avx2(int16_t* const* blocks, int32_t count, int32_t intra_dc_precision,
                                 const int16_t* matrix, int32_t quantiser);
void dequantize_non_intra_mpeg1_avx2(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                     int32_t quantiser);
void dequantize_non_intra_mpeg2_avx2(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                     int32_t quantiser);

void dequantize_intra_mpeg1_c(int16_t* const* blocks, int32_t count, int32_t intra_dc_precision,
                              const int16_t* matrix, int32_t quantiser);
void dequantize_intra_mpeg2_c(int16_t* const* blocks, int32_t count, int32_t intra_dc_precision,
                              const int16_t* matrix, int32_t quantiser);
void dequantize_intra_mpeg1_mmx(int16_t* const* blocks, int32_t count, int32_t intra_dc_precision,
                                const int16_t* matrix, int32_t quantiser);
void dequantize_intra_mpeg2_mmx(int16_t* const* blocks, int32_t count, int32_t intra_dc_precision,
                                const int16_t* matrix, int32_t quantiser);
void dequantize_non_intra_mpeg1_c(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                  int32_t quantiser);
void dequantize_non_intra_mpeg2_c(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                  int32_t quantiser);
void dequantize_non_intra_mpeg1_mmx(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                    int32_t quantiser);
void dequantize_non_intra_mpeg2_mmx(int16_t* const* blocks, int32_t count, const int16_t* matrix,
                                    int32_t quantiser);

// intra_dc_precision limited to 0..3 (8 to 11 bits), so that no shift count goes astray.
inline int32_t dc_precision_of(int32_t p) { return p < 0 ? 0 : (p > 3 ? 3 : p); }

// Level limits of the forward quantiser: what each standard's escape can carry.
constexpr int32_t kMpeg1LevelLimit = 255;
constexpr int32_t kMpeg2LevelLimit = 2047;

}  // namespace tarnenc
