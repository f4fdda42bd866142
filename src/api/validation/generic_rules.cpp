// Syntax ranges of the settings for MPEG-1 (ISO/IEC 11172-2) and MPEG-2 (ISO/IEC 13818-2), the
// MPEG-1 constrained parameters, picture structure, VBV delay and motion search ranges.
#include <algorithm>
#include <iterator>

#include "api/validation/rule_groups.h"

namespace tarnenc {

// Copies one motion_data entry out of the record, byte by byte, so the rules can work on an
// aligned object. The index is not checked here: callers in this file keep it below
// motion_entries_in_use.
MotionEntry motion_entry(const mpeg_v_settings& s, int index) {
  MotionEntry e;
  // The copy depends on the two sizes being equal. If the entry in the record gained or lost a
  // field, the stride below would be wrong for index 1 and up.
  static_assert(sizeof s.motion_data[0] == sizeof e.v, "a motion_data entry is eight int32");
  // memcpy reads the bytes without forming an int32 pointer into the packed record, which could be
  // misaligned. With eight int32 an entry is 32 bytes, so index 2 starts 64 bytes after the start
  // of motion_data.
  std::memcpy(e.v,
              reinterpret_cast<const unsigned char*>(&s) + offsetof(mpeg_v_settings, motion_data) +
                  sizeof e.v * static_cast<size_t>(index),
              sizeof e.v);
  return e;
}

// Number of leading motion_data entries the checks look at: one for each step of M, so M = 3 gives
// entries 0, 1 and 2. The clamp matters because a bad M may already have been reported without
// ending the checks; M = -1 gives no entries and M = 50 gives 8.
int motion_entries_in_use(const mpeg_v_settings& s) {
  // std::clamp takes its arguments by reference, and a reference must not be bound to a packed
  // member.
  const int32_t m = s.M;  // a copy: the record is packed
  return std::clamp<int32_t>(m, 0, 8);
}

// Applies a table of entry rules, in table order, to one motion_data entry. Returns true as soon
// as ck.fail asks to stop; when ck.fail returns false the loop goes on, so one entry can give
// several messages.
bool run_entry_rules(RuleChecker& ck, uint32_t facts, const MotionEntry& e, int index,
                     const EntryRule* rules, size_t count) {
  for (size_t r = 0; r < count; ++r) {
    const EntryRule& rule = rules[r];
    // A rule applies when all bits of its mask are present in facts. Backward rules are skipped
    // for entry 0, so whatever its backward fields hold is not judged.
    if ((facts & rule.when) != rule.when || (rule.backward && index < 1)) continue;
    // The rule's field is a direct index into the eight copied values, so the MotionEntry
    // enumerators have to follow the order of the fields in the record.
    const int32_t value = e.v[rule.field];
    // ck.fail is reached only when the test has failed. Its arguments are fixed as index, then
    // value, so a message in an entry table needs exactly two %d in that order.
    if (fails_test(value, rule.test, rule.limits) && ck.fail(rule.code, rule.message, index, value))
      return true;
  }
  return false;
}

namespace {

using E = MotionEntry;

// ---- Stage 2: field ranges
// -------------------------------------------------------------------------

const FieldRule kAspectFrameRateRules[] = {
    {kMpeg2,
     0,
     TV_INT(aspect_ratio),
     Test::Outside,
     {1, 4},
     0x20007,
     "V038:Invalid video aspect ratio (%d) for MPEG2, range is 1 .. 4",
     {TV_INT(aspect_ratio)}},
    {kMpeg1,
     0,
     TV_INT(aspect_ratio),
     Test::Outside,
     {1, 14},
     0x20007,
     "V037:Invalid video aspect ratio (%d) for MPEG1, range is 1 .. 14",
     {TV_INT(aspect_ratio)}},
    {kAny,
     0,
     TV_INT(frame_rate_code),
     Test::Outside,
     {1, 8},
     0x20008,
     "V039:Invalid video frame rate code (%d), range is 1 .. 8",
     {TV_INT(frame_rate_code)}},
    {kCbr | kMpeg1,
     0,
     TV_REAL(bit_rate),
     Test::Outside,
     {192000, 15000000},
     0x20009,
     "V040:Invalid video bit rate (%d) for MPEG1, range is %d .. %d",
     {TV_REAL(bit_rate), k(192000), k(15000000)}},
    {kCbr | kMpeg2,
     0,
     TV_REAL(bit_rate),
     Test::Outside,
     {192000, 300000000},
     0x20009,
     "V041:Invalid video bit rate (%d) for MPEG2, range is %d .. %d",
     {TV_REAL(bit_rate), k(192000), k(300000000)}},
    {kNotCbr,
     0,
     TV_REAL(min_bit_rate),
     Test::Below,
     {0},
     0x2000c,
     "V042:Invalid video minimum bit rate (%d), must be >= 0",
     {TV_REAL(min_bit_rate)}},
};

// Upper bounds for the maximum rate when the mode is not CBR. They run after the tests min <=
// average <= max, so a bound on the maximum bounds the other two rates as well. An MPEG-1 record
// with 20000000 is stopped by this table, although it would pass the general limit of 300000000.
const FieldRule kMaxRateRules[] = {
    {kNotCbr | kMpeg2,
     0,
     TV_REAL(max_bit_rate),
     Test::Above,
     {300000000},
     0x2000a,
     "V046:Invalid video maximum bit rate (%d) for MPEG2, maximum is %d (high level)",
     {TV_REAL(max_bit_rate), k(300000000)}},
    {kNotCbr | kMpeg1,
     0,
     TV_REAL(max_bit_rate),
     Test::Above,
     {15000000},
     0x2000a,
     "V045:Invalid video maximum bit rate (%d) for MPEG1, maximum is %d",
     {TV_REAL(max_bit_rate), k(15000000)}},
};

// The kDisplayExt rows apply only when base_facts reports that bit, so the display fields of other
// records are not judged. The NotIn rows list the accepted values because these have a gap: colour
// primaries 3, for example, is refused although 2 and 4 pass.
const FieldRule kBufferDisplayRules[] = {
    {kMpeg2,
     0,
     TV_INT(vbv_buffer_size),
     Test::Outside,
     {0, 262143},
     0x2000d,
     "V048:Invalid video vbv buffer size (%d) for MPEG2, range is 0 .. 262143",
     {TV_INT(vbv_buffer_size)}},
    {kMpeg1,
     0,
     TV_INT(vbv_buffer_size),
     Test::Outside,
     {0, 1023},
     0x2000d,
     "V047:Invalid video vbv buffer size (%d) for MPEG1, range is 0 .. 1023",
     {TV_INT(vbv_buffer_size)}},
    {kAny,
     0,
     TV_INT(chroma_format),
     Test::Outside,
     {1, 3},
     0x2000e,
     "V049:Invalid video chroma format (%d), range is %d .. %d",
     {TV_INT(chroma_format), k(1), k(3)}},
    {kDisplayExt,
     0,
     TV_INT(video_format),
     Test::Outside,
     {0, 5},
     0x2000f,
     "V050:Invalid video format (%d), range is 0 .. 5",
     {TV_INT(video_format)}},
    {kDisplayExt,
     0,
     TV_INT(color_primaries),
     Test::NotIn,
     {1, 2, 4, 5, 6, 7},
     0x20010,
     "V051:Invalid video color primaries (%d), should be 1, 2 or 4 .. 7",
     {TV_INT(color_primaries)}},
    {kDisplayExt,
     0,
     TV_INT(transfer_characteristics),
     Test::NotIn,
     {1, 2, 4, 5, 6, 7, 8},
     0x20011,
     "V052:Invalid video transfer characteristics (%d), should be 1, 2 or 4 .. 8",
     {TV_INT(transfer_characteristics)}},
    {kDisplayExt,
     0,
     TV_INT(matrix_coefficients),
     Test::NotIn,
     {1, 2, 4, 5, 6, 7},
     0x20012,
     "V053:Invalid video matrix coefficients (%d), should be 1, 2 or 4 .. 7",
     {TV_INT(matrix_coefficients)}},
    {kDisplayExt,
     0,
     TV_INT(display_horizontal_size),
     Test::Outside,
     {0, 16383},
     0x20013,
     "V054:Invalid video display horizontal size (%d), range is 0 .. 16383",
     {TV_INT(display_horizontal_size)}},
    {kDisplayExt,
     0,
     TV_INT(display_vertical_size),
     Test::Outside,
     {0, 16383},
     0x20014,
     "V055:Invalid video display vertical size (%d), range is 0 .. 16383",
     {TV_INT(display_vertical_size)}},
    {kAny,
     0,
     TV_INT(intra_dc_precision),
     Test::Outside,
     {0, 3},
     0x20015,
     "V056:Invalid video dc precision (%d), range is 0 .. 3",
     {TV_INT(intra_dc_precision)}},
    {kAny,
     0,
     TV_INT(pulldown),
     Test::NotIn,
     {0, 1, 2, 4, 5, 6, 7},
     0x20016,
     "V057:Invalid video pulldown flag (%d), range is %d .. %d",
     {TV_INT(pulldown), k(0), k(7)}},
};

// f_code ranges: 1..9 in 13818-2, 1..7 in 11172-2; search ranges must be positive.
const EntryRule kMotionDataRules[] = {
    {E::ForwHorFCode,
     false,
     kMpeg2,
     Test::Outside,
     {1, 9},
     0x20017,
     "V060:Invalid video motion_data[%d].forw_hor_f_code (%d) for MPEG2, range is 1 .. 9"},
    {E::ForwVertFCode,
     false,
     kMpeg2,
     Test::Outside,
     {1, 9},
     0x20018,
     "V061:Invalid video motion_data[%d].forw_vert_f_code (%d) for MPEG2, range is 1 .. 9"},
    {E::ForwHorFCode,
     false,
     kMpeg1,
     Test::Outside,
     {1, 7},
     0x20017,
     "V058:Invalid video motion_data[%d].forw_hor_f_code (%d) for MPEG1, range is 1 .. 7"},
    {E::ForwVertFCode,
     false,
     kMpeg1,
     Test::Outside,
     {1, 7},
     0x20018,
     "V059:Invalid video motion_data[%d].forw_vert_f_code (%d) for MPEG1, range is 1 .. 7"},
    {E::Sxf,
     false,
     kAny,
     Test::Below,
     {1},
     0x20019,
     "V062:Invalid video motion_data[%d].sxf (%d), must be > 0"},
    {E::Syf,
     false,
     kAny,
     Test::Below,
     {1},
     0x2001a,
     "V063:Invalid video motion_data[%d].syf (%d), must be > 0"},
    {E::BackHorFCode,
     true,
     kMpeg2,
     Test::Outside,
     {1, 9},
     0x2001b,
     "V066:Invalid video motion_data[%d].back_hor_f_code (%d) for MPEG2, range is 1 .. 9"},
    {E::BackVertFCode,
     true,
     kMpeg2,
     Test::Outside,
     {1, 9},
     0x2001c,
     "V067:Invalid video motion_data[%d].back_vert_f_code (%d) for MPEG2, range is 1 .. 9"},
    {E::BackHorFCode,
     true,
     kMpeg1,
     Test::Outside,
     {1, 7},
     0x2001b,
     "V064:Invalid video motion_data[%d].back_hor_f_code (%d) for MPEG1, range is 1 .. 7"},
    {E::BackVertFCode,
     true,
     kMpeg1,
     Test::Outside,
     {1, 7},
     0x2001c,
     "V065:Invalid video motion_data[%d].back_vert_f_code (%d) for MPEG1, range is 1 .. 7"},
    {E::Sxb,
     true,
     kAny,
     Test::Below,
     {1},
     0x2001d,
     "V068:Invalid video motion_data[%d].sxb (%d), must be > 0"},
    {E::Syb,
     true,
     kAny,
     Test::Below,
     {1},
     0x2001e,
     "V069:Invalid video motion_data[%d].syb (%d), must be > 0"},
};

// ---- Stage 3 and 4 (MPEG-1)
// ------------------------------------------------------------------------

// Values the coder takes as they are but that cannot make a sound stream:
// every frame dropped, a decoder buffer starting beyond its size, pictures
// padded past their target.
const FieldRule kStreamShapeRules[] = {
    {kAny,
     0,
     TV_INT(drop_period),
     Test::Below,
     {0},
     0x20043,
     "V306:Invalid video drop period (%d), must be 0 (no dropping) or 2 and more",
     {TV_INT(drop_period)}},
    {kAny,
     0,
     TV_INT(drop_period),
     Test::Is,
     {1},
     0x20043,
     "V306:Invalid video drop period (%d), must be 0 (no dropping) or 2 and more",
     {TV_INT(drop_period)}},
    {kAny,
     0,
     TV_INT(stuffing_level),
     Test::Outside,
     {0, 100},
     0x20044,
     "V307:Invalid video stuffing level (%d), range is %d .. %d",
     {TV_INT(stuffing_level), k(0), k(100)}},
    {kAny,
     0,
     TV_INT(target_reduction),
     Test::Outside,
     {0, 100},
     0x20045,
     "V308:Invalid video target reduction (%d), range is %d .. %d",
     {TV_INT(target_reduction), k(0), k(100)}},
};

// MPEG-1 codes each dimension in 12 bits, hence 4095. check_picture_size uses this table alone for
// MPEG-1 records; the profile and level limits belong to MPEG-2.
const FieldRule kMpeg1SizeRules[] = {
    {kMpeg1,
     0,
     TV_INT(horizontal_size),
     Test::Outside,
     {16, 4095},
     0x20000,
     "V027:Invalid video horizontal size (%d) for MPEG1, range is 16 .. 4095",
     {TV_INT(horizontal_size)}},
    {kMpeg1,
     0,
     TV_INT(vertical_size),
     Test::Outside,
     {16, 4095},
     0x20001,
     "V028:Invalid video vertical size (%d) for MPEG1, range is 16 .. 4095",
     {TV_INT(vertical_size)}},
};

// 11172-2 2.4.3.2: the constrained-parameters bounds.
constexpr int32_t kConstrainedMaxWidth = 768;
// Width and height have separate limits, but they cannot both be reached: 768x576 is 48 * 36 =
// 1728 macroblocks, far above the 396 allowed below.
constexpr int32_t kConstrainedMaxHeight = 576;
// 396 macroblocks is exactly 352x288, that is 22 * 18.
constexpr int64_t kConstrainedMaxMacroblocks = 396;
// Macroblocks per second: 396 * 25 and 330 * 30 (352x240) both give exactly 9900. The comparison
// is strict, so these two common formats pass.
constexpr double kConstrainedMaxMacroblockRate = 9900.0;
// Frame rate code 5 is 30 frames per second; the higher codes stand for 50 and more.
constexpr int32_t kConstrainedMaxFrameRateCode = 5;

// These rows carry kAny because check_constrained_parameters has already returned for records
// without the constrained flag. The buffer limit of 20 is in units of 16384 bits, which makes
// 327680 bits.
const FieldRule kConstrainedRateRules[] = {
    {kAny,
     0,
     kRateR,
     Test::Above,
     {1856000},
     0x20009,
     "V140:Invalid video bit rate(%d)/constrained(%d) combination, must be <= %d",
     {kRateR, TV_INT(constrained), k(1856000)}},
    {kAny,
     0,
     TV_INT(vbv_buffer_size),
     Test::Above,
     {20},
     0x2000d,
     "V141:Invalid video vbv buffer(%d)/constrained(%d) combination, must be <= 20",
     {TV_INT(vbv_buffer_size), TV_INT(constrained)}},
};

// Only the upper bound is tested here; values below 1 are left to kMotionDataRules. By
// search_limit, f_code 4 allows a search range of up to 4 * 16 - 1 = 63.
const EntryRule kConstrainedFCodeRules[] = {
    {E::ForwHorFCode,
     false,
     kAny,
     Test::Above,
     {4},
     0x20017,
     "V142:Invalid video motion_data[%d].forw_hor_f_code (%d) for MPEG1, must be <= 4"},
    {E::ForwVertFCode,
     false,
     kAny,
     Test::Above,
     {4},
     0x20018,
     "V143:Invalid video motion_data[%d].forw_vert_f_code (%d) for MPEG1, must be <= 4"},
    {E::BackHorFCode,
     true,
     kAny,
     Test::Above,
     {4},
     0x2001b,
     "V144:Invalid video motion_data[%d].back_hor_f_code (%d) for MPEG1, must be <= 4"},
    {E::BackVertFCode,
     true,
     kAny,
     Test::Above,
     {4},
     0x2001c,
     "V145:Invalid video motion_data[%d].back_vert_f_code (%d) for MPEG1, must be <= 4"},
};

// MPEG-1 has no syntax for these choices, so each field must hold the one value that describes an
// MPEG-1 stream. Is {0} refuses just zero, so any non-zero progressive_sequence passes. The NotIn
// rows print no value, and their argument lists are empty to match messages without a %d.
const FieldRule kMpeg1FlagRules[] = {
    {kAny,
     0,
     TV_INT(progressive_sequence),
     Test::Is,
     {0},
     0x20031,
     "V146:Invalid video progressive sequence (%d) for MPEG1, must be 1",
     {k(0)}},
    {kAny,
     0,
     TV_INT(chroma_format),
     Test::NotIn,
     {1},
     0x20032,
     "V147:Invalid video chroma format for MPEG1, must be 4:2:0",
     {}},
    {kAny,
     0,
     TV_INT(intra_dc_precision),
     Test::NotIn,
     {0},
     0x20033,
     "V148:Invalid video DC precision for MPEG1, must be 8 bit",
     {}},
    {kAny,
     0,
     TV_INT(pulldown),
     Test::NotIn,
     {0},
     0x20034,
     "V149:Invalid video pulldown flag for MPEG1, must be none",
     {}},
};

// Integer division rounded up, for x >= 0 and n > 0: 352 / 16 gives 22 and 353 / 16 gives 23. In
// 64 bits, adding n - 1 cannot overflow for a size near the int32 maximum.
int64_t ceil_div(int64_t x, int64_t n) { return (x + n - 1) / n; }

// Limit of a search range for an f_code: 4 * 2^f - 1 (7 for f_code 1). An f_code outside any
// sensible range (already reported) is clamped so that the shift stays defined.
int64_t search_limit(int32_t f_code) {
  // f_code 4 gives (4 << 4) - 1 = 63 and f_code 9 gives 2047. At the upper clamp the result is
  // above any int32, so no search range is reported against such an f_code.
  return (int64_t{4} << std::clamp<int32_t>(f_code, 0, 40)) - 1;
}

}  // namespace

// ---- Stage 1
// -----------------------------------------------------------------------------------------

bool check_pre_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  // Like the other stages, this one pairs a condition with ck.fail: the call is made only on a
  // violation, and its result says whether to stop. The type is tested against a set of refused
  // values, not a plain range.
  const int32_t t = s.video_type;
  if ((t < 0 || t == 5 || t == 6 || t == 7 || t == 44) &&
      ck.fail(0x2002c, "V135:Invalid video mpeg type (%d), range is %d .. %d", t, 0, 15))
    return true;
  // N and M are bounded before their relation is tested below, so an out-of-range value is
  // reported under its own code first.
  if ((s.N < 1 || s.N > 128) &&
      ck.fail(0x2002d, "V136:Invalid video I frame distance (%d), range is 1 .. %d", s.N, 128))
    return true;
  // The upper bound of 8 is the same as the clamp in motion_entries_in_use; change both together.
  if ((s.M < 1 || s.M > 8) &&
      ck.fail(0x2002e, "V137:Invalid video P frame distance (%d), range is 1 .. %d", s.M, 8))
    return true;
  if (s.N < s.M && ck.fail(0x2002f,
                           "V138:Invalid video I frame distance(%d)/P frame distance(%d) "
                           "combination, I distance must be a "
                           "greater then the P distance",
                           s.N, s.M))
    return true;
  // False means that nothing asked to stop, not that the record is valid: a failure for which
  // ck.fail returned false also ends up here.
  return false;
}

