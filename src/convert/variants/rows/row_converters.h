// Packed-pixel row converters: one run of pixels of one row from one packed
// layout to another (RGB to Y'CbCr, Y'CbCr to RGB, between the Y'CbCr
// layouts, RGB to 16-bit RGB). Two arithmetics, each with its own constants:
// the plain set (lookup tables, exactly rounded BT.601 to RGB) and the lane
// set (`_mm` names, 16-bit fixed point as in 64-bit multimedia lanes); they
// differ by one in a component for some inputs, and neither is made to
// follow the other.
//
// A converter reads exactly count source pixels and writes exactly count
// destination pixels (2 bytes per pixel for YUY2 and UYVY), nothing for a
// count of 0 or less, and keeps nothing. A ragged end shorter than one step
// is converted through a stack scratch step. An odd count with a 4:2:2 side
// pairs the last pixel with itself (VUYA or RGB source), or gives it neutral
// Cr 128 (YUY2 or UYVY source, whose last group is only half read): nothing
// undefined is ever converted. The first argument is never read.
#pragma once
#include <cstdint>

namespace tarnenc {

using RowConverter = void (*)(uint32_t unused, uint8_t* dst, const uint8_t* src, int32_t count);

#define TARNENC_ROW_CONVERTER(name) \
  void name(uint32_t unused, uint8_t* dst, const uint8_t* src, int32_t count);

// Plain set, from RGB: one table, row_rgb_to_ycbcr_table.
TARNENC_ROW_CONVERTER(row_bgrx_to_vuya)
TARNENC_ROW_CONVERTER(row_argb_to_vuya)
TARNENC_ROW_CONVERTER(row_bgrx_to_yuy2)
TARNENC_ROW_CONVERTER(row_argb_to_yuy2)
TARNENC_ROW_CONVERTER(row_bgrx_to_uyvy)
TARNENC_ROW_CONVERTER(row_argb_to_uyvy)
TARNENC_ROW_CONVERTER(row_bgr24_to_yuy2)
TARNENC_ROW_CONVERTER(row_bgr24_to_uyvy)
TARNENC_ROW_CONVERTER(row_bgrx_to_rgb565)
TARNENC_ROW_CONVERTER(row_argb_to_rgb565)
TARNENC_ROW_CONVERTER(row_bgrx_to_rgb555)
TARNENC_ROW_CONVERTER(row_argb_to_rgb555)

// Plain set, from Y'CbCr: one table, row_ycbcr_to_rgb_table; the last four
// move samples between the layouts without colour arithmetic.
TARNENC_ROW_CONVERTER(row_vuya_to_bgra)
TARNENC_ROW_CONVERTER(row_vuya_to_argb)
TARNENC_ROW_CONVERTER(row_yuy2_to_bgrx)
TARNENC_ROW_CONVERTER(row_yuy2_to_argb)
TARNENC_ROW_CONVERTER(row_uyvy_to_bgrx)
TARNENC_ROW_CONVERTER(row_uyvy_to_argb)
TARNENC_ROW_CONVERTER(row_yuy2_to_bgr24)
TARNENC_ROW_CONVERTER(row_uyvy_to_bgr24)
TARNENC_ROW_CONVERTER(row_vuya_to_bgr24)
TARNENC_ROW_CONVERTER(row_vuya_to_rgb565)
TARNENC_ROW_CONVERTER(row_vuya_to_rgb555)
TARNENC_ROW_CONVERTER(row_vuya_to_uyvy)
TARNENC_ROW_CONVERTER(row_uyvy_to_vuya)
TARNENC_ROW_CONVERTER(row_vuya_to_yuy2)
TARNENC_ROW_CONVERTER(row_yuy2_to_vuya)

// Lane set: eight pixels a step (sixteen for the layout-only members).
TARNENC_ROW_CONVERTER(row_bgrx_to_vuya_mmx)
TARNENC_ROW_CONVERTER(row_bgrx_to_yuy2_mmx)
TARNENC_ROW_CONVERTER(row_bgrx_to_uyvy_mmx)
TARNENC_ROW_CONVERTER(row_bgr24_to_yuy2_mmx)
TARNENC_ROW_CONVERTER(row_bgr24_to_uyvy_mmx)
TARNENC_ROW_CONVERTER(row_bgrx_to_rgb565_mmx)
TARNENC_ROW_CONVERTER(row_bgrx_to_rgb555_mmx)
TARNENC_ROW_CONVERTER(row_vuya_to_bgra_mmx)
TARNENC_ROW_CONVERTER(row_yuy2_to_bgrx_mmx)
TARNENC_ROW_CONVERTER(row_uyvy_to_bgrx_mmx)
TARNENC_ROW_CONVERTER(row_yuy2_to_bgr24_mmx)
TARNENC_ROW_CONVERTER(row_uyvy_to_bgr24_mmx)
TARNENC_ROW_CONVERTER(row_vuya_to_bgr24_mmx)
TARNENC_ROW_CONVERTER(row_vuya_to_rgb565_mmx)
TARNENC_ROW_CONVERTER(row_vuya_to_rgb555_mmx)
TARNENC_ROW_CONVERTER(row_vuya_to_uyvy_mmx)
TARNENC_ROW_CONVERTER(row_uyvy_to_vuya_mmx)
TARNENC_ROW_CONVERTER(row_vuya_to_yuy2_mmx)
TARNENC_ROW_CONVERTER(row_yuy2_to_vuya_mmx)

#undef TARNENC_ROW_CONVERTER

// The plain set's tables, built from their rules on first use.
struct RowRgbEntry {
  uint32_t word[4];  // R: Cr | Y' << 16; G: the same; B: the same; Cb fields
};
const RowRgbEntry* row_rgb_to_ycbcr_table();  // 256 entries
struct RowYcbcrEntry {
  int64_t column[5];  // luma; Cb to G; Cb to B; Cr to G; Cr to R (2^23 units)
};
const RowYcbcrEntry* row_ycbcr_to_rgb_table();  // 256 entries

}  // namespace tarnenc
