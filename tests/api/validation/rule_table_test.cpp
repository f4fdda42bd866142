// One mutation of a preset record per case: the code and the exact message of the first rule it
// breaks, alone without CHECK_REPORT_ALL and first among all with it.
#include <gtest/gtest.h>

#include <string>

#include "check_capture.h"

using checktest::preset_record;
using checktest::run_check;

namespace {

using Mutation = void (*)(mpeg_v_settings&);

struct RuleCase {
  const char* rule;
  int32_t preset;
  bool pal;
  Mutation mutate;
  int32_t code;
  const char* message;
};

std::ostream& operator<<(std::ostream& os, const RuleCase& c) { return os << c.rule; }

void progressive_frames(mpeg_v_settings& s) {
  s.progressive_frame = 1;
  for (int t = 0; t < 3; ++t) s.frame_pred_dct_tab[t] = 1;
}

void vbr(mpeg_v_settings& s, double avg, double max) {
  s.bitrate_mode = 0;
  s.fixed_vbv_delay = 1;
  s.avg_bit_rate = avg;
  s.max_bit_rate = max;
  s.min_bit_rate = 0;
}

void cbr(mpeg_v_settings& s, double rate) {
  s.bitrate_mode = 1;
  s.fixed_vbv_delay = 0;
  s.bit_rate = rate;
}

constexpr int32_t kMpeg1 = TARNENC_PRESET_MPEG1, kMpeg2 = TARNENC_PRESET_MPEG2;

// clang-format off
const RuleCase kGenericCases[] = {
  // Pre-checks.
  {"V135", kMpeg2, true, [](mpeg_v_settings& s) { s.video_type = 44; }, 0x2002c,
   "V135:Invalid video mpeg type (44), range is 0 .. 15"},
  {"V136", kMpeg2, true, [](mpeg_v_settings& s) { s.N = 0; }, 0x2002d,
   "V136:Invalid video I frame distance (0), range is 1 .. 128"},
  {"V137", kMpeg2, true, [](mpeg_v_settings& s) { s.M = 9; }, 0x2002e,
   "V137:Invalid video P frame distance (9), range is 1 .. 8"},
  {"V138", kMpeg2, true, [](mpeg_v_settings& s) { s.N = 2; }, 0x2002f,
   "V138:Invalid video I frame distance(2)/P frame distance(3) combination, I distance must be a greater then the P distance"},
  // Field ranges.
  {"V038", kMpeg2, true, [](mpeg_v_settings& s) { s.aspect_ratio = 5; }, 0x20007,
   "V038:Invalid video aspect ratio (5) for MPEG2, range is 1 .. 4"},
  {"V037", kMpeg1, true, [](mpeg_v_settings& s) { s.aspect_ratio = 15; }, 0x20007,
   "V037:Invalid video aspect ratio (15) for MPEG1, range is 1 .. 14"},
  {"V039", kMpeg2, true, [](mpeg_v_settings& s) { s.frame_rate_code = 9; }, 0x20008,
   "V039:Invalid video frame rate code (9), range is 1 .. 8"},
  {"V040", kMpeg1, true, [](mpeg_v_settings& s) { s.bit_rate = 191999.9; }, 0x20009,
   "V040:Invalid video bit rate (191999) for MPEG1, range is 192000 .. 15000000"},
  {"V041", TARNENC_PRESET_MICROMV, true, [](mpeg_v_settings& s) { s.bit_rate = 300000001; }, 0x20009,
   "V041:Invalid video bit rate (300000001) for MPEG2, range is 192000 .. 300000000"},
  {"V042", kMpeg2, true, [](mpeg_v_settings& s) { s.min_bit_rate = -1; }, 0x2000c,
   "V042:Invalid video minimum bit rate (-1), must be >= 0"},
  {"V043", kMpeg2, true, [](mpeg_v_settings& s) { s.min_bit_rate = 5000000; }, 0x2000b,
   "V043:Invalid video average bit rate (4200000), must be >= minimum bit rate (5000000)"},
  {"V044", kMpeg2, true, [](mpeg_v_settings& s) { s.max_bit_rate = 4000000; }, 0x2000a,
   "V044:Invalid video maximum bit rate (4000000), must be >= average bit rate (4200000)"},
  {"V046", kMpeg2, true, [](mpeg_v_settings& s) { s.max_bit_rate = 300000001; }, 0x2000a,
   "V046:Invalid video maximum bit rate (300000001) for MPEG2, maximum is 300000000 (high level)"},
  {"V045", TARNENC_PRESET_DVD_MPEG1, true, [](mpeg_v_settings& s) { s.max_bit_rate = 15000001; }, 0x2000a,
   "V045:Invalid video maximum bit rate (15000001) for MPEG1, maximum is 15000000"},
  {"V300", kMpeg2, true, [](mpeg_v_settings& s) { vbr(s, 0, 0); }, 0x2000a,
   "V300:Invalid video maximum bit rate (0) for constant quantization, recommended is max. allowed (level limit)."},
  {"V048", kMpeg2, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 262144; }, 0x2000d,
   "V048:Invalid video vbv buffer size (262144) for MPEG2, range is 0 .. 262143"},
  {"V047", kMpeg1, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 1024; }, 0x2000d,
   "V047:Invalid video vbv buffer size (1024) for MPEG1, range is 0 .. 1023"},
  {"V049", kMpeg2, true, [](mpeg_v_settings& s) { s.chroma_format = 0; }, 0x2000e,
   "V049:Invalid video chroma format (0), range is 1 .. 3"},
  {"V050", kMpeg2, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.video_format = 6; }, 0x2000f,
   "V050:Invalid video format (6), range is 0 .. 5"},
  {"V051", kMpeg2, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.color_primaries = 3; }, 0x20010,
   "V051:Invalid video color primaries (3), should be 1, 2 or 4 .. 7"},
  {"V052", kMpeg2, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.transfer_characteristics = 9; }, 0x20011,
   "V052:Invalid video transfer characteristics (9), should be 1, 2 or 4 .. 8"},
  {"V053", kMpeg2, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.matrix_coefficients = 3; }, 0x20012,
   "V053:Invalid video matrix coefficients (3), should be 1, 2 or 4 .. 7"},
  {"V054", kMpeg2, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.display_horizontal_size = 16384; }, 0x20013,
   "V054:Invalid video display horizontal size (16384), range is 0 .. 16383"},
  {"V055", kMpeg2, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.display_vertical_size = -1; }, 0x20014,
   "V055:Invalid video display vertical size (-1), range is 0 .. 16383"},
  {"V056", kMpeg2, true, [](mpeg_v_settings& s) { s.intra_dc_precision = 4; }, 0x20015,
   "V056:Invalid video dc precision (4), range is 0 .. 3"},
  {"V057", kMpeg2, true, [](mpeg_v_settings& s) { s.pulldown = 3; }, 0x20016,
   "V057:Invalid video pulldown flag (3), range is 0 .. 7"},
  {"V060", kMpeg2, true, [](mpeg_v_settings& s) { s.motion_data[1].forw_hor_f_code = 10; }, 0x20017,
   "V060:Invalid video motion_data[1].forw_hor_f_code (10) for MPEG2, range is 1 .. 9"},
  {"V059", kMpeg1, true, [](mpeg_v_settings& s) { s.motion_data[0].forw_vert_f_code = 8; }, 0x20018,
   "V059:Invalid video motion_data[0].forw_vert_f_code (8) for MPEG1, range is 1 .. 7"},
  {"V062", kMpeg2, true, [](mpeg_v_settings& s) { s.motion_data[0].sxf = 0; }, 0x20019,
   "V062:Invalid video motion_data[0].sxf (0), must be > 0"},
  {"V066", kMpeg2, true, [](mpeg_v_settings& s) { s.motion_data[2].back_hor_f_code = 0; }, 0x2001b,
   "V066:Invalid video motion_data[2].back_hor_f_code (0) for MPEG2, range is 1 .. 9"},
  {"V065", kMpeg1, true, [](mpeg_v_settings& s) { s.motion_data[1].back_vert_f_code = 8; }, 0x2001c,
   "V065:Invalid video motion_data[1].back_vert_f_code (8) for MPEG1, range is 1 .. 7"},
  {"V069", kMpeg2, true, [](mpeg_v_settings& s) { s.motion_data[1].syb = -3; }, 0x2001e,
   "V069:Invalid video motion_data[1].syb (-3), must be > 0"},
  // Picture size.
  {"V027", kMpeg1, true, [](mpeg_v_settings& s) { s.horizontal_size = 4096; }, 0x20000,
   "V027:Invalid video horizontal size (4096) for MPEG1, range is 16 .. 4095"},
  {"V028", kMpeg1, true, [](mpeg_v_settings& s) { s.vertical_size = 15; }, 0x20001,
   "V028:Invalid video vertical size (15) for MPEG1, range is 16 .. 4095"},
  {"V029", kMpeg2, true, [](mpeg_v_settings& s) { s.horizontal_size = 1921; }, 0x20002,
   "V029:Invalid video horizontal size (1921) for MPEG2, range is 16 .. 1920"},
  {"V030", kMpeg2, true, [](mpeg_v_settings& s) { s.vertical_size = 8; }, 0x20003,
   "V030:Invalid video vertical size (8) for MPEG2, range is 16 .. 1152"},
  {"V031", TARNENC_PRESET_HDV_HD2, true, [](mpeg_v_settings& s) { s.horizontal_size = 1441; }, 0x20004,
   "V031:Invalid video horizontal size(1441)/level combination"},
  {"V032", kMpeg2, true, [](mpeg_v_settings& s) { s.horizontal_size = 721; }, 0x20004,
   "V032:Invalid video horizontal size(721)/level combination"},
  {"V033", kMpeg2, true, [](mpeg_v_settings& s) { s.vertical_size = 609; }, 0x20005,
   "V033:Invalid video vertical size(609)/level combination"},
  {"V034", kMpeg2, true, [](mpeg_v_settings& s) { s.level = 10; }, 0x20004,
   "V034:Invalid video horizontal size(720)/level combination"},
  {"V035", kMpeg2, true, [](mpeg_v_settings& s) { s.level = 10; s.horizontal_size = 352; }, 0x20005,
   "V035:Invalid video vertical size(576)/level combination"},
  // 14-bit size fields: 16383 is the largest codable size, also where the levels set no bound.
  {"V301", TARNENC_PRESET_D10_50, true, [](mpeg_v_settings& s) { s.level = 15; s.horizontal_size = 16384; }, 0x20002,
   "V301:Invalid video horizontal size (16384) for MPEG2, range is 16 .. 16383"},
  {"V302", TARNENC_PRESET_D10_50, true, [](mpeg_v_settings& s) { s.level = 4; s.vertical_size = 16384; }, 0x20003,
   "V302:Invalid video vertical size (16384) for MPEG2, range is 16 .. 16383"},
  // Constrained parameters and the MPEG-1 flags.
  {"V139", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { s.frame_rate_code = 4; }, 0x20030,
   "V139:Invalid video constrained parameters setting (1) for width/height/frame rate"},
  {"V140", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { s.bit_rate = 1856001; }, 0x20009,
   "V140:Invalid video bit rate(1856001)/constrained(1) combination, must be <= 1856000"},
  {"V141", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 21; }, 0x2000d,
   "V141:Invalid video vbv buffer(21)/constrained(1) combination, must be <= 20"},
  {"V142", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { s.motion_data[0].forw_hor_f_code = 5; }, 0x20017,
   "V142:Invalid video motion_data[0].forw_hor_f_code (5) for MPEG1, must be <= 4"},
  {"V145", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { s.motion_data[1].back_vert_f_code = 5; }, 0x2001c,
   "V145:Invalid video motion_data[1].back_vert_f_code (5) for MPEG1, must be <= 4"},
  {"V146", kMpeg1, true, [](mpeg_v_settings& s) { s.progressive_sequence = 0; }, 0x20031,
   "V146:Invalid video progressive sequence (0) for MPEG1, must be 1"},
  {"V147", kMpeg1, true, [](mpeg_v_settings& s) { s.chroma_format = 2; }, 0x20032,
   "V147:Invalid video chroma format for MPEG1, must be 4:2:0"},
  {"V148", kMpeg1, true, [](mpeg_v_settings& s) { s.intra_dc_precision = 1; }, 0x20033,
   "V148:Invalid video DC precision for MPEG1, must be 8 bit"},
  {"V149", kMpeg1, true, [](mpeg_v_settings& s) { s.pulldown = 1; }, 0x20034,
   "V149:Invalid video pulldown flag for MPEG1, must be none"},
  {"V150", kMpeg1, true, [](mpeg_v_settings& s) { s.qscale_tab[2] = 1; }, 0x20035,
   "V150:Invalid video qscale_tab[2] (1) for MPEG1, must be 0"},
  {"V151", kMpeg1, true, [](mpeg_v_settings& s) { s.intravlc_tab[0] = 1; }, 0x20036,
   "V151:Invalid video intravlc_tab[0] (1) for MPEG1, must be 0"},
  {"V152", kMpeg1, true, [](mpeg_v_settings& s) { s.altscan_tab[1] = 1; }, 0x20037,
   "V152:Invalid video altscan_tab[1] (1) for MPEG1, must be 0"},
  // Profiles and levels.
  {"V070", kMpeg2, true, [](mpeg_v_settings& s) { s.profile = 2; }, 0x2001f,
   "V070:Invalid video MPEG2 profile (2), must be 1, 4, 5 or 7"},
  {"V071", kMpeg2, true, [](mpeg_v_settings& s) { s.level = 5; }, 0x20020,
   "V071:Invalid video MPEG2 level (5), must be 4, 6, 8 or 10"},
  {"V072", kMpeg2, true, [](mpeg_v_settings& s) { s.profile = 5; s.level = 4; }, 0x20021,
   "V072:Invalid video profile/level combination"},
  {"V072-level15", kMpeg2, true, [](mpeg_v_settings& s) { s.level = 15; s.horizontal_size = 352; s.vertical_size = 288; },
   0x20021, "V072:Invalid video profile/level combination"},
  {"V073", TARNENC_PRESET_BD, true, [](mpeg_v_settings& s) { s.profile = 5; }, 0x20022,
   "V073:Invalid video profile/ P frame distance(2) combination"},
  {"V074", kMpeg2, true, [](mpeg_v_settings& s) { s.chroma_format = 2; }, 0x20023,
   "V074:Invalid video profile/chroma format combination"},
  {"V075", kMpeg2, true, [](mpeg_v_settings& s) { s.profile = 1; s.chroma_format = 3; }, 0x20024,
   "V075:Invalid video profile/chroma format combination"},
  {"V076", kMpeg2, true, [](mpeg_v_settings& s) { s.frame_rate_code = 1; s.repeat_first_field = 1; }, 0x20025,
   "V076:Invalid video profile/frame rate(23.98fps)/repeatfirst(1) combination"},
  {"V077", TARNENC_PRESET_DVHS, true, [](mpeg_v_settings& s) { s.repeat_first_field = 1; }, 0x20026,
   "V077:Invalid video profile/frame rate(50.00fps)/progressive sequence(1)/repeatfirst(1) combination"},
  {"V078", kMpeg2, true, [](mpeg_v_settings& s) { s.intra_dc_precision = 3; }, 0x20027,
   "V078:Invalid video profile/DC precision combination"},
  {"V079", kMpeg2, true, [](mpeg_v_settings& s) { s.frame_rate_code = 6; }, 0x20028,
   "V079:Invalid video level/frame rate(50.00fps) combination"},
  {"V080", kMpeg2, true, [](mpeg_v_settings& s) { s.motion_data[0].forw_hor_f_code = 9; }, 0x20017,
   "V080:Invalid video motion_data[0].forw_hor_f_code (9), must be <= 8"},
  {"V081", kMpeg2, true, [](mpeg_v_settings& s) { s.fieldpic = 1; s.motion_data[0].forw_vert_f_code = 5; }, 0x20018,
   "V081:Invalid video motion_data[0].forw_vert_f_code (5), must be <= 4"},
  {"V084", TARNENC_PRESET_D10_50, true, [](mpeg_v_settings& s) { s.level = 4; s.horizontal_size = 1921; }, 0x20029,
   "V084:Invalid video horizontal size(1921)/profile/level combination, must be <= 1920"},
  {"V085", kMpeg2, true, [](mpeg_v_settings& s) { s.vertical_size = 600; }, 0x2002a,
   "V085:Invalid video vertical size(600)/profile/level combination, must be <= 576"},
  {"V086", kMpeg2, true, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x2002b,
   "V086:Invalid video horizontal size(720)/vertical size(576)/frame rate(30.00fps) combination"},
  {"V087", kMpeg2, true, [](mpeg_v_settings& s) { s.max_bit_rate = 15000001; }, 0x20009,
   "V087:Invalid video bit rate(15000001)/level combination, must be <= 15000000"},
  {"V088", kMpeg2, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 113; }, 0x2000d,
   "V088:Invalid video vbv buffer size(113)/level combination, must be <= 112"},
  // Picture structure, VBV delay, search ranges.
  {"V153", kMpeg2, true, [](mpeg_v_settings& s) { s.constrained = 1; }, 0x20038,
   "V153:Invalid video constrained parameters flag (1) for MPEG-2, must be 0"},
  {"V154", kMpeg2, true, [](mpeg_v_settings& s) { s.progressive_sequence = 1; }, 0x20039,
   "V154:Invalid video progressive sequence(1)/progressive frame(0) combination, progressive frame must be 1"},
  {"V155", kMpeg1, true, [](mpeg_v_settings& s) { s.fieldpic = 1; }, 0x2003a,
   "V155:Invalid video progressive frame(1)/fieldpic(1) combination, fieldpic must be 0"},
  {"V157", kMpeg1, true, [](mpeg_v_settings& s) { s.frame_pred_dct_tab[1] = 0; }, 0x2003c,
   "V157:Invalid video progressive frame (1)/frame_pred_dct_tab[1](0) combination, must be 1"},
  {"V156", kMpeg2, true, [](mpeg_v_settings& s) { s.pulldown = 1; }, 0x2003b,
   "V156:Invalid video progressive frame(0)/repeatfirst(0) combination, repeatfirst must be 0"},
  {"V158", TARNENC_PRESET_DVHS, true, [](mpeg_v_settings& s) { s.topfirst = 1; }, 0x2003d,
   "V158:Invalid video progressive sequence(1)/repeatfirst(0)/topfirst(1) combination, must be 0"},
  {"V159", kMpeg2, true, [](mpeg_v_settings& s) { s.fixed_vbv_delay = 0; }, 0x2003e,
   "V159:Invalid video constant bitrate(0)/fixed vbv delay(0) combination, must be 0 for CBR or 1 for VBR"},
  {"V160", kMpeg2, true, [](mpeg_v_settings& s) { s.motion_data[0].sxf = 128; }, 0x2003f,
   "V160:Invalid video motion_data[0].sxf(128)/forw_hor_f_code(5) combination"},
  {"V162", kMpeg2, true, [](mpeg_v_settings& s) { s.motion_data[0].syf = 64; }, 0x20040,
   "V162:Invalid video motion_data[0].syf(64)/forw_vert_f_code(4) combination"},
  {"V163", kMpeg2, true, [](mpeg_v_settings& s) { s.motion_data[1].sxb = 64; }, 0x20041,
   "V163:Invalid video motion_data[1].sxb(64)/back_hor_f_code(4) combination"},
  {"V164", kMpeg2, true, [](mpeg_v_settings& s) { s.motion_data[2].syb = 32; }, 0x20042,
   "V164:Invalid video motion_data[2].syb(32)/back_vert_f_code(3) combination"},
  // What this encoder can code.
  {"V303", TARNENC_PRESET_D10_50, true, [](mpeg_v_settings& s) { s.level = 15; s.chroma_format = 3; }, 0x2000e,
   "V303:Invalid video chroma format (3), the encoder codes 4:2:0 and 4:2:2 only"},
  {"V304", kMpeg2, true, [](mpeg_v_settings& s) { s.bitrate_mode = 2; s.cqt_quant = 0x0a000000; }, 0x20043,
   "V304:Invalid video constant quantizer (0) for I pictures, range is 1 .. 31"},
  {"V304-unpacked", kMpeg2, true, [](mpeg_v_settings& s) { s.bitrate_mode = 3; s.cqt_quant = 32; }, 0x20043,
   "V304:Invalid video constant quantizer (32) for I pictures, range is 1 .. 31"},
  {"V304-no-average", kMpeg2, true, [](mpeg_v_settings& s) { s.avg_bit_rate = 0; s.min_bit_rate = 0; s.cqt_quant = 40; },
   0x20043, "V304:Invalid video constant quantizer (40) for I pictures, range is 1 .. 31"},
  {"V305", kMpeg2, true, [](mpeg_v_settings& s) { s.max_quant = 0x001f1f00; }, 0x20044,
   "V305:Invalid video maximum quantizer (0) for B pictures, range is 1 .. 31"},
};

