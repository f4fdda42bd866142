// Small services of an instance: plane sets, the user-data buffer, picture
// time stamps and the release of caller records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/context.h"

namespace tarnenc {

// Allocates one block for the three planes of a width x height picture, each
// plane with a spare row above and below, luma filled with 16 and chroma with
// 128. *rotating_offset (the instance's plane_offset) staggers the sets inside
// their blocks and advances by 96 bytes per set. Nonzero on success; 0 when the
// allocation failed (block NULL, size 0).
int alloc_plane_set(PlaneSet* set, TarnMallocFn allocate, int32_t width, int32_t height,
                    int32_t chroma_format, int32_t* rotating_offset);

// Releases the block and clears block, size and the three origins.
void free_plane_set(PlaneSet* set, TarnFreeFn release);

// Copies length bytes into the buffer, growing it with the instance's
// allocator when its capacity is too small. 0, or 2 when the allocation failed
// (the buffer is then empty) or the arguments are unusable.
int copy_user_data(EncoderContext* ctx, UserDataBuffer* buffer, const uint8_t* bytes,
                   int32_t length);

// copy_user_data into ctx->user_data and set its placement. 0, or 2 for no
// bytes, a length of 0 or a failed copy.
int set_user_data(EncoderContext* ctx, const uint8_t* bytes, int32_t length, uint32_t placement);

// Releases the user-data bytes and clears pointer, length and capacity.
void release_user_data(EncoderContext* ctx);

// picture_dts, picture_pts and i_picture_delay of the picture being coded, in
// time_unit ticks, from coded_count, temporal_reference and gop_start.
void compute_picture_times(EncoderContext* ctx);

// Per-picture user data given with PUT_USER_DATA.
struct FrameUserData {
  uint32_t flags;                          // 0x100 set on release when there is no hook
  void (*release)(FrameUserData* record);  // may be NULL
  int32_t length;                          // bytes
  const uint8_t* data;
};
// Word n at n native words with 32-bit pointers; 64-bit ones pad each word.
static_assert(offsetof(FrameUserData, release) == sizeof(void*), "word 1");
static_assert(offsetof(FrameUserData, length) == 2 * sizeof(void*), "word 2");
static_assert(offsetof(FrameUserData, data) == 3 * sizeof(void*), "word 3");
static_assert(sizeof(FrameUserData) == 4 * sizeof(void*), "four words");
constexpr uint32_t kFrameUserDataReleased = 0x100;

// Calls the record's release hook, or marks it released when it has none.
void release_frame_user_data(FrameUserData* record);

// ORs bits into an output descriptor's flags word with release order: the
// host polls that word from its own thread and reads the pixels after an
// acquire load shows OUTPUT_FRAME_DONE, so every pixel store comes first.
void publish_output_frame_flags(OutputFrameDesc* desc, uint32_t bits);

// Marks an output descriptor that is released unfilled.
void mark_output_frame_done(OutputFrameDesc* desc);

}  // namespace tarnenc
