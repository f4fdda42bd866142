// An elementary-stream front end of the pass-through decoder: takes a video
// elementary stream in chunks of any size, sets the decoder up from the
// stream's first sequence header as a picture driver would from its own, and
// hands back the decoded pictures in display order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "passthrough/decoder/decoder.h"

namespace tarnenc {

struct StreamPicture {
  const uint8_t* planes[3];
  int32_t strides[3];
  int32_t width, height;  // horizontal_size x vertical_size
  int32_t chroma_width, chroma_height;
  int32_t chroma_format;
  int32_t picture_coding_type;
  int32_t temporal_reference;
  int32_t flags;  // DEC_FRAME_* of the frame
  int32_t info;   // DEC_INFO_* of the frame
};

using StreamPictureSink = void (*)(void* user, const StreamPicture& picture);

struct StreamDecoder {
  DecoderContext dec;
  DecoderParseState ps;
  std::vector<uint8_t> pending;  // bytes not yet consumed
  uint32_t cpu_flags;
  int32_t set_up;       // 0 waiting for a sequence header, 1 decoding, -1 set-up failed
  int32_t ref_waiting;  // frame 0 holds a reference not yet handed out
  int32_t status_seen;  // the status bits of every call, ORed
  int32_t pictures_out;
  StreamPictureSink sink;
  void* user;
};

// The set-up record a picture driver would give for the stream whose first
// sequence header (and extension) starts at data: false when there is none.
bool read_sequence_setup(const uint8_t* data, size_t size, uint32_t cpu_flags, DecoderSetup* setup);

void stream_decoder_init(StreamDecoder* s, uint32_t cpu_flags, StreamPictureSink sink, void* user);
// Decodes what the bytes complete. 0, or 2 when the stream's sequence header
// cannot be decoded (no set-up possible).
int32_t stream_decoder_feed(StreamDecoder* s, const uint8_t* bytes, size_t n);
// Ends the stream: the last picture is finished and the last reference handed out.
int32_t stream_decoder_finish(StreamDecoder* s);
void stream_decoder_free(StreamDecoder* s);

}  // namespace tarnenc