const RuleCase kDiscCases[] = {
  {"V089", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { s.frame_rate_code = 2; }, 0x100,
   "V089:Invalid video frame rate (24.00fps) for VCD, should be 23.976fps, 25fps or 29.97fps"},
  {"V090", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { s.vertical_size = 240; }, 0x102,
   "V090:Invalid video vertical size (240) for VCD, should be 288"},
  {"V091-film", TARNENC_PRESET_VCD, false, [](mpeg_v_settings& s) { s.frame_rate_code = 1; s.vertical_size = 288; }, 0x102,
   "V091:Invalid video vertical size (288) for VCD, should be 240"},
  {"V092", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { s.horizontal_size = 336; }, 0x101,
   "V092:Invalid video horizontal size (336) for VCD, should be 352"},
  {"V093", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { vbr(s, 1140000, 1151929); }, 0x103,
   "V093:Invalid video bitrate mode (VBR) for VCD, should be CBR"},
  {"V094", TARNENC_PRESET_VCD, true, [](mpeg_v_settings& s) { s.bit_rate = 1151930; }, 0x104,
   "V094:Invalid video bit rate (1151930) for VCD, range is 1140000 .. 1151929"},
  {"V095", TARNENC_PRESET_SVCD, true, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x800,
   "V095:Invalid video frame rate (30.00fps) for SVCD, should be 25fps or 29.97fps"},
  {"V096", TARNENC_PRESET_SVCD, true, [](mpeg_v_settings& s) { s.N = 16; }, 0x801,
   "V096:Invalid video I frame distance (16) for PAL SVCD, should be <= 15"},
  {"V099", TARNENC_PRESET_SVCD, false, [](mpeg_v_settings& s) { s.vertical_size = 576; }, 0x802,
   "V099:Invalid video vertical size (576) for NTSC SVCD, should be 480"},
  {"V100", TARNENC_PRESET_SVCD, true, [](mpeg_v_settings& s) { s.horizontal_size = 352; }, 0x803,
   "V100:Invalid video horizontal size (352) for SVCD, should be 480"},
  {"V104", TARNENC_PRESET_SVCD, true, [](mpeg_v_settings& s) { s.svcd_user_blocks = 0; }, 0x807,
   "V104:Invalid video svcd embed SVCD user blocks settings (0), should be 1"},
  {"V106", TARNENC_PRESET_SVCD, true, [](mpeg_v_settings& s) { s.aspect_ratio = 1; }, 0x809,
   "V106:Invalid video aspect ratio for SVCD, should be 4:3 or 16:9"},
  {"V107", TARNENC_PRESET_SVCD, true, [](mpeg_v_settings& s) { cbr(s, 2646849); }, 0x80a,
   "V107:Invalid video bit rate (2646849) for SVCD, should be <= 2646848"},
  {"V108", TARNENC_PRESET_SVCD, true, [](mpeg_v_settings& s) { s.max_bit_rate = 2646849; }, 0x80b,
   "V108:Invalid video maximum bit rate (2646849) for SVCD, should be <= 2646848"},
  {"V110", TARNENC_PRESET_DVD, false, [](mpeg_v_settings& s) { s.frame_rate_code = 1; }, 0x4000,
   "V110:Invalid video frame rate (23.98) for DVD, should be 25fps or 29.97fps"},
  {"V116-film", TARNENC_PRESET_DVD, true,
   [](mpeg_v_settings& s) { s.frame_rate_code = 1; s.pulldown = 1; progressive_frames(s); }, 0x4003,
   "V116:Invalid video vertical size (576) for NTSC DVD, should be 480 or 240"},
  {"V111", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.N = 16; }, 0x4001,
   "V111:Invalid video I frame distance (16) for PAL DVD, should be <= 15"},
  {"V113", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.transfer_characteristics = 4; },
   0x4004, "V113:Invalid video transfer characteristics for PAL DVD, should be ITU-R BT.470-2 System B,G"},
  {"V118", TARNENC_PRESET_DVD, false, [](mpeg_v_settings& s) { s.display_extension = 1; s.color_primaries = 5; }, 0x4005,
   "V118:Invalid video color primaries for NTSC DVD, should be ITU-R BT.470-2 System M or SMPTE 170M"},
  {"V120", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.profile = 1; }, 0x4007,
   "V120:Invalid video profile for DVD, should be simple or main"},
  {"V166", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.write_sequence_header = 0; }, 0x4011,
   "V166:Invalid write sequence header setting (disabled) for DVD, should be enabled"},
  {"V122", TARNENC_PRESET_DVD, false, [](mpeg_v_settings& s) { s.horizontal_size = 352; s.vertical_size = 240; }, 0x4009,
   "V122:Invalid video progressive sequence(0)/vertical size(240) combination for DVD, progressive sequence should be 1"},
  {"V124", TARNENC_PRESET_DVD, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 352; s.vertical_size = 288; s.aspect_ratio = 3; }, 0x400a,
   "V124:Invalid video aspect ratio/horizontal size(352) combination for DVD, aspect ratio should be 4:3"},
  {"V125", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { cbr(s, 9800001); }, 0x400b,
   "V125:Invalid video bit rate (9800001) for DVD, should be <= 9800000"},
  {"V126", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.max_bit_rate = 9800001; }, 0x400c,
   "V126:Invalid video maximum bit rate (9800001) for DVD, should be <= 9800000"},
  {"V127", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.display_horizontal_size = 704; },
   0x400d,
   "V127:Invalid video horizontal size(720)/display horizontal size(704) combination for DVD, display size should be 720 or 540"},
  {"V128", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.vertical_size = 288; }, 0x4002,
   "V128:Invalid video horizontal size(720)/vertical size(288) combination for DVD, vertical size should be 480 or 576"},
  {"V130", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.horizontal_size = 640; }, 0x4002,
   "V130:Invalid video horizontal size (640) for DVD, should be 720, 704 or 352"},
  {"V130-480", TARNENC_PRESET_DVD, false, [](mpeg_v_settings& s) { s.horizontal_size = 480; }, 0x4002,
   "V130:Invalid video horizontal size (480) for DVD, should be 720, 704 or 352"},
  {"V255", TARNENC_PRESET_DVD_VR, false, [](mpeg_v_settings& s) { s.horizontal_size = 480; s.display_extension = 1; },
   0x4015,
   "V255:Invalid video horizontal size(480)/display horizontal size(720) combination for DVD-VR, display size should be 480 or 540"},
  {"V129", TARNENC_PRESET_DVD, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 352; s.display_extension = 1; s.display_vertical_size = 288;
                            s.vertical_size = 288; }, 0x400d,
   "V129:Invalid video horizontal size(352)/display horizontal size(720) combination for DVD, display size should be 352 or 360"},
  {"V255-352", TARNENC_PRESET_DVD_VR, true, [](mpeg_v_settings& s) { s.horizontal_size = 352; s.display_extension = 1; },
   0x4015,
   "V255:Invalid video horizontal size(352)/display horizontal size(720) combination for DVD-VR, display size should be 270 or 360"},
  {"V131", TARNENC_PRESET_DVD, true,
   [](mpeg_v_settings& s) { s.picture_display_extension = 1; s.frame_centre_horizontal_offset = -1441; }, 0x400e,
   "V131:Invalid video horizontal size(720)/frame centre horizontal offset(-1441) combination for DVD, offset range is -1440 .. 1440"},
  {"V132", TARNENC_PRESET_DVD, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 704; s.picture_display_extension = 1; s.frame_centre_horizontal_offset = 1313; },
   0x400e,
   "V132:Invalid video horizontal size(704)/frame centre horizontal offset(1313) combination for DVD, offset range is -1312 .. 1312"},
  {"V256", TARNENC_PRESET_DVD_VR, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 544; s.picture_display_extension = 1; s.frame_centre_horizontal_offset = 1081; },
   0x4016,
   "V256:Invalid video horizontal size(544)/frame centre horizontal offset(1081) combination for DVD-VR, offset range is -1080 .. 1080"},
  {"V133", TARNENC_PRESET_DVD, true,
   [](mpeg_v_settings& s) { s.picture_display_extension = 1; s.frame_centre_vertical_offset = 16; }, 0x400f,
   "V133:Invalid video frame centre vertical offset (16) for DVD, should be 0"},
  {"V119", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.display_vertical_size = 480; },
   0x4006, "V119:Invalid video vertical size(576)/display vertical size(480) combination for DVD, they should be equal"},
  {"V134", TARNENC_PRESET_DVD, true, [](mpeg_v_settings& s) { s.display_extension = 1; s.matrix_coefficients = 1; }, 0x4010,
   "V134:Invalid video matrix coefficients for DVD, should be ITU-R BT.470-2 System B,G or SMPTE 170M"},
  {"V248", TARNENC_PRESET_DVD_MPEG1, true, [](mpeg_v_settings& s) { s.horizontal_size = 320; }, 0x4012,
   "V248:Invalid video horizontal size (320) for MPEG-1 DVD, should be 352"},
  {"V249", TARNENC_PRESET_DVD_MPEG1, true, [](mpeg_v_settings& s) { s.vertical_size = 240; }, 0x4014,
   "V249:Invalid video vertical size (240) for MPEG-1 PAL DVD, should be 288"},
  {"V250", TARNENC_PRESET_DVD_MPEG1, true, [](mpeg_v_settings& s) { s.aspect_ratio = 3; }, 0x4013,
   "V250:Invalid video aspect ratio for MPEG-1 PAL DVD, should be 8(4:3)"},
  {"V254", TARNENC_PRESET_DVD_VR_MPEG1, false, [](mpeg_v_settings& s) { s.aspect_ratio = 8; }, 0x4013,
   "V254:Invalid video aspect ratio for MPEG-1 NTSC DVD-VR, should be 12(4:3) or 6(16:9)"},
  {"V257-cbr", TARNENC_PRESET_DVD_MPEG1, true, [](mpeg_v_settings& s) { cbr(s, 1150000); }, 0x4017,
   "V257:Invalid constrained parameters flag (0) for MPEG-1 DVD, should be 1"},
  {"V257-vbr", TARNENC_PRESET_DVD_MPEG1, true, [](mpeg_v_settings& s) { s.constrained = 1; }, 0x4017,
   "V257:Invalid constrained parameters flag (1) for MPEG-1 DVD, should be 0"},
  // The MPEG-1 DVD formats hold every record to the constrained parameters, with the generic codes.
  {"V141-dvd", TARNENC_PRESET_DVD_MPEG1, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 40; }, 0x2000d,
   "V141:Invalid video vbv buffer(40)/constrained(1) combination, must be <= 20"},
  {"V110-mpeg1", TARNENC_PRESET_DVD_VR_MPEG1, false, [](mpeg_v_settings& s) { s.frame_rate_code = 1; }, 0x4000,
   "V110:Invalid video frame rate (23.98) for DVD, should be 25fps or 29.97fps"},
};

