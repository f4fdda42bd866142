// MPEG-2 profiles and levels (ISO/IEC 13818-2 clause 8): which combinations exist and the limits of
// each.
#include <algorithm>

#include "api/validation/rule_groups.h"

namespace tarnenc {

namespace {

// Profile codes 1 High, 4 Main, 5 Simple, 7 4:2:2; level codes 4 High, 6 High-1440, 8 Main, 10 Low.
constexpr int kLevelCodes[4] = {4, 6, 8, 10};

// Which combinations exist, by profile code 1..7 and level column 4, 6, 8, 10.
constexpr bool kProfileLevelValid[7][4] = {
    {true, true, true, false},     // 1
    {false, true, false, false},   // 2
    {false, false, true, true},    // 3
    {true, true, true, true},      // 4
    {false, false, true, false},   // 5
    {false, false, false, false},  // 6
    {true, false, true, false},    // 7
};

// One set of upper bounds, all inclusive: a value equal to its limit passes.
struct ProfileLevelLimits {
  int32_t max_f_code_h;
  int32_t max_f_code_v;
  // Replaces max_f_code_v when field pictures are coded. In the filled rows it is one lower, as a
  // field has half the lines of a frame.
  int32_t max_f_code_v_field;
  int32_t max_width;
  int32_t max_height_25;  // at 25 and 50 frame/s
  int32_t max_height_30;  // at the other rates
  int32_t max_luma_rate;  // luminance samples per second
  // Used instead of max_luma_rate when chroma_format is 2. It is 0 for profiles 4 and 5, which do
  // not permit 4:2:2.
  int32_t max_luma_rate_422;
  int32_t max_bit_rate_mbps;
  int32_t max_vbv;  // units of 16384 bits
};

// Rows of combinations that do not exist are zero.
constexpr ProfileLevelLimits kLimits[7][4] = {
    {{9, 5, 4, 1920, 1152, 1152, 83558400, 62668800, 100, 746},  // 1, 4
     {9, 5, 4, 1440, 1152, 1152, 62668800, 47001600, 80, 597},   // 1, 6
     {8, 5, 4, 720, 576, 576, 14745600, 11059200, 20, 149},      // 1, 8
     {}},
    {{}, {}, {}, {}},
    {{}, {}, {}, {}},
    {{9, 5, 4, 1920, 1152, 1152, 62668800, 0, 80, 597},            // 4, 4
     {9, 5, 4, 1440, 1152, 1152, 47001600, 0, 60, 448},            // 4, 6
     {8, 5, 4, 720, 576, 576, 10368000, 0, 15, 112},               // 4, 8
     {7, 4, 3, 352, 288, 288, 3041280, 0, 4, 29}},                 // 4, 10
    {{}, {}, {8, 5, 4, 720, 576, 576, 10368000, 0, 15, 112}, {}},  // 5, 8
    {{}, {}, {}, {}},
    {{9, 5, 4, 1920, 1152, 1152, 62668800, 62668800, 300, 2880},  // 7, 4
     {},
     {8, 5, 4, 720, 608, 512, 11059200, 11059200, 50, 576},  // 7, 8
     {}},
};

// Turns a level code into the column shared by both tables, for example 8 into 2. Other codes, 15
// among them, give -1, which must not be used as an index.
int level_column(int32_t level) {
  for (int c = 0; c < 4; ++c)
    if (kLevelCodes[c] == level) return c;
  return -1;
}

// Tells only whether the tables can be indexed, not whether the combination exists: profile 2 at
// level 4 is in the table but marked false.
bool in_table(int32_t profile, int32_t level) {
  return profile >= 1 && profile <= 7 && level_column(level) >= 0;
}

bool combination_exists(int32_t profile, int32_t level) {
  // The order matters: in_table must hold before the lookup, or profile 0 or column -1 would read
  // outside the array.
  return in_table(profile, level) && kProfileLevelValid[profile - 1][level_column(level)];
}

// Rounds up for x >= 0 and n > 0: 1080 lines give 1095 / 16 = 68 macroblock rows.
int64_t ceil_div(int64_t x, int64_t n) { return (x + n - 1) / n; }

// Luminance samples per second of frame pictures (truncated), in 64 bits whatever the size.
int64_t luma_sample_rate(const mpeg_v_settings& s) {
  // Counts whole macroblocks of 256 samples. Interlaced sequences round the height to 32 lines
  // because each field needs whole macroblock rows: 720 lines become 23 * 32 = 736, but stay 720
  // when progressive.
  const int64_t samples =
      s.progressive_sequence != 0
          ? ceil_div(s.horizontal_size, 16) * ceil_div(s.vertical_size, 16) * 256
          : ceil_div(s.horizontal_size, 16) * ceil_div(s.vertical_size, 32) * 512;
  const double rate = frame_rate_of_code(s.frame_rate_code) * static_cast<double>(samples);
  // Converting a double beyond the int64_t range is undefined, so the result is clamped a little
  // before 2^63. The negated test also catches a value that is not a number.
  if (!(rate < 9.0e18 && rate > -9.0e18)) return rate > 0 ? INT64_MAX : INT64_MIN;
  return static_cast<int64_t>(rate);
}

}  // namespace

// Checks the codes themselves first, then the rules between profile, level and coding tools, and
// last the numeric limits of the table row. A true result means stop; false can follow reported
// failures, so the outcome has to be taken from the checker.
bool check_profile_level(RuleChecker& ck, const mpeg_v_settings& s) {
  const int32_t profile = s.profile, level = s.level;
  const double frame_rate = frame_rate_of_code(s.frame_rate_code);
  if (profile != 1 && profile != 4 && profile != 5 && profile != 7 &&
      ck.fail(0x2001f, "V070:Invalid video MPEG2 profile (%d), must be 1, 4, 5 or 7", profile))
    return true;
  if (level != 4 && level != 6 && level != 8 && level != 10 && level != 15 &&
      ck.fail(0x20020, "V071:Invalid video MPEG2 level (%d), must be 4, 6, 8 or 10", level))
    return true;
  // This must come before the combination test, since level 15 has no column and would be reported
  // as V072. It also skips the chroma and repeat rules below.
  if (profile == 7 && level == 15) return false;  // no level limits
  if (!combination_exists(profile, level) &&
      ck.fail(0x20021, "V072:Invalid video profile/level combination"))
    return true;
  // Simple profile has no B pictures, so the distance between reference pictures has to be 1.
  if (profile == 5 && s.M != 1 &&
      ck.fail(0x20022, "V073:Invalid video profile/ P frame distance(%d) combination", s.M))
    return true;
  // These two profiles permit 4:2:2 chroma as well as 4:2:0, and 11-bit DC precision (code 3); the
  // others permit neither.
  const bool high_or_422 = profile == 1 || profile == 7;
  if (!high_or_422 && s.chroma_format != 1 &&
      ck.fail(0x20023, "V074:Invalid video profile/chroma format combination"))
    return true;
  if (high_or_422 && s.chroma_format != 1 && s.chroma_format != 2 &&
      ck.fail(0x20024, "V075:Invalid video profile/chroma format combination"))
    return true;
  const bool main_simple_422 = profile == 4 || profile == 5 || profile == 7;
  if (main_simple_422 && s.pulldown == 0 && s.frame_rate_code <= 2 && s.repeat_first_field != 0 &&
      ck.fail(0x20025, "V076:Invalid video profile/frame rate(%.2ffps)/repeatfirst(%d) combination",
              frame_rate, s.repeat_first_field))
    return true;
  // Extends the previous rule up to 50 frames per second for progressive sequences. Frame rate
  // code 1 with both flags set and no pulldown breaks both rules, so V076 and V077 are both
  // printed when all failures are reported.
  if (main_simple_422 && s.pulldown == 0 && s.frame_rate_code <= 6 && s.progressive_sequence != 0 &&
      s.repeat_first_field != 0 &&
      ck.fail(0x20026,
              "V077:Invalid video profile/frame rate(%.2ffps)/progressive "
              "sequence(%d)/repeatfirst(%d) combination",
              frame_rate, s.progressive_sequence, s.repeat_first_field))
    return true;
  if (!high_or_422 && s.intra_dc_precision == 3 &&
      ck.fail(0x20027, "V078:Invalid video profile/DC precision combination"))
    return true;
  // Level codes fall as the level rises, so "level > 7" selects Main and Low. Codes above 5 are
  // 50, 59.94 and 60 frames per second.
  if (s.frame_rate_code > 5 && level > 7 &&
      ck.fail(0x20028, "V079:Invalid video level/frame rate(%.2ffps) combination", frame_rate))
    return true;

  // A profile or level outside the table has been reported above; its limit rules are skipped.
  if (!in_table(profile, level)) return false;
  // When all failures are reported, a combination already rejected as V072 can still get here, for
  // example 5 at level 4. Its row is zero, so any positive width, rate or buffer size is reported
  // as well.
  const ProfileLevelLimits& lim = kLimits[profile - 1][level_column(level)];
  const int32_t max_f_v = s.fieldpic != 0 ? lim.max_f_code_v_field : lim.max_f_code_v;
  for (int i = 0; i < motion_entries_in_use(s); ++i) {
    const MotionEntry e = motion_entry(s, i);
    const int32_t* m = e.v;
    using E = MotionEntry;
    if (m[E::ForwHorFCode] > lim.max_f_code_h &&
        ck.fail(0x20017, "V080:Invalid video motion_data[%d].forw_hor_f_code (%d), must be <= %d",
                i, m[E::ForwHorFCode], lim.max_f_code_h))
      return true;
    if (m[E::ForwVertFCode] > max_f_v &&
        ck.fail(0x20018, "V081:Invalid video motion_data[%d].forw_vert_f_code (%d), must be <= %d",
                i, m[E::ForwVertFCode], max_f_v))
      return true;
    // Entry 0 is held to the forward limits only; backward codes are tested from entry 1 on.
    if (i >= 1 && m[E::BackHorFCode] > lim.max_f_code_h &&
        ck.fail(0x2001b, "V082:Invalid video motion_data[%d].back_hor_f_code (%d), must be <= %d",
                i, m[E::BackHorFCode], lim.max_f_code_h))
      return true;
    if (i >= 1 && m[E::BackVertFCode] > max_f_v &&
        ck.fail(0x2001c, "V083:Invalid video motion_data[%d].back_vert_f_code (%d), must be <= %d",
                i, m[E::BackVertFCode], max_f_v))
      return true;
  }
  if (s.horizontal_size > lim.max_width &&
      ck.fail(0x20029,
              "V084:Invalid video horizontal size(%d)/profile/level combination, must be <= %d",
              s.horizontal_size, lim.max_width))
    return true;
  const int32_t max_height =
      s.frame_rate_code == 3 || s.frame_rate_code == 6 ? lim.max_height_25 : lim.max_height_30;
  if (profile != 7 && s.vertical_size > max_height &&
      ck.fail(0x2002a,
              "V085:Invalid video vertical size(%d)/profile/level combination, must be <= %d",
              s.vertical_size, max_height))
    return true;
  // Equality passes: 720x576 at 25 is 45 * 36 * 256 * 25 = 10368000, exactly the limit of profile
  // 4 at level 8.
  const int64_t max_luma = s.chroma_format == 2 ? lim.max_luma_rate_422 : lim.max_luma_rate;
  if (luma_sample_rate(s) > max_luma && ck.fail(0x2002b,
                                                "V086:Invalid video horizontal size(%d)/vertical "
                                                "size(%d)/frame rate(%.2ffps) combination",
                                                s.horizontal_size, s.vertical_size, frame_rate))
    return true;
  const int32_t max_rate = lim.max_bit_rate_mbps * 1000000;
  const double rate = governing_rate(s);
  // Written as a negated <= so that a rate that is not a number fails too; "rate > max_rate" would
  // let it through.
  if (!(rate <= static_cast<double>(max_rate)) &&
      ck.fail(0x20009, "V087:Invalid video bit rate(%d)/level combination, must be <= %d",
              truncate_to_int32(rate), max_rate))
    return true;
  if (s.vbv_buffer_size > lim.max_vbv &&
      ck.fail(0x2000d, "V088:Invalid video vbv buffer size(%d)/level combination, must be <= %d",
              s.vbv_buffer_size, lim.max_vbv))
    return true;
  return false;
}

}  // namespace tarnenc
