// Delivery-format rules of HDV (HD1 and HD2), CableLabs, D10 (IMX) and XDCAM.
#include "api/validation/rule_groups.h"

namespace tarnenc {

namespace {

// ---- HDV HD1 (codes 0x16000 + n); SD is Main level
// -------------------------------------------------

const FieldRule kHd1Rules[] = {
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4},
     0x16000,
     "V258:Invalid video profile for HDV, should be main",
     {}},
    {kAny,
     0,
     TV_INT(level),
     Test::Above,
     {8},
     0x16001,
     "V259:Invalid video level for HDV HD1, should be main, high1440 or high",
     {}},
    {kPal,
     0,
     TV_INT(N),
     Test::Above,
     {15},
     0x16002,
     "V260:Invalid video GOP size (%d) for PAL HDV, should be <= 15",
     {TV_INT(N)}},
    {kNtsc,
     0,
     TV_INT(N),
     Test::Above,
     {18},
     0x16002,
     "V261:Invalid video GOP size (%d) for NTSC HDV, should be <= 18",
     {TV_INT(N)}},
    {kSd | kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {576},
     0x16003,
     "V262:Invalid video vertical size (%d) for PAL HDV HD1, should be 576",
     {TV_INT(vertical_size)}},
    {kSd | kPal,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {3},
     0x16004,
     "V263:Invalid video frame rate (%.2f) for PAL HDV HD1, should be 25fps",
     {kFrameRate}},
    {kSd | kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480},
     0x16003,
     "V264:Invalid video vertical size (%d) for NTSC HDV HD1, should be 480",
     {TV_INT(vertical_size)}},
    {kSd | kNtsc,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {4, 1},
     0x16004,
     "V265:Invalid video frame rate (%.2f) for NTSC HDV HD1, should be 23.976 or 29.97 fps",
     {kFrameRate}},
    {kHd | kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {576, 720},
     0x16003,
     "V266:Invalid video vertical size (%d) for PAL HDV HD1, should be 576 or 720",
     {TV_INT(vertical_size)}},
    {kHd | kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480, 720},
     0x16003,
     "V267:Invalid video vertical size (%d) for NTSC HDV HD1, should be 480 or 720",
     {TV_INT(vertical_size)}},
    {kAny,
     0,
     TV_INT(write_sequence_header),
     Test::Is,
     {0},
     0x16005,
     "V268:Invalid write sequence header setting (disabled) for HDV, should be enabled",
     {}},
};

// Used on both the SD and the HD path of HD1. The message can name 720 as a constant because both
// callers have established that width first. At an HD level it does real work: 720x720 gets past
// V266 and V267, which allow 720 lines, and is caught here.
bool hd1_v269(RuleChecker& ck, const mpeg_v_settings& s) {
  return s.vertical_size != 480 && s.vertical_size != 576 &&
         ck.fail(0x16003,
                 "V269:Invalid video horizontal size(%d)/vertical size(%d) combination for HDV "
                 "HD1, vertical size "
                 "should be 480 or 576",
                 720, s.vertical_size);
}

// Has no condition of its own, so a caller must have found the width unacceptable before calling.
// It is shared because SD allows 720 alone, whereas HD allows 720 and 1280.
bool hd1_v275(RuleChecker& ck, const mpeg_v_settings& s) {
  return ck.fail(0x16007,
                 "V275:Invalid video horizontal size (%d) for HDV HD1, should be 720 or 1280",
                 s.horizontal_size);
}