const RuleCase kBroadcastCases[] = {
  {"V167", TARNENC_PRESET_DVB, true, [](mpeg_v_settings& s) { s.profile = 1; }, 0x12000,
   "V167:Invalid video profile (1) for DVB, should be simple or main"},
  {"V170", TARNENC_PRESET_DVB, false, [](mpeg_v_settings& s) { s.vertical_size = 288; }, 0x12001,
   "V170:Invalid video vertical size (288) for NTSC DVB SDTV, should be 480 or 240"},
  {"V173", TARNENC_PRESET_DVB, true, [](mpeg_v_settings& s) { s.write_sequence_header = 0; }, 0x12004,
   "V173:Invalid write sequence header setting (disabled) for DVB, should be enabled"},
  {"V174", TARNENC_PRESET_DVB, true,
   [](mpeg_v_settings& s) { s.level = 4; s.horizontal_size = 1920; s.vertical_size = 1080; }, 0x12005,
   "V174:Invalid video aspect ratio for DVB HDTV, should be 16:9 or 2.21:1"},
  {"V176", TARNENC_PRESET_DVB, true, [](mpeg_v_settings& s) { s.horizontal_size = 640; }, 0x12006,
   "V176:Invalid video horizontal size(640)/vertical size(576) combination for DVB SDTV, vertical size should be 480"},
  {"V179", TARNENC_PRESET_DVB, true, [](mpeg_v_settings& s) { s.horizontal_size = 704; }, 0x12006,
   "V179:Invalid video horizontal size (704) for DVB, should be 720, 640, 544, 480 or 352"},
  {"V182", TARNENC_PRESET_MICROMV, true, [](mpeg_v_settings& s) { s.N = 13; }, 0x13002,
   "V182:Invalid video I frame distance (13) for PAL MicroMV, should be <= 12"},
  {"V187", TARNENC_PRESET_MICROMV, false, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x13004,
   "V187:Invalid video frame rate (30.00) for NTSC MicroMV, should be 29.97 fps"},
  {"V188", TARNENC_PRESET_MICROMV, true,
   [](mpeg_v_settings& s) { s.M = 4; s.motion_data[3] = s.motion_data[2]; }, 0x13005,
   "V188:Invalid video P frame distance (4) for MicroMV, should be <= 3"},
  {"V191", TARNENC_PRESET_MICROMV, true, [](mpeg_v_settings& s) { s.horizontal_size = 704; }, 0x13008,
   "V191:Invalid video horizontal size(704) for MicroMV, should be 720"},
  {"V192", TARNENC_PRESET_DVHS, true, [](mpeg_v_settings& s) { s.profile = 1; }, 0x14000,
   "V192:Invalid video profile for DVHS, should be main"},
  {"V207", TARNENC_PRESET_DVHS, true, [](mpeg_v_settings& s) { s.vertical_size = 576; }, 0x14006,
   "V207:Invalid video horizontal size(1280)/vertical size(576) combination for DVHS HDTV, vertical size should be 720"},
  {"V208", TARNENC_PRESET_DVHS, true, [](mpeg_v_settings& s) { s.aspect_ratio = 2; }, 0x14007,
   "V208:Invalid video aspect ratio for DVHS HDTV, should be 16:9"},
  {"V215", TARNENC_PRESET_DVHS, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 1440; s.vertical_size = 1080; s.frame_rate_code = 3; }, 0x14008,
   "V215:Invalid video progressive sequence (1) for DVHS HDTV, should be 0"},
  {"V204", TARNENC_PRESET_DVHS, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 720; s.vertical_size = 576; s.frame_rate_code = 3; s.aspect_ratio = 2; },
   0x14003, "V204:Invalid video frame rate (25.00) for PAL DVHS 720 HDTV, should be 50 fps"},
  {"V227", TARNENC_PRESET_DVHS, false,
   [](mpeg_v_settings& s) { s.level = 8; s.horizontal_size = 352; s.vertical_size = 240; s.frame_rate_code = 4;
                            s.progressive_sequence = 0; s.progressive_frame = 0; s.vbv_buffer_size = 112; }, 0x14008,
   "V227:Invalid video progressive sequence (0) for DVHS SDTV, should be 1"},
  {"V228", TARNENC_PRESET_DVHS, true,
   [](mpeg_v_settings& s) { s.level = 8; s.horizontal_size = 600; s.vertical_size = 576; s.frame_rate_code = 3;
                            s.vbv_buffer_size = 112; }, 0x14006,
   "V228:Invalid video horizontal size (600) for DVHS, should be 720, 704, 640, 544, 480 or 352"},
  {"V229", TARNENC_PRESET_ATSC, true, [](mpeg_v_settings& s) { s.profile = 1; }, 0x15000,
   "V229:Invalid video profile (1) for ATSC HDTV, should be main"},
  {"V231", TARNENC_PRESET_ATSC, false, [](mpeg_v_settings& s) { s.vertical_size = 576; }, 0x15001,
   "V231:Invalid video vertical size (576) for NTSC ATSC HDTV, should be 480, 720 or 1080"},
  {"V234", TARNENC_PRESET_ATSC, false, [](mpeg_v_settings& s) { s.max_bit_rate = 19400001; }, 0x15003,
   "V234:Invalid video bit rate(19400001) for ATSC, must be <= 19400000"},
  {"V233", TARNENC_PRESET_ATSC_HDR, false, [](mpeg_v_settings& s) { s.max_bit_rate = 38800001; }, 0x15003,
   "V233:Invalid video bit rate(38800001) for ATSC HDR, must be <= 38800000"},
  {"V236", TARNENC_PRESET_ATSC, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 489; }, 0x15005,
   "V236:Invalid video vbv buffer size (489) for ATSC HDTV, should be <= 488"},
  {"V241", TARNENC_PRESET_ATSC, false, [](mpeg_v_settings& s) { s.horizontal_size = 720; s.vertical_size = 480; }, 0x15007,
   "V241:Invalid video horizontal size(720)/vertical size(480) combination for ATSC HDTV, vertical size should be 480 or 576"},
  {"V242", TARNENC_PRESET_ATSC, false, [](mpeg_v_settings& s) { s.horizontal_size = 640; s.vertical_size = 480; }, 0x15008,
   "V242:Invalid video aspect ratio for ATSC HDTV, should be square or 4:3"},
  {"V240", TARNENC_PRESET_ATSC, false,
   [](mpeg_v_settings& s) { s.horizontal_size = 704; s.vertical_size = 480; s.frame_rate_code = 7; }, 0x15009,
   "V240:Invalid video progressive sequence (0) for ATSC HDTV, should be 1"},
  {"V247", TARNENC_PRESET_ATSC, true, [](mpeg_v_settings& s) { s.horizontal_size = 1000; }, 0x15007,
   "V247:Invalid video horizontal size (1000) for ATSC HDTV, should be 352, 480, 544, 640, 704, 720, 1280 or 1920"},
};

