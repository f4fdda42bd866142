// Delivery-format rules of DVB, MicroMV, D-VHS and ATSC.
#include "api/validation/rule_groups.h"

namespace tarnenc {

namespace {

// ---- DVB (codes 0x12000 + n); SD is a level above 7
// ------------------------------------------------

const FieldRule kDvbRules[] = {
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4, 5},
     0x12000,
     "V167:Invalid video profile (%d) for DVB, should be simple or main",
     {TV_INT(profile)}},
    {kSd | kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {576, 288},
     0x12001,
     "V168:Invalid video vertical size (%d) for PAL DVB SDTV, should be 576 or 288",
     {TV_INT(vertical_size)}},
    {kSd | kPal,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {3},
     0x12002,
     "V169:Invalid video frame rate (%.2f) for PAL DVB SDTV, should be 25fps",
     {kFrameRate}},
    {kSd | kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480, 240},
     0x12001,
     "V170:Invalid video vertical size (%d) for NTSC DVB SDTV, should be 480 or 240",
     {TV_INT(vertical_size)}},
    {kSd | kNtsc,
     0,
     TV_INT(frame_rate_code),
     Test::Above,
     {5},
     0x12002,
     "V171:Invalid video frame rate (%.2f) for NTSC DVB SDTV, should be 23.976, 24, 29.97 or 30 "
     "fps",
     {kFrameRate}},
    {kAny,
     0,
     TV_INT(chroma_format),
     Test::NotIn,
     {1},
     0x12003,
     "V172:Invalid video chroma format for DVB, must be 4:2:0",
     {}},
    {kAny,
     0,
     TV_INT(write_sequence_header),
     Test::Is,
     {0},
     0x12004,
     "V173:Invalid write sequence header setting (disabled) for DVB, should be enabled",
     {}},
    {kHd,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {3, 4},
     0x12005,
     "V174:Invalid video aspect ratio for DVB HDTV, should be 16:9 or 2.21:1",
     {}},
};

// Matches the SD width with the line counts it may carry, after kDvbRules has tested the line
// count against the TV standard alone. A true result means that fail() returned true and checking
// must stop. False means either that the pair is allowed or that fail() reported it and let
// checking go on. With a PAL record, 544x288 gets past V168, which allows 576 or 288, and is
// caught here by V175.
bool check_dvb_sd_widths(RuleChecker& ck, const mpeg_v_settings& s, bool pal) {
  const int32_t h = s.horizontal_size, v = s.vertical_size;
  // These widths need a full-height picture, so 240 and 288 lines are refused. Both 480 and 576
  // are accepted whatever the value of pal, because V168 and V170 have already tied the line count
  // to the standard.
  if (is_one_of(h, {720, 544, 480}))
    return !is_one_of(v, {480, 576}) && ck.fail(0x12006,
                                                "V175:Invalid video horizontal size(%d)/vertical "
                                                "size(%d) combination for DVB SDTV, vertical size "
                                                "should be 480 or 576",
                                                h, v);
  // 640 goes with 480 lines alone. A PAL record of 640x576 satisfies V168 and is reported here as
  // V176.
  if (h == 640)
    return v != 480 &&
           ck.fail(
               0x12006,
               "V176:Invalid video horizontal size(%d)/vertical size(%d) combination for DVB SDTV, "
               "vertical size should be 480",
               640, v);
  // 352 is the one width whose line counts depend on pal. This branch has to stay ahead of the
  // plain h == 352 test below, which would otherwise hold PAL pictures to 480 or 240 lines.
  if (h == 352 && pal)
    return !is_one_of(v, {576, 288}) && ck.fail(0x12006,
                                                "V177:Invalid video horizontal size(%d)/vertical "
                                                "size(%d) combination for DVB SDTV, vertical size "
                                                "should be 576 or 288",
                                                352, v);
  // Reached with pal false, since the branch above returns for PAL at this width whether or not it
  // finds a fault.
  if (h == 352)
    return !is_one_of(v, {480, 240}) && ck.fail(0x12006,
                                                "V178:Invalid video horizontal size(%d)/vertical "
                                                "size(%d) combination for DVB SDTV, vertical size "
                                                "should be 480 or 240",
                                                352, v);
  // The five permitted widths have all returned by now, so no further condition is needed before
  // failing.
  return ck.fail(
      0x12006,
      "V179:Invalid video horizontal size (%d) for DVB, should be 720, 640, 544, 480 or 352", h);
}