// Applies the width-specific HD1 rules at levels above Main, after kHd1Rules has run. As
// elsewhere, true means that a fail() call returned true and checking must stop; false lets the
// caller continue with the progressive test. The 720 case covers 576p and 480p, and the 1280 case
// covers 720p.
bool check_hd1_hd_widths(RuleChecker& ck, const mpeg_v_settings& s, bool pal) {
  // Looked up once for the messages, which print frames per second; the tests themselves compare
  // the code.
  const double frame_rate = frame_rate_of_code(s.frame_rate_code);
  switch (s.horizontal_size) {
    case 720:
      // The table allows 720 lines at an HD level because of the 1280 width, so the line count has
      // to be narrowed again for 720.
      if (hd1_v269(ck, s)) return true;
      if (s.aspect_ratio != 2 && s.aspect_ratio != 3 &&
          ck.fail(0x16006, "V270:Invalid video aspect ratio for HDV HD1, should be 4:3 or 16:9"))
        return true;
      // 576p at 25 frame/s is allowed when carried as 2:2 pulldown of progressive frames.
      if (pal && s.frame_rate_code != 6 && s.pulldown != 7 &&
          ck.fail(0x16004,
                  "V271:Invalid video frame rate (%.2f) for PAL HDV 576P HD1, should be 50 fps",
                  frame_rate))
        return true;
      // The NTSC counterpart of the PAL test above, without the pulldown exception: code 7 is the
      // one accepted rate whatever the pulldown setting.
      return !pal && s.frame_rate_code != 7 &&
             ck.fail(
                 0x16004,
                 "V272:Invalid video frame rate (%.2f) for NTSC HDV 480P HD1, should be 59.97 fps",
                 frame_rate);
    case 1280:
      // Narrows the line count the other way: 1280x576 is allowed by V266 for PAL but reported
      // here as V273.
      if (s.vertical_size != 720 && ck.fail(0x16003,
                                            "V273:Invalid video horizontal size(%d)/vertical "
                                            "size(%d) combination for HDV 1280 HD1, vertical "
                                            "size should be 720",
                                            1280, s.vertical_size))
        return true;
      // 16:9 is the one accepted shape. No frame rate is tested at this width.
      return s.aspect_ratio != 3 &&
             ck.fail(0x16006, "V274:Invalid video aspect ratio for HDV 720P HD1, should be 16:9");
    // Any other width fails through the same helper that the SD path uses, so both give the same
    // code and text.
    default:
      return hd1_v275(ck, s);
  }
}

// ---- HDV HD2 (codes 0x16000 + n)
// -------------------------------------------------------------------

const FieldRule kHd2Rules[] = {
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4},
     0x16000,
     "V258:Invalid video profile for HDV, should be main",
     {}},
    {kAny,
     0,
     TV_INT(level),
     Test::NotIn,
     {6},
     0x16001,
     "V277:Invalid video level for HDV HD2, should be high1440",
     {}},
    {kPal,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {3},
     0x16004,
     "V278:Invalid video frame rate code (%d) for PAL HDV HD2, should be 3",
     {TV_INT(frame_rate_code)}},
    {kPal,
     0,
     TV_INT(N),
     Test::Above,
     {15},
     0x16002,
     "V260:Invalid video GOP size (%d) for PAL HDV, should be <= 15",
     {TV_INT(N)}},
    {kNtsc,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {1, 4},
     0x16004,
     "V279:Invalid video frame rate code (%d) for NTSC HDV HD2, should be 4",
     {TV_INT(frame_rate_code)}},
    {kNtsc,
     0,
     TV_INT(N),
     Test::Above,
     {18},
     0x16002,
     "V261:Invalid video GOP size (%d) for NTSC HDV, should be <= 18",
     {TV_INT(N)}},
    {kAny,
     0,
     TV_INT(horizontal_size),
     Test::NotIn,
     {1440},
     0x16007,
     "V280:Invalid video horizontal size (%d) for HDV HD2, should be 1440",
     {TV_INT(horizontal_size)}},
    {kAny,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {1080},
     0x16003,
     "V281:Invalid video vertical size (%d) for HDV HD2, should be 1080",
     {TV_INT(vertical_size)}},
    {kAny,
     0,
     TV_INT(write_sequence_header),
     Test::Is,
     {0},
     0x16005,
     "V268:Invalid write sequence header setting (disabled) for HDV, should be enabled",
     {}},
    {kAny,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {3},
     0x16006,
     "V282:Invalid video aspect ratio for HDV HD2, should be 16:9",
     {}},
    {kAny,
     0,
     TV_INT(bitrate_mode),
     Test::NotIn,
     {1},
     0x16009,
     "V283:Invalid video variable bitrate for HDV HD2, should be constant",
     {}},
    {kAny,
     0,
     TV_REAL_TRUNC(bit_rate),
     Test::NotIn,
     {25000000},
     0x1600a,
     "V284:Invalid video bitrate (%d) for HDV HD2, should be %d Mbps",
     {TV_REAL(bit_rate), k(25000000)}},
    {kAny,
     0,
     TV_INT(progressive_sequence),
     Test::NotIn,
     {0},
     0x16008,
     "V285:Invalid video progressive sequence (%d) for HDV HD2, should be 0",
     {TV_INT(progressive_sequence)}},
    {kAny,
     0,
     TV_INT(color_primaries),
     Test::NotIn,
     {1},
     0x1600b,
     "V286:Invalid video color primaries (%d) for HDV HD2, should be 1",
     {TV_INT(color_primaries)}},
    {kAny,
     0,
     TV_INT(transfer_characteristics),
     Test::NotIn,
     {1},
     0x1600c,
     "V287:Invalid video transfer characteristics (%d) for HDV HD2, should be 1",
     {TV_INT(transfer_characteristics)}},
    {kAny,
     0,
     TV_INT(matrix_coefficients),
     Test::NotIn,
     {1},
     0x1600d,
     "V288:Invalid video matrix coefficients (%d) for HDV HD2, should be 1",
     {TV_INT(matrix_coefficients)}},
    {kAny,
     0,
     TV_INT(write_sequence_end_code),
     Test::NotIn,
     {0},
     0x1600e,
     "V289:Invalid video sequence end code (%d) for HDV HD2, should be 0",
     {TV_INT(write_sequence_end_code)}},
};

