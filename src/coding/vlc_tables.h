// Variable-length code tables of ISO/IEC 13818-2 Annex B (and the identical
// ones of ISO/IEC 11172-2), scan orders and quantiser-scale maps.
#pragma once

#include <cstdint>

#include "common/coding_tables.h"  // scans, default matrix, nonlinear_quant_scale
#include "kernels/quant.h"         // quant_scale_to_code

namespace tarnenc {

struct VlcCode {
  int32_t code;    // right-aligned
  int32_t length;  // bits
};

// One run of a DCT coefficient table: levels -max_level..+max_level are coded
// by the table (entry max_level + level, sign bit included); anything else escapes.
struct DctRunCodes {
  int32_t max_level;
  const VlcCode* codes;
};

extern const VlcCode dc_size_luma_vlc[12];
extern const VlcCode dc_size_chroma_vlc[12];
extern const DctRunCodes (&dct_coef_vlc_b14)[64];  // run 0 level 1 in the "11s" form
extern const DctRunCodes (&dct_coef_vlc_b15)[64];
extern const VlcCode mb_addr_inc_vlc[34];     // index 1..33
extern const VlcCode (&mb_type_vlc)[3][32];   // I, P, B by the type bits
extern const VlcCode (&motion_code_vlc)[33];  // 0..16, then -16..-1 at 17..32
extern const VlcCode (&cbp_vlc)[64];
extern const int32_t fcode_masks[16][2];  // {low mask, range mask}
extern const uint8_t linear_quant_code[64];

constexpr VlcCode kMacroblockEscape = {0x008, 11};
constexpr VlcCode kDctEscape = {0x01, 6};
constexpr VlcCode kEobB14 = {0x2, 2};
constexpr VlcCode kEobB15 = {0x6, 4};

}  // namespace tarnenc