// ---- MicroMV (codes 0x13000 + n)
// -------------------------------------------------------------------

const FieldRule kMicroMvRules[] = {
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4},
     0x13000,
     "V180:Invalid video profile for MicroMV, should be main",
     {}},
    {kAny,
     0,
     TV_INT(level),
     Test::NotIn,
     {8},
     0x13001,
     "V181:Invalid video level for MicroMV, should be main",
     {}},
    {kPal,
     0,
     TV_INT(N),
     Test::Above,
     {12},
     0x13002,
     "V182:Invalid video I frame distance (%d) for PAL MicroMV, should be <= 12",
     {TV_INT(N)}},
    {kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {576},
     0x13003,
     "V183:Invalid video vertical size (%d) for PAL MicroMV, should be 576",
     {TV_INT(vertical_size)}},
    {kPal,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {3},
     0x13004,
     "V184:Invalid video frame rate (%.2f) for PAL MicroMV, should be 25 fps",
     {kFrameRate}},
    {kNtsc,
     0,
     TV_INT(N),
     Test::Above,
     {15},
     0x13002,
     "V185:Invalid video I frame distance (%d) for NTSC MicroMV, should be <= 15",
     {TV_INT(N)}},
    {kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480},
     0x13003,
     "V186:Invalid video vertical size (%d) for NTSC MicroMV, should be 480",
     {TV_INT(vertical_size)}},
    {kNtsc,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {4},
     0x13004,
     "V187:Invalid video frame rate (%.2f) for NTSC MicroMV, should be 29.97 fps",
     {kFrameRate}},
    {kAny,
     0,
     TV_INT(M),
     Test::Above,
     {3},
     0x13005,
     "V188:Invalid video P frame distance (%d) for MicroMV, should be <= 3",
     {TV_INT(M)}},
    {kAny,
     0,
     TV_INT(write_sequence_header),
     Test::Is,
     {0},
     0x13006,
     "V189:Invalid write sequence header setting (disabled) for MicroMV, should be enabled",
     {}},
    {kAny,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {2, 3},
     0x13007,
     "V190:Invalid video aspect ratio for MicroMV, should be 4:3 or 16:9",
     {}},
    {kAny,
     0,
     TV_INT(horizontal_size),
     Test::NotIn,
     {720},
     0x13008,
     "V191:Invalid video horizontal size(%d) for MicroMV, should be 720",
     {TV_INT(horizontal_size)}},
};

// ---- D-VHS (codes 0x14000 + n); SD is Main level
// ---------------------------------------------------