// ---- CableLabs (codes 0x17000 + n); HD is High level
// -----------------------------------------------

const FieldRule kCableLabsRules[] = {
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4},
     0x17000,
     "V400:Invalid video profile for CableLabs, should be main",
     {}},
    {kAny,
     0,
     TV_INT(level),
     Test::NotIn,
     {8, 4},
     0x17001,
     "V401:Invalid video level for CableLabs, should be main or high",
     {}},
    {kSd,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {2},
     0x17002,
     "V405:Invalid video aspect ratio for SD CableLabs, should be 4:3",
     {}},
    {kSd,
     0,
     TV_INT(bitrate_mode),
     Test::NotIn,
     {1},
     0x17006,
     "V406:Invalid video variable bitrate for CableLabs, should be constant",
     {}},
    {kSd,
     0,
     TV_REAL_TRUNC(bit_rate),
     Test::Above,
     {3180000},
     0x17007,
     "V407:Invalid video bitrate (%d) for SD CableLabs, should be <= %d Mbps",
     {TV_REAL(bit_rate), k(3180000)}},
    {kSd,
     0,
     TV_INT(horizontal_size),
     Test::NotIn,
     {528, 352},
     0x1700a,
     "V408:Invalid video horizontal size (%d) for SD CableLabs, should be 528 or 352",
     {TV_INT(horizontal_size)}},
    {kHd,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {3},
     0x17002,
     "V402:Invalid video aspect ratio for HD CableLabs, should be 16:9",
     {}},
    {kHd,
     0,
     TV_REAL_TRUNC(bit_rate),
     Test::Above,
     {18100000},
     0x17007,
     "V403:Invalid video bitrate (%d) for HD CableLabs, should be <= %d Mbps",
     {TV_REAL(bit_rate), k(18100000)}},
    {kHd,
     0,
     TV_INT(horizontal_size),
     Test::NotIn,
     {1920},
     0x1700a,
     "V404:Invalid video horizontal size (%d) for HD CableLabs, should be 1920",
     {TV_INT(horizontal_size)}},
    {kPal,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {3},
     0x17003,
     "V409:Invalid video frame rate code (%d) for PAL CableLabs, should be 3",
     {TV_INT(frame_rate_code)}},
    {kNtsc,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {4},
     0x17003,
     "V412:Invalid video frame rate code (%d) for NTSC CableLabs, should be 4",
     {TV_INT(frame_rate_code)}},
    {kHd | kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {1080},
     0x1700b,
     "V410:Invalid video vertical size (%d) for PAL HD CableLabs, should be 1080",
     {TV_INT(vertical_size)}},
    {kHd | kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {1080},
     0x1700b,
     "V413:Invalid video vertical size (%d) for NTSC HD CableLabs, should be 1080",
     {TV_INT(vertical_size)}},
    {kSd | kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {576},
     0x1700b,
     "V411:Invalid video vertical size (%d) for PAL SD CableLabs, should be 576",
     {TV_INT(vertical_size)}},
    {kSd | kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480},
     0x1700b,
     "V414:Invalid video vertical size (%d) for NTSC SD CableLabs, should be 480",
     {TV_INT(vertical_size)}},
    {kAny,
     0,
     TV_INT(N),
     Test::NotIn,
     {15, 12},
     0x17004,
     "V415:Invalid video GOP size (%d) for CableLabs, should be 15 or 12",
     {TV_INT(N)}},
    {kAny,
     0,
     TV_INT(M),
     Test::NotIn,
     {3},
     0x17005,
     "V416:Invalid video P frame distance (%d) for CableLabs, should be 3",
     {TV_INT(M)}},
    {kAny,
     0,
     TV_INT(write_sequence_header),
     Test::Is,
     {0},
     0x17008,
     "V417:Invalid write sequence header setting (disabled) for CableLabs, should be enabled",
     {}},
    {kAny,
     0,
     TV_INT(fieldpic),
     Test::Is,
     {1},
     0x17009,
     "V418:Invalid picture structure setting (%d) for CableLabs, should be 0",
     {TV_INT(fieldpic)}},
};