// ---- Stage 2
// -----------------------------------------------------------------------------------------

// Every rate of the record, whichever the mode uses, is a number the encoder
// can compute with: not NaN, not infinite, from 0 to the highest rate of any
// level (the rates are converted to integers and multiplied in 64 bits).
bool check_rates_are_numbers(RuleChecker& ck, const mpeg_v_settings& s) {
  // The four rates share one test, so they are gathered in a local table. Its order decides which
  // bad rate is reported first.
  const struct {
    const char* message;
    double value;  // by value: the record is packed
    int32_t code;
  } rates[] = {
      {"V292:Invalid video bit rate (%d), must be a number from 0 to %d", s.bit_rate, 0x20009},
      {"V293:Invalid video maximum bit rate (%d), must be a number from 0 to %d", s.max_bit_rate,
       0x2000a},
      {"V294:Invalid video average bit rate (%d), must be a number from 0 to %d", s.avg_bit_rate,
       0x2000b},
      {"V295:Invalid video minimum bit rate (%d), must be a number from 0 to %d", s.min_bit_rate,
       0x2000c}};
  // Held as a double so that the comparison is made on the unrounded rate; it is a whole number
  // that fits int32, so the cast for the message is exact.
  constexpr double kHighest = 300000000;
  // The negated form is what catches NaN: every ordered comparison with NaN is false, so the range
  // test fails and the negation reports it. Written as value < 0 || value > kHighest, the test
  // would let NaN through.
  for (const auto& r : rates)
    if (!(r.value >= 0 && r.value <= kHighest) &&
        ck.fail(r.code, r.message, truncate_to_int32(r.value), int32_t(kHighest)))
      return true;
  return false;
}

