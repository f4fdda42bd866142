/*
 * Provides the memory and bookkeeping around a picture: plane sets carved from a single block, a
 * growing user-data buffer, time stamps, and the hand-back of caller records. Plane sets use the
 * allocator passed in, while user data uses the instance's own, so each must be released through
 * its matching function. Time stamps are derived afresh for each picture from counters in the
 * context, without carrying a running sum. Output descriptors are signalled through one atomic
 * flag operation.
 */
#include "pipeline/picture_services.h"

#include <cstring>

#include "common/picture_type.h"

namespace tarnenc {
namespace {

constexpr int32_t kPlaneOffsetStep = 96;

// The alignment must be a power of two for the mask to work: 4100 aligned to 32 gives 4128.
uintptr_t align_up(uintptr_t value, uintptr_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace

int alloc_plane_set(PlaneSet* set, TarnMallocFn allocate, int32_t width, int32_t height,
                    int32_t chroma_format, int32_t* rotating_offset) {
  // Cleared first, so each failure return below leaves a set with a null block that free_plane_set
  // accepts.
  std::memset(set, 0, sizeof *set);
  if (width <= 0 || height <= 0) return 0;
  // Format 3 keeps full chroma width and format 1 halves the height: 720x480 in format 1 has
  // 360x240 chroma.
  const int32_t cw = chroma_format == 3 ? width : width / 2;
  const int32_t ch = chroma_format == 1 ? height / 2 : height;
  // The block reserves just one width for the offset, so it must wrap before it reaches that.
  if (*rotating_offset >= width) *rotating_offset = 0;
  const int64_t luma_area = int64_t{width} * (height + 2);
  const int64_t chroma_area = int64_t{cw} * (ch + 2);
  // Room for the 4096-byte start, the rotating offset (below the width) and
  // the two 32-byte plane alignments. Rounded up, so that it always fits.
  const int64_t size = (luma_area + 2 * chroma_area + width + 4160 + 31) & ~int64_t{31};
  // block_size holds 32 bits. For 720x480 in format 1 the size is 526176 bytes.
  if (size > INT32_MAX) return 0;
  uint8_t* block = static_cast<uint8_t*>(allocate(static_cast<size_t>(size)));
  if (block == nullptr) return 0;

  uint8_t* y_base = reinterpret_cast<uint8_t*>(align_up(reinterpret_cast<uintptr_t>(block), 4096)) +
                    *rotating_offset;
  uint8_t* cb_base =
      reinterpret_cast<uint8_t*>(align_up(reinterpret_cast<uintptr_t>(y_base + luma_area), 32));
  uint8_t* cr_base =
      reinterpret_cast<uint8_t*>(align_up(reinterpret_cast<uintptr_t>(cb_base + chroma_area), 32));
  // The fill covers the spare rows too, so reads one row outside the picture find defined values.
  std::memset(y_base, 16, static_cast<size_t>(luma_area));
  std::memset(cb_base, 128, static_cast<size_t>(chroma_area));
  std::memset(cr_base, 128, static_cast<size_t>(chroma_area));

  set->block = block;
  set->block_size = static_cast<int32_t>(size);
  set->y_base = y_base;
  set->cb_base = cb_base;
  set->cr_base = cr_base;
  // Each origin lies one row into its plane, so rows -1 and height are still inside the block.
  set->y = {y_base + width, width, width, height};
  set->cb = {cb_base + cw, cw, cw, ch};
  set->cr = {cr_base + cw, cw, cw, ch};
  *rotating_offset += kPlaneOffsetStep;
  return 1;
}

// A second call does nothing, as block is null by then. The base pointers keep their old values
// and must not be used.
void free_plane_set(PlaneSet* set, TarnFreeFn release) {
  if (set->block != nullptr) release(set->block);
  set->block = nullptr;
  set->block_size = 0;
  set->y.origin = set->cb.origin = set->cr.origin = nullptr;
}

int copy_user_data(EncoderContext* ctx, UserDataBuffer* buffer, const uint8_t* bytes,
                   int32_t length) {
  if (length < 0 || (length > 0 && bytes == nullptr)) return 2;
  // The buffer only grows, and the old bytes are freed before the new ones are copied, so the
  // source must not lie inside this buffer. Length 0 with a null pointer is accepted and leaves
  // the capacity alone.
  if (buffer->capacity < length) {
    if (buffer->data != nullptr) ctx->host_services.free(buffer->data);
    buffer->data = static_cast<uint8_t*>(ctx->host_services.malloc(static_cast<size_t>(length)));
    if (buffer->data == nullptr) {
      buffer->length = 0;
      buffer->capacity = 0;
      return 2;
    }
    buffer->capacity = length;
  }
  if (length > 0) std::memcpy(buffer->data, bytes, static_cast<size_t>(length));
  buffer->length = length;
  return 0;
}

int set_user_data(EncoderContext* ctx, const uint8_t* bytes, int32_t length, uint32_t placement) {
  if (bytes == nullptr || length == 0) return 2;
  // A negative length is refused inside copy_user_data. The placement changes only after a
  // successful copy.
  if (copy_user_data(ctx, &ctx->user_data, bytes, length) != 0) return 2;
  ctx->user_data_placement = placement;
  return 0;
}

void release_user_data(EncoderContext* ctx) {
  if (ctx->user_data.data != nullptr) ctx->host_services.free(ctx->user_data.data);
  ctx->user_data = {};
}

void compute_picture_times(EncoderContext* ctx) {
  const EncoderParams& p = ctx->params;
  const int64_t u = p.time_unit;
  // d is the picture's place in coding order and pos its place in display order.
  const int64_t d =
      int64_t{ctx->picture_frame_offset} + ctx->picture.coded_count + p.frame_number_base;
  const int64_t pos = int64_t{ctx->picture.temporal_reference} + ctx->picture.gop_start +
                      ctx->picture_frame_offset + p.frame_number_base;
  const int64_t tr = ctx->picture.temporal_reference;
  const bool intra = ctx->picture.picture_coding_type == PICTURE_TYPE_I;
  if (p.pulldown == 0 || p.pulldown == 6 || p.pulldown == 7) {
    ctx->picture.picture_dts = u * d;
    // Presentation runs one unit late, so the first picture has DTS 0 and PTS u.
    ctx->picture.picture_pts = u * (pos + 1);
    ctx->picture.i_picture_delay = intra ? static_cast<int32_t>(u * tr) : 0;
    return;
  }
  // Two-field and three-field picture periods alternate.
  const int64_t a = p.progressive_sequence ? 2 * u : u;
  const int64_t b = p.progressive_sequence ? 3 * u : 3 * u / 2;
  const int64_t z = p.progressive_sequence ? u : u / 2;
  const bool inverted = p.pulldown == 2 || p.pulldown == 5;
  const int64_t s = a + b;
  // With u = 2 and no progressive sequence, a = 2, b = 3 and z = 1. Plain modes then give DTS 0,
  // 2, 4, 7, 9 and PTS 2, 4, 7, 9; inverted ones give DTS 0, 2, 5, 7 and PTS 2, 5, 7, 10.
  int64_t dts = s * (d / 2);
  if (d % 2 != 0) dts += inverted ? a : b;
  if (!inverted && d != 0) dts -= z;
  ctx->picture.picture_dts = dts;
  int64_t pts = s * (pos / 2) + a;
  if (pos % 2 != 0) pts += inverted ? b : a;
  ctx->picture.picture_pts = pts;
  if (intra) {
    // The delay adds up the display periods of the tr pictures shown before this one: for tr = 3
    // and u = 2 in a plain mode, 5 + 2 = 7.
    int64_t delay = s * (tr / 2);
    if (tr % 2 != 0) delay += inverted ? b : a;
    ctx->picture.i_picture_delay = static_cast<int32_t>(delay);
  } else {
    ctx->picture.i_picture_delay = 0;
  }
}

// The record is not touched after its hook has run, since the hook may free it.
void release_frame_user_data(FrameUserData* record) {
  if (record == nullptr) return;
  if (record->release != nullptr)
    record->release(record);
  else
    record->flags |= kFrameUserDataReleased;
}

void publish_output_frame_flags(OutputFrameDesc* desc, uint32_t bits) {
  __atomic_fetch_or(&desc->flags, bits, __ATOMIC_RELEASE);
}

void mark_output_frame_done(OutputFrameDesc* desc) {
  if (desc != nullptr) publish_output_frame_flags(desc, OUTPUT_FRAME_DONE);
}

}  // namespace tarnenc
