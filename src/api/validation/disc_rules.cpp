// Delivery-format rules of VideoCD, SuperVCD, DVD-Video, DVD-VR and MPEG-1 video on DVD.
#include "api/validation/rule_groups.h"

namespace tarnenc {

namespace {

// For the disc formats an undetermined standard is reported by the first rule; the PAL rules apply
// then.
uint32_t disc_facts(const mpeg_v_settings& s) {
  // Adds exactly one of the two standard bits. The test asks for Ntsc alone, so Undetermined falls
  // to kPal together with Pal.
  return base_facts(s) | (tv_standard_of(s) == TvStandard::Ntsc ? kNtsc : kPal);
}

// Returns true only when the standard is undetermined and fail asks to stop. If fail lets the
// check go on, the caller continues with its table under the PAL bit. The message must hold a
// single floating-point conversion, for the frame rate.
bool check_undetermined(RuleChecker& ck, const mpeg_v_settings& s, int32_t code,
                        const char* message) {
  return tv_standard_of(s) == TvStandard::Undetermined &&
         ck.fail(code, message, frame_rate_of_code(s.frame_rate_code));
}

// ---- VideoCD (codes 0x100 + n)
// ---------------------------------------------------------------------

const FieldRule kVcdRules[] = {
    {kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {288},
     0x102,
     "V090:Invalid video vertical size (%d) for VCD, should be 288",
     {TV_INT(vertical_size)}},
    {kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {240},
     0x102,
     "V091:Invalid video vertical size (%d) for VCD, should be 240",
     {TV_INT(vertical_size)}},
    {kAny,
     0,
     TV_INT(horizontal_size),
     Test::NotIn,
     {352},
     0x101,
     "V092:Invalid video horizontal size (%d) for VCD, should be 352",
     {TV_INT(horizontal_size)}},
    {kAny,
     0,
     TV_INT(bitrate_mode),
     Test::NotIn,
     {1},
     0x103,
     "V093:Invalid video bitrate mode (VBR) for VCD, should be CBR",
     {}},
    {kAny,
     0,
     kRateR,
     Test::Outside,
     {1140000, 1151929},
     0x104,
     "V094:Invalid video bit rate (%d) for VCD, range is %d .. %d",
     {kRateR, k(1140000), k(1151929)}},
};

// ---- SuperVCD (codes 0x800 + n)
// --------------------------------------------------------------------

const FieldRule kSvcdRules[] = {
    {kPal,
     0,
     TV_INT(N),
     Test::Above,
     {15},
     0x801,
     "V096:Invalid video I frame distance (%d) for PAL SVCD, should be <= 15",
     {TV_INT(N)}},
    {kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {576},
     0x802,
     "V097:Invalid video vertical size (%d) for PAL SVCD, should be 576",
     {TV_INT(vertical_size)}},
    {kNtsc,
     0,
     TV_INT(N),
     Test::Above,
     {18},
     0x801,
     "V098:Invalid video I frame distance (%d) for NTSC SVCD, should be <= 18",
     {TV_INT(N)}},
    {kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480},
     0x802,
     "V099:Invalid video vertical size (%d) for NTSC SVCD, should be 480",
     {TV_INT(vertical_size)}},
    {kAny,
     0,
     TV_INT(horizontal_size),
     Test::NotIn,
     {480},
     0x803,
     "V100:Invalid video horizontal size (%d) for SVCD, should be 480",
     {TV_INT(horizontal_size)}},
    {kAny,
     0,
     TV_INT(M),
     Test::Above,
     {3},
     0x804,
     "V101:Invalid video P frame distance (%d) for SVCD, should be <= 3",
     {TV_INT(M)}},
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4},
     0x805,
     "V102:Invalid video profile for SVCD, should be main",
     {}},
    {kAny,
     0,
     TV_INT(level),
     Test::NotIn,
     {8},
     0x806,
     "V103:Invalid video level for SVCD, should be main",
     {}},
    {kAny,
     0,
     TV_INT(svcd_user_blocks),
     Test::NotIn,
     {1},
     0x807,
     "V104:Invalid video svcd embed SVCD user blocks settings (%d), should be 1",
     {TV_INT(svcd_user_blocks)}},
    {kAny,
     0,
     TV_INT(progressive_sequence),
     Test::NotIn,
     {0},
     0x808,
     "V105:Invalid video progressive sequence (%d) for SVCD, should be 0",
     {TV_INT(progressive_sequence)}},
    {kAny,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {2, 3},
     0x809,
     "V106:Invalid video aspect ratio for SVCD, should be 4:3 or 16:9",
     {}},
    {kCbr,
     0,
     TV_REAL(bit_rate),
     Test::Above,
     {2646848},
     0x80a,
     "V107:Invalid video bit rate (%d) for SVCD, should be <= %d",
     {TV_REAL(bit_rate), k(2646848)}},
    {kNotCbr,
     0,
     TV_REAL(max_bit_rate),
     Test::Above,
     {2646848},
     0x80b,
     "V108:Invalid video maximum bit rate (%d) for SVCD, should be <= %d",
     {TV_REAL(max_bit_rate), k(2646848)}},
    {kAny,
     0,
     TV_INT(vbv_buffer_size),
     Test::Above,
     {112},
     0x80c,
     "V109:Invalid video vbv buffer size (%d) for SVCD, should be <= 112",
     {TV_INT(vbv_buffer_size)}},
};

