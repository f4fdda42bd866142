// The evaluation model: first violation or every violation, generic-only checks, the exports around
// the check, and records at the edges that the rules let pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check_capture.h"

using checktest::capture_get_rc;
using checktest::captured;
using checktest::clear_captured;
using checktest::preset_record;
using checktest::run_check;
using Lines = std::vector<std::string>;

namespace {

// Marks the frames as progressive together with the frame_pred_dct flag of all three picture
// types. Cases that use pulldown or a progressive sequence call it, so that these flags do not add
// violations of their own.
void progressive_frames(mpeg_v_settings& s) {
  s.progressive_frame = 1;
  for (int t = 0; t < 3; ++t) s.frame_pred_dct_tab[t] = 1;
}

// A host without any printer: every lookup, "err_printf" included, gives null.
void* null_resolver(const char*) { return nullptr; }

TEST(CheckModel, ReportAllPrintsEveryViolationAndKeepsTheFirstCode) {
  // Three independent violations. The width is set before the sequence header flag but reported
  // after it, because the order of the lines is that of the rules and not of the fields changed.
  mpeg_v_settings s = preset_record(TARNENC_PRESET_DVD, true);
  s.N = 16;
  s.horizontal_size = 640;
  s.write_sequence_header = 0;
  const checktest::CheckRun first = run_check(s, 0);
  // The code belongs to V111 alone. The width rule by itself would give 0x4002, so a later
  // violation must not replace the first code.
  EXPECT_EQ(first.code, 0x4001);
  EXPECT_EQ(first.lines,
            Lines{"V111:Invalid video I frame distance (16) for PAL DVD, should be <= 15"});
  const checktest::CheckRun all = run_check(s, CHECK_REPORT_ALL);
  EXPECT_EQ(all.code, 0x4001);
  EXPECT_EQ(
      all.lines,
      (Lines{"V111:Invalid video I frame distance (16) for PAL DVD, should be <= 15",
             "V166:Invalid write sequence header setting (disabled) for DVD, should be enabled",
             "V130:Invalid video horizontal size (640) for DVD, should be 720, 704 or 352"}));
}

TEST(CheckModel, AGenericFailureComesBeforeThePresetOnes) {
  // The aspect ratio 5 breaks a generic rule and a DVD rule, so this one field gives two lines.
  // The generic code 0x20007 wins although DVD rules fail as well.
  mpeg_v_settings s = preset_record(TARNENC_PRESET_DVD, true);
  s.aspect_ratio = 5;
  s.horizontal_size = 640;
  const checktest::CheckRun all = run_check(s, CHECK_REPORT_ALL);
  EXPECT_EQ(all.code, 0x20007);
  EXPECT_EQ(all.lines,
            (Lines{"V038:Invalid video aspect ratio (5) for MPEG2, range is 1 .. 4",
                   "V123:Invalid video aspect ratio for DVD, should be 4:3 or 16:9",
                   "V130:Invalid video horizontal size (640) for DVD, should be 720, 704 or 352"}));
}

TEST(CheckModel, GenericOnlyLeavesThePresetRulesOut) {
  mpeg_v_settings s = preset_record(TARNENC_PRESET_DVD, true);
  // A width of 640 is legal MPEG2 and wrong only for DVD, so the same record passes the generic
  // check and fails the full one.
  s.horizontal_size = 640;
  EXPECT_EQ(run_check(s, CHECK_GENERIC_ONLY).code, 0);
  // The options are bits and can be combined: reporting everything must not bring the DVD rules
  // back in.
  EXPECT_TRUE(run_check(s, CHECK_GENERIC_ONLY | CHECK_REPORT_ALL).lines.empty());
  EXPECT_EQ(run_check(s, 0).code, 0x4002);
}

// One preset with a change applied, and what the check must then say. lines holds the full report
// in order and must not be empty, because the test takes its first entry as the result of a run
// that stops early.
struct ReportAllCase {
  const char* name;
  int32_t preset;
  bool pal;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*mutate)(mpeg_v_settings&);
  // The code of the first line only; the codes of the later lines are not returned by the check.
  int32_t code;
  std::vector<std::string> lines;
};