const FieldRule kDvhsRules[] = {
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4},
     0x14000,
     "V192:Invalid video profile for DVHS, should be main",
     {}},
    {kAny,
     0,
     TV_INT(level),
     Test::Above,
     {8},
     0x14001,
     "V193:Invalid video level for DVHS, should be main, high1440 or high",
     {}},
    {kSd | kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {576, 288},
     0x14002,
     "V194:Invalid video vertical size (%d) for PAL DVHS SDTV, should be 576 or 288",
     {TV_INT(vertical_size)}},
    {kSd | kPal,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {3},
     0x14003,
     "V195:Invalid video frame rate (%.2f) for PAL DVHS SDTV, should be 25 fps",
     {kFrameRate}},
    {kSd | kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480, 240},
     0x14002,
     "V196:Invalid video vertical size (%d) for NTSC DVHS SDTV, should be 480 or 240",
     {TV_INT(vertical_size)}},
    {kSd | kNtsc,
     0,
     TV_INT(frame_rate_code),
     Test::Above,
     {5},
     0x14003,
     "V197:Invalid video frame rate (%.2f) for NTSC DVHS SDTV, should be 23.976, 24, 29.97 or 30 "
     "fps",
     {kFrameRate}},
    {kHd | kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {576, 720, 1080},
     0x14002,
     "V198:Invalid video vertical size (%d) for PAL DVHS HDTV, should be 576, 720 or 1080",
     {TV_INT(vertical_size)}},
    {kHd | kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480, 720, 1080},
     0x14002,
     "V199:Invalid video vertical size (%d) for NTSC DVHS HDTV, should be 480, 720 or 1080",
     {TV_INT(vertical_size)}},
    {kAny,
     0,
     TV_INT(chroma_format),
     Test::NotIn,
     {1},
     0x14004,
     "V200:Invalid video chroma format for DVHS, must be 4:2:0",
     {}},
    {kAny,
     0,
     TV_INT(write_sequence_header),
     Test::Is,
     {0},
     0x14005,
     "V201:Invalid write sequence header setting (disabled) for DVHS, should be enabled",
     {}},
};

// Run for a width of exactly 1280, which is why V207 prints the constant k(1280) instead of
// reading the field. A row's test describes the faulty value, not the permitted one: NotIn {720}
// reports 1280x1080 and passes 1280x720. Likewise Is {0} reports a progressive_sequence of 0, so
// V209 can print k(0). The arguments in the last braces must keep the order and number of the
// placeholders in the message.
const FieldRule kDvhs1280Rules[] = {
    {kAny,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {720},
     0x14006,
     "V207:Invalid video horizontal size(%d)/vertical size(%d) combination for DVHS HDTV, vertical "
     "size should be 720",
     {k(1280), TV_INT(vertical_size)}},
    {kAny,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {3},
     0x14007,
     "V208:Invalid video aspect ratio for DVHS HDTV, should be 16:9",
     {}},
    {kAny,
     0,
     TV_INT(progressive_sequence),
     Test::Is,
     {0},
     0x14008,
     "V209:Invalid video progressive sequence (%d) for DVHS HDTV, should be 1",
     {k(0)}},
};

// Run for a width of 1440, the interlaced HD format: progressive_sequence has to be 0, the reverse
// of the 1280 and 720 tables. V215 prints the field itself because NotIn {0} catches every
// non-zero value. Both standards need 1080 lines, but each has its own row so that the message can
// name it. PAL takes rate code 3 (25 fps), NTSC code 4 or 5 (29.97 or 30 fps).
const FieldRule kDvhs1440Rules[] = {
    {kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {1080},
     0x14006,
     "V210:Invalid video horizontal size(%d)/vertical size(%d) combination for PAL DVHS HDTV, "
     "vertical size should be "
     "1080",
     {k(1440), TV_INT(vertical_size)}},
    {kPal,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {3},
     0x14003,
     "V211:Invalid video frame rate (%.2f) for PAL DVHS HDTV, should be 25 fps",
     {kFrameRate}},
    {kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {1080},
     0x14006,
     "V212:Invalid video horizontal size(%d)/vertical size(%d) combination for NTSC DVHS HDTV, "
     "vertical size should "
     "be 1080",
     {k(1440), TV_INT(vertical_size)}},
    {kNtsc,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {4, 5},
     0x14003,
     "V213:Invalid video frame rate (%.2f) for NTSC DVHS HDTV, should be 29.97 or 30 fps",
     {kFrameRate}},
    {kAny,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {3},
     0x14007,
     "V214:Invalid video aspect ratio for DVHS HDTV, should be 16:9",
     {}},
    {kAny,
     0,
     TV_INT(progressive_sequence),
     Test::NotIn,
     {0},
     0x14008,
     "V215:Invalid video progressive sequence (%d) for DVHS HDTV, should be 0",
     {TV_INT(progressive_sequence)}},
};

