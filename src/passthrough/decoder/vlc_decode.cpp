// Decoder lookup tables built from the encoder's code tables.
#include "passthrough/decoder/vlc_decode.h"

#include <cstring>
#include <vector>

#include "coding/vlc_tables.h"

namespace tarnenc {

namespace {

// Marks every index of a width-bit table whose leading bits are the code.
void fill(VlcEntry* table, int width, uint32_t code, int length, int value) {
  // Entries with length 0 and codes longer than the index are skipped, so their indexes keep the
  // length 0 of the cleared table.
  if (length <= 0 || length > width) return;
  // The code forms the top bits of the index and the bits below it may be anything: code 010 in a
  // 6-bit table fills 2 << 3 = 16 up to 23.
  uint32_t first = code << (width - length);
  uint32_t count = 1u << (width - length);
  for (uint32_t i = 0; i < count; ++i)
    table[first + i] = {static_cast<int8_t>(value), static_cast<uint8_t>(length)};
}

void fill_dct(std::vector<DctEntry>& full, uint32_t code, int length, int run, int level) {
  uint32_t first = code << (16 - length);
  uint32_t count = 1u << (16 - length);
  for (uint32_t i = 0; i < count; ++i)
    full[first + i] = {static_cast<uint8_t>(run), static_cast<uint8_t>(level),
                       static_cast<uint8_t>(length), 0};
}

void build_dct(DctTable* t, const DctRunCodes (&runs)[64], VlcCode eob) {
  std::vector<DctEntry> full(65536, DctEntry{0, 0, 0, 0});
  for (int run = 0; run < 64; ++run) {
    const DctRunCodes& r = runs[run];
    for (int level = 1; level <= r.max_level; ++level) {
      const VlcCode& c = r.codes[r.max_level + level];  // sign bit 0 included
      // Dropping the sign bit lets both signs share one entry: 110 with length 3 becomes 11 with
      // length 2 and fills 0xC000 to 0xFFFF.
      fill_dct(full, static_cast<uint32_t>(c.code) >> 1, c.length - 1, run, level);
    }
  }
  fill_dct(full, static_cast<uint32_t>(eob.code), eob.length, DCT_EOB, 0);
  fill_dct(full, static_cast<uint32_t>(kDctEscape.code), kDctEscape.length, DCT_ESCAPE, 0);
  // Taking one entry in 256 relies on codes from 1024 up being at most 8 bits long. Indexes below
  // 4 stay empty because lookup_dct sends those values to the range tables.
  for (int i = 0; i < 256; ++i) t->first[i] = i >= 4 ? full[i << 8] : DctEntry{0, 0, 0, 0};
  // The shifts and lower bounds must match the branches of lookup_dct. For k = 1 the values 256 to
  // 511 advance by 16 and land at indexes 16 to 31; slots below that stay at length 0.
  static const int kShift[6] = {6, 4, 3, 2, 1, 0};
  static const uint32_t kLow[6] = {512, 256, 128, 64, 32, 16};
  for (int k = 0; k < 6; ++k) {
    std::memset(t->range[k], 0, sizeof t->range[k]);
    for (uint32_t v = kLow[k]; v < 2 * kLow[k]; v += 1u << kShift[k])
      t->range[k][(v >> kShift[k]) & 31] = full[v];
  }
}

DecoderVlcTables build_tables() {
  DecoderVlcTables t;
  std::memset(&t, 0, sizeof t);
  for (int inc = 1; inc <= 33; ++inc)
    fill(t.mb_addr_inc, 11, mb_addr_inc_vlc[inc].code, mb_addr_inc_vlc[inc].length, inc);
  fill(t.mb_addr_inc, 11, 0xF, 11, 0);  // macroblock_stuffing (MPEG-1; accepted in both)
  fill(t.mb_addr_inc, 11, kMacroblockEscape.code, kMacroblockEscape.length, -1);
  for (int bits = 1; bits < 32; ++bits) {
    fill(t.mb_type_p, 6, mb_type_vlc[1][bits].code, mb_type_vlc[1][bits].length, bits);
    fill(t.mb_type_b, 6, mb_type_vlc[2][bits].code, mb_type_vlc[2][bits].length, bits);
  }
  for (int p = 0; p < 64; ++p) fill(t.cbp, 9, cbp_vlc[p].code, cbp_vlc[p].length, p);
  for (int m = 0; m <= 32; ++m) {
    // Negative motion codes follow the positive ones in the code table: m = 17 becomes -16 and m =
    // 32 becomes -1.
    int value = m <= 16 ? m : m - 33;
    fill(t.motion_code, 11, motion_code_vlc[m].code, motion_code_vlc[m].length, value);
  }
  for (int s = 0; s < 12; ++s) {
    fill(t.dc_luma, 9, dc_size_luma_vlc[s].code, dc_size_luma_vlc[s].length, s);
    fill(t.dc_chroma, 10, dc_size_chroma_vlc[s].code, dc_size_chroma_vlc[s].length, s);
  }
  build_dct(&t.b14, dct_coef_vlc_b14, kEobB14);
  build_dct(&t.b15, dct_coef_vlc_b15, kEobB15);
  return t;
}

}  // namespace

const DecoderVlcTables& decoder_vlc_tables() {
  // Built on the first call; the language makes concurrent first calls wait until the tables are
  // complete.
  static const DecoderVlcTables tables = build_tables();
  return tables;
}

}  // namespace tarnenc