// ---- DVD-Video and DVD-VR (codes 0x4000 + n)
// -------------------------------------------------------

constexpr uint64_t kDvdVideo = types(4);
// Bit n of such a mask stands for video type n; check_dvd_centre_offsets tests it with a one
// shifted by the type.
constexpr uint64_t kDvdVr = types(14);

// Rows shared by DVD-Video and DVD-VR that look at one field at a time. Rules that join several
// fields, such as width with height, follow in check_dvd_rules. A height of 288 or 240 therefore
// passes here and can still fail later beside a width of 720.
const FieldRule kDvdRules[] = {
    {kPal,
     0,
     TV_INT(N),
     Test::Above,
     {15},
     0x4001,
     "V111:Invalid video I frame distance (%d) for PAL DVD, should be <= 15",
     {TV_INT(N)}},
    {kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {576, 288},
     0x4003,
     "V112:Invalid video vertical size (%d) for PAL DVD, should be 576 or 288",
     {TV_INT(vertical_size)}},
    {kPal | kDisplayExt,
     0,
     TV_INT(transfer_characteristics),
     Test::NotIn,
     {5},
     0x4004,
     "V113:Invalid video transfer characteristics for PAL DVD, should be ITU-R BT.470-2 System B,G",
     {}},
    {kPal | kDisplayExt,
     0,
     TV_INT(color_primaries),
     Test::NotIn,
     {5},
     0x4005,
     "V114:Invalid video color primaries for PAL DVD, should be ITU-R BT.470-2 System B,G",
     {}},
    {kNtsc,
     0,
     TV_INT(N),
     Test::Above,
     {18},
     0x4001,
     "V115:Invalid video I frame distance (%d) for NTSC DVD, should be <= 18",
     {TV_INT(N)}},
    {kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480, 240},
     0x4003,
     "V116:Invalid video vertical size (%d) for NTSC DVD, should be 480 or 240",
     {TV_INT(vertical_size)}},
    {kNtsc | kDisplayExt,
     0,
     TV_INT(transfer_characteristics),
     Test::NotIn,
     {4, 6},
     0x4004,
     "V117:Invalid video transfer characteristics for NTSC DVD, should be ITU-R BT.470-2 System M "
     "or SMPTE 170M",
     {}},
    {kNtsc | kDisplayExt,
     0,
     TV_INT(color_primaries),
     Test::NotIn,
     {4, 6},
     0x4005,
     "V118:Invalid video color primaries for NTSC DVD, should be ITU-R BT.470-2 System M or SMPTE "
     "170M",
     {}},
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4, 5},
     0x4007,
     "V120:Invalid video profile for DVD, should be simple or main",
     {}},
    {kAny,
     0,
     TV_INT(level),
     Test::NotIn,
     {8},
     0x4008,
     "V121:Invalid video level for DVD, should be main",
     {}},
    {kAny,
     0,
     TV_INT(write_sequence_header),
     Test::Is,
     {0},
     0x4011,
     "V166:Invalid write sequence header setting (disabled) for DVD, should be enabled",
     {}},
};

