/*
 * Provides the variable-length codes and quantiser maps used in coding pictures, with the value
 * being coded as the array index. Some tables are written out in that form. Macroblock types,
 * coded block patterns, motion codes and DCT coefficients start as compact lists, which the
 * constructors of static objects expand into full arrays; the public names near the end are
 * references into those objects. In the expanded arrays a length of 0 marks a value without a
 * code. The arrays may be filled during static initialisation, so static initialisers elsewhere
 * must not rely on their contents.
 */
#include "coding/vlc_tables.h"

#include <cstring>

namespace tarnenc {

// Table B-12.
const VlcCode dc_size_luma_vlc[12] = {{0x4, 3},  {0x0, 2},  {0x1, 2},   {0x5, 3},
                                      {0x6, 3},  {0xE, 4},  {0x1E, 5},  {0x3E, 6},
                                      {0x7E, 7}, {0xFE, 8}, {0x1FE, 9}, {0x1FF, 9}};
// Table B-13.
const VlcCode dc_size_chroma_vlc[12] = {{0x0, 2},  {0x1, 2},   {0x2, 2},    {0x6, 3},
                                        {0xE, 4},  {0x1E, 5},  {0x3E, 6},   {0x7E, 7},
                                        {0xFE, 8}, {0x1FE, 9}, {0x3FE, 10}, {0x3FF, 10}};

// Table B-1, index = macroblock_address_increment.
const VlcCode mb_addr_inc_vlc[34] = {
    {0, 0},     {0x1, 1},   {0x3, 3},   {0x2, 3},   {0x3, 4},   {0x2, 4},   {0x3, 5},
    {0x2, 5},   {0x7, 7},   {0x6, 7},   {0xB, 8},   {0xA, 8},   {0x9, 8},   {0x8, 8},
    {0x7, 8},   {0x6, 8},   {0x17, 10}, {0x16, 10}, {0x15, 10}, {0x14, 10}, {0x13, 10},
    {0x12, 10}, {0x23, 11}, {0x22, 11}, {0x21, 11}, {0x20, 11}, {0x1F, 11}, {0x1E, 11},
    {0x1D, 11}, {0x1C, 11}, {0x1B, 11}, {0x1A, 11}, {0x19, 11}, {0x18, 11}};

namespace {

// Tables B-2 to B-4 by the type bits (1 intra, 2 pattern, 4 backward, 8 forward, 0x10 quant).
struct TypeCode {
  // Used directly as the index into a 32-entry row, so the value must stay below 0x20.
  int bits;
  VlcCode code;
};
constexpr TypeCode kIntraTypes[] = {{0x01, {0x1, 1}}, {0x11, {0x1, 2}}};
// Codes are right-aligned and their leading zeros count: {0x3, 5} stands for the bits 00011.
constexpr TypeCode kPredictedTypes[] = {{0x0A, {0x1, 1}}, {0x02, {0x1, 2}}, {0x08, {0x1, 3}},
                                        {0x01, {0x3, 5}}, {0x1A, {0x2, 5}}, {0x12, {0x1, 5}},
                                        {0x11, {0x1, 6}}};
constexpr TypeCode kBidirTypes[] = {{0x0C, {0x2, 2}}, {0x0E, {0x3, 2}}, {0x04, {0x2, 3}},
                                    {0x06, {0x3, 3}}, {0x08, {0x2, 4}}, {0x0A, {0x3, 4}},
                                    {0x01, {0x3, 5}}, {0x1E, {0x2, 5}}, {0x1A, {0x3, 6}},
                                    {0x16, {0x2, 6}}, {0x11, {0x1, 6}}};

// Spreads the three lists over [picture type][type bits]. Combinations that a picture type does
// not have keep length 0 from the memset: t[0][0x0A] stays empty, while t[1][0x0A], forward with
// pattern, is the one-bit code 1.
struct MbTypeTables {
  VlcCode t[3][32];
  MbTypeTables() {
    std::memset(t, 0, sizeof t);
    for (const TypeCode& c : kIntraTypes) t[0][c.bits] = c.code;
    for (const TypeCode& c : kPredictedTypes) t[1][c.bits] = c.code;
    for (const TypeCode& c : kBidirTypes) t[2][c.bits] = c.code;
  }
};
const MbTypeTables kMbTypes;

// Table B-9 as {pattern, code, length}.
struct CbpCode {
  int pattern;
  int code;
  int length;
};
// Lists each of the 64 patterns exactly once. CbpTable fills its entries from this list alone, so
// a dropped or doubled pattern would leave another one without a code.
constexpr CbpCode kCbp[64] = {
    {60, 0x7, 3},  {4, 0xD, 4},   {8, 0xC, 4},   {16, 0xB, 4},  {32, 0xA, 4},  {12, 0x13, 5},
    {48, 0x12, 5}, {20, 0x11, 5}, {40, 0x10, 5}, {28, 0xF, 5},  {44, 0xE, 5},  {52, 0xD, 5},
    {56, 0xC, 5},  {1, 0xB, 5},   {61, 0xA, 5},  {2, 0x9, 5},   {62, 0x8, 5},  {24, 0xF, 6},
    {36, 0xE, 6},  {3, 0xD, 6},   {63, 0xC, 6},  {5, 0x17, 7},  {9, 0x16, 7},  {17, 0x15, 7},
    {33, 0x14, 7}, {6, 0x13, 7},  {10, 0x12, 7}, {18, 0x11, 7}, {34, 0x10, 7}, {7, 0x1F, 8},
    {11, 0x1E, 8}, {19, 0x1D, 8}, {35, 0x1C, 8}, {13, 0x1B, 8}, {49, 0x1A, 8}, {21, 0x19, 8},
    {41, 0x18, 8}, {14, 0x17, 8}, {50, 0x16, 8}, {22, 0x15, 8}, {42, 0x14, 8}, {15, 0x13, 8},
    {51, 0x12, 8}, {23, 0x11, 8}, {43, 0x10, 8}, {25, 0xF, 8},  {37, 0xE, 8},  {26, 0xD, 8},
    {38, 0xC, 8},  {29, 0xB, 8},  {45, 0xA, 8},  {53, 0x9, 8},  {57, 0x8, 8},  {30, 0x7, 8},
    {46, 0x6, 8},  {54, 0x5, 8},  {58, 0x4, 8},  {31, 0x7, 9},  {47, 0x6, 9},  {55, 0x5, 9},
    {59, 0x4, 9},  {27, 0x3, 9},  {39, 0x2, 9},  {0, 0x1, 9}};

// Inverts the list so that the pattern becomes the index: {60, 0x7, 3} turns into t[60] = {0x7,
// 3}, the bits 111.
struct CbpTable {
  VlcCode t[64];
  CbpTable() {
    for (const CbpCode& c : kCbp) t[c.pattern] = {c.code, c.length};
  }
};
const CbpTable kCbpTable;

// Table B-10 without the sign bit, by |motion_code| 1..16.
constexpr VlcCode kMotionMagnitude[17] = {
    {0x1, 1}, {0x1, 2}, {0x1, 3},   {0x1, 4},   {0x3, 6},  {0x5, 7},  {0x4, 7},  {0x3, 7}, {0xB, 9},
    {0xA, 9}, {0x9, 9}, {0x11, 10}, {0x10, 10}, {0xF, 10}, {0xE, 10}, {0xD, 10}, {0xC, 10}};

// Adds the sign as the last bit and folds negative codes in behind the positive ones, so a
// negative motion code is found at its value plus 33. For magnitude 5, {0x5, 7} gives t[5] = {0xA,
// 8} and t[28] = {0xB, 8}.
struct MotionTable {
  VlcCode t[33];
  MotionTable() {
    // Zero has no sign, so its one-bit code is taken over unchanged.
    t[0] = kMotionMagnitude[0];
    for (int m = 1; m <= 16; ++m) {
      const VlcCode& c = kMotionMagnitude[m];
      t[m] = {c.code << 1, c.length + 1};
      t[33 - m] = {(c.code << 1) | 1, c.length + 1};
    }
  }
};
const MotionTable kMotionTable;

// DCT coefficient codes without the sign bit: {run, level, code, length}.
struct CoefCode {
  // The level is a magnitude; CoefTables::set makes the codes of both signs from it.
  int run, level, code, length;
};

// Table B-14 (run 0 level 1 in its "11s" form).
constexpr CoefCode kB14[] = {
    {0, 1, 0x3, 2},    {1, 1, 0x3, 3},    {0, 2, 0x4, 4},    {2, 1, 0x5, 4},    {0, 3, 0x5, 5},
    {3, 1, 0x7, 5},    {4, 1, 0x6, 5},    {1, 2, 0x6, 6},    {5, 1, 0x7, 6},    {6, 1, 0x5, 6},
    {7, 1, 0x4, 6},    {0, 4, 0x6, 7},    {2, 2, 0x4, 7},    {8, 1, 0x7, 7},    {9, 1, 0x5, 7},
    {0, 5, 0x26, 8},   {0, 6, 0x21, 8},   {1, 3, 0x25, 8},   {3, 2, 0x24, 8},   {10, 1, 0x27, 8},
    {11, 1, 0x23, 8},  {12, 1, 0x22, 8},  {13, 1, 0x20, 8},  {0, 7, 0xA, 10},   {1, 4, 0xC, 10},
    {2, 3, 0xB, 10},   {4, 2, 0xF, 10},   {5, 2, 0x9, 10},   {14, 1, 0xE, 10},  {15, 1, 0xD, 10},
    {16, 1, 0x8, 10},  {0, 8, 0x1D, 12},  {0, 9, 0x18, 12},  {0, 10, 0x13, 12}, {0, 11, 0x10, 12},
    {1, 5, 0x1B, 12},  {2, 4, 0x14, 12},  {3, 3, 0x1C, 12},  {4, 3, 0x12, 12},  {6, 2, 0x1E, 12},
    {7, 2, 0x15, 12},  {8, 2, 0x11, 12},  {17, 1, 0x1F, 12}, {18, 1, 0x1A, 12}, {19, 1, 0x19, 12},
    {20, 1, 0x17, 12}, {21, 1, 0x16, 12}, {0, 12, 0x1A, 13}, {0, 13, 0x19, 13}, {0, 14, 0x18, 13},
    {0, 15, 0x17, 13}, {1, 6, 0x16, 13},  {1, 7, 0x15, 13},  {2, 5, 0x14, 13},  {3, 4, 0x13, 13},
    {5, 3, 0x12, 13},  {9, 2, 0x11, 13},  {10, 2, 0x10, 13}, {22, 1, 0x1F, 13}, {23, 1, 0x1E, 13},
    {24, 1, 0x1D, 13}, {25, 1, 0x1C, 13}, {26, 1, 0x1B, 13}, {0, 16, 0x1F, 14}, {0, 17, 0x1E, 14},
    {0, 18, 0x1D, 14}, {0, 19, 0x1C, 14}, {0, 20, 0x1B, 14}, {0, 21, 0x1A, 14}, {0, 22, 0x19, 14},
    {0, 23, 0x18, 14}, {0, 24, 0x17, 14}, {0, 25, 0x16, 14}, {0, 26, 0x15, 14}, {0, 27, 0x14, 14},
    {0, 28, 0x13, 14}, {0, 29, 0x12, 14}, {0, 30, 0x11, 14}, {0, 31, 0x10, 14}, {0, 32, 0x18, 15},
    {0, 33, 0x17, 15}, {0, 34, 0x16, 15}, {0, 35, 0x15, 15}, {0, 36, 0x14, 15}, {0, 37, 0x13, 15},
    {0, 38, 0x12, 15}, {0, 39, 0x11, 15}, {0, 40, 0x10, 15}, {1, 8, 0x1F, 15},  {1, 9, 0x1E, 15},
    {1, 10, 0x1D, 15}, {1, 11, 0x1C, 15}, {1, 12, 0x1B, 15}, {1, 13, 0x1A, 15}, {1, 14, 0x19, 15},
    {1, 15, 0x13, 16}, {1, 16, 0x12, 16}, {1, 17, 0x11, 16}, {1, 18, 0x10, 16}, {6, 3, 0x14, 16},
    {11, 2, 0x1A, 16}, {12, 2, 0x19, 16}, {13, 2, 0x18, 16}, {14, 2, 0x17, 16}, {15, 2, 0x16, 16},
    {16, 2, 0x15, 16}, {27, 1, 0x1F, 16}, {28, 1, 0x1E, 16}, {29, 1, 0x1D, 16}, {30, 1, 0x1C, 16},
    {31, 1, 0x1B, 16}};

// Table B-15 where it differs from B-14; the codes of B-14 not listed here and
// not displaced by these stand unchanged.
constexpr CoefCode kB15Own[] = {
    {0, 1, 0x2, 2},   {1, 1, 0x2, 3},   {0, 2, 0x6, 3},   {2, 1, 0x5, 5},   {0, 3, 0x7, 4},
    {3, 1, 0x7, 5},   {4, 1, 0x6, 6},   {1, 2, 0x6, 5},   {5, 1, 0x7, 6},   {6, 1, 0x6, 7},
    {7, 1, 0x4, 7},   {0, 4, 0x1C, 5},  {2, 2, 0x7, 7},   {8, 1, 0x5, 7},   {9, 1, 0x78, 7},
    {0, 5, 0x1D, 5},  {0, 6, 0x5, 6},   {1, 3, 0x79, 7},  {3, 2, 0x26, 8},  {10, 1, 0x7A, 7},
    {11, 1, 0x21, 8}, {12, 1, 0x25, 8}, {13, 1, 0x24, 8}, {0, 7, 0x4, 6},   {1, 4, 0x27, 8},
    {2, 3, 0xFC, 8},  {4, 2, 0xFD, 8},  {5, 2, 0x4, 9},   {14, 1, 0x5, 9},  {15, 1, 0x7, 9},
    {16, 1, 0xD, 10}, {0, 8, 0x7B, 7},  {0, 9, 0x7C, 7},  {0, 10, 0x23, 8}, {0, 11, 0x22, 8},
    {1, 5, 0x20, 8},  {2, 4, 0xC, 10},  {0, 12, 0xFA, 8}, {0, 13, 0xFB, 8}, {0, 14, 0xFE, 8},
    {0, 15, 0xFF, 8}};

// Builds both coefficient tables with signs included. Each run has a row centred on index 40, with
// level L at 40 + L, and a DctRunCodes view of the part that is filled.
struct CoefTables {
  // Per run: up to 40 levels each side; storage for 2 * 40 + 1 entries.
  VlcCode storage[2][64][81];
  // These views point into storage of the same object, so a copied CoefTables would still refer to
  // the original's rows.
  DctRunCodes runs[2][64];

