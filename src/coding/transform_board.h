// The transform board of one picture: the residual (or source) blocks and
// their forward DCT for the macroblock rows of every band, shared by the slice
// workers. The coder of a band takes its rows in order; a worker done with its
// own band (and the thread that drives the picture) transforms rows of the
// other bands ahead of their coders, from the last band (the largest) back,
// into a coefficient store that the coder then reads. The quantiser, the
// variable-length codes and the reconstruction stay with the band's coder in
// macroblock order, so the stream is the same whichever thread transformed.
#pragma once

#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct TransformBoard;

// Sets the board up for the first pass of a picture of n bands (the workers'
// bands must be prepared); returns it, or null when the picture is coded
// without one (one band, or no memory for the store: coding does not need it).
TransformBoard* prepare_transform_board(::EncoderContext* ctx, int32_t n);
// Releases the store (shutdown).
void release_transform_board(::EncoderContext* ctx);

// The coder of band `band`, before macroblock row `row`: true when the row is
// its own to transform (it was not taken ahead, in this pass or the first).
bool claim_own_row(TransformBoard* board, int32_t band, int32_t row, int32_t pass);
// The coefficients of macroblock x of a row taken ahead, once they are there:
// blocks_per_mb blocks of 64 in block order.
const int16_t* await_macroblock(TransformBoard* board, int32_t row, int32_t x);
// Transforms rows of the other bands ahead of their coders until none is left
// (own_band -1: the driving thread, which codes no band).
void transform_rows_ahead(TransformBoard* board, int32_t own_band);

}  // namespace tarnenc