// Frame centre offsets in 1/16 sample: each coded width has its own range.
struct CentreOffsetRange {
  // Mask of the types the row applies to; a type outside it skips the row.
  uint64_t video_types;
  int32_t width;
  // Inclusive and symmetric: offsets from -bound to bound pass.
  int32_t bound;
  int32_t code;
  // A null message selects kDvdVrOffsetMessage, which also prints the bounds. A message given here
  // receives just the width and the offset, so its range is typed into the text and must be
  // changed together with bound.
  const char* message;
};

// In whole samples, 1440 / 16 = 90 for width 720 and 1312 / 16 = 82 for width 704, which is half
// of what remains beside a 540-sample display width: (720 - 540) / 2 = 90 and (704 - 540) / 2 =
// 82. The last three rows carry the DVD-VR bit only, so a DVD-Video record of width 352 meets no
// horizontal offset limit.
const CentreOffsetRange kCentreOffsetRanges[] = {
    {kDvdVideo | kDvdVr, 720, 1440, 0x400e,
     "V131:Invalid video horizontal size(%d)/frame centre horizontal offset(%d) combination for "
     "DVD, offset range is "
     "-1440 .. 1440"},
    {kDvdVideo | kDvdVr, 704, 1312, 0x400e,
     "V132:Invalid video horizontal size(%d)/frame centre horizontal offset(%d) combination for "
     "DVD, offset range is "
     "-1312 .. 1312"},
    {kDvdVr, 544, 1080, 0x4016, nullptr},
    {kDvdVr, 480, 960, 0x4016, nullptr},
    {kDvdVr, 352, 656, 0x4016, nullptr},
};
// Takes four integers in this order: width, offset, lower bound, upper bound.
constexpr const char* kDvdVrOffsetMessage =
    "V256:Invalid video horizontal size(%d)/frame centre horizontal offset(%d) combination for "
    "DVD-VR, offset range "
    "is %d .. %d";

// The coded width selects one branch, and each branch returns, so a record is judged by the rules
// of a single width. The display width is compared only when the display extension is on. True
// means stop, as in the other rule functions.
bool check_dvd_widths(RuleChecker& ck, const mpeg_v_settings& s) {
  const int32_t h = s.horizontal_size, dh = s.display_horizontal_size, v = s.vertical_size;
  const bool vr = s.video_type == VIDEO_TYPE_DVD_VR, ext = s.display_extension != 0;
  // Shared height rule of the wider formats. The table has already let 288 and 240 through, and
  // this narrows the choice: 720x288 passes the table for PAL and fails here with 0x4002.
  auto v128 = [&] {
    return v != 480 && v != 576 &&
           ck.fail(0x4002,
                   "V128:Invalid video horizontal size(%d)/vertical size(%d) combination for DVD, "
                   "vertical size "
                   "should be 480 or 576",
                   h, v);
  };
  if (h == 720 || h == 704) {
    if (ext && dh != 540 && dh != 720 &&
        ck.fail(0x400d,
                "V127:Invalid video horizontal size(%d)/display horizontal size(%d) combination "
                "for DVD, display "
                "size should be 720 or 540",
                h, dh))
      return true;
    // Reached also after a display width failure that did not stop the check, so one record can
    // report both V127 and V128.
    return v128();
  }
  // These two widths belong to DVD-VR. A DVD-Video record of width 544 or 480 skips the branch,
  // matches no later one and ends at V130.
  if (vr && (h == 544 || h == 480)) {
    if (ext && dh != 540 && dh != 480 &&
        ck.fail(0x4015,
                "V255:Invalid video horizontal size(%d)/display horizontal size(%d) combination "
                "for DVD-VR, display "
                "size should be %d or %d",
                h, dh, 480, 540))
      return true;
    return v128();
  }
  // The two tests below exclude each other through vr and accept different display widths: 352 or
  // 360 for DVD-Video, 270 or 360 for DVD-VR. A display width of 270 thus passes for DVD-VR and
  // gives 0x400d for DVD-Video.
  if (h == 352) {
    if (!vr && ext && dh != 352 && dh != 360 &&
        ck.fail(0x400d,
                "V129:Invalid video horizontal size(%d)/display horizontal size(%d) combination "
                "for DVD, display "
                "size should be 352 or 360",
                352, dh))
      return true;
    if (vr && ext && dh != 360 && dh != 270 &&
        ck.fail(0x4015,
                "V255:Invalid video horizontal size(%d)/display horizontal size(%d) combination "
                "for DVD-VR, display "
                "size should be %d or %d",
                352, dh, 270, 360))
      return true;
    // No height test here: width 352 goes with the full and the half heights that the table
    // accepts.
    return false;
  }
  return ck.fail(0x4002,
                 "V130:Invalid video horizontal size (%d) for DVD, should be 720, 704 or 352", h);
}