// Run for a width of 1920. There is no progressive_sequence row, because at this width the flag
// matters only together with the frame rate; check_dvhs_hd tests that pair once the table is done.
// The NTSC rate row rejects codes above 5, so 59.94 fps (code 7) is refused while 30 fps (code 5)
// passes.
const FieldRule kDvhs1920Rules[] = {
    {kAny,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {1080},
     0x14006,
     "V216:Invalid video horizontal size(%d)/vertical size(%d) combination for PAL DVHS HDTV, "
     "vertical size should be "
     "1080",
     {k(1920), TV_INT(vertical_size)}},
    {kPal,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {3},
     0x14003,
     "V217:Invalid video frame rate (%.2f) for PAL DVHS HDTV, should be 25 fps",
     {kFrameRate}},
    {kNtsc,
     0,
     TV_INT(frame_rate_code),
     Test::Above,
     {5},
     0x14003,
     "V218:Invalid video frame rate (%.2f) for NTSC DVHS HDTV, should be 23.976, 24, 29.97 or 30 "
     "fps",
     {kFrameRate}},
    {kAny,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {3},
     0x14007,
     "V219:Invalid video aspect ratio for DVHS HDTV, should be 16:9",
     {}},
};

// Run for a width of 720 at an HD level, which means progressive 480 or 576 line pictures at the
// doubled rates: code 6 (50 fps) for PAL and code 7 (59.94 fps) for NTSC. V202 accepts either line
// count, because V198 and V199 in kDvhsRules have already compared it with the standard. A PAL
// record of 720x480 is therefore reported as V198 and not as V202.
const FieldRule kDvhs720Rules[] = {
    {kAny,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480, 576},
     0x14006,
     "V202:Invalid video horizontal size(%d)/vertical size(%d) combination for DVHS HDTV, vertical "
     "size should be 480 "
     "or 576",
     {k(720), TV_INT(vertical_size)}},
    {kAny,
     0,
     TV_INT(aspect_ratio),
     Test::NotIn,
     {2, 3},
     0x14007,
     "V203:Invalid video aspect ratio for 720 DVHS HDTV, should be 4:3 or 16:9",
     {}},
    {kPal,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {6},
     0x14003,
     "V204:Invalid video frame rate (%.2f) for PAL DVHS 720 HDTV, should be 50 fps",
     {kFrameRate}},
    {kNtsc,
     0,
     TV_INT(frame_rate_code),
     Test::NotIn,
     {7},
     0x14003,
     "V205:Invalid video frame rate (%.2f) for NTSC DVHS 720 HDTV, should be 59.97 fps",
     {kFrameRate}},
    {kAny,
     0,
     TV_INT(progressive_sequence),
     Test::Is,
     {0},
     0x14008,
     "V206:Invalid video progressive sequence (%d) for DVHS 720 HDTV, should be 1",
     {k(0)}},
};

// Chooses a rule table by width, after kDvhsRules has covered what all D-VHS records share. The
// split by width lets each table state its own line count, shape and scan type without a width
// condition in every row. The result has the usual meaning: true stops the checking.
bool check_dvhs_hd(RuleChecker& ck, const mpeg_v_settings& s, uint32_t facts) {
  switch (s.horizontal_size) {
    case 1280:
      return run_rules(ck, s, facts, kDvhs1280Rules);
    case 1440:
      return run_rules(ck, s, facts, kDvhs1440Rules);
    case 1920:
      // The table comes first, so a wrong line count, rate or aspect ratio at this width is
      // reported before the scan type.
      if (run_rules(ck, s, facts, kDvhs1920Rules)) return true;
      // Joins two fields, whereas each table row tests one, so it is written out by hand. Codes 1
      // and 2 (23.976 and 24 fps) must be progressive at 1920; an interlaced record with code 4
      // passes, and one with code 1 is reported as V220.
      return s.frame_rate_code <= 2 && s.progressive_sequence == 0 &&
             ck.fail(0x14008,
                     "V220:Invalid video progressive sequence (%d) for DVHS HDTV, should be 1", 0);
    case 720:
      return run_rules(ck, s, facts, kDvhs720Rules);
    default:
      // Prints the width itself, as this branch covers every value without a case of its own.
      return ck.fail(0x14006,
                     "V221:Invalid video horizontal size (%d) for DVHS HDTV, should be 720, 1280, "
                     "1440 or 1920",
                     s.horizontal_size);
  }
}