// The order of the steps decides which message a bad record gets first. Specific rules for the
// mode and standard come before the general test of the rates, and the motion entries come last.
bool check_field_ranges(RuleChecker& ck, const mpeg_v_settings& s) {
  const uint32_t facts = base_facts(s);
  if (run_rules(ck, s, facts, kAspectFrameRateRules)) return true;
  // The minimum, average and maximum are related to each other only outside CBR.
  if (s.bitrate_mode != 1) {
    // Comparisons written so that a rate that is not a number fails.
    if (!(s.avg_bit_rate >= s.min_bit_rate) &&
        ck.fail(0x2000b,
                "V043:Invalid video average bit rate (%d), must be >= minimum bit rate (%d)",
                truncate_to_int32(s.avg_bit_rate), truncate_to_int32(s.min_bit_rate)))
      return true;
    // Together with the test before it this gives min <= average <= max. Equal values pass, so a
    // record with all three at 0 gets through here.
    if (!(s.max_bit_rate >= s.avg_bit_rate) &&
        ck.fail(0x2000a,
                "V044:Invalid video maximum bit rate (%d), must be >= average bit rate (%d)",
                truncate_to_int32(s.max_bit_rate), truncate_to_int32(s.avg_bit_rate)))
      return true;
  }
  // Runs after the relations, so a maximum below the average is reported as such before its
  // absolute limit is looked at.
  if (run_rules(ck, s, facts, kMaxRateRules)) return true;
  // Mode 0 with an average of 0 selects constant quantisers. The relations above accept 0, 0, 0,
  // so a missing maximum has to be refused separately here.
  if (s.bitrate_mode == 0 && s.avg_bit_rate == 0.0 && !(s.max_bit_rate > 0.0) &&
      ck.fail(0x2000a,
              "V300:Invalid video maximum bit rate (%d) for constant quantization, recommended is "
              "max. allowed "
              "(level limit).",
              truncate_to_int32(s.max_bit_rate)))
    return true;
  // Covers the rates the mode does not use too: in CBR the relations above are skipped, and a NaN
  // average is caught here.
  if (check_rates_are_numbers(ck, s)) return true;
  if (run_rules(ck, s, facts, kBufferDisplayRules)) return true;
  if (run_rules(ck, s, facts, kStreamShapeRules)) return true;
  // initial_vbv_level: a percentage of the buffer that starts empty, or with
  // bit 31 set the bits below full, which the buffer must hold.
  const int32_t level = s.initial_vbv_level;
  // Positive levels are percentages, so 100 passes and 101 fails. A level with bit 31 set is
  // negative as an int32 and is left to the next test.
  if (level > 100 &&
      ck.fail(0x20046, "V309:Invalid video initial vbv level (%d), range is %d .. %d", level, 0,
              100))
    return true;
  // vbv_buffer_size counts units of 16384 bits. A size of 0 skips the test below, since there is
  // then no stated size to compare with.
  const int32_t vbv_units = s.vbv_buffer_size;
  // Masking bit 31 leaves the number of bits below full. For 112 units the buffer holds 112 *
  // 16384 = 1835008 bits, so 2000000 below full is refused. The product needs 64 bits: 262143
  // units make 4294950912. The message prints an int32, so there the size is capped at INT32_MAX.
  if (level < 0 && vbv_units > 0 && int64_t(level & 0x7fffffff) > int64_t(vbv_units) * 16384 &&
      ck.fail(0x20046,
              "V309:Invalid video initial vbv level (%d bits below full), must be <= the vbv "
              "buffer size (%d bits)",
              level & 0x7fffffff,
              int32_t(std::min<int64_t>(int64_t(vbv_units) * 16384, INT32_MAX))))
    return true;
  // Only entries below M are judged; what the record holds in later ones does not matter.
  for (int i = 0; i < motion_entries_in_use(s); ++i) {
    if (run_entry_rules(ck, facts, motion_entry(s, i), i, kMotionDataRules,
                        std::size(kMotionDataRules)))
      return true;
  }
  return false;
}