// Looks for the row that fits type and width and reports an offset outside its range. A width
// without a row for the type gets no horizontal limit. Widths are not repeated in the table, so at
// most one row can fail.
bool check_dvd_centre_offsets(RuleChecker& ck, const mpeg_v_settings& s) {
  const int32_t h = s.horizontal_size, offset = s.frame_centre_horizontal_offset;
  // The shift is defined only for types 0 to 63. The dispatch leads here with the two DVD types
  // alone, and a new caller must keep to that range.
  const uint64_t type_bit = uint64_t{1} << s.video_type;  // 4 or 14
  for (const CentreOffsetRange& r : kCentreOffsetRanges) {
    // Skips rows of another type or width, and rows whose range holds the offset. For width 720,
    // an offset of 1440 is skipped as valid, while 1441 goes on to fail with 0x400e.
    if ((r.video_types & type_bit) == 0 || h != r.width ||
        (offset >= -r.bound && offset <= r.bound))
      continue;
    // Two calls are needed because the formats take different numbers of arguments. For DVD-VR,
    // width 544 and offset -1081 print the range -1080 .. 1080.
    const bool stop = r.message != nullptr
                          ? ck.fail(r.code, r.message, h, offset)
                          : ck.fail(r.code, kDvdVrOffsetMessage, h, offset, -r.bound, r.bound);
    if (stop) return true;
  }
  // Unlike the horizontal offset, the vertical one has no range: any value but zero fails,
  // whatever the width.
  return s.frame_centre_vertical_offset != 0 &&
         ck.fail(0x400f,
                 "V133:Invalid video frame centre vertical offset (%d) for DVD, should be 0",
                 s.frame_centre_vertical_offset);
}

// ---- MPEG-1 on DVD and DVD-VR (codes 0x4000 + n)
// ---------------------------------------------------