// Checks Main level D-VHS after kDvhsRules. The film-rate rule comes first since it holds for
// every width, then the width decides which line counts are allowed. As in the DVB check, the line
// count has already been compared with the standard, so what remains is the pairing of width and
// height.
bool check_dvhs_sd(RuleChecker& ck, const mpeg_v_settings& s, bool pal) {
  const int32_t h = s.horizontal_size, v = s.vertical_size;
  // Codes 1 and 2 are the film rates, 23.976 and 24 fps. If fail() returns false the function goes
  // on to the width, so one record can be reported for both scan type and size.
  if (s.frame_rate_code <= 2 && s.progressive_sequence == 0 &&
      ck.fail(0x14008, "V222:Invalid video progressive sequence (%d) for DVHS SDTV, should be 1",
              0))
    return true;
  // Half-height pictures are refused at these widths: 720x288 with PAL satisfies V194 and is then
  // caught by V223.
  if (is_one_of(h, {720, 544, 480}))
    return !is_one_of(v, {480, 576}) && ck.fail(0x14006,
                                                "V223:Invalid video horizontal size(%d)/vertical "
                                                "size(%d) combination for DVHS SDTV, vertical size "
                                                "should be 480 or 576",
                                                h, v);
  // Both widths go with 480 lines alone, so 704x576 with PAL passes V194 and is reported as V224.
  if (is_one_of(h, {704, 640}))
    return v != 480 && ck.fail(0x14006,
                               "V224:Invalid video horizontal size(%d)/vertical size(%d) "
                               "combination for DVHS SDTV, "
                               "vertical size should be 480",
                               h, v);
  // This width has two independent questions, the line count and the scan type. That is why the
  // line count tests return only when fail() says stop, unlike the branches above, which return at
  // once.
  if (h == 352) {
    // Exactly one of this test and the next can apply, as they need opposite values of pal.
    if (pal && !is_one_of(v, {576, 288}) &&
        ck.fail(0x14006,
                "V225:Invalid video horizontal size(%d)/vertical size(%d) combination for DVHS "
                "SDTV, vertical size "
                "should be 576 or 288",
                352, v))
      return true;
    if (!pal && !is_one_of(v, {480, 240}) &&
        ck.fail(0x14006,
                "V226:Invalid video horizontal size(%d)/vertical size(%d) combination for DVHS "
                "SDTV, vertical size "
                "should be 480 or 240",
                352, v))
      return true;
    // Below 480 lines, meaning 240 or 288 among the allowed heights, the picture must be
    // progressive. 352x240 with progressive_sequence 0 is reported as V227, while 352x480 with the
    // same flag passes.
    return v < 480 && s.progressive_sequence == 0 &&
           ck.fail(0x14008,
                   "V227:Invalid video progressive sequence (%d) for DVHS SDTV, should be 1", 0);
  }
  // Every listed width has returned above, including 352, so what is left is an unsupported width.
  return ck.fail(
      0x14006,
      "V228:Invalid video horizontal size (%d) for DVHS, should be 720, 704, 640, 544, 480 or 352",
      h);
}