// ---- Stage 3
// -----------------------------------------------------------------------------------------

bool check_picture_size(RuleChecker& ck, const mpeg_v_settings& s) {
  // For MPEG-1 the table's result is final, and profile and level are not looked at.
  if (is_mpeg1_type(s.video_type)) return run_rules(ck, s, base_facts(s), kMpeg1SizeRules);

  // The size is judged in three steps: general MPEG-2 bounds, the wider bounds of profile 7, then
  // the limits of the level.
  const int32_t h = s.horizontal_size, v = s.vertical_size;
  const bool profile_422 = s.profile == 7;
  const bool unlimited_level = profile_422 && s.level == 15;
  // The lower bound of 16 holds for every profile, while the upper bound is waived for profile 7,
  // whose limit is tested further down.
  if ((h < 16 || (h > 1920 && !profile_422)) &&
      ck.fail(0x20002, "V029:Invalid video horizontal size (%d) for MPEG2, range is 16 .. 1920", h))
    return true;
  if ((v < 16 || (v > 1152 && !profile_422)) &&
      ck.fail(0x20003, "V030:Invalid video vertical size (%d) for MPEG2, range is 16 .. 1152", v))
    return true;
  // horizontal_size and vertical_size are 14-bit values in 13818-2 (12 bits in the sequence header
  // and 2 in its extension): 16383 is the largest codable size, whatever the level.
  constexpr int32_t kMaxCodableSize = 16383;
  // Takes over the upper bound waived above: with profile 7 a width of 4000 passes and 20000 is
  // refused.
  if (profile_422 && (h > kMaxCodableSize || (unlimited_level && h < 16)) &&
      ck.fail(0x20002, "V301:Invalid video horizontal size (%d) for MPEG2, range is 16 .. 16383",
              h))
    return true;
  if (profile_422 && (v > kMaxCodableSize || (unlimited_level && v < 16)) &&
      ck.fail(0x20003, "V302:Invalid video vertical size (%d) for MPEG2, range is 16 .. 16383", v))
    return true;
  // Profile 7 with level 15 has no level limits, so the comparisons below must not run: 15 is
  // above 6 and 8 and would refuse any width over 352.
  if (unlimited_level) return false;
  // A smaller level number allows a larger picture. The steps run from the largest size down, and
  // a size equal to a limit passes: width 1440 is accepted at level 6, width 1441 only at level 4.
  const int32_t level = s.level;
  if (h > 1440 && level != 4 &&
      ck.fail(0x20004, "V031:Invalid video horizontal size(%d)/level combination", h))
    return true;
  // Example: 1280x720 at level 8 fails here on its width, and on its height in the next test if
  // ck.fail lets the checks go on.
  if (h > 720 && level > 6 &&
      ck.fail(0x20004, "V032:Invalid video horizontal size(%d)/level combination", h))
    return true;
  if (v > 608 && level > 6 &&
      ck.fail(0x20005, "V033:Invalid video vertical size(%d)/level combination", v))
    return true;
  // Level 8 passes this test and the next; 704x576 at level 10 breaks both.
  if (h > 352 && level > 8 &&
      ck.fail(0x20004, "V034:Invalid video horizontal size(%d)/level combination", h))
    return true;
  if (v > 288 && level > 8 &&
      ck.fail(0x20005, "V035:Invalid video vertical size(%d)/level combination", v))
    return true;
  return false;
}

