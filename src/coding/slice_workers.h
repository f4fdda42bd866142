// Picture slice coding: the picture header, then the bands of macroblock rows
// coded by a pool of slice worker threads, each into its own memory stream,
// appended to the host's stream in band order.
#pragma once

#include <cstdint>

#include "coding/bit_writer.h"
#include "kernels/pixel_kernels.h"
#include "motion/mb_info.h"
#include "platform/threads.h"

namespace tarnenc {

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

  Thread thread;
  int32_t state;  // WorkerState
  Semaphore start;
  Semaphore done;
};

// Codes one picture; 1 on success, 0 on failure (message printed).
int32_t encode_picture_slices(::EncoderContext* ctx, int32_t ring_index);
uint32_t slice_worker_thread(void* worker);
// Stops and releases the pool (shutdown).
void stop_slice_workers(::EncoderContext* ctx);

}  // namespace tarnenc
