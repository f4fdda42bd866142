// Bit writer over a host output stream: packs bits MSB first into chunks that
// it reserves from the stream, commits them when full or at a picture end, and
// announces every start code above the slice layer through the stream's notify.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// Start codes above the slice layer (ISO/IEC 13818-2 table 6-1); each is also
// the id of its notification. The other notification ids (NOTIFY_PICTURE_END
// and the rest) come with the public header.
enum StartCode : uint32_t {
  PICTURE_START_CODE = 0x100,
  SLICE_START_CODE_MIN = 0x101,
  USER_DATA_START_CODE = 0x1B2,
  SEQUENCE_HEADER_CODE = 0x1B3,
  EXTENSION_START_CODE = 0x1B5,
  SEQUENCE_END_CODE = 0x1B7,
  GROUP_START_CODE = 0x1B8,
};

// unit_flags bits: what the current picture unit carries.
enum UnitFlags : uint32_t {
  UNIT_SEQUENCE_HEADER = 1,
  UNIT_GOP_HEADER = 2,
  UNIT_SCAN_INFO = 4,
  UNIT_SEQUENCE_USER_DATA = 8,
  UNIT_PICTURE_USER_DATA = 0x10,
};

#pragma pack(push, 1)
// Sent with 0x1B3 (24 bytes).
struct SequenceHeaderRecord {
  int32_t video_type;
  int32_t frame_rate_code;
  int32_t bit_rate_in_use;
  int32_t max_bit_rate;
  int32_t pulldown;
  int32_t vbv_buffer_size;
};
// Sent with 0x1B8 (148 bytes).
struct GopHeaderRecord {
  int32_t words[37];
};
// Sent with 0x100 (24 bytes).
struct PictureHeaderRecord {
  int32_t picture_coding_type;
  int32_t temporal_reference;
  int32_t repeat_first_field;
  int32_t vbv_delay;
  int32_t top_field_first;
  int32_t progressive_frame;
};
// Sent with NOTIFY_PICTURE_END (32 bytes).
struct PictureEndRecord {
  uint32_t unit_bytes;
  uint16_t picture_coding_type;
  uint16_t unit_flags;
  uint16_t picture_data_offset;
  uint16_t picture_start_offset;
  int32_t i_picture_delay;
  int64_t decoding_time;
  int64_t presentation_time;
};
#pragma pack(pop)
static_assert(sizeof(SequenceHeaderRecord) == 24, "wire record");
static_assert(sizeof(GopHeaderRecord) == 148, "wire record");
static_assert(sizeof(PictureHeaderRecord) == 24, "wire record");
static_assert(sizeof(PictureEndRecord) == 32, "wire record");
static_assert(offsetof(PictureEndRecord, i_picture_delay) == 12, "wire record");
static_assert(offsetof(PictureEndRecord, decoding_time) == 16, "wire record");
static_assert(offsetof(PictureEndRecord, presentation_time) == 24, "wire record");

struct BitWriter;
using PutStartCodeFn = void (*)(BitWriter* w, uint32_t code, void* info);
using EndUnitFn = int32_t (*)(BitWriter* w, void* record);
using CloseWriterFn = void (*)(BitWriter* w);
using NextChunkFn = void (*)(BitWriter* w);
using CloseHookFn = void (*)(bufstream* stream);

struct BitWriter {
  uint8_t* data;      // current chunk, null when none is reserved
  int32_t capacity;   // chunk size, from chunk_size at attach
  bufstream* stream;  // null for a writer without a stream
  PutStartCodeFn put_start_code;
  EndUnitFn end_unit;
  CloseWriterFn close_writer;
  NextChunkFn next_chunk;
  CloseHookFn close_hook;
  uint32_t accumulator;  // bits of the byte being assembled (low byte)
  int32_t used;          // bytes written into the current chunk
  int32_t free_bits;     // free bit positions of the pending byte; 8 = aligned
  uint64_t bit_count;    // bits written since attach or reset
  int32_t error;         // 1 after the first failure
};