// clang-format off
const ReportAllCase kReportAllCases[] = {
  {"BluRay625NeedsColour5", TARNENC_PRESET_BD, true,
   [](mpeg_v_settings& s) { s.color_primaries = 6; s.transfer_characteristics = 6; s.matrix_coefficients = 6; }, 0x19500,
   {"V810:Invalid color primaries, should be 5", "V811:Invalid transfer characteristics, should be 5",
    "V812:Invalid matrix coefficients, should be 5"}},
  // After the bit-rate mode rule has failed the VideoCD rate rule looks at the maximum rate.
  {"VcdVbrTestsTheMaximumRate", TARNENC_PRESET_VCD, true,
   [](mpeg_v_settings& s) { s.bitrate_mode = 0; s.fixed_vbv_delay = 1; s.max_bit_rate = 1200000; }, 0x103,
   {"V093:Invalid video bitrate mode (VBR) for VCD, should be CBR",
    "V094:Invalid video bit rate (1200000) for VCD, range is 1140000 .. 1151929"}},
  {"XdcamVbrTypeWithCbrStillTestsMaximum", TARNENC_PRESET_XDCAM_1440_VBR17, true,
   [](mpeg_v_settings& s) { s.bitrate_mode = 1; s.fixed_vbv_delay = 0; s.bit_rate = 17500000; s.max_bit_rate = 20000000; },
   0x1800f,
   {"V616:Invalid CBR bitrate for VBR XDCAM, should be VBR",
    "V619:Invalid bitrate (20000000) for 17.5Mbit XDCAM, should be 17.5Mbit"}},
  {"Atsc1080At5994", TARNENC_PRESET_ATSC, false, [](mpeg_v_settings& s) { s.frame_rate_code = 7; }, 0x2002b,
   {"V086:Invalid video horizontal size(1920)/vertical size(1080)/frame rate(59.94fps) combination",
    "V232:Invalid video frame rate (59.94) for ATSC HDTV, should be 23.976, 24, 25, 29.97 or 30 fps",
    "V246:Invalid video frame rate (59.94) for ATSC HDTV, should be 23.976, 24, 25, 29.97 or 30 fps"}},
  {"HdDvdUnknownWidthEndsThePreset", TARNENC_PRESET_HDDVD, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 800; s.aspect_ratio = 4; s.pulldown = 4; progressive_frames(s); }, 0x19000,
   {"V509:Invalid horizontal size (800)"}},
  {"MotionDataEntryByEntry", TARNENC_PRESET_MPEG2, true,
   [](mpeg_v_settings& s) { s.motion_data[0].sxf = 0; s.motion_data[1].forw_hor_f_code = 0; s.motion_data[1].syb = 0; },
   0x20019,
   {"V062:Invalid video motion_data[0].sxf (0), must be > 0",
    "V060:Invalid video motion_data[1].forw_hor_f_code (0) for MPEG2, range is 1 .. 9",
    "V069:Invalid video motion_data[1].syb (0), must be > 0",
    "V160:Invalid video motion_data[1].sxf(25)/forw_hor_f_code(0) combination"}},
  {"D10FlagsPerPictureType", TARNENC_PRESET_D10_40, true,
   [](mpeg_v_settings& s) { s.altscan_tab[0] = 1; s.frame_pred_dct_tab[1] = 1; s.intravlc_tab[2] = 0; }, 0x1850f,
   {"V721:Invalid alt scan flag (1) for D10:IMX, should be 0",
    "V718:Invalid frame pred frame DCT flag (1) for D10:IMX, should be 0",
    "V720:Invalid intra VLC flag (0) for D10:IMX, should be 1"}},
  // The height limit of the levels does not hold for the 4:2:2 profile; its sample rate limit does.
  {"Profile422HeightOnlyThroughSampleRate", TARNENC_PRESET_D10_50, false, [](mpeg_v_settings& s) { s.vertical_size = 608; },
   0x2002b,
   {"V086:Invalid video horizontal size(720)/vertical size(608)/frame rate(29.97fps) combination",
    "V705:Invalid vertical size (608) for NTSC D10:IMX, should be 512"}},
  {"WidthOverTheLevelLimit", TARNENC_PRESET_HDV_HD2, true, [](mpeg_v_settings& s) { s.horizontal_size = 1920; }, 0x20004,
   {"V031:Invalid video horizontal size(1920)/level combination",
    "V084:Invalid video horizontal size(1920)/profile/level combination, must be <= 1440",
    "V086:Invalid video horizontal size(1920)/vertical size(1080)/frame rate(25.00fps) combination",
    "V280:Invalid video horizontal size (1920) for HDV HD2, should be 1440"}},
  {"QuantisersOfEachPictureType", TARNENC_PRESET_MPEG2, true,
   [](mpeg_v_settings& s) { s.bitrate_mode = 2; s.cqt_quant = 0x20000000; }, 0x20043,
   {"V304:Invalid video constant quantizer (0) for I pictures, range is 1 .. 31",
    "V304:Invalid video constant quantizer (0) for P pictures, range is 1 .. 31",
    "V304:Invalid video constant quantizer (32) for B pictures, range is 1 .. 31"}},
};
// clang-format on