// ---- ATSC and ATSC HDR (codes 0x15000 + n)
// ---------------------------------------------------------

const FieldRule kAtscRules[] = {
    {kAny,
     0,
     TV_INT(profile),
     Test::NotIn,
     {4},
     0x15000,
     "V229:Invalid video profile (%d) for ATSC HDTV, should be main",
     {TV_INT(profile)}},
    {kPal,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {288, 576, 720, 1080},
     0x15001,
     "V230:Invalid video vertical size (%d) for PAL ATSC HDTV, should be 288, 576, 720 or 1080",
     {TV_INT(vertical_size)}},
    {kNtsc,
     0,
     TV_INT(vertical_size),
     Test::NotIn,
     {480, 720, 1080},
     0x15001,
     "V231:Invalid video vertical size (%d) for NTSC ATSC HDTV, should be 480, 720 or 1080",
     {TV_INT(vertical_size)}},
};

// Kept apart from kAtscRules because the hand-written rate checks V232 to V234 run between the two
// tables; merging them would change the order in which faults are reported. The buffer limit is
// inclusive: 488 passes and 489 fails. In MPEG-2 units of 16384 bits, 488 comes to 7,995,392 bits.
const FieldRule kAtscFormatRules[] = {
    {kAny,
     0,
     TV_INT(chroma_format),
     Test::NotIn,
     {1},
     0x15004,
     "V235:Invalid video chroma format for ATSC HDTV, must be 4:2:0",
     {}},
    {kAny,
     0,
     TV_INT(vbv_buffer_size),
     Test::Above,
     {488},
     0x15005,
     "V236:Invalid video vbv buffer size (%d) for ATSC HDTV, should be <= 488",
     {TV_INT(vbv_buffer_size)}},
    {kAny,
     0,
     TV_INT(write_sequence_header),
     Test::Is,
     {0},
     0x15006,
     "V237:Invalid write sequence header setting (disabled) for ATSC HDTV, should be enabled",
     {}},
};

// Bits per second, held as a double to compare with the governing rate. V233 prints the limit from
// its own integer literal, so a change here needs the same change in that call.
constexpr double kAtscHdrMaxRate = 38800000.0;
// The limit for plain ATSC outside PAL. V234 repeats it as an integer literal in the same way, and
// the two must agree.
constexpr double kAtscMaxRate = 19400000.0;

// Accepts 4:3 (2) and 16:9 (3) but not square samples (1). Shared by the widths 704, 720, 544, 480
// and 352; 640 has its own rule because it does allow square samples.
bool atsc_v239(RuleChecker& ck, const mpeg_v_settings& s) {
  return !is_one_of(s.aspect_ratio, {2, 3}) &&
         ck.fail(0x15008, "V239:Invalid video aspect ratio for ATSC HDTV, should be 4:3 or 16:9");
}

// The caller supplies the one line count its width may have: 480 for 704 and 640, 576 for 720, 544
// and 480. The width in the report is read from the record because several widths share this
// check.
bool atsc_v241(RuleChecker& ck, const mpeg_v_settings& s, int32_t lines) {
  return s.vertical_size != lines && ck.fail(0x15007,
                                             "V241:Invalid video horizontal size(%d)/vertical "
                                             "size(%d) combination for ATSC HDTV, vertical size "
                                             "should be 480 or 576",
                                             s.horizontal_size, s.vertical_size);
}

// The aspect rule of the two HD widths, 1920 and 1280: square samples (1) or 16:9 (3), so 4:3 (2)
// is refused.
bool atsc_v244(RuleChecker& ck, const mpeg_v_settings& s) {
  return !is_one_of(s.aspect_ratio, {1, 3}) &&
         ck.fail(0x15008,
                 "V244:Invalid video aspect ratio for ATSC HDTV, should be square or 16:9");
}