// Attach to a stream: the writer every encoder path uses. Returns 0. A stream
// whose chunk size is not positive puts the writer in its failed state, so that
// nothing is ever stored into a reservation too small for it.
int32_t init_bit_writer(BitWriter* w, bufstream* stream);
// Variants: no picture-end notice; tagged notices; no stream at all (the owner
// sets data and capacity).
int32_t init_bit_writer_no_end_notice(BitWriter* w, bufstream* stream);
int32_t init_bit_writer_tagged(BitWriter* w, bufstream* stream);
int32_t init_bit_writer_plain(BitWriter* w);
void destroy_bit_writer(BitWriter* w);

void put_bits(BitWriter* w, uint32_t value, int n);
void put_bit(BitWriter* w, uint32_t bit);
void put_bytes(BitWriter* w, int32_t n, const uint8_t* source);
void fill_bytes(BitWriter* w, int32_t n, uint8_t byte);
void put_word32(BitWriter* w, uint32_t value);
// 0 when the current chunk takes n more bytes (after a hand-over if needed),
// nonzero once the writer has failed.
int32_t ensure_room(BitWriter* w, int32_t n);
// Pad with zero bits to a byte boundary.
void align_bits(BitWriter* w);
// Clears the writer's position without touching its chunk (slice workers).
void reset_bit_writer(BitWriter* w);

// Info size that accompanies a start code in its notification.
int32_t start_code_info_size(uint32_t code);

// Store one byte at data[used], handing the chunk over when it fills; the
// direct packers of the block and macroblock writers go through this.
inline void store_byte(BitWriter* w, uint8_t b) {
  if (w->error) return;
  if (!w->data) {
    w->next_chunk(w);
    if (w->error || !w->data) return;
  }
  w->data[w->used++] = b;
  if (w->used >= w->capacity) w->next_chunk(w);
}

// Packs whole codes starting from the writer's pending bits and stores them
// four bytes at a time; the 64-bit register holds at most 31 pending bits plus
// one code of up to 32 bits. The bytes, and the points where a chunk is handed
// over, are those of storing each byte as soon as it is complete: nothing
// reads the writer while a packer holds bits, and finish() stores every
// complete byte.
struct BitPacker {
  BitWriter* w;
  uint64_t acc;
  int pending;
  int first_pending;    // the writer's pending bits when the packer took them
  uint32_t words_bits;  // bits stored as whole words so far

  explicit BitPacker(BitWriter* writer)
      : w(writer),
        acc(writer->accumulator & 0xFFu),
        pending(8 - writer->free_bits),
        first_pending(pending),
        words_bits(0) {}
  inline void put(uint32_t code, int len) {
    put_clean(code & (len >= 32 ? 0xFFFFFFFFu : ((1u << len) - 1)), len);
  }
  // A code with no bits above its length (the tables' codes), len <= 32.
  inline void put_clean(uint32_t code, int len) {
    acc = (acc << len) | code;
    pending += len;
    if (pending >= 32) store_word();
  }
  // Stores the 32 oldest pending bits: straight into the chunk while it keeps
  // room after them, else byte by byte through the hand-over.
  inline void store_word() {
    pending -= 32;
    words_bits += 32;
    const uint32_t word = static_cast<uint32_t>(acc >> pending);
    acc &= (uint64_t{1} << pending) - 1;
    if (!w->error && w->data && w->used + 4 < w->capacity) {
      uint8_t* d = w->data + w->used;
      d[0] = static_cast<uint8_t>(word >> 24);
      d[1] = static_cast<uint8_t>(word >> 16);
      d[2] = static_cast<uint8_t>(word >> 8);
      d[3] = static_cast<uint8_t>(word);
      w->used += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) store_byte(w, static_cast<uint8_t>(word >> shift));
  }
  // Stores the complete bytes and hands the pending bits back to the writer.
  inline uint32_t finish() {
    const uint32_t written = words_bits + static_cast<uint32_t>(pending - first_pending);
    while (pending >= 8) {
      pending -= 8;
      store_byte(w, static_cast<uint8_t>(acc >> pending));
    }
    w->accumulator = static_cast<uint32_t>(acc & ((1u << pending) - 1));
    w->free_bits = 8 - pending;
    w->bit_count += written;
    return written;
  }
};

}  // namespace tarnenc