const RuleCase kCameraCases[] = {
  {"V260", TARNENC_PRESET_HDV_HD1, true, [](mpeg_v_settings& s) { s.N = 16; }, 0x16002,
   "V260:Invalid video GOP size (16) for PAL HDV, should be <= 15"},
  {"V274", TARNENC_PRESET_HDV_HD1, true, [](mpeg_v_settings& s) { s.aspect_ratio = 2; }, 0x16006,
   "V274:Invalid video aspect ratio for HDV 720P HD1, should be 16:9"},
  {"V275", TARNENC_PRESET_HDV_HD1, true, [](mpeg_v_settings& s) { s.horizontal_size = 960; }, 0x16007,
   "V275:Invalid video horizontal size (960) for HDV HD1, should be 720 or 1280"},
  {"V276", TARNENC_PRESET_HDV_HD1, true, [](mpeg_v_settings& s) { s.progressive_sequence = 0; }, 0x16008,
   "V276:Invalid video progressive sequence (0) for HDV HD1, should be 1"},
  {"V271", TARNENC_PRESET_HDV_HD1, true,
   [](mpeg_v_settings& s) { s.level = 6; s.horizontal_size = 720; s.vertical_size = 576; }, 0x16004,
   "V271:Invalid video frame rate (25.00) for PAL HDV 576P HD1, should be 50 fps"},
  {"V265", TARNENC_PRESET_HDV_HD1, false,
   [](mpeg_v_settings& s) { s.level = 8; s.horizontal_size = 720; s.vertical_size = 480; s.frame_rate_code = 5;
                            s.bit_rate = 15000000; s.vbv_buffer_size = 112; }, 0x16004,
   "V265:Invalid video frame rate (30.00) for NTSC HDV HD1, should be 23.976 or 29.97 fps"},
  {"V277", TARNENC_PRESET_HDV_HD2, true, [](mpeg_v_settings& s) { s.level = 4; }, 0x16001,
   "V277:Invalid video level for HDV HD2, should be high1440"},
  {"V279", TARNENC_PRESET_HDV_HD2, false, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x16004,
   "V279:Invalid video frame rate code (5) for NTSC HDV HD2, should be 4"},
  {"V284", TARNENC_PRESET_HDV_HD2, true, [](mpeg_v_settings& s) { s.bit_rate = 24999999; }, 0x1600a,
   "V284:Invalid video bitrate (24999999) for HDV HD2, should be 25000000 Mbps"},
  {"V289", TARNENC_PRESET_HDV_HD2, true, [](mpeg_v_settings& s) { s.write_sequence_end_code = 1; }, 0x1600e,
   "V289:Invalid video sequence end code (1) for HDV HD2, should be 0"},
  {"V401", TARNENC_PRESET_CABLELABS, true, [](mpeg_v_settings& s) { s.level = 6; }, 0x17001,
   "V401:Invalid video level for CableLabs, should be main or high"},
  {"V406", TARNENC_PRESET_CABLELABS, true, [](mpeg_v_settings& s) { vbr(s, 3000000, 3000000); }, 0x17006,
   "V406:Invalid video variable bitrate for CableLabs, should be constant"},
  {"V407", TARNENC_PRESET_CABLELABS, true, [](mpeg_v_settings& s) { s.bit_rate = 3180001; }, 0x17007,
   "V407:Invalid video bitrate (3180001) for SD CableLabs, should be <= 3180000 Mbps"},
  {"V414", TARNENC_PRESET_CABLELABS, false, [](mpeg_v_settings& s) { s.vertical_size = 576; }, 0x1700b,
   "V414:Invalid video vertical size (576) for NTSC SD CableLabs, should be 480"},
  {"V415", TARNENC_PRESET_CABLELABS, true, [](mpeg_v_settings& s) { s.N = 10; }, 0x17004,
   "V415:Invalid video GOP size (10) for CableLabs, should be 15 or 12"},
  {"V418", TARNENC_PRESET_CABLELABS, true, [](mpeg_v_settings& s) { s.fieldpic = 1; }, 0x17009,
   "V418:Invalid picture structure setting (1) for CableLabs, should be 0"},
  {"V702", TARNENC_PRESET_D10_50, false, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x18502,
   "V702:Invalid frame rate code (5) for D10:IMX, should be 3 or 4"},
  {"V704", TARNENC_PRESET_D10_50, true, [](mpeg_v_settings& s) { s.vertical_size = 576; }, 0x18512,
   "V704:Invalid vertical size (576) for PAL D10:IMX, should be 608"},
  {"V706", TARNENC_PRESET_D10_50, true, [](mpeg_v_settings& s) { s.N = 2; }, 0x18503,
   "V706:Invalid GOP structure, must be I frame only"},
  {"V709", TARNENC_PRESET_D10_25, true, [](mpeg_v_settings& s) { s.bit_rate = 50000000; }, 0x18506,
   "V709:Invalid bitrate (50000000) for 25Mbit D10:IMX, should be 25Mbit"},
  {"V716", TARNENC_PRESET_D10_50, true, [](mpeg_v_settings& s) { s.topfirst = 0; }, 0x1850a,
   "V716:Invalid top field first flag (0) for D10:IMX, should be 1"},
  {"V719", TARNENC_PRESET_D10_MATRIX_30, true, [](mpeg_v_settings& s) { s.qscale_tab[1] = 0; }, 0x1850d,
   "V719:Invalid qscale flag (0) for D10:IMX, should be 1"},
  {"V602", TARNENC_PRESET_XDCAM_1440_VBR17, true, [](mpeg_v_settings& s) { s.vbv_buffer_size = 448; }, 0x18002,
   "V602:Invalid VBV buffer size for high level XDCAM, should be 1194 KB"},
  {"V605", TARNENC_PRESET_XDCAM_1440_CBR25, true, [](mpeg_v_settings& s) { s.display_horizontal_size = 1920; }, 0x18004,
   "V605:Invalid display horizontal size (1920) for XDCAM, should be 1440"},
  {"V609", TARNENC_PRESET_XDCAM_1440_CBR25, true, [](mpeg_v_settings& s) { s.topfirst = 0; }, 0x1800c,
   "V609:Invalid top-first flag (0) for interlaced XDCAM, should be 1"},
  {"V613", TARNENC_PRESET_XDCAM_1440_CBR25, false, [](mpeg_v_settings& s) { s.N = 18; }, 0x1800a,
   "V613:Invalid GOP-structure (N=18, M=3) for XDCAM, should be N <= 15, M = 3"},
  {"V616", TARNENC_PRESET_XDCAM_1440_VBR17, true, [](mpeg_v_settings& s) { cbr(s, 17500000); }, 0x1800f,
   "V616:Invalid CBR bitrate for VBR XDCAM, should be VBR"},
};