const FieldRule kMpeg1DvdRules[] = {
    {kAny,
     0,
     TV_INT(horizontal_size),
     Test::NotIn,
     {352},
     0x4012,
     "V248:Invalid video horizontal size (%d) for MPEG-1 DVD, should be 352",
     {TV_INT(horizontal_size)}},
    {kPal,
     0,
     TV_INT(N),
     Test::Above,
     {15},
     0x4001,
     "V111:Invalid video I frame distance (%d) for PAL DVD, should be <= 15",
     {TV_INT(N)}},
    {kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {288},
     0x4014,
     "V249:Invalid video vertical size (%d) for MPEG-1 PAL DVD, should be 288",
     {TV_INT(vertical_size)}},
    {kPal,
     types(13),
     TV_INT(aspect_ratio),
     Test::NotIn,
     {8},
     0x4013,
     "V250:Invalid video aspect ratio for MPEG-1 PAL DVD, should be 8(4:3)",
     {}},
    {kPal,
     types(15),
     TV_INT(aspect_ratio),
     Test::NotIn,
     {8, 3},
     0x4013,
     "V251:Invalid video aspect ratio for MPEG-1 PAL DVD-VR, should be 8(4:3) or 3(16:9)",
     {}},
    {kNtsc,
     0,
     TV_INT(N),
     Test::Above,
     {18},
     0x4001,
     "V115:Invalid video I frame distance (%d) for NTSC DVD, should be <= 18",
     {TV_INT(N)}},
    {kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {240},
     0x4014,
     "V252:Invalid video vertical size (%d) for MPEG-1 NTSC DVD, should be 240",
     {TV_INT(vertical_size)}},
    {kNtsc,
     types(13),
     TV_INT(aspect_ratio),
     Test::NotIn,
     {12},
     0x4013,
     "V253:Invalid video aspect ratio for MPEG-1 NTSC DVD, should be 12(4:3)",
     {}},
    {kNtsc,
     types(15),
     TV_INT(aspect_ratio),
     Test::NotIn,
     {12, 6},
     0x4013,
     "V254:Invalid video aspect ratio for MPEG-1 NTSC DVD-VR, should be 12(4:3) or 6(16:9)",
     {}},
    {kAny,
     0,
     TV_INT(write_sequence_header),
     Test::Is,
     {0},
     0x4011,
     "V166:Invalid write sequence header setting (disabled) for DVD, should be enabled",
     {}},
};

}  // namespace

// The standard is settled first because the table's height rows depend on it: 288 under kPal, 240
// under kNtsc. The other rows apply to both.
bool check_vcd_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  if (check_undetermined(ck, s, 0x100,
                         "V089:Invalid video frame rate (%.2ffps) for VCD, should be 23.976fps, "
                         "25fps or 29.97fps"))
    return true;
  return run_rules(ck, s, disc_facts(s), kVcdRules);
}

// The standard decides the height and the limit on N, 576 and 15 for PAL against 480 and 18 for
// NTSC. The rate limit of 2646848 is applied to bit_rate for constant rate and to max_bit_rate
// otherwise.
bool check_svcd_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  if (check_undetermined(
          ck, s, 0x800,
          "V095:Invalid video frame rate (%.2ffps) for SVCD, should be 25fps or 29.97fps"))
    return true;
  return run_rules(ck, s, disc_facts(s), kSvcdRules);
}

