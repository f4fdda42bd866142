// Per-macroblock decision records, reference plane descriptors and the
// per-picture sums of motion estimation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnenc {

// macroblock_type bits (ISO/IEC 13818-2 table B.2 .. B.4 meaning).
enum : uint8_t {
  MB_INTRA = 0x01,
  MB_PATTERN = 0x02,
  MB_BACKWARD = 0x04,
  MB_FORWARD = 0x08,
  MB_QUANT = 0x10,
};

// motion_type values (frame pictures).
enum : uint8_t {
  MOTION_FIELD = 1,
  MOTION_FRAME = 2,
  MOTION_DUAL_PRIME = 3,
};

// MbInfo.flags bits.
enum : uint8_t {
  MB_FLAG_SKIPPED = 0x01,    // coded as a skipped macroblock
  MB_FLAG_PREENCODED = 0x02  // filled from a decoded pre-encoded picture
};

// One macroblock's decision, raster order. Vectors are in half-pel units
// relative to the macroblock; for field motion the vertical component is
// stored doubled (frame half-pel units), so half of it is the field vector.
struct MbInfo {
  int16_t bits;                 // bits the macroblock took in the stream
  uint8_t flags;                // MB_FLAG_*
  uint8_t macroblock_type;      // MB_* bits
  uint8_t motion_type;          // MOTION_*
  uint8_t dct_type;             // 1 = field DCT
  int16_t mquant;               // quantiser of the macroblock
  int16_t coded_block_pattern;  // one bit per coded block
  int16_t vectors[2][2][2];     // [r: frame/top, bottom][s: fwd, bwd][t: h, v]
  uint8_t field_select[2][2];   // [r][s]: 0 top field, 1 bottom field
  int16_t dmvector[2];          // dual-prime differential vector
  int32_t var_min;              // smallest 8x8 variance, (v + 7) >> 4
  int32_t var_max;              // largest 8x8 variance, (v + 7) >> 4
  uint32_t activity;            // activity figure
  uint32_t cost;                // intra estimate on entry, chosen cost after
  int16_t luma_sum_top;         // pixel sum of the upper luma blocks (read as uint16)
  int16_t luma_sum_bottom;      // pixel sum of the lower luma blocks (read as uint16)
  uint8_t aq_brightness;        // adaptive quantisation mode 1 measure
  uint8_t aq_contrast;          // adaptive quantisation mode 2 measure
};
static_assert(sizeof(MbInfo) == 60, "MbInfo keeps its 60-byte shape");

// The motion of the last P picture, kept for the B pictures that follow it.
struct MbPInfo {
  uint8_t macroblock_type;  // 0 after an I picture
  uint8_t motion_type;
  int16_t vectors[2][2];    // [r][t]: forward vector of frame/top and bottom field
  int16_t field_select[2];  // forward field selects, 0 or 1
};

// The per-picture sums that motion estimation leaves for the planner and rate control.
struct MotionStats {
  int32_t intra_count;
  int32_t inter_count;  // one direction or the zero vector
  int32_t bidir_count;  // type 12
  uint64_t activity_sum;
  uint64_t intra_cost_sum;
  uint64_t inter_cost_sum;
  uint64_t bidir_cost_sum;
};

// Seven plane pointers of a reference or current picture. All luma planes
// share the stride coded_width.
struct PicturePlanes {
  uint8_t* src_y;
  uint8_t* src_cb;
  uint8_t* src_cr;
  uint8_t* rec_y;
  uint8_t* rec_cb;
  uint8_t* rec_cr;
  uint8_t* filtered;  // box-filtered source luma, or null
};

// Byte offsets of one macroblock's area in the prediction store: luma 16x16
// (row stride 16) at 0, Cb at 256, Cr behind Cb. blocks_per_mb is 6 (4:2:0),
// 8 (4:2:2) or 12 (4:4:4).
inline size_t pred_store_offset(int mb_index, int blocks_per_mb) {
  return static_cast<size_t>(mb_index) * static_cast<size_t>(blocks_per_mb) * 64u;
}
inline int pred_store_cr_offset(int blocks_per_mb) {
  return blocks_per_mb == 12 ? 512 : blocks_per_mb == 8 ? 384 : 320;
}

}  // namespace tarnenc