// ---- D10 / IMX (codes 0x18500 + n)
// -----------------------------------------------------------------

constexpr uint64_t kD10At25 = types(20, 28);
// Each of these masks names the two video types that share a bit rate. A row carrying a mask
// applies to those types alone: type 29 is held to 30,000,000 by V710 and skips V709, V711 and
// V712.
constexpr uint64_t kD10At30 = types(21, 29);
// Selects V711, which requires 40,000,000 bits per second.
constexpr uint64_t kD10At40 = types(22, 30);
// Selects V712, which requires 50,000,000 bits per second.
constexpr uint64_t kD10At50 = types(23, 31);

// First stage of the D10 check. It runs ahead of the line count tests because they tell PAL from
// NTSC by the frame rate code, which V702 limits to 3 or 4 here. V702 passes its permitted codes
// as constants to fill the second and third placeholders of its message.
const FieldRule kD10Rules[] = {
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {7},
     0x18500,
     "V700:Invalid video profile for D10:IMX, should be 4:2:2",
     {}},
    {kAny,
     0,
     TV_INT(level),
     Test::NotIn,
     {8},
     0x18501,
     "V701:Invalid video level for D10:IMX, should be main",
     {}},
    {kAny,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {3, 4},
     0x18502,
     "V702:Invalid frame rate code (%d) for D10:IMX, should be %d or %d",
     {TV_INT(frame_rate_code), k(3), k(4)}},
    {kAny,
     0,
     TV_INT(horizontal_size),
     Test::NotIn,
     {720},
     0x18510,
     "V703:Invalid horizontal size (%d) for D10:IMX, should be 720",
     {TV_INT(horizontal_size)}},
};

