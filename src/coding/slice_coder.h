// The slice coder: the record of picture coding in an encoder instance (the
// slice workers, both boards, the block coders of the picture, what a pass
// reports and the re-coding keeps). The context holds a pointer to it; only
// coding/ and the picture driver in pipeline/ include this header. It is
// allocated zeroed with the context and lives as long as it.
//
// Threads: the encoder thread writes everything here between pictures; while
// the slice bands run, each pool thread writes only its own worker (and the
// boards' own atomics), ordered by the pool's start and done semaphores.
#pragma once

#include <cstdint>

#include "coding/block_coding.h"
#include "common/bit_writer.h"
#include "common/kernel_table.h"
#include "common/mb_info.h"
#include "common/picture_params.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct TransformBoard;  // coding/transform_board.cpp: the picture's transforms ahead
struct SliceRowBoard;   // coding/slice_rows.cpp: the picture's rows on any thread

constexpr int kMaxSliceWorkers = 16;

// The quantiser_scale of a macroblock, given the worker's previous one.
using MacroblockQuantiserFn = int (*)(const ::EncoderContext* ctx, const MbInfo& mb,
                                      int previous_quant);

struct SliceWorker {
  int32_t index;
  int32_t pass;  // coding pass of the current picture, 0 first
  ::EncoderContext* ctx;
  MbInfo* current_mb;
  int32_t first_row;  // macroblock rows [first_row, end_row)
  int32_t end_row;
  int32_t mb_count;

  // Rate-control words of the pass.
  int32_t current_quant;   // quantiser in force in the slice being written
  int32_t previous_quant;  // last quantiser the rate model gave
  int32_t multipass_mode;
  uint64_t start_bit_count;

  const PictureParams* picture;  // the picture being coded (the context's)

  int32_t run;  // next macroblock_address_increment
  BitWriter* writer;
  BitWriter bit_writer;
  bufstream* stream;  // the worker's memory stream
  int32_t stream_size;
  uint64_t last_slice_pos;  // in this pass, bytes into the worker's stream
  QuantizerState quant;     // what the forward quantiser reads
  int32_t failed;           // the band stopped on a buffer failure
  TransformBoard* board;    // set: the picture's rows go over this board
};

struct SliceCoder {
  uint8_t slice_thread_count;  // bands of a picture (slice_coder_init)
  int32_t current_quant;       // quantiser in force when the picture starts
  // Null: rate control's quantiser (macroblock_quantiser). The tests
  // of the coder set their own here (a fixed or varying quantiser).
  MacroblockQuantiserFn macroblock_quantiser;
  BlockCoders block_coders;  // of the picture being coded (select_block_coders)
  // Set by the picture driver: the picture's own user data, or null.
  const uint8_t* frame_user_data;
  uint32_t frame_user_data_size;

  // What the last picture coded reports.
  int32_t header_bits;       // bits of the picture's headers and user data
  uint32_t slice_data_bits;  // bits appended from the slice workers
  uint64_t last_slice_pos;   // byte position of the last slice start code
  int32_t coding_passes;     // passes the picture took (1 unless re-coded)

  // The slice workers' transform board and its store (C runtime heap), made on
  // the first picture coded with more than one band.
  TransformBoard* transform_board;
  void* transform_board_block;
  // The rows' board and their memory streams, made on the first picture whose
  // rows are coded apart.
  SliceRowBoard* slice_row_board;
  // Codes band by band even where the rows could go apart (the comparison
  // the tests make: both ways write the same bytes).
  int32_t bands_only;

  // The first slice_thread_count are used; worker i codes band i.
  SliceWorker slice_workers[kMaxSliceWorkers];
};

// Start-up: pictures are coded in `bands` bands (1 to kMaxSliceWorkers).
void slice_coder_init(::EncoderContext* ctx, int32_t bands);
// Shutdown: stops the worker pool and releases the bands' memory streams and
// both boards.
void slice_coder_free(::EncoderContext* ctx);

}  // namespace tarnenc
