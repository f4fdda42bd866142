// Source queue: the frames between the put call that delivers them and the
// encoder thread that codes them. A ring of 128 positions orders the committed
// buffers in display order; at most 24 buffers exist.
//
// Who touches what: the put caller's thread writes write_index, analysed_index,
// ready_index and put_count and fills a buffer it has taken; the encoder thread
// writes taken_index and releases buffers. Ordering comes from the two counting
// semaphores: a buffer is complete (and its ring position stored) before
// frames_ready_sem is released for it, and a released buffer's status is 0
// before free_buffers_sem is released. Words read by both threads are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/planes.h"
#include "pipeline/pass_through_state.h"
#include "platform/threads.h"

struct EncoderContext;

namespace tarnenc {

enum SourceBufferStatus : uint32_t {
  SRC_PRE_ENCODED = 0x4,
  SRC_COPIED = 0x8,
  SRC_REPEATED = 0x10,
  SRC_PIXELS = 0x20,
  SRC_KEPT = 0x40,
  SRC_CODED = 0x80,
  SRC_WRITTEN_RAW = 0x100,
  SRC_PREFILTERED = 0x200,  // the pre-filters ran on its pixels (once per picture)
  SRC_STANDS_IN = 0x400,  // repeats the frame before it in place of an unusable pre-encoded picture
  SRC_TAKEN = 0x1000,
};

// Per-frame requests of a put call: buffer target and floor and a bit-rate
// override. They travel with their frame and are applied when that frame is
// coded, so the picture they were put with is the first to see them whether
// or not an encoder thread runs. Requests of puts that queue no frame (drops,
// value puts without a picture) wait for the next frame that is queued.
enum FrameRequestBits : uint32_t {
  REQUEST_BUFFER_TARGET = 0x1,
  REQUEST_BUFFER_FLOOR = 0x2,
  REQUEST_BIT_RATES = 0x8,
};

struct FrameRequests {
  uint32_t present;  // FrameRequestBits
  int32_t target_level, target_count;
  int32_t floor_level, floor_count;
  int32_t max_bit_rate, bit_rate, min_bit_rate;
};

using SourcePlane = PlaneDesc;

struct SourcePlanes {
  uint8_t* block;
  int32_t block_size;
  uint8_t* base[3];
  SourcePlane plane[3];
};

struct SourceBuffer {
  std::atomic<uint32_t> buffer_status;
  int32_t ready_position;
  uint32_t put_flags;
  int32_t frame_number;
  SourcePlanes planes;
  void* source_out;  // OutputFrameDesc
  void* recon_out;   // OutputFrameDesc
  int32_t report_tag;
  int32_t report_user;
  void* report_callback;
  int32_t scene_cut_type;
  int32_t scene_values[2];
  int32_t raw_header_offset;  // bytes of headers before the picture start code
  int32_t raw_stored_size;    // bytes of its block in the FIFO (tag, data, zero bytes)
  int32_t raw_picture_size;   // bytes from the picture start code to the end
  int32_t raw_second_field;   // of a field pair: its second field's start code, from the first's
  int32_t raw_tag;
  int32_t raw_picture_info;    // RawPictureInfoBits
  uint32_t raw_serial;         // the serial in its block's tag
  int32_t raw_decode_status;   // decoder status word of its picture; negative when not decoded
  FrameMatrices raw_matrices;  // what the pre-encoded picture was coded with
  void* frame_user_data;       // FrameUserData
  int32_t stream_record[5];
  FrameRequests requests;  // applied when the frame is coded
};

constexpr int kSourceRingSize = 128;
constexpr int kSourceRingMask = 0x7f;
constexpr int kMaxSourceBuffers = 24;

using AllocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

// What the reordering step is called for.
enum QueueStep : int {
  STEP_FRAME = 0,          // a frame was taken
  STEP_FLUSH = 1,          // the input has ended
  STEP_REFERENCE_NOW = 2,  // every buffer holds a frame that waits for a later one:
                           // the newest taken frame becomes a reference now
};

struct SourceQueue {
  // Grows (put thread) while every buffer holds a frame that waits for a later
  // one; the encoder thread reads it.
  std::atomic<int32_t> buffer_count;
  SourceBuffer buffers[kMaxSourceBuffers + 1];
  std::atomic<SourceBuffer*> ring[kSourceRingSize];
  int32_t reorder_delay;
  int32_t analysis_delay;
  int32_t analysed_index;
  int32_t analysis_mode;
  void* thumbnail_analyser;
  void* histogram_analyser;
  std::atomic<int32_t> buffers_in_use;
  std::atomic<int32_t> put_count;  // read by the encoder thread for its statistics
  int32_t start_frame;             // put thread: a start frame stands before the first put
  int32_t write_index;
  std::atomic<int32_t> ready_index;
  std::atomic<int32_t> taken_index;
  std::atomic<int32_t>* fatal_status;  // the context's fatal status
  std::atomic<int32_t> stop;
  int32_t threaded;
  Semaphore frames_ready_sem;
  Semaphore free_buffers_sem;
  Thread encoder;
  EncoderContext* ctx;
  // What a further buffer is made of (init_source_queue's arguments).
  AllocFn alloc;
  int32_t frame_width, frame_height, frame_chroma;
  // Encoder thread: 1 while it waits for frames with every ready one taken.
  std::atomic<int32_t> encoder_idle;
  // Put thread: asks the encoder thread for a reference now (1), cleared
  // when that step has run.
  std::atomic<int32_t> reference_request;
  // The reordering step this queue drives; set before init_source_queue
  // (encode_reordering_buffer, or a test's own step). Its second argument is
  // a QueueStep.
  int (*step)(SourceQueue* q, int flush);
};

}  // namespace tarnenc