// ---- Stage 4 (MPEG-1)
// --------------------------------------------------------------------------------

int32_t check_constrained_parameters(CheckPrinter printer, const mpeg_v_settings* settings,
                                     uint32_t options) {
  // Uses a checker of its own, because this function takes a printer and options instead of a
  // running RuleChecker. It therefore returns the checker's result code, not a stop flag.
  RuleChecker ck(printer, options);
  // The null test must come first, as the second operand reads the record. Both cases count as
  // nothing to check and give 0.
  if (settings == nullptr || settings->constrained == 0) return 0;
  const mpeg_v_settings& s = *settings;
  // Partly covered macroblocks count as whole ones: 352x288 gives 22 * 18 = 396 and passes,
  // 352x304 gives 22 * 19 = 418 and fails.
  const int64_t macroblocks = ceil_div(s.horizontal_size, 16) * ceil_div(s.vertical_size, 16);
  const double rate = frame_rate_of_code(s.frame_rate_code);
  // Five bounds share one message. The product is needed besides the single limits: 352x288 at 30
  // frames per second is within the size and the frame rate code, but makes 11880 macroblocks per
  // second.
  if ((s.horizontal_size > kConstrainedMaxWidth || s.vertical_size > kConstrainedMaxHeight ||
       macroblocks > kConstrainedMaxMacroblocks ||
       rate * static_cast<double>(macroblocks) > kConstrainedMaxMacroblockRate ||
       s.frame_rate_code > kConstrainedMaxFrameRateCode) &&
      ck.fail(0x20030,
              "V139:Invalid video constrained parameters setting (%d) for width/height/frame rate",
              s.constrained))
    return ck.result();
  if (run_rules(ck, s, base_facts(s), kConstrainedRateRules)) return ck.result();
  for (int i = 0; i < motion_entries_in_use(s); ++i) {
    // Passing kAny as the facts meets the kAny masks of this table. A stop only leaves the loop,
    // since the result is returned right after it.
    if (run_entry_rules(ck, kAny, motion_entry(s, i), i, kConstrainedFCodeRules,
                        std::size(kConstrainedFCodeRules)))
      break;
  }
  return ck.result();
}