class ReportAll : public testing::TestWithParam<ReportAllCase> {};

// Runs each case twice, with the full report and stopping at the first violation, and expects the
// second to be the head of the first. The order inside a report counts too: motion_data is
// reported entry by entry, so the V062 line of entry 0 comes before the V060 line of entry 1.
TEST_P(ReportAll, PrintsEveryViolationInOrder) {
  const ReportAllCase& c = GetParam();
  mpeg_v_settings s = preset_record(c.preset, c.pal);
  c.mutate(s);
  const checktest::CheckRun all = run_check(s, CHECK_REPORT_ALL);
  EXPECT_EQ(all.code, c.code) << std::hex << all.code;
  EXPECT_EQ(all.lines, c.lines);
  const checktest::CheckRun first = run_check(s, 0);
  EXPECT_EQ(first.code, c.code);
  // Comparing the whole list also proves that nothing was printed after the first violation.
  EXPECT_EQ(first.lines, Lines{c.lines.front()});
}

// GoogleTest builds the test names from the lambda's result. They must be unique within the suite
// and made of letters and digits, so the name of a new table entry must be too.
INSTANTIATE_TEST_SUITE_P(Cases, ReportAll, testing::ValuesIn(kReportAllCases),
                         [](const testing::TestParamInfo<ReportAllCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(CheckModel, OutOfRangeTableIndexesUnderReportAll) {
  // Profile, level, M and frame_rate_code index tables; each is reported once and nothing reads
  // past them.
  mpeg_v_settings s = preset_record(TARNENC_PRESET_MPEG2, true);
  // Each of the values set here lies outside its valid range, so a rule that used one as an index
  // without testing it first would read past its table. Under CHECK_REPORT_ALL the later rules
  // still run after the range rule has failed, which is why this mode is the one to try.
  s.profile = 9;
  s.level = 12;
  s.M = 100;
  // Equal to M, a relation the check accepts (see the NEqualsM case below), so that the P frame
  // distance itself is what fails first.
  s.N = 100;
  // Negative, to try the lower end of the index as well.
  s.frame_rate_code = -7;
  // Put into every entry, so that the number of V060 lines tells how many entries were read.
  for (auto& m : s.motion_data) m.forw_hor_f_code = 1000;
  const checktest::CheckRun all = run_check(s, CHECK_REPORT_ALL);
  // An ASSERT, since lines[0] and lines[1] are read below and the test must stop if they do not
  // exist.
  ASSERT_GE(all.lines.size(), 4u);
  EXPECT_EQ(all.code, 0x2002e);
  EXPECT_EQ(all.lines[0], "V137:Invalid video P frame distance (100), range is 1 .. 8");
  EXPECT_EQ(all.lines[1], "V039:Invalid video frame rate code (-7), range is 1 .. 8");
  // All eight motion_data entries are looked at, never a ninth.
  int f_code_lines = 0;
  // rfind with position 0 can match only at the start of the line, so this adds 1 for each line
  // that begins with "V060:".
  for (const std::string& l : all.lines) f_code_lines += l.rfind("V060:", 0) == 0;
  EXPECT_EQ(f_code_lines, 8);
}

TEST(CheckModel, NullRecord) {
  // A null record is answered with code 2 by each of the entry points tried here, whether or not
  // there is a printer to tell about it.
  EXPECT_EQ(tarnEncCheckSettings(nullptr), 2);
  // Captured lines pile up until they are cleared, so each exact comparison needs an empty list
  // before its call.
  clear_captured();
  EXPECT_EQ(tarnEncChkSettings(capture_get_rc, nullptr, 0), 2);
  EXPECT_EQ(captured(), Lines{"V165:Invalid mpeg_v_settings parameter"});
  clear_captured();
  EXPECT_EQ(tarnEncCheckFirst(capture_get_rc, nullptr), 2);
  EXPECT_EQ(captured().size(), 1u);
  // With no resolver and no record there is nothing to look a printer up with, and the code must
  // still come back.
  EXPECT_EQ(tarnEncChkSettings(nullptr, nullptr, CHECK_REPORT_ALL), 2);
  // Here the resolver exists but finds no printer, which is a different path from having no
  // resolver.
  EXPECT_EQ(tarnEncChkSettings(null_resolver, nullptr, 0), 2);
}

TEST(CheckModel, ExportsAroundTheCheck) {
  mpeg_v_settings s = preset_record(TARNENC_PRESET_DVD, true);
  // Breaks a single DVD rule, so all the entry points below have one code to agree on.
  s.horizontal_size = 640;
  clear_captured();
  EXPECT_EQ(tarnEncCheckSettings(&s), 0x4002);  // silent
  // The violation is still found and returned when its message has nowhere to go.
  EXPECT_EQ(tarnEncChkSettings(null_resolver, &s, CHECK_REPORT_ALL), 0x4002);
  EXPECT_EQ(tarnEncChkSettings(nullptr, &s, 0), 0x4002);
  // Must stay ahead of the tarnEncCheckFirst call, which is the first one here with a printer and
  // adds a line.
  EXPECT_TRUE(captured().empty());
  EXPECT_EQ(tarnEncCheckFirst(capture_get_rc, &s), 0x4002);
  EXPECT_EQ(captured().size(), 1u);
  // The only violation has been reported by tarnEncCheckFirst, and 0 is what follows it.
  EXPECT_EQ(tarnEncCheckNext(), 0);
  EXPECT_STREQ(tarnEncGetLastErrString(), "");
}

TEST(CheckModel, TheRecordIsNotWritten) {
  mpeg_v_settings s = preset_record(TARNENC_PRESET_DVD_MPEG1, true);
  s.vbv_buffer_size = 40;  // fails through the constrained-parameters copy
  // Taken after the change and before the check, so any difference found later comes from the
  // check itself.
  const mpeg_v_settings before = s;
  EXPECT_EQ(run_check(s, CHECK_REPORT_ALL).code, 0x4017);
  // Compares all bytes of the record, including fields that no rule reads.
  EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

// Hosts exchange the record as bytes; it may sit at any address.
TEST(CheckModel, RecordAtAnOddAddress) {
  mpeg_v_settings s = preset_record(TARNENC_PRESET_DVD_VR, false);
  // Together with the rate below this breaks two rules, so the report has more than one line to
  // compare.
  s.horizontal_size = 500;
  s.max_bit_rate = 9900000;
  // The buffer starts at a multiple of 16, so the record at + 3 is certain to be misaligned for
  // its ints and doubles. The three extra bytes make room for the shift.
  alignas(16) unsigned char buffer[sizeof s + 3];
  // Copies bytes, because an ordinary assignment through a misaligned pointer is undefined.
  std::memcpy(buffer + 3, &s, sizeof s);
  const auto* odd = reinterpret_cast<const mpeg_v_settings*>(buffer + 3);
  clear_captured();
  const int32_t code = tarnEncChkSettings(capture_get_rc, odd, CHECK_REPORT_ALL);
  // A copy, because captured() returns a reference to the list that run_check below prints into as
  // well.
  const Lines lines = captured();
  EXPECT_EQ(code, 0x400c);
  // The same record at an aligned address is the reference: the address must not change the
  // report.
  EXPECT_EQ(lines, run_check(s, CHECK_REPORT_ALL).lines);
  EXPECT_EQ(lines.size(), 2u);
}

// tarnEncNew validates with the generic rules only and refuses what the encoder cannot code.
TEST(CheckModel, TarnEncNewRefusesWhatTheEncoderCannotCode) {
  // line is the one rule message that must appear; the closing message of tarnEncNew is the same
  // for all cases and is added in the comparison.
  struct Refused {
    void (*mutate)(mpeg_v_settings&);
    const char* line;
  };
  const Refused cases[] = {
      {[](mpeg_v_settings& s) {
         s.level = 15;
         s.chroma_format = 3;
       },
       "V303:Invalid video chroma format (3), the encoder codes 4:2:0 and 4:2:2 only"},
      {[](mpeg_v_settings& s) {
         s.bitrate_mode = 2;
         s.fixed_vbv_delay = 1;
         s.cqt_quant = 0;
       },
       "V304:Invalid video constant quantizer (0) for I pictures, range is 1 .. 31"},
      {[](mpeg_v_settings& s) { s.max_quant = 40; },
       "V305:Invalid video maximum quantizer (40) for I pictures, range is 1 .. 31"},
      {[](mpeg_v_settings& s) {
         // Level 15 skips the level limits for this profile, as the pass cases below show, which
         // leaves the size rule to fail. MPEG2 codes the width in 14 bits, 12 in the sequence
         // header and 2 in its extension, so 16383 is the largest value and 16384 is one too many.
         s.level = 15;
         s.horizontal_size = 16384;
       },
       "V301:Invalid video horizontal size (16384) for MPEG2, range is 16 .. 16383"},
  };
  for (const Refused& c : cases) {
    // A fresh record for every case, so that changes do not add up.
    mpeg_v_settings s = preset_record(TARNENC_PRESET_D10_50, true);
    c.mutate(s);
    clear_captured();
    EXPECT_EQ(tarnEncNew(capture_get_rc, &s, 0, 0, 0, 0), nullptr);
    // Exactly two lines: the rule that failed, then the message of tarnEncNew itself. Both arrive
    // through the resolver passed in.
    EXPECT_EQ(captured(), (Lines{c.line, "tarnEncNew: Invalid settings."}));
  }
  // A record that breaks only delivery-format rules is accepted.
  mpeg_v_settings s = preset_record(TARNENC_PRESET_D10_50, true);
  // 45 Mbit/s breaks a rule of the D10 format but no generic one. This is the counterpart of the
  // cases above: the full check rejects the record, and tarnEncNew must still build an encoder
  // from it.
  s.bit_rate = 45000000;
  EncoderContext* ctx = tarnEncNew(capture_get_rc, &s, 0, 0, 0, 0);
  EXPECT_NE(ctx, nullptr);
  // The context belongs to the caller, who has to release it.
  tarnEncFree(ctx);
}

// A record close to a limit that must still pass. It has no expected code or lines, as these are 0
// and none for every case.
struct PassCase {
  const char* name;
  int32_t preset;
  bool pal;
  // kGeneric is for records that leave their preset's format on purpose, such as D10 at 1920x1088:
  // the preset rules would reject them before they show anything about the generic limits.
  uint32_t options;
  void (*mutate)(mpeg_v_settings&);
};

// kFull sets no option bits, so the preset rules run after the generic ones.
constexpr uint32_t kFull = 0, kGeneric = CHECK_GENERIC_ONLY;

// clang-format off
const PassCase kPassCases[] = {
  {"NEqualsM", TARNENC_PRESET_MPEG2, true, kFull, [](mpeg_v_settings& s) { s.N = 3; }},
  {"IntraOnly", TARNENC_PRESET_MPEG2, true, kFull, [](mpeg_v_settings& s) { s.N = 1; s.M = 1; }},
  {"Mpeg1LowestRate", TARNENC_PRESET_MPEG1, true, kFull, [](mpeg_v_settings& s) { s.bit_rate = 192000; }},
  {"Mpeg1HighestRate", TARNENC_PRESET_MPEG1, true, kFull, [](mpeg_v_settings& s) { s.bit_rate = 15000000; }},
  {"ConstantQuantiserWithoutRates", TARNENC_PRESET_MPEG2, true, kFull,
   [](mpeg_v_settings& s) { s.bitrate_mode = 2; s.avg_bit_rate = 0; s.min_bit_rate = 0; s.max_bit_rate = 0; }},
  {"Pulldown22Progressive", TARNENC_PRESET_MPEG2, true, kFull, [](mpeg_v_settings& s) { s.pulldown = 7; progressive_frames(s); }},
  {"ColourIgnoredWithoutDisplayExtension", TARNENC_PRESET_MPEG2, true, kFull, [](mpeg_v_settings& s) { s.color_primaries = 3; }},
  {"Profile422Size1920x1088", TARNENC_PRESET_D10_50, true, kGeneric,
   [](mpeg_v_settings& s) { s.level = 4; s.horizontal_size = 1920; s.vertical_size = 1088; }},
  {"Level15LargestCodableSize", TARNENC_PRESET_D10_50, true, kGeneric,
   [](mpeg_v_settings& s) { s.level = 15; s.horizontal_size = 16383; s.vertical_size = 16383; }},
  {"ProgressiveRepeatFirstFieldTopFirst", TARNENC_PRESET_DVHS, false, kFull,
   [](mpeg_v_settings& s) { s.repeat_first_field = 1; s.topfirst = 1; }},
  {"CbrFixedVbvDelay2", TARNENC_PRESET_MICROMV, true, kFull, [](mpeg_v_settings& s) { s.fixed_vbv_delay = 2; }},
  {"SearchRange7FCode1", TARNENC_PRESET_MPEG2, true, kFull,
   [](mpeg_v_settings& s) { s.motion_data[0].forw_hor_f_code = 1; s.motion_data[0].sxf = 7; }},
  {"MainHigh1440Size1440x1088", TARNENC_PRESET_HDV_HD2, true, kGeneric, [](mpeg_v_settings& s) { s.vertical_size = 1088; }},
  {"HighProfile422", TARNENC_PRESET_MPEG2, true, kFull, [](mpeg_v_settings& s) { s.profile = 1; s.chroma_format = 2; }},
  {"FieldVectorLimitOnlyForFieldPictures", TARNENC_PRESET_MPEG2, true, kFull,
   [](mpeg_v_settings& s) { s.motion_data[0].forw_vert_f_code = 5; }},
  {"Profile422Level15SkipsLevelLimits", TARNENC_PRESET_D10_50, true, kGeneric,
   [](mpeg_v_settings& s) { s.level = 15; s.bit_rate = 290000000; s.vbv_buffer_size = 262143; s.frame_rate_code = 8; }},
  {"NegativeOffsetsAtCodableEdge", TARNENC_PRESET_MPEG2, true, kFull,
   [](mpeg_v_settings& s) { s.display_extension = 1; s.display_horizontal_size = 16383; s.display_vertical_size = 0; }},
  {"VcdFilmRateIsNtsc", TARNENC_PRESET_VCD, false, kFull, [](mpeg_v_settings& s) { s.frame_rate_code = 1; }},
  {"SvcdMaximumRate", TARNENC_PRESET_SVCD, true, kFull, [](mpeg_v_settings& s) { s.max_bit_rate = 2646848; }},
  {"DvdCbrAtTheLimit", TARNENC_PRESET_DVD, true, kFull,
   [](mpeg_v_settings& s) { s.bitrate_mode = 1; s.fixed_vbv_delay = 0; s.bit_rate = 9800000; s.aspect_ratio = 3; }},
  {"DvdDisplayExtension", TARNENC_PRESET_DVD, true, kFull, [](mpeg_v_settings& s) { s.display_extension = 1; }},
  {"Dvd352x576Wide", TARNENC_PRESET_DVD, true, kFull, [](mpeg_v_settings& s) { s.horizontal_size = 352; s.aspect_ratio = 3; }},
  {"DvdVr480x480", TARNENC_PRESET_DVD_VR, false, kFull, [](mpeg_v_settings& s) { s.horizontal_size = 480; }},
  {"DvdCentreOffset1400", TARNENC_PRESET_DVD, true, kFull,
   [](mpeg_v_settings& s) { s.picture_display_extension = 1; s.frame_centre_horizontal_offset = 1400; }},
  {"DvdFilmWithPulldownIsNtsc", TARNENC_PRESET_DVD, false, kFull,
   [](mpeg_v_settings& s) { s.frame_rate_code = 1; s.pulldown = 1; progressive_frames(s); }},
  {"Mpeg1DvdCbrConstrained", TARNENC_PRESET_DVD_MPEG1, true, kFull,
   [](mpeg_v_settings& s) { s.bitrate_mode = 1; s.fixed_vbv_delay = 0; s.bit_rate = 1150000; s.constrained = 1; }},
  {"Mpeg1DvdVrWide", TARNENC_PRESET_DVD_VR_MPEG1, true, kFull, [](mpeg_v_settings& s) { s.aspect_ratio = 3; }},
  {"DvbHd", TARNENC_PRESET_DVB, true, kFull,
   [](mpeg_v_settings& s) { s.level = 4; s.horizontal_size = 1920; s.vertical_size = 1080; s.aspect_ratio = 3; }},
  {"DvbNtscFilm", TARNENC_PRESET_DVB, false, kFull, [](mpeg_v_settings& s) { s.frame_rate_code = 1; }},
  {"DvhsSd352x240Progressive", TARNENC_PRESET_DVHS, false, kFull,
   [](mpeg_v_settings& s) { s.level = 8; s.horizontal_size = 352; s.vertical_size = 240; s.frame_rate_code = 4;
                            // In MPEG2 this value counts units of 16384 bits, so 112 is 1835008
                            // bits, exactly the buffer limit of main level, which is level 8.
                            s.vbv_buffer_size = 112; }},
  {"DvhsHd576p50", TARNENC_PRESET_DVHS, true, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 720; s.vertical_size = 576; s.aspect_ratio = 2; }},
  {"Atsc480p5994", TARNENC_PRESET_ATSC, false, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 704; s.vertical_size = 480; s.frame_rate_code = 7;
                            // In MPEG2 a progressive sequence may hold only progressive frames
                            // with frame prediction and frame DCT, so the sequence flag needs the
                            // helper's flags with it.
                            s.progressive_sequence = 1; progressive_frames(s); }},
  {"Atsc720x576", TARNENC_PRESET_ATSC, true, kFull, [](mpeg_v_settings& s) { s.horizontal_size = 720; s.vertical_size = 576; }},
  {"AtscCbrAtTheLimit", TARNENC_PRESET_ATSC, false, kFull,
   [](mpeg_v_settings& s) { s.bitrate_mode = 1; s.fixed_vbv_delay = 0; s.bit_rate = 19400000; }},
  {"AtscHdrHigherRate", TARNENC_PRESET_ATSC_HDR, false, kFull, [](mpeg_v_settings& s) { s.max_bit_rate = 38800000; }},
  {"Hdv576p50", TARNENC_PRESET_HDV_HD1, true, kFull,
   [](mpeg_v_settings& s) { s.level = 6; s.horizontal_size = 720; s.vertical_size = 576; s.frame_rate_code = 6;
                            // Code 2 is 4:3 in MPEG2, where 3 is 16:9.
                            s.aspect_ratio = 2; }},
  {"Hdv576p25With22Pulldown", TARNENC_PRESET_HDV_HD1, true, kFull,
   [](mpeg_v_settings& s) { s.level = 6; s.horizontal_size = 720; s.vertical_size = 576; s.pulldown = 7; }},
  {"HdvSdInterlacedFilm", TARNENC_PRESET_HDV_HD1, false, kFull,
   [](mpeg_v_settings& s) { s.level = 8; s.horizontal_size = 720; s.vertical_size = 480; s.frame_rate_code = 1;
                            // The sequence and frame flags are cleared for interlaced coding. The
                            // rate is exactly the 15 Mbit/s limit of main level.
                            s.progressive_sequence = 0; s.progressive_frame = 0; s.bit_rate = 15000000;
                            // Again the largest buffer that main level allows, so both limits are
                            // met without going over.
                            s.vbv_buffer_size = 112; }},
  {"Hd2RateTruncated", TARNENC_PRESET_HDV_HD2, true, kFull, [](mpeg_v_settings& s) { s.bit_rate = 25000000.9; }},
  {"Hd2NtscFilm", TARNENC_PRESET_HDV_HD2, false, kFull, [](mpeg_v_settings& s) { s.frame_rate_code = 1; }},
  {"CableLabsHdVbr", TARNENC_PRESET_CABLELABS, true, kFull,
   [](mpeg_v_settings& s) { s.level = 4; s.horizontal_size = 1920; s.vertical_size = 1080; s.aspect_ratio = 3;
                            // Variable rate goes with fixed_vbv_delay = 1 here, as constant rate
                            // goes with 0 in the CBR cases, and the average stays below the
                            // maximum.
                            s.bitrate_mode = 0; s.fixed_vbv_delay = 1; s.avg_bit_rate = 15000000; s.max_bit_rate = 18000000; }},
  {"CableLabsFieldpic2", TARNENC_PRESET_CABLELABS, true, kFull, [](mpeg_v_settings& s) { s.fieldpic = 2; }},
  {"XdcamType38HasNoPresetRules", TARNENC_PRESET_XDCAM_720_VBR35, true, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 1000; s.N = 30; s.vbv_buffer_size = 100; }},
  {"Type45IsGenericMpeg2", TARNENC_PRESET_MPEG2, true, kFull, [](mpeg_v_settings& s) { s.video_type = 45; }},
  {"HdDvdFilm32", TARNENC_PRESET_HDDVD, false, kFull,
   [](mpeg_v_settings& s) { s.frame_rate_code = 1; s.pulldown = 1; progressive_frames(s); }},
  {"HdDvd720p5994", TARNENC_PRESET_HDDVD, false, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 1280; s.vertical_size = 720; s.frame_rate_code = 7; }},
  {"HdDvd720p25With22", TARNENC_PRESET_HDDVD, true, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 1280; s.vertical_size = 720; s.pulldown = 7; progressive_frames(s); }},
  {"HdDvd576With22", TARNENC_PRESET_HDDVD, true, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 720; s.vertical_size = 576; s.pulldown = 6; progressive_frames(s); }},
  {"HdDvd480With23p", TARNENC_PRESET_HDDVD, false, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 720; s.vertical_size = 480; s.frame_rate_code = 1; s.pulldown = 5;
                            progressive_frames(s); }},
  {"HdDvd352x240", TARNENC_PRESET_HDDVD, false, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 352; s.vertical_size = 240; s.aspect_ratio = 2; }},
  {"HdDvd960FilmWith32", TARNENC_PRESET_HDDVD, false, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 960; s.display_horizontal_size = 960; s.frame_rate_code = 1;
                            s.pulldown = 2; progressive_frames(s); }},
  {"BluRay1440Display1080", TARNENC_PRESET_BD_HD, true, kFull,
   [](mpeg_v_settings& s) { s.horizontal_size = 1440; s.display_horizontal_size = 1080; s.aspect_ratio = 2; }},
};
// clang-format on

class EdgePasses : public testing::TestWithParam<PassCase> {};

TEST_P(EdgePasses, NoRuleFails) {
  const PassCase& c = GetParam();
  mpeg_v_settings s = preset_record(c.preset, c.pal);
  c.mutate(s);
  // CHECK_REPORT_ALL is added to the options of the case so that a failure names all the rules
  // that object, not just the first.
  const checktest::CheckRun all = run_check(s, c.options | CHECK_REPORT_ALL);
  EXPECT_EQ(all.code, 0);
  // Comparing with an empty list, rather than testing for emptiness, makes GoogleTest print the
  // unexpected lines.
  EXPECT_EQ(all.lines, Lines{});
}

// Named as in the suite above; names need to be unique only within this suite.
INSTANTIATE_TEST_SUITE_P(Cases, EdgePasses, testing::ValuesIn(kPassCases),
                         [](const testing::TestParamInfo<PassCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
