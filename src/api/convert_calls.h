// The two picture-format converter entries as the encoder calls them. The
// converters themselves live in src/convert/.
#pragma once
#include <cstdint>

#include "api/planes.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

// chroma_mode of convert_picture_from_input: what the destination chroma is.
enum ChromaMode : int32_t {
  CHROMA_MODE_444 = 1,  // refused for every four-character code
  CHROMA_MODE_422 = 2,
  CHROMA_MODE_420 = 3,
};

// ConvertMode of convert_picture_to_output.
enum ConvertMode : int32_t {
  CONVERT_FRAME = 0,
  CONVERT_FIELD = 1,
  CONVERT_LINE_DOUBLE = 2,
};

// Converts one caller frame into planar Y'CbCr. A larger source is cropped to
// its centre, a smaller one fills only its own size. Returns 0 when converted,
// 1 when the code or the target is not supported (nothing written).
// put_flags is passed through and not read.
int convert_picture_from_input(const YCbCrPlanes* dst, int32_t dst_stride, uint32_t dst_width, uint32_t dst_height,
                               const uint8_t* src, int32_t src_stride, uint32_t src_width, uint32_t src_height,
                               uint32_t fourcc, uint32_t put_flags, int32_t chroma_mode, int32_t progressive,
                               int32_t line_double);

// Writes a planar picture into the descriptor's planes in the descriptor's
// format, its size limited to the maxima. Never touches desc->flags.
void convert_picture_to_output(OutputFrameDesc* desc, const YCbCrPlanes* src, int32_t chroma_format, int32_t mode,
                               int32_t src_stride, int32_t max_width, int32_t max_height, uint32_t cpu_flags);

}  // namespace tarnenc