// The caller works out whether its width, height and rate call for a progressive sequence, and
// this helper compares the flag. The report can pass a literal 0, since the condition has just
// established that value.
bool atsc_v240(RuleChecker& ck, const mpeg_v_settings& s, bool needs_progressive) {
  return needs_progressive && s.progressive_sequence == 0 &&
         ck.fail(0x15009, "V240:Invalid video progressive sequence (%d) for ATSC HDTV, should be 1",
                 0);
}

// Last stage of the ATSC check: the width selects the permitted line count, aspect ratio, rate and
// scan type. The helpers are chained with ||, so the first one whose fail() returns true ends the
// chain, and the order of the operands is the order of the reports.
bool check_atsc_widths(RuleChecker& ck, const mpeg_v_settings& s) {
  const int32_t v = s.vertical_size, frc = s.frame_rate_code;
  switch (s.horizontal_size) {
    case 1920:
      if (v != 1080 && ck.fail(0x15007,
                               "V245:Invalid video horizontal size(%d)/vertical size(%d) "
                               "combination for ATSC HDTV, vertical size "
                               "should be 1080",
                               1920, v))
        return true;
      // V232 has already refused rates above code 5 for pictures taller than 720 lines. This test
      // adds the width: 1920x720 at code 6 gets past V232, and if the V245 report lets checking
      // continue, its rate is reported here.
      if (frc > 5 && ck.fail(0x15002,
                             "V246:Invalid video frame rate (%.2f) for ATSC HDTV, should be "
                             "23.976, 24, 25, 29.97 or 30 fps",
                             frame_rate_of_code(frc)))
        return true;
      // At 1920 the film rates, codes 1 and 2, must be progressive; codes 3 to 5 may be
      // interlaced.
      return atsc_v244(ck, s) || atsc_v240(ck, s, frc <= 2);
    case 1280:
      if (v != 720 && ck.fail(0x15007,
                              "V243:Invalid video horizontal size(%d)/vertical size(%d) "
                              "combination for ATSC HDTV, vertical size "
                              "should be 720",
                              1280, v))
        return true;
      // 720-line pictures have to be progressive at every rate, hence the constant true.
      return atsc_v244(ck, s) || atsc_v240(ck, s, true);
    case 704:
      // Interlace is allowed here at 29.97 and 30 fps alone. At code 7 (59.94 fps) with
      // progressive_sequence 0, V240 is reported.
      return atsc_v241(ck, s, 480) || atsc_v239(ck, s) || atsc_v240(ck, s, frc != 4 && frc != 5);
    case 640:
      // Same line count and scan rules as 704, but the aspect test sits in between and differs:
      // square samples (1) are allowed and 16:9 (3) is not.
      if (atsc_v241(ck, s, 480)) return true;
      if (!is_one_of(s.aspect_ratio, {1, 2}) &&
          ck.fail(0x15008,
                  "V242:Invalid video aspect ratio for ATSC HDTV, should be square or 4:3"))
        return true;
      return atsc_v240(ck, s, frc != 4 && frc != 5);
    // Three widths share one rule: 576 lines and an aspect ratio of 4:3 or 16:9. No scan type is
    // demanded, so both interlaced and progressive sequences pass.
    case 720:
    case 544:
    case 480:
      return atsc_v241(ck, s, 576) || atsc_v239(ck, s);
    case 352:
      if (!is_one_of(v, {288, 576}) && ck.fail(0x15007,
                                               "V238:Invalid video horizontal size(%d)/vertical "
                                               "size(%d) combination for ATSC HDTV, vertical size "
                                               "should be 288 or 576",
                                               352, v))
        return true;
      // Only the 288-line form must be progressive; 352x576 may be interlaced.
      return atsc_v239(ck, s) || atsc_v240(ck, s, v == 288);
    default:
      return ck.fail(0x15007,
                     "V247:Invalid video horizontal size (%d) for ATSC HDTV, should be 352, 480, "
                     "544, 640, 704, 720, "
                     "1280 or 1920",
                     s.horizontal_size);
  }
}

}  // namespace

