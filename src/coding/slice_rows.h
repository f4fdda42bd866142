// The slice row board of one picture. Where every macroblock row starts a
// slice (MPEG-2 streams; intra-only IMX pictures start one at every
// macroblock), a row hands the next row of its band nothing but the smoothing
// quantiser of its second macroblock, and the band's rate model gives every
// macroblock its quantiser in order before any row is coded. So the rows of
// all bands go over one board: a pool thread takes the rows of its own band
// first, then rows of the others from the last band (the largest) back, the
// thread that drives the picture helps, and each row is coded into a memory
// stream of its own. A band's bytes are its rows' bytes in order: the bytes
// its coder alone would have written.
#pragma once

#include <cstdint>

#include "common/bit_writer.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct SliceRowBoard;

// The initial size of a slice worker's or a row's memory stream for the given
// number of macroblocks; it grows on demand.
int32_t slice_stream_bytes(int32_t macroblocks, int32_t blocks_per_mb);

// Sets the board up for one coding pass of a picture of n prepared bands;
// returns it, or null when the picture is coded band by band (one band, slices
// that run over rows, rows of fewer than three macroblocks, or no memory for
// the rows' streams). Every pass of a picture asks again.
SliceRowBoard* prepare_slice_row_board(::EncoderContext* ctx, int32_t n);
// Closes the rows' streams (shutdown).
void release_slice_row_board(::EncoderContext* ctx);

// The rows no thread has taken yet, counted up to a little past `enough`
// (any thread may call it while the rows are coded).
int32_t slice_rows_left(const SliceRowBoard* board, int32_t enough);

// Codes rows of the board until none is left (own_band -1: the driving
// thread, which owns no band).
void code_slice_rows(SliceRowBoard* board, int32_t own_band);

// After every thread is done, once per pass: the first macroblock of a row
// after the first of its band counts the bits that filled the last byte of
// the row above, as in the band's own stream, where its slice start code
// aligned them.
void settle_slice_rows(const SliceRowBoard* board);
// After every thread is done: the bits band i's rows wrote (each row ends
// byte-aligned), and whether one of them lost its stream.
uint64_t slice_row_bits(const SliceRowBoard* board, int32_t band);
bool slice_rows_failed(const SliceRowBoard* board);
// Appends band i's rows to w; *last_slice becomes the byte position in w of
// the band's last slice start code (untouched when the band has no bytes).
// Returns whether the band had any.
bool append_slice_rows(const SliceRowBoard* board, int32_t band, BitWriter* w,
                       uint64_t* last_slice);

}  // namespace tarnenc