bool check_mpeg1_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  // The nested check gets the same printer and options, so it reports in the same way. merge takes
  // its result code into ck and says whether to stop here as well.
  if (ck.merge(check_constrained_parameters(ck.printer(), &s, ck.options()))) return true;
  if (run_rules(ck, s, base_facts(s), kMpeg1FlagRules)) return true;
  // The three tables are walked side by side, so the messages come grouped by index, not by table.
  // Each entry must be 0, as MPEG-1 cannot signal another choice.
  for (int t = 0; t < 3; ++t) {
    if (s.qscale_tab[t] != 0 &&
        ck.fail(0x20035, "V150:Invalid video qscale_tab[%d] (%d) for MPEG1, must be 0", t,
                s.qscale_tab[t]))
      return true;
    if (s.intravlc_tab[t] != 0 &&
        ck.fail(0x20036, "V151:Invalid video intravlc_tab[%d] (%d) for MPEG1, must be 0", t,
                s.intravlc_tab[t]))
      return true;
    if (s.altscan_tab[t] != 0 &&
        ck.fail(0x20037, "V152:Invalid video altscan_tab[%d] (%d) for MPEG1, must be 0", t,
                s.altscan_tab[t]))
      return true;
  }
  return false;
}

// ---- Stage 5
// -----------------------------------------------------------------------------------------

