// Lookup tables that decode the variable-length codes of ISO/IEC 13818-2
// Annex B (Tables B-1 to B-4 and B-9 to B-15). They are derived once from the
// encoder's code tables, so coder and decoder share one copy of each table.
#pragma once

#include <cstdint>

namespace tarnenc {

struct VlcEntry {
  int8_t value;
  uint8_t length;  // 0: no code starts with these bits
};

// DCT coefficient entry: run 0..63, DCT_EOB or DCT_ESCAPE; length without the sign bit.
struct DctEntry {
  uint8_t run;
  uint8_t level;
  uint8_t length;  // 0: not a code
  uint8_t pad;
};
enum : uint8_t { DCT_EOB = 64, DCT_ESCAPE = 65 };

// A DCT table indexed by the top 16 bits of the cache, in seven ranges:
// top >= 1024 by top >> 8, 512..1023 by top >> 6, 256..511 by top >> 4,
// 128..255 by top >> 3, 64..127 by top >> 2, 32..63 by top >> 1, 16..31 by top.
struct DctTable {
  DctEntry first[256];
  DctEntry range[6][32];
};

struct DecoderVlcTables {
  VlcEntry mb_addr_inc[2048];  // by the next 11 bits; value 0 for stuffing, -1 escape
  VlcEntry mb_type_p[64];      // by the next 6 bits: macroblock_type bits
  VlcEntry mb_type_b[64];
  VlcEntry cbp[512];           // by the next 9 bits
  VlcEntry motion_code[2048];  // by the next 11 bits, sign included
  VlcEntry dc_luma[512];       // size by the next 9 bits
  VlcEntry dc_chroma[1024];    // size by the next 10 bits
  DctTable b14;  // after the first coefficient ("10" end of block, "11s" run 0 level 1)
  DctTable b15;
};

const DecoderVlcTables& decoder_vlc_tables();

inline const DctEntry& lookup_dct(const DctTable& t, uint32_t top16) {
  if (top16 >= 1024) return t.first[top16 >> 8];
  if (top16 >= 512) return t.range[0][top16 >> 6];
  if (top16 >= 256) return t.range[1][top16 >> 4];
  if (top16 >= 128) return t.range[2][top16 >> 3];
  if (top16 >= 64) return t.range[3][top16 >> 2];
  if (top16 >= 32) return t.range[4][top16 >> 1];
  return t.range[5][top16 & 31];  // below 16: length 0
}

}  // namespace tarnenc