bool check_dvb_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  // MPEG-2 level codes fall as the level rises: 8 is Main, 6 is High 1440 and 4 is High. A value
  // above 7 therefore means Main or lower.
  const bool sd = s.level > 7;
  // The SD or HD fact is added by hand because the split by level differs between formats. The
  // rows marked kSd or kHd depend on it.
  const uint32_t facts = standard_facts(s) | (sd ? kSd : kHd);
  if (run_rules(ck, s, facts, kDvbRules)) return true;
  // At an HD level the table is the whole check and the result is false. Only SD goes on to the
  // pairing of width and height.
  return sd && check_dvb_sd_widths(ck, s, (facts & kPal) != 0);
}

// No SD or HD fact is added, because no row of this table asks for one; the level is fixed by
// V181.
bool check_micromv_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  return run_rules(ck, s, standard_facts(s), kMicroMvRules);
}

bool check_dvhs_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  // SD is exactly level 8 here, whereas the DVB check takes anything above 7. Level 10 is reported
  // by V193, and if checking goes on it is handled as HD.
  const bool sd = s.level == 8;
  const uint32_t facts = standard_facts(s) | (sd ? kSd : kHd);
  if (run_rules(ck, s, facts, kDvhsRules)) return true;
  // The common table has to run first: the width checks assume that the line count has been
  // matched to the standard.
  return sd ? check_dvhs_sd(ck, s, (facts & kPal) != 0) : check_dvhs_hd(ck, s, facts);
}

// Runs from general to specific: profile and line count, then frame rate, bit rate and stream
// format, and finally the rules of the particular width. Each stage returns true as soon as a
// fail() call does, so this order also settles which fault is reported first.
bool check_atsc_rules(RuleChecker& ck, const mpeg_v_settings& s) {
  const uint32_t facts = standard_facts(s);
  const bool pal = (facts & kPal) != 0;
  if (run_rules(ck, s, facts, kAtscRules)) return true;
  // Rates above 30 fps are refused for more than 720 lines or for widths under 640. At code 7,
  // 1280x720 and 704x480 pass, while 1920x1080 and 544x576 are reported.
  if (s.frame_rate_code > 5 && (s.vertical_size > 720 || s.horizontal_size < 640) &&
      ck.fail(0x15002,
              "V232:Invalid video frame rate (%.2f) for ATSC HDTV, should be 23.976, 24, 25, 29.97 "
              "or 30 fps",
              frame_rate_of_code(s.frame_rate_code)))
    return true;
  // ATSC HDR, and ATSC at a 625-line frame rate, allow the higher rate.
  const double rate = governing_rate(s);
  // Written as !(rate <= limit) instead of rate > limit so that a NaN rate also fails, since every
  // ordered comparison with NaN is false. The limit is inclusive: 38,800,000 passes. The rate is
  // converted to int32_t because the message prints it with %d, and a value beyond that range
  // saturates.
  if ((s.video_type == VIDEO_TYPE_ATSC_HDR || pal) && !(rate <= kAtscHdrMaxRate) &&
      ck.fail(0x15003, "V233:Invalid video bit rate(%d) for ATSC HDR, must be <= %d",
              truncate_to_int32(rate), 38800000))
    return true;
  // Cannot apply together with the test above, as it needs plain ATSC and not PAL. A rate of
  // 25,000,000 is reported here, yet passes for ATSC HDR or a PAL record.
  if (s.video_type == VIDEO_TYPE_ATSC && !pal && !(rate <= kAtscMaxRate) &&
      ck.fail(0x15003, "V234:Invalid video bit rate(%d) for ATSC, must be <= %d",
              truncate_to_int32(rate), 19400000))
    return true;
  if (run_rules(ck, s, facts, kAtscFormatRules)) return true;
  return check_atsc_widths(ck, s);
}

}  // namespace tarnenc
