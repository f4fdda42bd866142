// Planar copies: caller pictures that are already planar ("I420", "YV12",
// "YV16") copied into the encoder's planes, and the row operations that the
// line-doubling pass and the planar output path share with them.
#pragma once
#include <cstdint>

#include "convert/convert.h"

namespace tarnenc {

// Copies n bytes; reads aligned to 32 bytes, moved 64 bytes per block. Uses no
// MMX state of its own worth clearing, but callers clear it after their loops.
void copy_row_aligned(uint8_t* dst, const uint8_t* src, int32_t n);
// dst[i] = (a[i] + b[i] + 1) >> 1, four bytes per 32-bit word.
void average_rows(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n);
// dst[i] = (3 a[i] + b[i] + 2) >> 2: weighted three times toward the nearer row a.
void interpolate_rows_3to1(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n);
// Reads one byte of every 32-byte line of the row from its first 32-byte
// boundary on, so the row is in the cache before a byte loop walks it.
void touch_row(const uint8_t* row, int32_t n);

enum class ChromaOrder { cb_first, cr_first };

// A caller's planar picture and the destination, as the input dispatcher
// hands them on. The caller's planes lie back to back in one buffer: luma of
// src_height rows at src_stride, then the first and the second chroma plane
// at src_stride / 2.
struct PlanarCopyArgs {
  const YCbCrPlanes* dst;
  int32_t dst_stride;
  uint32_t dst_width;
  uint32_t dst_height;
  const uint8_t* src;
  int32_t src_stride;
  uint32_t src_width;
  uint32_t src_height;
  int32_t crop_x;
  int32_t crop_y;
};

// "I420"/"YV12" into a 4:2:0 target.
void copy_planar_420(const PlanarCopyArgs& a, ChromaOrder order);
// "I420"/"YV12" into a 4:2:2 target, chroma interpolated 3:1 over the frame.
void copy_yv12_to_422(const PlanarCopyArgs& a, ChromaOrder order);
// The same, each field's chroma interpolated on its own.
void copy_yv12_to_422_interlaced(const PlanarCopyArgs& a, ChromaOrder order);
// "YV16" into a 4:2:0 target (chroma row k the average of rows 2k, 2k+1).
void copy_yv16_to_420(const PlanarCopyArgs& a);
// The even-rows form for line doubling: even luma rows copied, even chroma row
// 2k the average of source chroma rows 4k and 4k+2; odd rows left for the pass.
void copy_yv16_to_420_even_rows(const PlanarCopyArgs& a);
// "YV16" into a 4:2:2 target.
void copy_yv16_to_422(const PlanarCopyArgs& a);

}  // namespace tarnenc