// Runs from the single-field table to rules that combine fields, then widths, centre offsets and
// finally the display extension. The order decides which failure is reported first, and with a
// stopping failure also which code the caller sees.
bool check_dvd_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  if (check_undetermined(
          ck, s, 0x4000,
          "V110:Invalid video frame rate (%.2f) for DVD, should be 25fps or 29.97fps"))
    return true;
  if (run_rules(ck, s, disc_facts(s), kDvdRules)) return true;
  const int32_t h = s.horizontal_size, v = s.vertical_size;
  // A 240-line picture has to be progressive. The message arguments are literals because the
  // condition has already fixed both values.
  if (v == 240 && s.progressive_sequence == 0 &&
      ck.fail(0x4009,
              "V122:Invalid video progressive sequence(%d)/vertical size(%d) combination for DVD, "
              "progressive "
              "sequence should be 1",
              0, 240))
    return true;
  // Code 2 stands for 4:3 and code 3 for 16:9.
  if (s.aspect_ratio != 2 && s.aspect_ratio != 3 &&
      ck.fail(0x400a, "V123:Invalid video aspect ratio for DVD, should be 4:3 or 16:9"))
    return true;
  // Wide pictures at width 352 need full height: 352x288 with code 3 fails, 352x480 with code 3
  // passes. It shares 0x400a with the rule above, but the two cannot both fire, since this one
  // requires code 3.
  if (s.aspect_ratio == 3 && h == 352 && v < 480 &&
      ck.fail(0x400a,
              "V124:Invalid video aspect ratio/horizontal size(%d) combination for DVD, aspect "
              "ratio should be 4:3",
              352))
    return true;
  // Written as a negated <= so that a NaN rate, for which every ordered comparison is false, fails
  // too. The rate is converted because %d needs an int. A rate of 9800000.5 fails although the
  // message shows 9800000.
  if (s.bitrate_mode == 1 && !(s.bit_rate <= 9800000.0) &&
      ck.fail(0x400b, "V125:Invalid video bit rate (%d) for DVD, should be <= %d",
              truncate_to_int32(s.bit_rate), 9800000))
    return true;
  // With any other mode the peak is limited, and bit_rate itself is not tested in this function.
  if (s.bitrate_mode != 1 && !(s.max_bit_rate <= 9800000.0) &&
      ck.fail(0x400c, "V126:Invalid video maximum bit rate (%d) for DVD, should be <= %d",
              truncate_to_int32(s.max_bit_rate), 9800000))
    return true;
  if (check_dvd_widths(ck, s)) return true;
  // The offsets count only when the picture display extension is on; otherwise their values are
  // ignored.
  if (s.picture_display_extension != 0 && check_dvd_centre_offsets(ck, s)) return true;
  // The two remaining rules concern the display extension, so a record without it is finished
  // here.
  if (s.display_extension == 0) return false;
  // The coded and the display height must match exactly: 480 beside a display height of 576 fails
  // with 0x4006.
  if (v != s.display_vertical_size &&
      ck.fail(0x4006,
              "V119:Invalid video vertical size(%d)/display vertical size(%d) combination for DVD, "
              "they should be "
              "equal",
              v, s.display_vertical_size))
    return true;
  return s.matrix_coefficients != 5 && s.matrix_coefficients != 6 &&
         ck.fail(0x4010,
                 "V134:Invalid video matrix coefficients for DVD, should be ITU-R BT.470-2 System "
                 "B,G or SMPTE 170M");
}

// Works in three steps: the table, the agreement of the constrained flag with the rate mode, and
// the constrained-parameters check on a copy. The steps after the table also run when a failure
// did not stop the check.
bool check_mpeg1_dvd_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  if (check_undetermined(
          ck, s, 0x4000,
          "V110:Invalid video frame rate (%.2f) for DVD, should be 25fps or 29.97fps"))
    return true;
  if (run_rules(ck, s, disc_facts(s), kMpeg1DvdRules)) return true;
  const bool cbr = s.bitrate_mode == 1;
  // The flag has to follow the rate mode: set for constant rate, clear otherwise. Mode 1 with the
  // flag at 0 prints 0 and asks for 1. Any non-zero flag counts as set.
  if (((cbr && s.constrained == 0) || (!cbr && s.constrained != 0)) &&
      ck.fail(0x4017, "V257:Invalid constrained parameters flag (%d) for MPEG-1 DVD, should be %d",
              s.constrained, cbr ? 1 : 0))
    return true;
  // DVD players take MPEG-1 only within the constrained parameters, whatever the flag says.
  mpeg_v_settings constrained_copy = s;
  // Variable-rate records carry a clear flag by the rule above, so it is forced on to have them
  // checked as well. The change stays in the copy, and the caller's record keeps its flag.
  constrained_copy.constrained = 1;
  // The copy breaks a generic rule only because the format demands the
  // constrained parameters: the failure is this format's (the record itself
  // passes the generic rules, and tarnEncNew accepts it).
  const int32_t code = check_constrained_parameters(ck.printer(), &constrained_copy, ck.options());
  // The called check gets the printer and the options but not ck, so its outcome enters ck only
  // through this merge. Whichever generic code it returns becomes 0x4017, the code V257 uses as
  // well, and zero stays zero.
  return ck.merge(code != 0 ? 0x4017 : 0);
}

}  // namespace tarnenc