const RuleCase kHdDiscCases[] = {
  {"V500", TARNENC_PRESET_HDDVD, true, [](mpeg_v_settings& s) { s.profile = 1; }, 0x19000,
   "V500:Invalid video profile for HD DVD, should be main or simple"},
  {"V503", TARNENC_PRESET_HDDVD, true, [](mpeg_v_settings& s) { s.aspect_ratio = 2; }, 0x19000,
   "V503:Invalid aspect ratio, should be 16:9"},
  {"V503-4:3", TARNENC_PRESET_HDDVD, true, [](mpeg_v_settings& s) { s.display_horizontal_size = 1440; }, 0x19000,
   "V503:Invalid aspect ratio, should be 4:3"},
  {"V504", TARNENC_PRESET_HDDVD, false, [](mpeg_v_settings& s) { s.frame_rate_code = 5; }, 0x19000,
   "V504:Invalid frame rate, should be 29.97 or 25.0"},
  {"V511", TARNENC_PRESET_HDDVD, false,
   [](mpeg_v_settings& s) { s.frame_rate_code = 1; s.pulldown = 4; progressive_frames(s); }, 0x19000,
   "V511:Invalid pulldown flag, should be 3:2 or 2:3"},
  {"V512", TARNENC_PRESET_HDDVD, false, [](mpeg_v_settings& s) { s.pulldown = 1; progressive_frames(s); }, 0x19000,
   "V512:Invalid frame rate/pulldown combination, should be 23.97"},
  {"V507", TARNENC_PRESET_HDDVD, false,
   [](mpeg_v_settings& s) { s.horizontal_size = 1280; s.vertical_size = 720; s.display_horizontal_size = 1280; }, 0x19000,
   "V507:Invalid frame rate and vertical size combination"},
  {"V511-2:2", TARNENC_PRESET_HDDVD, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 1280; s.vertical_size = 720; s.pulldown = 1; progressive_frames(s); },
   0x19000, "V511:Invalid pulldown flag, should be 2:2 or 2:2p"},
  {"V513", TARNENC_PRESET_HDDVD, false,
   [](mpeg_v_settings& s) { s.horizontal_size = 1280; s.vertical_size = 720; s.pulldown = 7; progressive_frames(s); },
   0x19000, "V513:Invalid frame rate/pulldown combination, should be 23.97 or 25"},
  {"V510", TARNENC_PRESET_HDDVD, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 480; s.vertical_size = 576; s.pulldown = 6; progressive_frames(s); },
   0x19000, "V510:Invalid pulldown flag, should be None"},
  {"V511-dvd", TARNENC_PRESET_HDDVD, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 720; s.vertical_size = 576; s.pulldown = 1; progressive_frames(s); },
   0x19000, "V511:Invalid pulldown flag, should be 2:2 or 2:2p"},
  {"V514", TARNENC_PRESET_HDDVD, true, [](mpeg_v_settings& s) { s.horizontal_size = 544; s.vertical_size = 540; }, 0x19000,
   "V514:Invalid video vertical size(540), should be 480 or 576"},
  {"V515", TARNENC_PRESET_HDDVD, true, [](mpeg_v_settings& s) { s.horizontal_size = 352; s.vertical_size = 360; }, 0x19000,
   "V515:Invalid video vertical size(360), should be 240, 288, 480 or 576"},
  {"V503-960", TARNENC_PRESET_HDDVD, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 960; s.display_horizontal_size = 720; }, 0x19000,
   "V503:Invalid aspect ratio, should be 4:3"},
  {"V507-352", TARNENC_PRESET_HDDVD, true,
   [](mpeg_v_settings& s) { s.horizontal_size = 352; s.vertical_size = 288; s.aspect_ratio = 2; s.frame_rate_code = 4; },
   0x19000, "V507:Invalid frame rate and vertical size combination"},
  {"V509", TARNENC_PRESET_HDDVD, true, [](mpeg_v_settings& s) { s.horizontal_size = 800; }, 0x19000,
   "V509:Invalid horizontal size (800)"},
  {"V800", TARNENC_PRESET_BD, true, [](mpeg_v_settings& s) { s.profile = 1; }, 0x19500,
   "V800:Invalid video profile for BD-HDMV, should be main"},
  {"V801", TARNENC_PRESET_BD_HD, true, [](mpeg_v_settings& s) { s.level = 6; s.horizontal_size = 1440; s.vbv_buffer_size = 448; }, 0x19500,
   "V801:Invalid video level for BD-HDMV, should be high or main"},
  {"V803", TARNENC_PRESET_BD_HD, true, [](mpeg_v_settings& s) { s.horizontal_size = 1280; }, 0x19500,
   "V803:Invalid video vertical size(1080), should be 720"},
  {"V805", TARNENC_PRESET_BD_HD, true, [](mpeg_v_settings& s) { s.aspect_ratio = 2; }, 0x19500,
   "V805:Invalid aspect ratio, should be 16:9"},
  {"V806", TARNENC_PRESET_BD, true, [](mpeg_v_settings& s) { s.aspect_ratio = 1; }, 0x19500,
   "V806:Invalid aspect ratio, should be 16:9 or 4:3"},
  {"V810", TARNENC_PRESET_BD, false, [](mpeg_v_settings& s) { s.color_primaries = 5; }, 0x19500,
   "V810:Invalid color primaries, should be 6"},
  {"V812", TARNENC_PRESET_BD_HD, true, [](mpeg_v_settings& s) { s.matrix_coefficients = 5; }, 0x19500,
   "V812:Invalid matrix coefficients, should be 1"},
  {"V809", TARNENC_PRESET_BD, true, [](mpeg_v_settings& s) { s.horizontal_size = 544; }, 0x19500,
   "V809:Invalid horizontal size (544)"},
};
// clang-format on