// Runs after the line count and GOP tests. The bit rate must equal the nominal figure exactly, not
// just stay below it, and V708 demands constant bit rate as well. Four rows share the code
// 0x18506, so the V number is what tells the rates apart. The DC precision field counts up from 8
// bits, hence 2 stands for 8 + 2 = 10 bits. The remaining rows ask for an interlaced picture with
// the top field first and no repeated field.
const FieldRule kD10FormatRules[] = {
    {kAny,
     0,
     TV_INT(chroma_format),
     Test::NotIn,
     {2},
     0x18504,
     "V707:Invalid chroma format (%d) for D10:IMX, should be 4:2:2 (2)",
     {TV_INT(chroma_format)}},
    {kAny,
     0,
     TV_INT(bitrate_mode),
     Test::NotIn,
     {1},
     0x18505,
     "V708:Invalid VBR bitrate for D10:IMX, should be CBR",
     {}},
    {kAny,
     kD10At25,
     TV_REAL(bit_rate),
     Test::NotIn,
     {25000000},
     0x18506,
     "V709:Invalid bitrate (%d) for 25Mbit D10:IMX, should be 25Mbit",
     {TV_REAL(bit_rate)}},
    {kAny,
     kD10At30,
     TV_REAL(bit_rate),
     Test::NotIn,
     {30000000},
     0x18506,
     "V710:Invalid bitrate (%d) for 30Mbit D10:IMX, should be 30Mbit",
     {TV_REAL(bit_rate)}},
    {kAny,
     kD10At40,
     TV_REAL(bit_rate),
     Test::NotIn,
     {40000000},
     0x18506,
     "V711:Invalid bitrate (%d) for 40Mbit D10:IMX, should be 40Mbit",
     {TV_REAL(bit_rate)}},
    {kAny,
     kD10At50,
     TV_REAL(bit_rate),
     Test::NotIn,
     {50000000},
     0x18506,
     "V712:Invalid bitrate (%d) for 50Mbit D10:IMX, should be 50Mbit",
     {TV_REAL(bit_rate)}},
    {kAny,
     0,
     TV_INT(intra_dc_precision),
     Test::NotIn,
     {2},
     0x18507,
     "V713:Invalid DC precision (%d) for D10:IMX, should be 10-bit(2)",
     {TV_INT(intra_dc_precision)}},
    {kAny,
     0,
     TV_INT(progressive_sequence),
     Test::NotIn,
     {0},
     0x18508,
     "V714:Invalid progressive sequence flag (%d) for D10:IMX, should be 0",
     {TV_INT(progressive_sequence)}},
    {kAny,
     0,
     TV_INT(progressive_frame),
     Test::NotIn,
     {0},
     0x18509,
     "V715:Invalid progressive frame flag (%d) for D10:IMX, should be 0",
     {TV_INT(progressive_frame)}},
    {kAny,
     0,
     TV_INT(topfirst),
     Test::NotIn,
     {1},
     0x1850a,
     "V716:Invalid top field first flag (%d) for D10:IMX, should be 1",
     {TV_INT(topfirst)}},
    {kAny,
     0,
     TV_INT(repeat_first_field),
     Test::NotIn,
     {0},
     0x1850b,
     "V717:Invalid repeat first field flag (%d) for D10:IMX, should be 0",
     {TV_INT(repeat_first_field)}},
};

// Per picture type t: the value each of the four flag tables must hold.
struct D10FlagRule {
  // Byte offset of a table's first entry inside mpeg_v_settings. Entry t is read at this offset
  // plus 4 * t, so the field named must be an array of at least three 32-bit integers.
  size_t table_offset;
  // The one value accepted for all three picture types.
  int32_t required;
  // Error code passed to fail(); it is the same for each picture type, so the report does not say
  // which entry was wrong.
  int32_t code;
  // Must contain exactly one %d, because check_d10_rules passes the value it found as the single
  // argument.
  const char* message;
};

// Storing offsets lets one loop cover four separate arrays. To hold another flag table to a fixed
// value, add a row here; the loop needs no change. The row order is the report order within one
// picture type.
const D10FlagRule kD10FlagRules[] = {
    {offsetof(mpeg_v_settings, frame_pred_dct_tab), 0, 0x1850c,
     "V718:Invalid frame pred frame DCT flag (%d) for D10:IMX, should be 0"},
    {offsetof(mpeg_v_settings, qscale_tab), 1, 0x1850d,
     "V719:Invalid qscale flag (%d) for D10:IMX, should be 1"},
    {offsetof(mpeg_v_settings, intravlc_tab), 1, 0x1850e,
     "V720:Invalid intra VLC flag (%d) for D10:IMX, should be 1"},
    {offsetof(mpeg_v_settings, altscan_tab), 0, 0x1850f,
     "V721:Invalid alt scan flag (%d) for D10:IMX, should be 0"},
};

// ---- XDCAM (codes 0x18000 + n)
// ---------------------------------------------------------------------

constexpr uint64_t kXdcam1080 = types(32, 33, 34);
// Limits a row to the 540-line XDCAM types, so the table below has no effect on types 32 to 34.
constexpr uint64_t kXdcam540 = types(35, 36, 37);

// Runs before the buffer size tests, which choose the expected size by level. With only levels 4
// and 6 accepted here, the branch for "not 4" in check_xdcam_rules stands for High 1440.
const FieldRule kXdcamRules[] = {
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4},
     0x18000,
     "V600:Invalid video profile for XDCAM, should be main",
     {}},
    {kAny,
     0,
     TV_INT(level),
     Test::NotIn,
     {4, 6},
     0x18001,
     "V601:Invalid video level for XDCAM, should be high or high1440",
     {}},
};

