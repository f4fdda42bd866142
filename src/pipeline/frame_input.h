// Frame input: the body of the three put exports. Runs on the caller's thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/planes.h"
#include "tarnenc/tarnenc.h"

struct EncoderContext;

namespace tarnenc {

// A pre-encoded picture handed over with a frame (PUT_RAW_PICTURE).
using RawPictureDesc = ::RawPictureDesc;
static_assert(offsetof(RawPictureDesc, data) == 8 && sizeof(RawPictureDesc) == 16 + sizeof(void*) &&
                  offsetof(RawPictureDesc, size) == 8 + sizeof(void*),
              "RawPictureDesc keeps its word order with native pointer width");
static_assert(offsetof(RawPictureDesc, tag) == 12 + sizeof(void*), "word 4");

struct SourceBuffer;

// Parses a pre-encoded picture's headers (reading only its size bytes) and
// stores it in the raw-picture FIFO of its type. RAW_NOT_USED: no picture of
// this stream (no picture start code, another type, a header cut short,
// another size, chroma format or MPEG version, or a field without the field
// that completes its frame). RAW_NOT_STORED: the FIFO had
// no room (reported): the frame carries no picture. With `unusable` the
// reason is stored there for the caller to report; without it the frame is
// taken to be coded from its pixels, and a picture of another stream is
// reported once.
enum RawStoreResult { RAW_STORED, RAW_NOT_USED, RAW_NOT_STORED };
RawStoreResult store_raw_picture(EncoderContext* ctx, SourceBuffer* buf, const RawPictureDesc* d,
                                 const char** unusable = nullptr);

// Writes a copy of planes into a host's output frame and marks it: filled and
// done when written; done only, with a warning naming the format, when the
// frame's format (or size) is one the output converter cannot write.
void fill_output_frame(EncoderContext* ctx, OutputFrameDesc* desc, const YCbCrPlanes* planes,
                       int32_t chroma_format, int32_t mode, int32_t source_stride,
                       int32_t max_width, int32_t max_height);

// Returns 0, 2 on an error, -1 after an abort.
int put_frame(EncoderContext* ctx, const void* buffer, int32_t stride, int32_t width,
              int32_t height, uint32_t fourcc, uint32_t flags, void** opt_ptrs);

}  // namespace tarnenc
