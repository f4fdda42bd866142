/*
 * Checks the variable-length code tables and the writers that use them against bit strings written
 * out by hand. The table tests establish that codes can be told apart and that lookups have the
 * expected shape. The block and header tests then run a writer into a fresh RecordingWriter,
 * reserve room first, and turn the flushed bytes into text cut to the number of bits written.
 * Expected strings are split by syntax element, so a mismatch can be traced to one field. Motion
 * vector predictors carry state between calls and are checked as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "coding/block_coding.h"
#include "coding/macroblock_header.h"
#include "coding/vlc_tables.h"
#include "coding_test_util.h"
#include "kernels/scan.h"

namespace tarnenc {
namespace {

// Prints from the highest of the length bits down, so leading zeros survive: code 6 of length 3
// gives 110, of length 4 gives 0110.
std::string code_bits(const VlcCode& c) {
  std::string s;
  for (int i = c.length - 1; i >= 0; --i) s += ((c.code >> i) & 1) ? '1' : '0';
  return s;
}

// No code of a table is a prefix of another.
void expect_prefix_free(const std::vector<VlcCode>& codes, const char* name) {
  std::vector<std::string> s;
  // Entries of length 0 are left out; their empty string would count as a prefix of every code.
  for (const VlcCode& c : codes)
    if (c.length) s.push_back(code_bits(c));
  for (size_t i = 0; i < s.size(); ++i)
    for (size_t j = 0; j < s.size(); ++j) {
      // Only the same entry is skipped, so two entries with equal codes still fail.
      if (i == j) continue;
      ASSERT_NE(s[j].compare(0, s[i].size(), s[i]), 0)
          << name << ": " << s[i] << " prefixes " << s[j];
    }
}

// Collects what a decoder may meet at one point in a block: end of block, escape, and each run and
// level pair. Codes are indexed by max_level + level, which puts level 0 in the middle of a row;
// it has no code and is skipped. A run whose max_level is 0 adds nothing.
std::vector<VlcCode> coefficient_codes(const DctRunCodes* rows, VlcCode eob) {
  std::vector<VlcCode> all = {eob, kDctEscape};
  for (int run = 0; run < 64; ++run)
    for (int l = -rows[run].max_level; l <= rows[run].max_level; ++l)
      if (l) all.push_back(rows[run].codes[rows[run].max_level + l]);
  return all;
}

TEST(VlcTables, CodesArePrefixFree) {
  expect_prefix_free(coefficient_codes(dct_coef_vlc_b14, kEobB14), "B-14");
  expect_prefix_free(coefficient_codes(dct_coef_vlc_b15, kEobB15), "B-15");
  // Increments start at 1, so entry 0 is passed over and 1 to 33 are taken. The escape joins them
  // because it appears in the same place in the stream.
  std::vector<VlcCode> inc(mb_addr_inc_vlc + 1, mb_addr_inc_vlc + 34);
  inc.push_back(kMacroblockEscape);
  expect_prefix_free(inc, "B-1");
  for (int t = 0; t < 3; ++t)
    expect_prefix_free(std::vector<VlcCode>(mb_type_vlc[t], mb_type_vlc[t] + 32), "B-2..4");
  expect_prefix_free(std::vector<VlcCode>(cbp_vlc, cbp_vlc + 64), "B-9");
  expect_prefix_free(std::vector<VlcCode>(motion_code_vlc, motion_code_vlc + 33), "B-10");
  expect_prefix_free(std::vector<VlcCode>(dc_size_luma_vlc, dc_size_luma_vlc + 12), "B-12");
  expect_prefix_free(std::vector<VlcCode>(dc_size_chroma_vlc, dc_size_chroma_vlc + 12), "B-13");
}

TEST(VlcTables, ShapeOfTheTables) {
  const int b14_max[32] = {40, 18, 5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                           2,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Runs of 32 and more have no codes in either table, so such pairs have to be escaped.
  for (int run = 0; run < 64; ++run) {
    EXPECT_EQ(dct_coef_vlc_b14[run].max_level, run < 32 ? b14_max[run] : 0) << run;
    EXPECT_EQ(dct_coef_vlc_b15[run].max_level, run < 32 ? b14_max[run] : 0) << run;
  }
  for (int c = 0; c < 64; ++c) EXPECT_GT(cbp_vlc[c].length, 0) << c;
  // Marking 64 entries and finding all 64 positions marked proves each scan a permutation: a
  // repeated position would leave another one unseen.
  bool seen_zz[64] = {}, seen_alt[64] = {};
  for (int i = 0; i < 64; ++i) {
    seen_zz[zigzag_scan[i]] = true;
    seen_alt[alternate_scan[i]] = true;
  }
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(seen_zz[i] && seen_alt[i]);
  // Index 40 + 1 is level +1 in run 0, whose max_level is 40. The last bit is the sign.
  EXPECT_EQ(code_bits(dct_coef_vlc_b14[0].codes[40 + 1]), "110");
  EXPECT_EQ(code_bits(dct_coef_vlc_b15[0].codes[40 + 1]), "100");
  EXPECT_EQ(quant_scale_to_code[48], 22);
  EXPECT_EQ(nonlinear_quant_scale[22], 48);
  // A scale that no code stands for maps to 0.
  EXPECT_EQ(quant_scale_to_code[113], 0);
  for (int code = 1; code < 32; ++code)
    EXPECT_EQ(quant_scale_to_code[nonlinear_quant_scale[code]], code);
}

// The block's levels in the zig-zag (alternate 0) or the alternate scan.
ScannedBlock scanned_in(const int16_t* block, int alternate) {
  // The nonzero scan must use the same order as the table beside it, or runs would be counted
  // along a different path.
  return {block, alternate ? alternate_scan : zigzag_scan, scan_nonzero_c(block, alternate)};
}

// Bits written by one block coder call.
std::string intra_bits(const int16_t* block, int32_t dc_diff, int component, BlockSyntax syntax,
                       int alternate = 0) {
  test::RecordingWriter rw;
  const ScannedBlock scanned = scanned_in(block, alternate);
  // Room is reserved before writing.
  EXPECT_EQ(ensure_room(&rw.w, 64), 0);
  uint32_t n = write_intra_block(&rw.w, scanned, dc_diff, component, syntax);
  // The writer is new, so the returned count must equal its total. The count also cuts the flushed
  // bytes to the bits that belong to the block.
  EXPECT_EQ(n, rw.w.bit_count);
  return test::bit_string(rw.flush(), n);
}

std::string non_intra_bits(const int16_t* block, bool mpeg1, int alternate = 0) {
  test::RecordingWriter rw;
  const ScannedBlock scanned = scanned_in(block, alternate);
  EXPECT_EQ(ensure_room(&rw.w, 64), 0);
  uint32_t n = write_non_intra_block(&rw.w, scanned, mpeg1);
  return test::bit_string(rw.flush(), n);
}

// The DC value 77 does not show in the output; only the difference passed in is coded. Difference
// -3 has size 2 and is sent as -3 + 3 = 0, hence 00, while 5 has size 3 and is sent as it is. The
// second case ends in 0110 because table B-15 has its own end of block code.
TEST(BlockWriters, IntraBlockWithoutAc) {
  int16_t block[64] = {};
  block[0] = 77;
  EXPECT_EQ(intra_bits(block, 0, 0, BlockSyntax::Mpeg2B14),
            "100"
            "10");
  EXPECT_EQ(intra_bits(block, -3, 1, BlockSyntax::Mpeg2B15),
            "10"
            "00"
            "0110");
  EXPECT_EQ(intra_bits(block, 5, 0, BlockSyntax::Mpeg1),
            "101"
            "101"
            "10");
}

// Levels from -127 to 127 take 8 bits in two's complement. Larger ones take 16: a byte 00 and the
// level, or a byte 80 and the level plus 256, so -129 gives 80 followed by 127.
TEST(BlockWriters, Mpeg1Escapes) {
  const struct {
    int level;
    const char* bits;
  } cases[] = {{127, "01111111"},          {128, "0000000010000000"}, {-128, "1000000010000000"},
               {-129, "1000000001111111"}, {255, "0000000011111111"}, {-255, "1000000000000001"}};
  for (const auto& c : cases) {
    int16_t block[64] = {};
    block[1] = static_cast<int16_t>(c.level);  // scan position 1, run 0
    std::string want = std::string("100") + "000001" + "000000" + c.bits + "10";
    EXPECT_EQ(intra_bits(block, 0, 0, BlockSyntax::Mpeg1), want) << c.level;
  }
}

TEST(BlockWriters, Mpeg2EscapeAtLongRun) {
  int16_t block[64] = {};
  // A non-intra block counts its run from position 0, so 40 zeros come before this level. Run 40
  // has no table code, and -1 fills the 12-bit level with ones.
  block[zigzag_scan[40]] = -1;  // run 40 from position 0
  EXPECT_EQ(non_intra_bits(block, false),
            "000001"
            "101000"
            "111111111111"
            "10");
  int16_t big[64] = {};
  big[zigzag_scan[1]] = 2047;
  big[zigzag_scan[2]] = -2047;
  EXPECT_EQ(intra_bits(big, 0, 0, BlockSyntax::Mpeg2B14),
            "100"
            "000001000000011111111111"
            "000001000000100000000001"
            "10");
}

// The first coefficient of a non-intra block codes run 0 level 1 as 1 and a sign. That cannot be
// taken for the end of block code 10, because a coded block holds at least one level. Later
// coefficients need the longer 11 and a sign.
TEST(BlockWriters, NonIntraFirstCoefficient) {
  int16_t block[64] = {};
  block[0] = -1;
  EXPECT_EQ(non_intra_bits(block, false),
            "11"
            "10");
  block[0] = 1;
  block[1] = 1;  // then run 0 level 1 in its "11s" form
  EXPECT_EQ(non_intra_bits(block, true),
            "10"
            "110"
            "10");
}

TEST(BlockWriters, AlternateScanOrder) {
  int16_t block[64] = {};
  // Index 8 is the first coefficient of the second row. One zero comes before it in zig-zag order,
  // which makes the pair run 1 level 1, coded 0110 instead of 110.
  block[8] = 1;  // scan position 1 in the alternate scan, 2 in zig-zag
  EXPECT_EQ(intra_bits(block, 0, 0, BlockSyntax::Mpeg2B14, 1),
            "100"
            "110"
            "10");
  EXPECT_EQ(intra_bits(block, 0, 0, BlockSyntax::Mpeg2B14, 0),
            "100"
            "0110"
            "10");
}

// The edges of the coefficient tables: the largest level and the longest run
// each table codes, and the first pair past them, which escapes (MPEG-2 form:
// 000001, 6-bit run, 12-bit level).
TEST(BlockWriters, TableEdgesAndTheEscapesPastThem) {
  const struct {
    int run, level;
    BlockSyntax syntax;
    const char* bits;  // the pair's code or escape
  } cases[] = {
      {0, 40, BlockSyntax::Mpeg2B14, "0000000000100000"},
      {0, -40, BlockSyntax::Mpeg2B14, "0000000000100001"},
      {0, 41, BlockSyntax::Mpeg2B14, "000001000000000000101001"},
      {0, -41, BlockSyntax::Mpeg2B14, "000001000000111111010111"},
      {1, 18, BlockSyntax::Mpeg2B14, "00000000000100000"},
      {1, 19, BlockSyntax::Mpeg2B14, "000001000001000000010011"},
      {31, 1, BlockSyntax::Mpeg2B14, "00000000000110110"},
      {31, 2, BlockSyntax::Mpeg2B14, "000001011111000000000010"},
      {32, -1, BlockSyntax::Mpeg2B14, "000001100000111111111111"},
      {0, 15, BlockSyntax::Mpeg2B15, "111111110"},
      {0, -40, BlockSyntax::Mpeg2B15, "0000000000100001"},
      {0, 41, BlockSyntax::Mpeg2B15, "000001000000000000101001"},
      {31, 1, BlockSyntax::Mpeg2B15, "00000000000110110"},
      {0, 41, BlockSyntax::Mpeg1,
       "000001000000"
       "00101001"},
  };
  for (const auto& c : cases) {
    int16_t block[64] = {};
    // Position 0 is the DC, so a run of n puts the level at position n + 1.
    block[zigzag_scan[1 + c.run]] = static_cast<int16_t>(c.level);
    // The end of block code depends on the table, so it is kept out of the cases.
    const char* eob = c.syntax == BlockSyntax::Mpeg2B15 ? "0110" : "10";
    EXPECT_EQ(intra_bits(block, 0, 0, c.syntax), std::string("100") + c.bits + eob)
        << "run " << c.run << " level " << c.level;
  }
}

std::string repeated(const char* code, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += code;
  return s;
}

// The ends of the scan: a level at its last position only (run 63, an escape
// in MPEG-2), and levels at every position (run 0 throughout), in both scans.
TEST(BlockWriters, LastScanPositionAndFullBlocks) {
  struct Scan {
    int alternate;
    const uint8_t* order;
  } scans[] = {{0, zigzag_scan}, {1, alternate_scan}};
  for (const Scan& sc : scans) {
    int16_t last[64] = {};
    // Going through the scan's own table puts the level last in either order.
    last[sc.order[63]] = 1;
    EXPECT_EQ(non_intra_bits(last, false, sc.alternate),
              "000001"
              "111111"
              "000000000001"
              "10");
    int16_t full[64];
    std::fill(full, full + 64, int16_t{1});
    // The first level has the short form, which leaves 63 in the ordinary one.
    EXPECT_EQ(non_intra_bits(full, false, sc.alternate), "10" + repeated("110", 63) + "10");
    full[0] = 0;  // the DC is coded apart: differential 0, then 63 AC levels
    EXPECT_EQ(intra_bits(full, 0, 0, BlockSyntax::Mpeg2B14, sc.alternate),
              "100" + repeated("110", 63) + "10");
    // Positions 1 to 61 still hold levels with run 0, and the last level now follows one zero.
    full[sc.order[62]] = 0;  // one zero before the last level: run 1
    EXPECT_EQ(intra_bits(full, 0, 0, BlockSyntax::Mpeg2B14, sc.alternate),
              "100" + repeated("110", 61) + "0110" + "10");
  }
}

// One f_code serves both directions and both components. Picture types 1, 2 and 3 are I, P and B;
// blocks is 6 for 4:2:0 and 8 for 4:2:2.
MacroblockSyntax syntax_of(int type, int fcode, int blocks = 6) {
  MacroblockSyntax s{};
  s.picture_coding_type = type;
  s.frame_pred_frame_dct = 1;
  s.q_scale_type = 0;
  s.f_codes[0][0] = s.f_codes[0][1] = s.f_codes[1][0] = s.f_codes[1][1] = fcode;
  s.blocks_per_mb = blocks;
  s.mpeg2 = 1;
  return s;
}

// MotionPredictors is an array type, so the writer updates the caller's predictors and a test can
// inspect them afterwards.
std::string header_bits(const MacroblockSyntax& s, int inc, int type, const MbInfo& mb, int q,
                        int cbp, MotionPredictors pmv) {
  test::RecordingWriter rw;
  EXPECT_EQ(ensure_room(&rw.w, 64), 0);
  uint32_t n = write_macroblock_header(&rw.w, s, inc, type, mb, q, cbp, pmv);
  return test::bit_string(rw.flush(), n);
}

TEST(MacroblockHeader, AddressEscapeAndPattern) {
  MbInfo mb{};
  MotionPredictors pmv = {};
  // An increment of 40 is one escape, worth 33, and the code for 7. The pattern 0x3F is not
  // written, because the type has no pattern flag.
  EXPECT_EQ(header_bits(syntax_of(1, 1), 40, MB_INTRA, mb, 8, 0x3F, pmv),
            "00000001000"
            "00010"
            "1");
  // 4:2:2, pattern 0xFF: cbp_vlc[63] then 11.
  EXPECT_EQ(header_bits(syntax_of(2, 1, 8), 1, MB_PATTERN, mb, 8, 0xFF, pmv),
            "1"
            "01"
            "001100"
            "11");
  // Quantiser change in a linear-scale picture: code q / 2.
  EXPECT_EQ(header_bits(syntax_of(2, 1), 1, MB_PATTERN | MB_QUANT, mb, 30, 0x20, pmv),
            "1"
            "00001"
            "01111"
            "1010");
}

TEST(MacroblockHeader, MotionCodes) {
  MbInfo mb{};
  MotionPredictors pmv = {};
  // The predictors are zero, so the vectors are coded as they stand. With f_code 1 differences
  // must lie in -16 to 15, and 17 - 32 = -15.
  mb.vectors[0][0][0] = -1;
  mb.vectors[0][0][1] = 17;  // wraps to -15 with f_code 1
  EXPECT_EQ(header_bits(syntax_of(2, 1), 1, MB_FORWARD, mb, 8, 0, pmv),
            "1"
            "001"
            "011"
            "00000011011");
  // The predictors take the vector itself, not the wrapped difference, and a frame vector sets
  // both rows.
  EXPECT_EQ(pmv[0][0][0], -1);
  EXPECT_EQ(pmv[1][0][1], 17);
  // f_code 2: difference +3 -> motion_code 2, residual 0; -4 -> -2, residual 1.
  MotionPredictors pmv2 = {};
  // With f_code 2 each motion code covers two magnitudes: 3 and 4 both give code 2, and the
  // residual bit tells them apart.
  mb.vectors[0][0][0] = 3;
  mb.vectors[0][0][1] = -4;
  EXPECT_EQ(header_bits(syntax_of(2, 2), 1, MB_FORWARD, mb, 8, 0, pmv2),
            "1"
            "001"
            "0010"
            "0"
            "0011"
            "1");
}

TEST(MacroblockHeader, FieldMotionAndDctType) {
  MacroblockSyntax s = syntax_of(3, 1);
  s.frame_pred_frame_dct = 0;
  MbInfo mb{};
  mb.motion_type = MOTION_FIELD;
  mb.dct_type = 1;
  mb.field_select[0][1] = 1;
  mb.vectors[0][1][0] = 2;
  // Frame units are kept here; the vertical part is halved when coded, giving 0010 for 2.
  mb.vectors[0][1][1] = 4;  // field vector 2
  // The second field vector is predicted from its own row of predictors, still zero, so both
  // components code as a single 1.
  mb.vectors[1][1][0] = 0;
  mb.vectors[1][1][1] = 0;
  MotionPredictors pmv = {};
  // B type backward coded (011), motion type 01, dct_type 1, then two field vectors, cbp 60.
  EXPECT_EQ(header_bits(s, 1, MB_BACKWARD | MB_PATTERN, mb, 8, 60, pmv),
            "1"
            "011"
            "01"
            "1"
            "1"
            "0010"
            "0010"
            "0"
            "1"
            "1"
            "111");
  // The predictor is back in frame units, twice the coded field value.
  EXPECT_EQ(pmv[0][1][1], 4);
}

}  // namespace
}  // namespace tarnenc

namespace tarnenc {
namespace {

// The element writers through put_bits give the packed header's bits.
TEST(MacroblockHeader, ElementWritersMatchThePackedHeader) {
  // f_code 3 allows differences from -64 to 63, so the vectors below cover residual bits and, with
  // 90 wrapping to -38, the wrap.
  MacroblockSyntax s = syntax_of(3, 3);
  MbInfo mb{};
  mb.vectors[0][0][0] = -37;
  mb.vectors[0][0][1] = 12;
  mb.vectors[0][1][0] = 90;
  mb.vectors[0][1][1] = -3;
  MotionPredictors pmv = {};
  // A predictor that is not zero shows whether both paths subtract it: -37 - 5 = -42.
  pmv[0][0][0] = 5;
  std::string packed = header_bits(s, 70, MB_FORWARD | MB_BACKWARD | MB_PATTERN, mb, 8, 0x2A, pmv);

  test::RecordingWriter rw;
  MotionPredictors pmv2 = {};
  pmv2[0][0][0] = 5;
  // 70 takes two escapes, 66 in all, and the code for 4.
  put_mb_address_increment(&rw.w, 70);
  put_macroblock_type(&rw.w, 3, MB_FORWARD | MB_BACKWARD | MB_PATTERN);
  // Forward vectors come before backward ones in the stream, so the order of these two calls
  // matters.
  put_motion_vectors(&rw.w, s, 3, mb, 0, pmv2);
  put_motion_vectors(&rw.w, s, 3, mb, 1, pmv2);
  put_coded_block_pattern(&rw.w, 0x2A);
  // Counted before the flush, so that only the bits of the elements are compared.
  uint64_t n = rw.w.bit_count;
  EXPECT_EQ(test::bit_string(rw.flush(), n), packed);
  // Both paths must also leave the same predictors, or the next macroblock would be coded
  // differently.
  EXPECT_EQ(std::memcmp(pmv, pmv2, sizeof pmv), 0);
}

}  // namespace
}  // namespace tarnenc