// Checks the coded and the display size separately, so a record with the right coded size but
// another display size still fails. A type 33 record of 1440x1080 with a display height of 1088
// passes V607 and is reported as V608. The height rows carry a type mask because XDCAM also has
// 540-line types, while the width rows and the rate row apply to every type.
const FieldRule kXdcamFormatRules[] = {
    {kAny,
     0,
     TV_INT(horizontal_size),
     Test::NotIn,
     {1440},
     0x18003,
     "V604:Invalid horizontal size (%d) for XDCAM, should be 1440",
     {TV_INT(horizontal_size)}},
    {kAny,
     0,
     TV_INT(display_horizontal_size),
     Test::NotIn,
     {1440},
     0x18004,
     "V605:Invalid display horizontal size (%d) for XDCAM, should be 1440",
     {TV_INT(display_horizontal_size)}},
    {kAny,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {1, 3, 4},
     0x18005,
     "V606:Invalid frame rate code (%d) for XDCAM HD, should be %d, %d or %d",
     {TV_INT(frame_rate_code), k(1), k(3), k(4)}},
    {kAny,
     kXdcam1080,
     TV_INT(vertical_size),
     Test::NotIn,
     {1080},
     0x18006,
     "V607:Invalid vertical size (%d) for XDCAM 1080, should be 1080",
     {TV_INT(vertical_size)}},
    {kAny,
     kXdcam1080,
     TV_INT(display_vertical_size),
     Test::NotIn,
     {1080},
     0x18007,
     "V608:Invalid display vertical size (%d) for XDCAM 1080, should be 1080",
     {TV_INT(display_vertical_size)}},
};

// The 540-line types hold half of 1080 lines and must be progressive, so V612 demands
// progressive_sequence 1. Every row carries the kXdcam540 mask, which is why check_xdcam_rules can
// run the table without testing the type first.
const FieldRule kXdcam540Rules[] = {
    {kAny,
     kXdcam540,
     TV_INT(vertical_size),
     Test::NotIn,
     {540},
     0x18008,
     "V610:Invalid video vertical size (%d) for XDCAM 540, should be 540",
     {TV_INT(vertical_size)}},
    {kAny,
     kXdcam540,
     TV_INT(display_vertical_size),
     Test::NotIn,
     {540},
     0x18009,
     "V611:Invalid display vertical size (%d) for XDCAM 540, should be 540",
     {TV_INT(display_vertical_size)}},
    {kAny,
     kXdcam540,
     TV_INT(progressive_sequence),
     Test::NotIn,
     {1},
     0x1800b,
     "V612:Invalid progressive sequence flag (%d) for progressive XDCAM 540, should be 1",
     {TV_INT(progressive_sequence)}},
};

// Constant-rate types (32 and 35) are judged by bit_rate, and variable-rate types (33, 34, 36 and
// 37) by max_bit_rate. The mode rows come first, so a wrong mode is reported before the figure
// that depends on it. Each 540-line type has half the rate of its 1080-line partner: 25,000,000
// for type 32 becomes 12,500,000 for type 35, 17,500,000 for 33 becomes 8,750,000 for 36, and
// 35,000,000 for 34 becomes 17,500,000 for 37. That is why types 33 and 37 share a row.
const FieldRule kXdcamRateRules[] = {
    {kAny,
     0,
     TV_INT(chroma_format),
     Test::NotIn,
     {1},
     0x1800d,
     "V614:Invalid chroma format (%d) for XDCAM, should be 4:2:0 (1)",
     {TV_INT(chroma_format)}},
    {kAny,
     types(32, 35),
     TV_INT(bitrate_mode),
     Test::NotIn,
     {1},
     0x1800e,
     "V615:Invalid VBR bitrate for CBR XDCAM, should be CBR",
     {}},
    {kAny,
     types(33, 34, 36, 37),
     TV_INT(bitrate_mode),
     Test::Is,
     {1},
     0x1800f,
     "V616:Invalid CBR bitrate for VBR XDCAM, should be VBR",
     {}},
    {kAny,
     types(32),
     TV_REAL(bit_rate),
     Test::NotIn,
     {25000000},
     0x18010,
     "V617:Invalid bitrate (%d) for 25Mbit XDCAM, should be 25Mbit",
     {TV_REAL(bit_rate)}},
    {kAny,
     types(33, 37),
     TV_REAL(max_bit_rate),
     Test::NotIn,
     {17500000},
     0x18010,
     "V619:Invalid bitrate (%d) for 17.5Mbit XDCAM, should be 17.5Mbit",
     {TV_REAL(max_bit_rate)}},
    {kAny,
     types(34),
     TV_REAL(max_bit_rate),
     Test::NotIn,
     {35000000},
     0x18010,
     "V620:Invalid bitrate (%d) for 35Mbit XDCAM, should be 35Mbit",
     {TV_REAL(max_bit_rate)}},
    {kAny,
     types(35),
     TV_REAL(bit_rate),
     Test::NotIn,
     {12500000},
     0x18010,
     "V618:Invalid bitrate (%d) for 12.5Mbit XDCAM, should be 12.5Mbit",
     {TV_REAL(bit_rate)}},
    {kAny,
     types(36),
     TV_REAL(max_bit_rate),
     Test::NotIn,
     {8750000},
     0x18010,
     "V621:Invalid bitrate (%d) for 8.75Mbit XDCAM, should be 8.75Mbit",
     {TV_REAL(max_bit_rate)}},
};

}  // namespace