  // Enters one code for both signs, the sign bit last: 0 for positive, 1 for negative. Run 0 level
  // 2 of B-14, {0x4, 4}, becomes {0x8, 5} at index 42 and {0x9, 5} at index 38. The level must lie
  // in 1..40 to stay inside the row.
  static void set(VlcCode (*rows)[81], int run, int level, int code, int length) {
    rows[run][40 + level] = {(code << 1), length + 1};
    rows[run][40 - level] = {(code << 1) | 1, length + 1};
  }
  CoefTables() {
    std::memset(storage, 0, sizeof storage);
    // B-14 goes into both tables, as the base on which the second one is built.
    for (const CoefCode& c : kB14) {
      set(storage[0], c.run, c.level, c.code, c.length);
      set(storage[1], c.run, c.level, c.code, c.length);
    }
    // Must follow the B-14 pass, because these entries overwrite what it stored. Run 0 level 1
    // changes from {0x3, 2} to {0x2, 2} before the sign bit, for example.
    for (const CoefCode& c : kB15Own) set(storage[1], c.run, c.level, c.code, c.length);
    for (int t = 0; t < 2; ++t) {
      for (int run = 0; run < 64; ++run) {
        // Counts coded levels upwards from 1 and stops at the first gap, so the lists must give
        // each run its levels without holes; a level after a gap would be treated as uncoded. The
        // bound of 40 is tested first and keeps the index within the 81 entries.
        int max_level = 0;
        while (max_level < 40 && storage[t][run][40 + max_level + 1].length != 0) ++max_level;
        // Shifts the start so that codes[max_level + level] works for both signs. Run 2 of B-14
        // has levels 1 to 5, so codes starts at index 35: level -5 is codes[0] and level 3 is
        // codes[8]. Runs 32 to 63 have no codes and get max_level 0. The centre entry, level 0,
        // has length 0 and is not a code.
        runs[t][run] = {max_level, &storage[t][run][40 - max_level]};
      }
    }
  }
};
const CoefTables kCoefTables;

}  // namespace

// The references expose the arrays under fixed-size types without copying them, which also keeps
// the pointers inside runs valid.
const DctRunCodes (&dct_coef_vlc_b14)[64] = kCoefTables.runs[0];
const DctRunCodes (&dct_coef_vlc_b15)[64] = kCoefTables.runs[1];
const VlcCode (&mb_type_vlc)[3][32] = kMbTypes.t;
const VlcCode (&motion_code_vlc)[33] = kMotionTable.t;
const VlcCode (&cbp_vlc)[64] = kCbpTable.t;

// For f_code f from 1 to 15 the low mask covers f - 1 bits and the range mask f + 4 bits: f = 3
// gives 3 and 127. Row 0 only fills the place of the unused f_code 0.
const int32_t fcode_masks[16][2] = {{0, 0},        {0, 31},        {1, 63},        {3, 127},
                                    {7, 255},      {15, 511},      {31, 1023},     {63, 2047},
                                    {127, 4095},   {255, 8191},    {511, 16383},   {1023, 32767},
                                    {2047, 65535}, {4095, 131071}, {8191, 262143}, {16383, 524287}};

// Halves the index, rounding down: 10 and 11 both give 5, and 63 gives 31. Indices 0 and 1 give 0,
// which is not a valid quantiser_scale_code, so a usable scale starts at 2.
const uint8_t linear_quant_code[64] = {
    0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21,
    22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31};

}  // namespace tarnenc
