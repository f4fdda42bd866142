// Picture format conversion: caller frames in four-character-code formats to
// the encoder's planar Y'CbCr pictures, and planar pictures back to caller
// frames. Both entries run on the calling thread, keep no state and take no lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/planes.h"
#include "convert/fourcc.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

// Row treatment of convert_picture_to_output; other values act as CONVERT_FRAME.
enum ConvertMode : int32_t { CONVERT_FRAME = 0, CONVERT_FIELD = 1, CONVERT_LINE_DOUBLE = 2 };

// chroma_mode of convert_picture_from_input (low two bits): 3 writes 4:2:0
// chroma, 2 writes 4:2:2, 1 (4:4:4) is refused, 0 converts nothing.
constexpr int32_t CHROMA_MODE_420 = 3;
constexpr int32_t CHROMA_MODE_422 = 2;
constexpr int32_t CHROMA_MODE_444 = 1;

// Converts one caller frame into dst_planes. A larger source is cut about its
// centre; a smaller one fills only its own width and height. Returns 0 when the
// picture was converted (or there was nothing to do), 1 when the code or the
// target layout is not handled, in which case nothing is written.
// The source must hold crop_y + H rows of crop_x + W pixels (W, H the smaller
// of the two sizes); packed codes may have a negative stride (bottom-up
// pictures addressed by their top row), planar codes need a positive one.
// cpu_flags: the instance's CPU feature word (input_kernel_class).
int convert_picture_from_input(const YCbCrPlanes* dst_planes, int32_t dst_stride,
                               uint32_t dst_width, uint32_t dst_height, const uint8_t* src,
                               int32_t src_stride, uint32_t src_width, uint32_t src_height,
                               uint32_t fourcc, uint32_t put_flags, int32_t chroma_mode,
                               int32_t progressive, int32_t line_double, uint32_t cpu_flags);

// Why convert_picture_from_input would refuse a frame of this code and stride
// for chroma_mode, or NULL when it converts it.
const char* input_frame_refusal(uint32_t fourcc, int32_t src_stride, int32_t chroma_mode);

// Whether desc names a frame size: width and height 0 or more, or -1 for the
// picture's own. Any other negative size names no frame.
bool output_frame_has_size(const OutputFrameDesc* desc);

// Rows of the frame that the conversion writes in one step: 4 where the rows
// of both fields go out together (a field-mode or line-doubled packed frame
// of 4:2:0, a planar frame of 4:2:2 fields), else 1. A frame of fewer rows
// than that is refused (nothing of it would be written).
int32_t output_row_step(const OutputFrameDesc* desc, int32_t chroma_format, int32_t mode);

// Writes planes (chroma_format 1 = 4:2:0, 2 = 4:2:2, 3 = 4:4:4) into desc in
// desc->fourcc, at most max_width x max_height (the source picture's size;
// its chroma rows hold max_width / 2 samples); a desc width or height of -1
// is the picture's. Returns false, writing nothing, for a code (or a packed
// code with 4:4:4 chroma) it does not write, for a desc without a size
// (output_frame_has_size) and for one of fewer rows than its row step
// (output_row_step); desc->flags is never touched. "I420" with 4:4:4
// chroma writes the luma plane only.
bool convert_picture_to_output(OutputFrameDesc* desc, const YCbCrPlanes* planes,
                               int32_t chroma_format, int32_t mode, int32_t source_stride,
                               int32_t max_width, int32_t max_height, uint32_t cpu_flags);

// Kernel classes of the input converter: the plain-MMX class reads the caller's
// rows in place; the 3DNow class copies each row (after prefetching it) into a
// stack buffer first; the SSE class is the 3DNow class with non-temporal
// prefetches and plane stores and a store fence on the way out (no
// dispatcher selects it). All write the same bytes.
enum class InputKernelClass { mmx, k3dnow, sse };

// The class convert_picture_from_input uses for a CPU feature word: the 3DNow
// class where CPU_3DNOW is set, else the plain-MMX class. Both are SSE2 code;
// there is no portable input converter.
InputKernelClass input_kernel_class(uint32_t cpu_flags);

// convert_picture_from_input with the kernel class chosen by the caller
// (tests and benchmarks reach either class through this).
int convert_picture_from_input_with_class(InputKernelClass cls, const YCbCrPlanes* dst_planes,
                                          int32_t dst_stride, uint32_t dst_width,
                                          uint32_t dst_height, const uint8_t* src,
                                          int32_t src_stride, uint32_t src_width,
                                          uint32_t src_height, uint32_t fourcc, uint32_t put_flags,
                                          int32_t chroma_mode, int32_t progressive,
                                          int32_t line_double);

}  // namespace tarnenc
