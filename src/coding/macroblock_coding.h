// The macroblock coding loop of one band: blocks, transform, quantiser,
// slice headers, skips, macroblock headers and blocks, reconstruction.
#pragma once

#include <cstdint>

#include "coding/macroblock_header.h"
#include "coding/slice_coder.h"

namespace tarnenc {

// Codes the worker's band into its writer; returns 0 (also after a buffer
// failure, which sets worker->failed and prints its message).
int32_t code_slice_band(SliceWorker* wk);
// Where every macroblock row starts a slice, the rows of a band can be coded
// apart: choose_band_quantisers runs the band's rate model over all its
// macroblocks in order first (in the first pass; later passes keep theirs)
// and gives, per row, the quantiser of the row above's second macroblock that
// the row's first one is smoothed with (row_second_q, one entry per row of the
// band). code_slice_row then codes one row into the worker's writer, as
// code_slice_band would have, and leaves the writer unaligned (a buffer
// failure sets worker->failed and prints its message).
void choose_band_quantisers(SliceWorker* wk, int32_t* row_second_q);
void code_slice_row(SliceWorker* wk, int32_t row, int32_t prev_row_second_q);
// The blocks of macroblock x of row `row` of the worker's picture, transformed:
// pixels (intra) or residuals, split into fields for field DCT, forward DCT.
void transform_macroblock(const SliceWorker* wk, int32_t x, int32_t row, int16_t* const* blocks);
// A forced skip (mquant 128); 1, or 0 after a buffer failure.
int32_t code_skipped_macroblock(SliceWorker* wk, MbInfo& mb, int32_t column, int32_t row,
                                MotionPredictors pmv);

// Writes a slice header for macroblock row `row` (start code, vertical
// position extension above 2800 lines, quantiser, extra_bit_slice).
void put_slice_header(BitWriter* w, int32_t row, int32_t mpeg2, int32_t vertical_size,
                      int32_t q_scale_type, int32_t quantiser_scale);

// The value the DC predictors restart from: 128 << intra_dc_precision.
inline int32_t dc_reset_value(int32_t intra_dc_precision) { return 128 << intra_dc_precision; }

// The representable quantiser_scale at or below q (linear) or nearest (non-linear).
int32_t snap_quantiser(int32_t q_scale_type, int32_t q);
// The same, first limited to 2..62 (linear) or 1..112 (non-linear).
int32_t representable_quantiser(int32_t q_scale_type, int32_t q);

}  // namespace tarnenc
