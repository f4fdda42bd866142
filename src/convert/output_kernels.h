// Output converter kernels: the encoder's planar Y'CbCr picture written as one
// packed caller frame, one kernel per format group, row mode and class.
//
// Arguments: destination D and its stride DS (bytes, signed), the source luma
// stride S (chroma rows at S >> 1), the source planes, the output width w and
// height h, and the field flags F (read by the 420_half_fields mode only).
// Output row r starts at D + r x DS and receives exactly w x bytes-per-pixel
// bytes; no other byte of the frame is written. Rows are never flipped.
//
// Row modes (source rows per output row; avg = (a + b + 1) >> 1):
//   420_frame            rows 2k, 2k+1 <- luma 2k, 2k+1, chroma row k
//   420_field            pass p: rows 4k+p, 4k+2+p <- luma same, chroma 2k+p
//   420_line_double      rows 4k, 4k+1 <- luma 4k, avg(4k, 4k+2), chroma 2k;
//                        rows 4k+2, 4k+3 <- luma 4k+2, avg(4k+2, 4k+4),
//                        chroma avg(2k, 2k+2); the last step reads no row
//                        below its own (4k+2 and chroma 2k stand in)
//   420_line_double_copy the same as 420_line_double
//   422                  row r <- luma r, chroma row r
//   420_half, 420_half_fields, 422_half: the source is 2w wide, each output
//                        sample the average of two horizontal neighbours;
//                        420_half rows 2k, 2k+1 <- luma 4k, 4k+2, chroma 2k;
//                        420_half_fields pass p reads field f(p) (F 0x20
//                        swaps the first pass, 0x10 the second) rows 8k+f,
//                        8k+4+f, chroma 4k+f; 422_half row j <- luma 2j,
//                        chroma 2j
// Rows after the last whole step are left as they were.
//
// Chroma sample j serves pixels 2j and 2j+1. With an odd width the last,
// unpaired pixel repeats the chroma of the pair to its left (a one-pixel row
// takes neutral chroma, 128): no chroma sample beyond the w >> 1 of a row (2 x
// (w >> 1) in the half-size modes) is ever read.
//
// Any width is served: rows are converted in segments through fixed stack
// buffers. Kernels check nothing else, report nothing and keep no state.
#pragma once
#include <cstdint>

#include "convert/convert.h"

namespace tarnenc {

using OutputConverterKernel = void (*)(uint8_t* dst, int32_t dst_stride, int32_t src_stride,
                                       const YCbCrPlanes* src, int32_t width, int32_t height,
                                       uint32_t field_flags);

// Field flags of the 420_half_fields mode.
constexpr uint32_t OUTPUT_FIRST_PASS_BOTTOM = 0x20;
constexpr uint32_t OUTPUT_SECOND_PASS_TOP = 0x10;

enum class OutputGroup { r32c, bgr4, bgr3, r24c, r565, r555, vuya, yuy2, yuy2_unclamped, uyvy };
constexpr int kOutputGroupCount = 10;

enum class OutputMode {
  m420_frame,
  m420_half,
  m420_half_fields,
  m420_field,
  m420_line_double,
  m420_line_double_copy,
  m422,
  m422_half
};
constexpr int kOutputModeCount = 8;

// Classes differ only in memory handling, never in the bytes written: mmx
// warms source rows by reading one byte per 32; k3dnow issues a prefetch per
// 32 bytes; sse prefetches without polluting the cache, writes the frame
// with non-temporal stores and fences before it returns.
enum class OutputKernelClass { mmx, k3dnow, sse };
constexpr int kOutputClassCount = 3;

int output_group_bytes_per_pixel(OutputGroup group);

OutputConverterKernel output_converter_kernel(OutputGroup group, OutputMode mode,
                                              OutputKernelClass cls);

// The class convert_picture_to_output uses for a CPU feature word.
OutputKernelClass output_kernel_class(uint32_t cpu_flags);

// convert_picture_to_output with the kernel class chosen by the caller (tests
// and benchmarks reach every class through this). Returns true when the frame
// was written.
bool convert_picture_to_output_with_class(OutputKernelClass cls, OutputFrameDesc* desc,
                                          const YCbCrPlanes* planes, int32_t chroma_format,
                                          int32_t mode, int32_t source_stride, int32_t max_width,
                                          int32_t max_height);

// One macroblock of samples in raster order: 16 x 16 luma at byte 0, then the
// Cb rows and the Cr rows of 8 samples (8 rows each for 4:2:0, 16 for 4:2:2).
struct RasterMacroblock {
  uint8_t bytes[512];
};

// Writes the 16 x 16 pixels whose top-left pixel is (x, y) of the picture at
// *base with row stride *stride, and nothing else. The caller keeps the
// block inside the picture. Layouts: 420_frame (output row r takes chroma row
// r >> 1), 420_field (2 (r >> 2) + (r & 1)), 422 (r). The 16-bit dither is
// anchored at the macroblock's top-left pixel.
using MacroblockWriter = void (*)(uint8_t* const* base, const int32_t* stride, int32_t x, int32_t y,
                                  const RasterMacroblock* mb);

enum class MacroblockLayout { m420_frame, m420_field, m422 };

// The writer of every group and layout. Writers leave no MMX state behind
// (they use SSE2 registers only), so no emms is owed after a series.
MacroblockWriter macroblock_writer(OutputGroup group, MacroblockLayout layout);

// The output kernel entry table: 48 entries, each forwarding its call to one
// kernel. Entry n leads to class n / 24 (0 mmx, 1 sse), group (n mod 24) / 3
// in the order bgr4, r32c, bgr3, r24c, vuya, yuy2, yuy2_unclamped, uyvy (the
// 16-bit groups have none), mode n mod 3 in the order 420_frame, 420_field,
// 422. Nothing selects an entry; they are reachable through this table.
constexpr int kOutputKernelEntryCount = 48;
OutputConverterKernel output_kernel_entry(int n);

}  // namespace tarnenc