bool check_structure_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  // The constrained parameters are an MPEG-1 notion; MPEG-1 records with the flag set are judged
  // in check_mpeg1_rules.
  if (!is_mpeg1_type(s.video_type) && s.constrained != 0 &&
      ck.fail(0x20038, "V153:Invalid video constrained parameters flag (%d) for MPEG-2, must be 0",
              s.constrained))
    return true;
  // A progressive sequence can only hold progressive frames. The message prints a literal 0 for
  // the second value because the condition has just established it.
  if (s.progressive_sequence != 0 && s.progressive_frame == 0 &&
      ck.fail(0x20039,
              "V154:Invalid video progressive sequence(%d)/progressive frame(%d) combination, "
              "progressive frame "
              "must be 1",
              s.progressive_sequence, 0))
    return true;
  // A progressive frame excludes field pictures and needs frame prediction and frame DCT in all
  // three table entries. Without it, repeating a field is what is refused, so the two branches
  // test different fields.
  if (s.progressive_frame != 0) {
    if (s.fieldpic != 0 &&
        ck.fail(
            0x2003a,
            "V155:Invalid video progressive frame(%d)/fieldpic(%d) combination, fieldpic must be 0",
            s.progressive_frame, s.fieldpic))
      return true;
    for (int t = 0; t < 3; ++t) {
      if (s.frame_pred_dct_tab[t] == 0 &&
          ck.fail(0x2003c,
                  "V157:Invalid video progressive frame (%d)/frame_pred_dct_tab[%d](%d) "
                  "combination, must be 1",
                  s.progressive_frame, t, 0))
        return true;
    }
  } else if ((s.repeat_first_field != 0 || s.pulldown != 0) &&
             ck.fail(0x2003b,
                     "V156:Invalid video progressive frame(%d)/repeatfirst(%d) combination, "
                     "repeatfirst must be 0",
                     0, s.repeat_first_field)) {
    return true;
  }
  // In a progressive sequence the two flags together say how often a frame is shown: once with
  // neither, twice with repeat_first_field alone, three times with both. topfirst alone has no
  // meaning and is refused.
  if (s.progressive_sequence != 0 &&
      (s.pulldown == 1 || s.pulldown == 2 || (s.repeat_first_field == 0 && s.topfirst != 0)) &&
      ck.fail(0x2003d,
              "V158:Invalid video progressive sequence(%d)/repeatfirst(%d)/topfirst(%d) "
              "combination, must be 0",
              s.progressive_sequence, s.repeat_first_field, s.topfirst))
    return true;
  // The two settings must fit: mode 1 is refused with fixed_vbv_delay 1, and any other mode with
  // 0.
  if (((s.bitrate_mode == 1 && s.fixed_vbv_delay == 1) ||
       (s.bitrate_mode != 1 && s.fixed_vbv_delay == 0)) &&
      ck.fail(0x2003e,
              "V159:Invalid video constant bitrate(%d)/fixed vbv delay(%d) combination, must be 0 "
              "for CBR or 1 for "
              "VBR",
              s.bitrate_mode, s.fixed_vbv_delay))
    return true;
  for (int i = 0; i < motion_entries_in_use(s); ++i) {
    // The copy has to outlive m, which points into it; both last for one pass of the loop.
    const MotionEntry e = motion_entry(s, i);
    const int32_t* m = e.v;
    // A search range must be codable with its f_code: f_code 2 allows 4 * 4 - 1 = 15, so sxf 15
    // passes and 16 fails. The four tests pair each range with the f_code of the same direction
    // and axis.
    if (m[E::Sxf] > search_limit(m[E::ForwHorFCode]) &&
        ck.fail(0x2003f,
                "V160:Invalid video motion_data[%d].sxf(%d)/forw_hor_f_code(%d) combination", i,
                m[E::Sxf], m[E::ForwHorFCode]))
      return true;
    if (m[E::Syf] > search_limit(m[E::ForwVertFCode]) &&
        ck.fail(0x20040,
                "V162:Invalid video motion_data[%d].syf(%d)/forw_vert_f_code(%d) combination", i,
                m[E::Syf], m[E::ForwVertFCode]))
      return true;
    // Entry 0 has no backward values in use, so the backward pairs start at index 1, as in
    // run_entry_rules.
    if (i >= 1 && m[E::Sxb] > search_limit(m[E::BackHorFCode]) &&
        ck.fail(0x20041,
                "V163:Invalid video motion_data[%d].sxb(%d)/back_hor_f_code(%d) combination", i,
                m[E::Sxb], m[E::BackHorFCode]))
      return true;
    if (i >= 1 && m[E::Syb] > search_limit(m[E::BackVertFCode]) &&
        ck.fail(0x20042,
                "V164:Invalid video motion_data[%d].syb(%d)/back_vert_f_code(%d) combination", i,
                m[E::Syb], m[E::BackVertFCode]))
      return true;
  }
  return false;
}

}  // namespace tarnenc
