// Block-matching, statistics, block-move and averaging members.
#pragma once

#include <cstdint>

#include "kernels/pixel_kernels.h"

namespace tarnenc {

// 0 below index 0, the index for 0..255, 255 above; indexed -256..511 through clip_table_centre.
extern const uint8_t clip_table[768];
// Shifting the base by 256 lets a signed sum be the index with no branch: clip_table_centre[-5]
// reads clip_table[251] and gives 0, clip_table_centre[300] reads clip_table[556] and gives 255.
// An index must stay within -256..511, which a pixel of 0..255 plus a correction of -256..256 just
// fills.
inline const uint8_t* const clip_table_centre = clip_table + 256;

// Matching.
int32_t sad_16x16_c(const uint8_t* candidate, const SadArgs* args);
int32_t sad_16x8_c(const uint8_t* candidate, const SadArgs* args);
int32_t sad_16xn_c(const uint8_t* candidate, const SadArgs* args);
int32_t sad_16x16_mmx(const uint8_t* candidate, const SadArgs* args);
int32_t sad_16x8_mmx(const uint8_t* candidate, const SadArgs* args);
void sad_16xn_x4_c(const uint8_t* const candidates[4], const SadArgs* args, int32_t out[4]);
// The AVX2 member tests for an exit after every fourth row and stops once all four sums have
// reached args->limit. With a limit of 500, sums of 510, 620, 505 and 700 end the walk, while a
// single 499 keeps all four going. A result below the limit is therefore a full SAD, but one at or
// above it may cover only the first rows. The rows are read in fours before the test, so
// args->rows should be a positive multiple of four.
void sad_16xn_x4_mmx(const uint8_t* const candidates[4], const SadArgs* args, int32_t out[4]);
void sad_16xn_list_c(const uint8_t* const* candidates, int32_t count, const SadArgs* args,
                     int32_t* out);
void sad_16xn_list_mmx(const uint8_t* const* candidates, int32_t count, const SadArgs* args,
                       int32_t* out);
int32_t sad_16x16_fast_mmx(const uint8_t* candidate, const SadArgs* args);
int32_t sad_16x8_fast_mmx(const uint8_t* candidate, const SadArgs* args);
int32_t sad_packed_16_c(const uint8_t* candidate, const SadArgs* args);
int32_t sad_packed_16_mmx(const uint8_t* candidate, const SadArgs* args);
void sad_half_pel_corners_c(const uint8_t* candidate, const SadArgs* args, int32_t out[4]);
void sad_half_pel_corners_mmx(const uint8_t* candidate, const SadArgs* args, int32_t out[4]);
void sad_half_pel_neighbours_c(const uint8_t* centre, const SadArgs* args, int32_t out[9]);
// The AVX2 member hands blocks with an odd args->rows to this one, because it walks two rows per
// register. Both must therefore write the nine results in the same order.
void sad_half_pel_neighbours_mmx(const uint8_t* centre, const SadArgs* args, int32_t out[9]);
void build_half_pel_planes_c(const uint8_t* source, int32_t stride, uint8_t* destination,
                             int32_t last_row);
void build_half_pel_planes_mmx(const uint8_t* source, int32_t stride, uint8_t* destination,
                               int32_t last_row);
int32_t sad_half_pel_c(const uint8_t* candidate, int32_t x_half, int32_t y_half,
                       const SadArgs* args);
int32_t sad_half_pel_mmx(const uint8_t* candidate, int32_t x_half, int32_t y_half,
                         const SadArgs* args);
int32_t sse_half_pel_c(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                       int32_t x_half, int32_t y_half, int32_t rows);
int32_t sse_half_pel_mmx(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                         int32_t x_half, int32_t y_half, int32_t rows);
int32_t sad_bidir_half_pel_c(const uint8_t* forward, const uint8_t* backward, const uint8_t* block,
                             int32_t stride, int32_t fx, int32_t fy, int32_t bx, int32_t by,
                             int32_t rows);
int32_t sad_bidir_half_pel_mmx(const uint8_t* forward, const uint8_t* backward,
                               const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                               int32_t bx, int32_t by, int32_t rows);
int32_t sse_bidir_half_pel_c(const uint8_t* forward, const uint8_t* backward, const uint8_t* block,
                             int32_t stride, int32_t fx, int32_t fy, int32_t bx, int32_t by,
                             int32_t rows);
int32_t sse_bidir_half_pel_mmx(const uint8_t* forward, const uint8_t* backward,
                               const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                               int32_t bx, int32_t by, int32_t rows);
void sse_two_and_bidir_half_pel_c(const uint8_t* forward, const uint8_t* backward,
                                  const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                  int32_t bx, int32_t by, int32_t rows, int32_t out[3]);
void sse_two_and_bidir_half_pel_mmx(const uint8_t* forward, const uint8_t* backward,
                                    const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                    int32_t bx, int32_t by, int32_t rows, int32_t out[3]);
// The MMX-class members of the four-candidate and candidate-list SADs, the half-pel
// neighbours and the three SSE slots in AVX2 (SIMD_AVX2 processors only; not in builds without
// TARNENC_AVX2_MEMBERS).
void sad_16xn_x4_avx2(const uint8_t* const candidates[4], const SadArgs* args, int32_t out[4]);
// With 8 or 16 rows the block is loaded once for the whole list, and the limit tightens after each
// group of four: starting at 1000, sums of 900, 700, 1200 and 800 make it 700 for the next group.
// Later entries at or above the best sum so far may thus be partial, so only compare them, never
// add them up. The tightened limit is local and args->limit stays as given. One to three leftover
// candidates are measured without touching out past count. Other row counts go through the
// four-candidate member.
void sad_16xn_list_avx2(const uint8_t* const* candidates, int32_t count, const SadArgs* args,
                        int32_t* out);
// The order of out is centre, left, right, up, down, up-left, up-right, down-left, down-right.
// There is no early exit, so all nine are full SADs. The pixels from one row above to one row
// below the block and one column to either side must be readable. Diagonals are built from pair
// averages with a rounding correction: for 0, 1, 0, 0 the pairs give 1 and 0, whose average is 1,
// and the correction takes it to 0, matching (1 + 2) >> 2.
void sad_half_pel_neighbours_avx2(const uint8_t* centre, const SadArgs* args, int32_t out[9]);
// The squares are summed in eight 32-bit lanes. One row adds at most 2 * 255 * 255 = 130050 to a
// lane, and a full 16x16 block totals at most 16646400, so the signed result has ample room.
int32_t sse_half_pel_avx2(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                          int32_t x_half, int32_t y_half, int32_t rows);
// The three AVX2 squared-error members only supply the accumulator to the row templates in
// half_pel_rows. A change to that accumulator reaches all three, and also variance_8x8_avx2, which
// uses its final lane sum.
int32_t sse_bidir_half_pel_avx2(const uint8_t* forward, const uint8_t* backward,
                                const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                int32_t bx, int32_t by, int32_t rows);
void sse_two_and_bidir_half_pel_avx2(const uint8_t* forward, const uint8_t* backward,
                                     const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                     int32_t bx, int32_t by, int32_t rows, int32_t out[3]);
void sad_against_value_16_c(const uint8_t* pixels, int32_t stride, int32_t rows, int32_t value,
                            int32_t* out_maximum, int32_t* out_sum);
// The AVX2 member forms each absolute difference from two saturating subtractions, one of which is
// 0: for value 100 and pixel 130 they give 0 and 30. Only the low byte of value is used, so it
// should lie in 0..255. An odd last row is loaded alone and the unused half cleared, so nothing
// below the block is read or counted. Zero rows give 0 for both results.
void sad_against_value_16_mmx(const uint8_t* pixels, int32_t stride, int32_t rows, int32_t value,
                              int32_t* out_maximum, int32_t* out_sum);
// Its AVX2 member (SIMD_AVX2 processors only, as the members above).
void sad_against_value_16_avx2(const uint8_t* pixels, int32_t stride, int32_t rows, int32_t value,
                               int32_t* out_maximum, int32_t* out_sum);

// Statistics.
void variance_8x8_c(const uint8_t* pixels, int32_t stride, int32_t out[2]);
// The AVX2 member puts the pixel sum in out[1] and 64 * squares - sum * sum in out[0], which is
// 4096 times the variance and needs no division. With 32 pixels of 10 and 32 of 12, the sum is
// 704, the squares are 7808 and out[0] is 499712 - 495616 = 4096, a variance of 1. Both products
// stay below 2^31 even when all pixels are 255.
void variance_8x8_mmx(const uint8_t* pixels, int32_t stride, int32_t out[2]);
// The MMX-class variance in AVX2, four rows per register (SIMD_AVX2 processors
// only; not in builds without TARNENC_AVX2_MEMBERS).
void variance_8x8_avx2(const uint8_t* pixels, int32_t stride, int32_t out[2]);
// Sum of squares minus (sum^2 >> 8) over 16x16 pixels.
int32_t variance_16x16_c(const uint8_t* pixels, int32_t stride);
// The scale here is 256 times the variance, unlike the 8x8 members. The sum can reach 65280, whose
// square 4261478400 fits 32 bits only as an unsigned value.
int32_t variance_16x16_mmx(const uint8_t* pixels, int32_t stride);
uint32_t block_energy_64_c(const int16_t* block);
uint32_t block_energy_64_mmx(const int16_t* block);

// Block moves.
void load_block_8x8_c(const uint8_t* source, int32_t stride, int16_t* out);
void load_block_8x8_mmx(const uint8_t* source, int32_t stride, int16_t* out);
void residual_8x8_c(const uint8_t* prediction, int32_t prediction_stride, const uint8_t* source,
                    int32_t source_stride, int16_t* out);
// The sign is source minus prediction although the prediction comes first in the argument list:
// source 50 with prediction 200 gives -150. The AVX2 member writes 64 contiguous values, row after
// row, and needs no alignment of out.
void residual_8x8_mmx(const uint8_t* prediction, int32_t prediction_stride, const uint8_t* source,
                      int32_t source_stride, int16_t* out);
// SIMD_AVX2 processors only; not in builds without TARNENC_AVX2_MEMBERS.
void residual_8x8_avx2(const uint8_t* prediction, int32_t prediction_stride, const uint8_t* source,
                       int32_t source_stride, int16_t* out);
void store_clipped_8x8_c(uint8_t* destination, int32_t stride, const int16_t* block);
void store_clipped_8x8_mmx(uint8_t* destination, int32_t stride, const int16_t* block);
void add_residual_clip_8x8_c(const uint8_t* prediction, int32_t prediction_stride,
                             uint8_t* destination, int32_t destination_stride,
                             const int16_t* residual);
void add_residual_clip_8x8_mmx(const uint8_t* prediction, int32_t prediction_stride,
                               uint8_t* destination, int32_t destination_stride,
                               const int16_t* residual);
// One stride for both planes; the second argument is ignored.
void add_residual_clip_8x8_alt_mmx(const uint8_t* prediction, int32_t ignored, uint8_t* destination,
                                   int32_t stride, const int16_t* residual);
void split_fields_block_pair_c(int16_t* upper, int16_t* lower);
void split_fields_block_pair_mmx(int16_t* upper, int16_t* lower);

// Box averaging. The 8x16 row kernels need a scratch of width * 18 bytes (callers
// give average_frame_scratch_bytes(width)), the 16x16 ones width * 34 bytes; the
// caller always hands it in.
void average_rows_8x16_c(uint8_t* destination, const uint8_t* source, int32_t stride, int32_t width,
                         int32_t height, uint8_t* scratch);
void average_rows_8x16_mmx(uint8_t* destination, const uint8_t* source, int32_t stride,
                           int32_t width, int32_t height, uint8_t* scratch);
// 16 x 16 box, (S + 127) >> 8; scratch of width * 34 bytes. Not used by the encoder's paths.
// The 16 x 8 rows in AVX2 (SIMD_AVX2 processors only; not in builds without
// TARNENC_AVX2_MEMBERS), and its slot member.
void average_rows_8x16_avx2(uint8_t* destination, const uint8_t* source, int32_t stride,
                            int32_t width, int32_t height, uint8_t* scratch);
void average_frame_8x16_avx2(uint8_t* destination, const uint8_t* source, int32_t stride,
                             int32_t width, int32_t height, uint8_t* scratch);
// In (S + 127) >> 8 an exact half rounds down: S = 128 gives 0 and S = 129 gives 1. The largest S,
// 65280, gives 255, so no clipping is needed. At width 720 the scratch is 24480 bytes against
// 12960 for the 8x16 rows, so a buffer sized for those is too short here.
void average_rows_16x16_c(uint8_t* destination, const uint8_t* source, int32_t stride,
                          int32_t width, int32_t height, uint8_t* scratch);
void average_rows_16x16_mmx(uint8_t* destination, const uint8_t* source, int32_t stride,
                            int32_t width, int32_t height, uint8_t* scratch);
void average_frame_16x16_c(uint8_t* destination, const uint8_t* source, int32_t stride,
                           int32_t width, int32_t height, uint8_t* scratch);
void average_frame_16x16_mmx(uint8_t* destination, const uint8_t* source, int32_t stride,
                             int32_t width, int32_t height, uint8_t* scratch);
void average_frame_8x16_c(uint8_t* destination, const uint8_t* source, int32_t stride,
                          int32_t width, int32_t height, uint8_t* scratch);
void average_frame_8x16_mmx(uint8_t* destination, const uint8_t* source, int32_t stride,
                            int32_t width, int32_t height, uint8_t* scratch);

}  // namespace tarnenc
