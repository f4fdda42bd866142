// The picture coder's records in the encoder instance: what rate control hands
// it before each picture, the hooks into rate control, what it reports back
// about the picture it wrote, and the pool of slice workers.
#pragma once

#include <cstdint>

#include "common/bit_writer.h"
#include "common/kernel_table.h"
#include "common/mb_info.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct MbInfo;

struct ScannedBlock;    // coding/block_coding.h: a block and its levels in scan order
struct TransformBoard;  // coding/transform_board.cpp: the picture's transforms ahead
struct SliceRowBoard;   // coding/slice_rows.cpp: the picture's rows on any thread
struct BlockCoders;

// The block coders of picture coding: the run/level scan (where the levels
// are, in scan order) and the block VLC writers (-> bits written).
using RunLevelScanFn = void (*)(const int16_t* block, ScannedBlock* out);
using PutIntraBlockFn = int32_t (*)(const BlockCoders* coders, const int16_t* block,
                                    BitWriter* writer, int32_t dc_difference, int32_t component);
using PutNonIntraBlockFn = int32_t (*)(const BlockCoders* coders, const int16_t* block,
                                       BitWriter* writer);

// What changes per picture in block coding (alternate_scan, intra_vlc_format,
// MPEG-1 or MPEG-2 escapes); chosen before every picture by
// select_block_coders, read by the slice workers.
struct BlockCoders {
  RunLevelScanFn run_level_scan;
  PutIntraBlockFn put_intra_block;
  PutNonIntraBlockFn put_non_intra_block;
};

// The quantiser_scale of a macroblock, given the worker's previous one.
using MacroblockQuantiserFn = int (*)(const ::EncoderContext* ctx, const MbInfo& mb,
                                      int previous_quant);

struct PictureCodingState {
  // Written by rate control before each picture (besides its own record).
  int32_t current_quant;  // quantiser in force when the picture starts
  // Null: rate control's quantiser (rate_macroblock_quantiser). The tests
  // of the coder set their own here (a fixed or varying quantiser).
  MacroblockQuantiserFn macroblock_quantiser;
  BlockCoders block_coders;  // of the picture being coded
  // Set by the picture driver: the picture's own user data, or null.
  const uint8_t* frame_user_data;
  uint32_t frame_user_data_size;

  // Reported by the coder.
  uint32_t unit_flags;         // UNIT_* bits of the current picture unit
  uint32_t picture_start_pos;  // byte position of the picture start code
  uint32_t picture_data_pos;   // byte position after the picture header and its user data
  int32_t header_bits;         // bits of the picture's headers and user data
  uint32_t slice_data_bits;    // bits appended from the slice workers
  uint64_t last_slice_pos;     // byte position of the last slice start code
  int32_t coding_passes;       // passes the last picture took (1 unless re-coded)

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
};

constexpr int kMaxSliceWorkers = 16;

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

  // Per-picture copies.
  int32_t picture_coding_type;
  int32_t picture_structure;
  int32_t frame_pred_frame_dct;
  int32_t blocks_per_mb;
  int32_t q_scale_type;
  int32_t f_codes[2][2];  // [forward, backward][horizontal, vertical]
  int32_t vertical_size;
  int32_t luma_stride;
  int32_t chroma_stride;
  int32_t mb_width;
  int32_t intra_dc_precision;
  int32_t recon_needed;
  int32_t mpeg2_stream;
  int32_t imx_intra_only;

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

}  // namespace tarnenc