// Runs the common table, then splits by level. The SD path ends with its size check, while the HD
// path adds the width rules and a progressive requirement.
bool check_hdv_hd1_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  // Level 8 is Main. Numerically lower codes are the higher levels, 6 for High 1440 and 4 for
  // High, and V259 reports anything above 8.
  const bool sd = s.level == 8;
  // Rows marked kSd or kHd rely on this fact. Without it the line count and frame rate rows of
  // kHd1Rules could not be tied to a level.
  const uint32_t facts = standard_facts(s) | (sd ? kSd : kHd);
  if (run_rules(ck, s, facts, kHd1Rules)) return true;
  // A wrong width is reported instead of the line count, never both from this line. SD returns
  // here, so interlaced pictures are accepted at Main level and V276 below is not reached.
  if (sd) return s.horizontal_size != 720 ? hd1_v275(ck, s) : hd1_v269(ck, s);
  if (check_hd1_hd_widths(ck, s, (facts & kPal) != 0)) return true;
  // Both HD widths of HD1 are progressive formats, so the flag is tested once here rather than in
  // each case of check_hd1_hd_widths.
  return s.progressive_sequence == 0 &&
         ck.fail(0x16008, "V276:Invalid video progressive sequence (%d) for HDV HD1, should be 1",
                 0);
}

// One table is enough because HD2 is a single format: level 6, 1440x1080, interlaced, constant
// 25,000,000 bits per second. Its rows need the PAL or NTSC fact for the frame rate and GOP
// length, but no SD or HD fact.
bool check_hdv_hd2_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  return run_rules(ck, s, standard_facts(s), kHd2Rules);
}

bool check_cablelabs_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  // HD is exactly level 4 here, unlike HD1, where every level other than 8 counts as HD. Level 6
  // is reported by V401, and if checking goes on it is held to the SD rows.
  const uint32_t facts = standard_facts(s) | (s.level == 4 ? kHd : kSd);
  return run_rules(ck, s, facts, kCableLabsRules);
}