void expect_first_violation(const RuleCase& c, bool generic_rule) {
  mpeg_v_settings s = preset_record(c.preset, c.pal);
  ASSERT_EQ(run_check(s, 0).code, 0) << "the unmutated record must pass";
  c.mutate(s);
  const checktest::CheckRun first = run_check(s, 0);
  EXPECT_EQ(first.code, c.code) << std::hex << first.code;
  ASSERT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(first.lines[0], c.message);
  // With every violation reported the result and the first line stay the same.
  const checktest::CheckRun all = run_check(s, CHECK_REPORT_ALL);
  EXPECT_EQ(all.code, c.code);
  ASSERT_FALSE(all.lines.empty());
  EXPECT_EQ(all.lines[0], c.message);
  // Under CHECK_GENERIC_ONLY (what tarnEncNew asks) no delivery-format rule runs.
  EXPECT_EQ(run_check(s, CHECK_GENERIC_ONLY).code, generic_rule ? c.code : 0);
}

class GenericRuleTable : public testing::TestWithParam<RuleCase> {};
class PresetRuleTable : public testing::TestWithParam<RuleCase> {};

TEST_P(GenericRuleTable, FirstViolationCodeAndMessage) { expect_first_violation(GetParam(), true); }
TEST_P(PresetRuleTable, FirstViolationCodeAndMessage) { expect_first_violation(GetParam(), false); }

std::string case_name(const testing::TestParamInfo<RuleCase>& info) {
  std::string name = info.param.rule;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Generic, GenericRuleTable, testing::ValuesIn(kGenericCases), case_name);
INSTANTIATE_TEST_SUITE_P(Disc, PresetRuleTable, testing::ValuesIn(kDiscCases), case_name);
INSTANTIATE_TEST_SUITE_P(Broadcast, PresetRuleTable, testing::ValuesIn(kBroadcastCases), case_name);
INSTANTIATE_TEST_SUITE_P(Camera, PresetRuleTable, testing::ValuesIn(kCameraCases), case_name);
INSTANTIATE_TEST_SUITE_P(HdDisc, PresetRuleTable, testing::ValuesIn(kHdDiscCases), case_name);

}  // namespace