// Applies the D10 rules in stages: basic format, line count, GOP structure, stream format, and
// finally the flag tables. Tests that join two fields are written out between the tables, so each
// fault is reported in the place that the numbering V700 to V721 suggests.
bool check_d10_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  // base_facts is enough here, since every D10 row is marked kAny. The choice between 625 and 525
  // lines is made below from the frame rate code itself.
  const uint32_t facts = base_facts(s);
  if (run_rules(ck, s, facts, kD10Rules)) return true;
  // D10 frames carry 608 (625-line) or 512 (525-line) coded lines, VBI lines included.
  if (s.frame_rate_code == 3 && s.vertical_size != 608 &&
      ck.fail(0x18512, "V704:Invalid vertical size (%d) for PAL D10:IMX, should be 608",
              s.vertical_size))
    return true;
  // Any code other than 3 is treated as 525-line. After V702 that means code 4, but if that report
  // let checking continue, code 5 is also held to 512 lines. The figures are the active lines plus
  // 32: 480 + 32 = 512, and 576 + 32 = 608 for PAL.
  if (s.frame_rate_code != 3 && s.vertical_size != 512 &&
      ck.fail(0x18511, "V705:Invalid vertical size (%d) for NTSC D10:IMX, should be 512",
              s.vertical_size))
    return true;
  if ((s.N != 1 || s.M != 1) &&
      ck.fail(0x18503, "V706:Invalid GOP structure, must be I frame only"))
    return true;
  if (run_rules(ck, s, facts, kD10FormatRules)) return true;
  // The flag tables are reached by byte offset, so the record is viewed as bytes. C++ allows any
  // object to be examined through unsigned char.
  const unsigned char* record = reinterpret_cast<const unsigned char*>(&s);
  for (int t = 0; t < 3; ++t) {
    for (const D10FlagRule& rule : kD10FlagRules) {
      int32_t value;
      // Copies the entry out instead of casting the byte pointer to int32_t, which avoids any
      // question of aliasing or alignment. For t = 2 the read starts 8 bytes past the table's
      // offset.
      std::memcpy(&value, record + rule.table_offset + sizeof(int32_t) * t, sizeof value);
      // If fail() returns false the loop carries on, so a single call can report several wrong
      // flags.
      if (value != rule.required && ck.fail(rule.code, rule.message, value)) return true;
    }
  }
  // Reached when no fail() call has asked to stop; faults may still have been reported on the way.
  return false;
}

// Alternates rule tables with tests that join several fields. The order matters for reporting:
// level before buffer size, picture size before field order, and GOP structure before bit rate.
// Like the D10 check it uses base_facts, because every XDCAM row is marked kAny and the variants
// are told apart by video type.
bool check_xdcam_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  const uint32_t facts = base_facts(s);
  if (run_rules(ck, s, facts, kXdcamRules)) return true;
  // The field counts units of 16384 bits, which is 2 KB, so 597 units are the 1194 KB named in the
  // message. The size must match exactly; a smaller buffer is refused as well.
  if (s.level == 4 && s.vbv_buffer_size != 597 &&
      ck.fail(0x18002, "V602:Invalid VBV buffer size for high level XDCAM, should be 1194 KB"))
    return true;
  // The same conversion for the lower level: 448 * 2 KB = 896 KB. The test covers any level but 4,
  // so a level already reported by V601 is also held to this size if checking continues.
  if (s.level != 4 && s.vbv_buffer_size != 448 &&
      ck.fail(0x18002, "V603:Invalid VBV buffer size for high level 1440 XDCAM, should be 896 KB"))
    return true;
  if (run_rules(ck, s, facts, kXdcamFormatRules)) return true;
  // Covers three consecutive video types, with both ends included. The span depends on the
  // numbering of the types, so inserting one among them would shift which types are tested for
  // field order.
  const bool lines_1080 =
      s.video_type >= VIDEO_TYPE_XDCAM_FIRST && s.video_type <= VIDEO_TYPE_XDCAM_FIRST + 2;
  // Field order matters only for interlaced material, so a progressive sequence skips the test.
  // With progressive_sequence 0 and topfirst 0, V609 is reported.
  if (lines_1080 && s.progressive_sequence != 1 && s.topfirst != 1 &&
      ck.fail(0x1800c, "V609:Invalid top-first flag (%d) for interlaced XDCAM, should be 1",
              s.topfirst))
    return true;
  // Has no effect on the 1080-line types, whose video type is outside the mask carried by each
  // row.
  if (run_rules(ck, s, facts, kXdcam540Rules)) return true;
  // N has an upper limit while M must be exactly 3. N = 15 with M = 3 passes, but N = 12 with M =
  // 2 fails even though N is in range, so the message prints both values.
  if ((s.N > 15 || s.M != 3) &&
      ck.fail(0x1800a,
              "V613:Invalid GOP-structure (N=%d, M=%d) for XDCAM, should be N <= 15, M = 3", s.N,
              s.M))
    return true;
  // As the last stage, its result is the result of the whole check.
  return run_rules(ck, s, facts, kXdcamRateRules);
}

}  // namespace tarnenc
