// Delivery presets and performance levels.
#include "api/presets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "case_names.h"
#include "tarnenc/tarnenc.h"

namespace {

// What tarnEncDefaults must put into the record for one code, under both television standards.
// Fields with _pal and _ntsc differ between the two, the others hold for both. The rows are filled
// by position, so a field added or moved here means changing every row.
struct PresetCase {
  // The number passed to the call, which need not be the video_type that comes out: code 0x1010
  // gives type 4, and passing 4 directly gives the same preset.
  int32_t code;
  int32_t type;
  // Null in both names means that the call has to return null, although it still fills the record.
  const char* name_pal;
  const char* name_ntsc;
  int32_t width, height_pal, height_ntsc;
  // Frame rate codes of the MPEG standards: 3 is 25 pictures a second and 4 is 30000/1001; the
  // 720-line rows with 6 and 7 run at 50 and 60000/1001.
  int32_t rate_code_pal, rate_code_ntsc;
  int32_t n_pal, n_ntsc, m;
  // Whole numbers of bits per second, which a double holds exactly, so the test can compare them
  // with plain equality.
  double bit_rate, max_bit_rate, avg_bit_rate;
  int32_t vbv_pal, vbv_ntsc;
  // Expected bitrate_mode. It also picks the branch in the test: mode 1 expects no minimum rate
  // and no fixed delay.
  int32_t mode;
  int32_t profile, level;
};

// The XDCAM rows expect one name for both standards, so this constant fills both name columns.
constexpr const char* X = "MPEG-2 XDCAM video";

// Codes and types are not paired one to one: 0x10100 and 0x10113 both lead to type 32. The rows
// with null names pin the fallback for numbers without a preset, among them the negative -3, and
// the last rows pass a video type instead of a preset code.
const PresetCase kPresets[] = {
    {0,
     0,
     "MPEG-1 PAL video",
     "MPEG-1 NTSC video",
     352,
     288,
     240,
     3,
     4,
     15,
     15,
     3,
     1700000,
     1856000,
     1700000,
     0,
     0,
     1,
     4,
     8},
    {0x1000,
     1,
     "MPEG-1 VideoCD PAL video",
     "MPEG-1 VideoCD NTSC video",
     352,
     288,
     240,
     3,
     4,
     15,
     18,
     3,
     1150000,
     1151929,
     1140000,
     20,
     20,
     1,
     4,
     8},
    {2,
     2,
     "MPEG-2 PAL video",
     "MPEG-2 NTSC video",
     720,
     576,
     480,
     3,
     4,
     12,
     15,
     3,
     6000000,
     8000000,
     4200000,
     0,
     0,
     0,
     4,
     8},
    {0x1001,
     3,
     "MPEG-2 SuperVCD PAL video",
     "MPEG-2 SuperVCD NTSC video",
     480,
     576,
     480,
     3,
     4,
     15,
     15,
     3,
     2375000,
     2420000,
     2376000,
     112,
     112,
     0,
     4,
     8},
    {0x1010,
     4,
     "MPEG-2 DVD-Video PAL video",
     "MPEG-2 DVD-Video NTSC video",
     720,
     576,
     480,
     3,
     4,
     12,
     15,
     3,
     6000000,
     9500000,
     6000000,
     112,
     112,
     0,
     4,
     8},
    {0x1012,
     14,
     "MPEG-2 DVD-VR PAL video",
     "MPEG-2 DVD-VR NTSC video",
     720,
     576,
     480,
     3,
     4,
     12,
     15,
     3,
     6000000,
     9500000,
     6000000,
     112,
     112,
     0,
     4,
     8},
    {0x1011,
     13,
     "MPEG-1 DVD PAL video",
     "MPEG-1 DVD NTSC video",
     352,
     288,
     240,
     3,
     4,
     15,
     15,
     3,
     1856000,
     1856000,
     1700000,
     20,
     20,
     0,
     4,
     8},
    {0x1013,
     15,
     "MPEG-1 DVD-VR PAL video",
     "MPEG-1 DVD-VR NTSC video",
     352,
     288,
     240,
     3,
     4,
     15,
     15,
     3,
     1856000,
     1856000,
     1700000,
     20,
     20,
     0,
     4,
     8},
    {0x1020,
     8,
     "MPEG-2 DVB PAL video",
     "MPEG-2 DVB NTSC video",
     720,
     576,
     480,
     3,
     4,
     12,
     15,
     3,
     6000000,
     8000000,
     6000000,
     112,
     112,
     0,
     4,
     8},
    {0x1021,
     9,
     "MPEG-2 MicroMV PAL video",
     "MPEG-2 MicroMV NTSC video",
     720,
     576,
     480,
     3,
     4,
     12,
     15,
     3,
     12000000,
     12000000,
     8000000,
     82,
     112,
     1,
     4,
     8},
    {0x1022,
     10,
     "MPEG-2 DVHS PAL video",
     "MPEG-2 DVHS NTSC video",
     1280,
     720,
     720,
     6,
     7,
     12,
     15,
     3,
     10400000,
     12000000,
     10400000,
     224,
     224,
     0,
     4,
     4},
    {0x1023,
     11,
     "MPEG-2 ATSC PAL video",
     "MPEG-2 ATSC NTSC video",
     1920,
     1080,
     1080,
     3,
     4,
     12,
     15,
     3,
     18000000,
     19400000,
     18000000,
     488,
     488,
     0,
     4,
     4},
    {0x1024,
     12,
     "MPEG-2 ATSC HDR PAL video",
     "MPEG-2 ATSC HDR NTSC video",
     1920,
     1080,
     1080,
     3,
     4,
     12,
     15,
     3,
     18000000,
     19400000,
     18000000,
     488,
     488,
     0,
     4,
     4},
    {0x1025,
     24,
     "MPEG-2 CableLabs PAL video",
     "MPEG-2 CableLabs NTSC video",
     528,
     576,
     480,
     3,
     4,
     12,
     15,
     3,
     3180000,
     0,
     0,
     112,
     112,
     1,
     4,
     8},
    {0x1030,
     18,
     "MPEG-2 HDV HD1 PAL video",
     "MPEG-2 HDV HD1 NTSC video",
     1280,
     720,
     720,
     3,
     4,
     6,
     6,
     3,
     18300000,
     18300000,
     15300000,
     224,
     224,
     1,
     4,
     4},
    {0x1031,
     19,
     "MPEG-2 HDV HD2 PAL video",
     "MPEG-2 HDV HD2 NTSC video",
     1440,
     1080,
     1080,
     3,
     4,
     12,
     15,
     3,
     25000000,
     25000000,
     22000000,
     448,
     448,
     1,
     4,
     6},
    {0x1040,
     20,
     "MPEG-2 D10 PAL video",
     "MPEG-2 D10 NTSC video",
     720,
     608,
     512,
     3,
     4,
     1,
     1,
     1,
     25000000,
     25000000,
     25000000,
     0,
     0,
     1,
     7,
     8},
    {0x1041,
     21,
     "MPEG-2 D10 PAL video",
     "MPEG-2 D10 NTSC video",
     720,
     608,
     512,
     3,
     4,
     1,
     1,
     1,
     30000000,
     30000000,
     30000000,
     0,
     0,
     1,
     7,
     8},
    {0x1042,
     22,
     "MPEG-2 D10 PAL video",
     "MPEG-2 D10 NTSC video",
     720,
     608,
     512,
     3,
     4,
     1,
     1,
     1,
     40000000,
     40000000,
     40000000,
     0,
     0,
     1,
     7,
     8},
    {0x1043,
     23,
     "MPEG-2 D10 PAL video",
     "MPEG-2 D10 NTSC video",
     720,
     608,
     512,
     3,
     4,
     1,
     1,
     1,
     50000000,
     50000000,
     50000000,
     0,
     0,
     1,
     7,
     8},
    {0x10000,
     28,
     "MPEG-2 D10 PAL video",
     "MPEG-2 D10 NTSC video",
     720,
     608,
     512,
     3,
     4,
     1,
     1,
     1,
     25000000,
     25000000,
     25000000,
     0,
     0,
     1,
     7,
     8},
    {0x10001,
     29,
     "MPEG-2 D10 PAL video",
     "MPEG-2 D10 NTSC video",
     720,
     608,
     512,
     3,
     4,
     1,
     1,
     1,
     30000000,
     30000000,
     30000000,
     0,
     0,
     1,
     7,
     8},
    {0x10002,
     30,
     "MPEG-2 D10 PAL video",
     "MPEG-2 D10 NTSC video",
     720,
     608,
     512,
     3,
     4,
     1,
     1,
     1,
     40000000,
     40000000,
     40000000,
     0,
     0,
     1,
     7,
     8},
    {0x10003,
     31,
     "MPEG-2 D10 PAL video",
     "MPEG-2 D10 NTSC video",
     720,
     608,
     512,
     3,
     4,
     1,
     1,
     1,
     50000000,
     50000000,
     50000000,
     0,
     0,
     1,
     7,
     8},
    {0x2000,
     25,
     "MPEG-2 DVD-HD PAL video",
     "MPEG-2 DVD-HD NTSC video",
     1920,
     1080,
     1080,
     3,
     4,
     12,
     15,
     3,
     20000000,
     24000000,
     20000000,
     112,
     112,
     0,
     4,
     4},
    {0x3000,
     26,
     "MPEG-2 Blu Ray PAL video",
     "MPEG-2 Blu Ray NTSC video",
     720,
     576,
     480,
     3,
     4,
     12,
     15,
     2,
     8000000,
     10000000,
     8000000,
     112,
     112,
     1,
     4,
     8},
    {0x3001,
     27,
     "MPEG-2 Blu Ray HD PAL video",
     "MPEG-2 Blu Ray HD video",
     1920,
     1080,
     1080,
     3,
     4,
     12,
     15,
     2,
     30000000,
     34000000,
     30000000,
     597,
     597,
     0,
     4,
     4},
    {0x10100, 32, X,        X,        1440,     1080, 1080, 3, 4, 12,
     15,      3,  25000000, 25000000, 25000000, 448,  448,  1, 4, 6},
    {0x10113, 32, X,        X,        1440,     1080, 1080, 3, 4, 12,
     15,      3,  25000000, 25000000, 25000000, 448,  448,  1, 4, 6},
    {0x10111, 42, X,        X,        1440,     1080, 1080, 3, 4, 12,
     15,      3,  25000000, 25000000, 25000000, 448,  448,  1, 4, 6},
    {0x10101, 33, X,        X,        1440,     1080, 1080, 3, 4, 12,
     15,      3,  13125000, 17500000, 13125000, 597,  597,  0, 4, 4},
    {0x10102, 34, X,        X,        1440,     1080, 1080, 3, 4, 12,
     15,      3,  26250000, 35000000, 26250000, 597,  597,  0, 4, 4},
    {0x10103, 35, X,        X,        1440,     540, 540, 3, 4, 12,
     15,      3,  12500000, 12500000, 12500000, 448, 448, 1, 4, 6},
    {0x10104, 36, X,       X,       1440,    540, 540, 3, 4, 12,
     15,      3,  6562500, 8750000, 6562500, 597, 597, 0, 4, 4},
    {0x10105, 37, X,        X,        1440,     540, 540, 3, 4, 12,
     15,      3,  13125000, 17500000, 13125000, 597, 597, 0, 4, 4},
    {0x10110, 41, X,        X,        1920,     1080, 1080, 3, 4, 12,
     15,      3,  26250000, 35000000, 26250000, 597,  597,  0, 4, 4},
    {0x10114, 38, X,        X,        1280,     720, 720, 6, 7, 12,
     15,      3,  26250000, 35000000, 26250000, 597, 597, 0, 4, 4},
    {0x10112, 43, X,        X,        1280,     720, 720, 6, 7, 12,
     15,      3,  26250000, 35000000, 26250000, 597, 597, 0, 4, 4},
    {0x10115, 39, X,        X,        1920,     1080, 1080, 3, 4, 12,
     15,      3,  50000000, 50000000, 50000000, 1088, 1088, 1, 7, 4},
    {0x10116, 40, X,        X,        1280,     720,  720,  6, 7, 12,
     15,      3,  50000000, 50000000, 50000000, 1088, 1088, 1, 7, 4},
    // Codes that are no preset and types without one: generic MPEG-2 values, no name.
    {0x1014, 16, nullptr, nullptr, 720,     576, 480, 3, 4, 12,
     15,     3,  6000000, 6000000, 4200000, 112, 112, 0, 4, 8},
    {0x1015, 17, nullptr, nullptr, 720,     576, 480, 3, 4, 12,
     15,     3,  6000000, 6000000, 4200000, 112, 112, 0, 4, 8},
    {5,  5, nullptr, nullptr, 720,     576, 480, 3, 4, 12,
     15, 3, 6000000, 6000000, 4200000, 112, 112, 0, 4, 8},
    {7,  7, nullptr, nullptr, 720,     576, 480, 3, 4, 12,
     15, 3, 6000000, 6000000, 4200000, 112, 112, 0, 4, 8},
    {44, 44, nullptr, nullptr, 720,     576, 480, 3, 4, 12,
     15, 3,  6000000, 6000000, 4200000, 112, 112, 0, 4, 8},
    {-3, -3, nullptr, nullptr, 720,     576, 480, 3, 4, 12,
     15, 3,  6000000, 6000000, 4200000, 112, 112, 0, 4, 8},
    // A video type given directly gets its preset.
    {4,
     4,
     "MPEG-2 DVD-Video PAL video",
     "MPEG-2 DVD-Video NTSC video",
     720,
     576,
     480,
     3,
     4,
     12,
     15,
     3,
     6000000,
     9500000,
     6000000,
     112,
     112,
     0,
     4,
     8},
    {39, 39, X,        X,        1920,     1080, 1080, 3, 4, 12,
     15, 3,  50000000, 50000000, 50000000, 1088, 1088, 1, 7, 4},
};

// Each row runs twice, once per standard; the bool is true for PAL and picks the matching column
// of every field pair.
class PresetTest : public ::testing::TestWithParam<std::tuple<PresetCase, bool>> {};

TEST_P(PresetTest, FillsThePresetValues) {
  const PresetCase& c = std::get<0>(GetParam());
  const bool pal = std::get<1>(GetParam());
  mpeg_v_settings s;
  // Filled with a pattern before the call, so a field that tarnEncDefaults forgets holds 0x5A
  // bytes and fails, where a zeroed record might hide it.
  std::memset(&s, 0x5A, sizeof s);
  const char* name = tarnEncDefaults(&s, c.code, pal ? 1 : 0);
  const char* want = pal ? c.name_pal : c.name_ntsc;
  if (want == nullptr)
    EXPECT_EQ(name, nullptr);
  else
    EXPECT_STREQ(name, want);
  // The unary plus passes a temporary value: the assertion macros take their arguments by
  // reference, and this keeps them from binding to a field inside the record.
  EXPECT_EQ(+s.video_type, c.type);
  EXPECT_EQ(+s.horizontal_size, c.width);
  EXPECT_EQ(+s.vertical_size, pal ? c.height_pal : c.height_ntsc);
  EXPECT_EQ(+s.frame_rate_code, pal ? c.rate_code_pal : c.rate_code_ntsc);
  EXPECT_EQ(+s.N, pal ? c.n_pal : c.n_ntsc);
  EXPECT_EQ(+s.M, c.m);
  EXPECT_EQ(+s.bit_rate, c.bit_rate);
  EXPECT_EQ(+s.max_bit_rate, c.max_bit_rate);
  EXPECT_EQ(+s.avg_bit_rate, c.avg_bit_rate);
  EXPECT_EQ(+s.vbv_buffer_size, pal ? c.vbv_pal : c.vbv_ntsc);
  EXPECT_EQ(+s.bitrate_mode, c.mode);
  EXPECT_EQ(+s.profile, c.profile);
  EXPECT_EQ(+s.level, c.level);
  // Values every preset shares.
  EXPECT_EQ(+s.me_setting, 1);
  EXPECT_EQ(+s.initial_vbv_level, 25);
  // The first and the last of 64 entries are compared, so a copy that stops short shows: entry 63
  // would still hold 0x5A, which is 90 and not 83.
  EXPECT_EQ(+s.intra_matrix[0], 8);
  EXPECT_EQ(+s.intra_matrix[63], 83);
  EXPECT_EQ(+s.non_intra_matrix[63], 35);
  // The delay flag is the reverse of mode 1: rows with mode 1 expect 0, the others 1.
  EXPECT_EQ(+s.fixed_vbv_delay, c.mode == 1 ? 0 : 1);
  // The minimum rate is worked out only outside mode 1. That matters for the CableLabs row, whose
  // maximum is 0: it has mode 1, so the division is never reached for it.
  if (c.mode != 1)
    EXPECT_DOUBLE_EQ(+s.min_bit_rate, c.avg_bit_rate * c.avg_bit_rate * 0.85 / c.max_bit_rate);
  else
    EXPECT_EQ(+s.min_bit_rate, 0.0);
  // A preset that closes its GOPs needs a distance one larger than M: with M = 3 it is 4,
  // otherwise 3.
  EXPECT_EQ(+s.min_gop_distance, s.closed_gop_period != 0 ? s.M + 1 : +s.M);
  EXPECT_EQ(+s.display_vertical_size, +s.vertical_size);
  // Nothing of the 0x5A fill survives in the reserved bytes.
  EXPECT_EQ(+s.reserved_17c[0], 0);
  // Checked with an earlier reserved field to show that the clearing reaches the later part of the
  // record too.
  EXPECT_EQ(+s.reserved_355, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, PresetTest,
                         ::testing::Combine(::testing::ValuesIn(kPresets), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<PresetCase, bool>>& info) {
                           const PresetCase& c = std::get<0>(info.param);
                           char buf[40];
                           // Test names must be unique and free of signs, so the code goes in as
                           // hexadecimal with its sign spelled out: 0x1010 gives code1010_pal and
                           // -3 gives codeminus3_ntsc. The type would not do, since several codes
                           // share one.
                           std::snprintf(buf, sizeof buf, "code%s%x_%s", c.code < 0 ? "minus" : "",
                                         static_cast<unsigned>(c.code < 0 ? -c.code : c.code),
                                         std::get<1>(info.param) ? "pal" : "ntsc");
                           return std::string(buf);
                         });

// One record serves all the calls, so each preset also has to overwrite what the one before it
// left. The aspect ratio, for instance, goes from 2 after DVB to 12 after VCD.
TEST(Defaults, ColourAspectAndPictureFlags) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_DVB, 0);
  // With the NTSC flag, format 2 and the three colour codes of 6 are the MPEG-2 values for
  // standard-definition NTSC material.
  EXPECT_EQ(+s.video_format, 2);
  EXPECT_EQ(+s.color_primaries, 6);
  EXPECT_EQ(+s.transfer_characteristics, 6);
  EXPECT_EQ(+s.matrix_coefficients, 6);
  EXPECT_EQ(+s.aspect_ratio, 2);
  EXPECT_EQ(+s.frame_pred_dct_tab[1], 0);
  EXPECT_EQ(+s.altscan_tab[2], 1);
  EXPECT_EQ(+s.intra_dc_precision, 1);
  EXPECT_EQ(+s.progressive_frame, 0);
  EXPECT_EQ(+s.cqt_quant, 10);

  tarnEncDefaults(&s, TARNENC_PRESET_VCD, 0);
  // MPEG-1 codes the shape of a pixel here and MPEG-2 the shape of the display, so 12 for a
  // 525-line picture and the 2 above are both right for a 4:3 screen.
  EXPECT_EQ(+s.aspect_ratio, 12);
  EXPECT_EQ(+s.video_format, 2);
  EXPECT_EQ(+s.color_primaries, 4);
  EXPECT_EQ(+s.constrained, 1);
  EXPECT_EQ(+s.load_intra_matrix, 1);
  EXPECT_EQ(+s.load_non_intra_matrix, 1);
  EXPECT_EQ(+s.cqt_quant, 8);
  EXPECT_EQ(+s.progressive_sequence, 1);
  EXPECT_EQ(+s.frame_pred_dct_tab[0], 1);
  EXPECT_EQ(+s.qscale_tab[0], 0);

  tarnEncDefaults(&s, TARNENC_PRESET_SVCD, 1);
  // The coded width of this preset is 480, while the display width stays 720: the player stretches
  // the picture.
  EXPECT_EQ(+s.display_horizontal_size, 720);
  EXPECT_EQ(+s.svcd_user_blocks, 1);
  EXPECT_EQ(+s.intra_dc_precision, 0);
  EXPECT_EQ(+s.cqt_quant, 12);

  tarnEncDefaults(&s, TARNENC_PRESET_D10_50, 1);
  // Chroma format 2 is 4:2:2; the D10 presets are alone among those tried here in expecting it.
  EXPECT_EQ(+s.chroma_format, 2);
  EXPECT_EQ(+s.settings_flags, 0x3000000u);
  EXPECT_EQ(+s.intra_dc_precision, 2);
  EXPECT_EQ(+s.topfirst, 1);
  EXPECT_EQ(+s.altscan_tab[0], 0);

  tarnEncDefaults(&s, TARNENC_PRESET_HDV_HD2, 1);
  EXPECT_EQ(+s.write_sequence_end_code, 0);
  EXPECT_EQ(+s.settings_flags, 0x80u);
  // High-definition colour: format 0 is component video and matrix 1 is BT.709, in contrast to the
  // codes of 6 expected for DVB.
  EXPECT_EQ(+s.video_format, 0);
  EXPECT_EQ(+s.matrix_coefficients, 1);

  tarnEncDefaults(&s, TARNENC_PRESET_XDCAM_720_VBR35, 1);
  EXPECT_EQ(+s.settings_flags, 0x2000080u);
  // A 720-line picture is progressive, so there is no field order to record and topfirst is 0.
  EXPECT_EQ(+s.progressive_sequence, 1);
  EXPECT_EQ(+s.topfirst, 0);
  EXPECT_EQ(+s.display_extension, 1);
}

TEST(Defaults, WorkedValues) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, 2, 1);
  // Average squared times 0.85 over the maximum: 4200000 * 4200000 * 0.85 / 8000000 = 1874250.
  // This pins the number itself, where the parameterised test only repeats the formula.
  EXPECT_EQ(+s.min_bit_rate, 1874250.0);
  EXPECT_EQ(+s.frame_rate, 25.0);
  EXPECT_EQ(+s.motion_search_mode, 17);  // level 16 of mode 0
  tarnEncDefaults(&s, TARNENC_PRESET_HDV_HD1, 1);
  // This preset closes every GOP, so the distance is M + 1 = 3 + 1.
  EXPECT_EQ(+s.min_gop_distance, 4);
  EXPECT_EQ(+s.closed_gop_period, 1);
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 0);
  // Compared with a tolerance, since 30000 / 1001 has no exact double.
  EXPECT_DOUBLE_EQ(+s.frame_rate, 30000.0 / 1001.0);
}

// A negative code is kept as it is in video_type and gets no name. The picture size is the generic
// 720, yet the flags are those of a progressive MPEG-1 picture, so the two choices are made
// separately and have to be tested together.
TEST(Defaults, NegativeCodeIsANegativeTypeWithMpeg1PictureFlags) {
  mpeg_v_settings s;
  EXPECT_EQ(tarnEncDefaults(&s, -7, 1), nullptr);
  EXPECT_EQ(+s.video_type, -7);
  EXPECT_EQ(+s.progressive_sequence, 1);
  EXPECT_EQ(+s.frame_pred_dct_tab[2], 1);
  EXPECT_EQ(+s.intravlc_tab[0], 0);
  EXPECT_EQ(+s.horizontal_size, 720);
}

TEST(Defaults, NullRecordIsIgnored) { EXPECT_EQ(tarnEncDefaults(nullptr, 2, 1), nullptr); }

// One call of tarnEncPerformance on a 720x576 record. The p_ values are read from motion record 0
// and the b_ values from record 1; x and y are ranges in pixels, fh and fv the forward f_codes for
// the two directions.
struct PerformanceCase {
  int32_t mode, level;
  int32_t search_mode, strength;  // -1: unchanged
  int32_t p_x, p_y, p_fh, p_fv;
  int32_t b_fx, b_fy, b_bx, b_by;
};

// Googletest finds this by argument lookup, so it has to stay in the namespace of PerformanceCase;
// a failure then shows table and level instead of raw bytes.
void PrintTo(const PerformanceCase& c, std::ostream* os) {
  *os << "table " << c.mode << " level " << c.level;
}

class PerformanceTest : public ::testing::TestWithParam<PerformanceCase> {};

TEST_P(PerformanceTest, WorkedValuesFor720x576) {
  const PerformanceCase& c = GetParam();
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  // 99 is a value no row expects, so it shows whether the call wrote the field. Mode 2 sets ranges
  // only and must leave both at 99, which its row states as -1.
  s.motion_search_mode = 99;
  s.strength_level = 99;
  tarnEncPerformance(&s, c.mode, c.level);
  EXPECT_EQ(+s.motion_search_mode, c.search_mode < 0 ? 99 : c.search_mode);
  EXPECT_EQ(+s.strength_level, c.strength < 0 ? 99 : c.strength);
  const MotionData p = s.motion_data[0];
  EXPECT_EQ(p.sxf, c.p_x);
  EXPECT_EQ(p.syf, c.p_y);
  EXPECT_EQ(p.forw_hor_f_code, c.p_fh);
  EXPECT_EQ(p.forw_vert_f_code, c.p_fv);
  const MotionData b = s.motion_data[1];
  EXPECT_EQ(b.sxf, c.b_fx);
  EXPECT_EQ(b.syf, c.b_fy);
  EXPECT_EQ(b.sxb, c.b_bx);
  EXPECT_EQ(b.syb, c.b_by);
  // The second B picture mirrors the first.
  EXPECT_EQ(+s.motion_data[2].sxf, c.b_bx);
  // At mode 0, level 8, record 1 searches 14 forward and 28 backward and record 2 the reverse,
  // because the second B picture is nearer to the following reference.
  EXPECT_EQ(+s.motion_data[2].sxb, c.b_fx);
}

// The ranges hang together by distance: with 14 pixels for one picture, record 1 has 14 and 28,
// and record 0 spans three pictures with 42. The cap is 127, so at level 31 three times 59 = 177
// becomes 127. An f_code f covers ranges below 8 << (f - 1): 63 fits code 4, while 75 needs 5.
INSTANTIATE_TEST_SUITE_P(
    Table, PerformanceTest,
    ::testing::Values(PerformanceCase{0, 0, 9, 7, 6, 6, 1, 1, 2, 2, 4, 4},
                      PerformanceCase{0, 8, 13, 7, 42, 33, 4, 4, 14, 11, 28, 22},
                      PerformanceCase{0, 16, 17, 5, 75, 63, 5, 4, 25, 21, 50, 42},
                      PerformanceCase{0, 23, 19, 5, 108, 87, 5, 5, 36, 29, 72, 58},
                      PerformanceCase{0, 31, 23, 5, 127, 127, 5, 5, 59, 48, 118, 96},
                      PerformanceCase{1, 7, 6, 9, 3, 3, 1, 1, 1, 1, 2, 2},
                      PerformanceCase{1, 19, 10, 12, 27, 21, 3, 3, 9, 7, 18, 14},
                      PerformanceCase{1, 20, 11, 12, 27, 24, 3, 3, 9, 8, 18, 16},
                      PerformanceCase{2, 16, -1, -1, 48, 39, 4, 4, 16, 13, 32, 26}),
    tarnenc_test::ReadableName());

TEST(Performance, NegativeLevelTruncatesTowardZero) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  tarnEncPerformance(&s, 0, -4);
  // The mode 0 rows above fit 2 * (level / 4 + 4) + 1, for example 2 * (16 / 4 + 4) + 1 = 17.
  // Level -4 continues this line below zero: -4 / 4 + 4 = 3, which gives 7.
  EXPECT_EQ(+s.motion_search_mode, 2 * 3 + 1);
}

TEST(Performance, RangeModeLevelZeroIsOnePixel) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  tarnEncPerformance(&s, 2, 0);
  // Level 0 would mean a range of nothing, so one pixel is the floor: 3 x 1 for record 0, then 1
  // forward and 2 backward for record 1.
  EXPECT_EQ(+s.motion_data[0].sxf, 3);
  EXPECT_EQ(+s.motion_data[1].sxf, 1);
  EXPECT_EQ(+s.motion_data[1].sxb, 2);
}

TEST(Performance, ConstrainedMpeg1KeepsFCodesAtFourOrBelow) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_VCD, 1);
  ASSERT_EQ(+s.constrained, 1);
  // A level far beyond the scale, so that the limits and not the formula decide the result. All
  // eight records are looked at, including those the call does not compute, whose defaults must
  // keep within the limit as well.
  tarnEncPerformance(&s, 2, 200);
  for (int i = 0; i < 8; ++i) {
    const MotionData md = s.motion_data[i];
    EXPECT_LE(md.forw_hor_f_code, 4);
    EXPECT_LE(md.forw_vert_f_code, 4);
    EXPECT_LE(md.back_hor_f_code, 4);
    EXPECT_LE(md.back_vert_f_code, 4);
    EXPECT_LE(md.sxf, 63);  // the MPEG-1 cap
  }
}

TEST(Performance, LowLevelCapsRangesAndVerticalFCode) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  // 10 is the MPEG-2 code for Low level, which allows a smaller vertical f_code than the Main
  // level of the preset. At level 300 the range would be far larger, so 63, the most that f_code 4
  // covers, must come from the cap.
  s.level = 10;
  tarnEncPerformance(&s, 2, 300);
  EXPECT_EQ(+s.motion_data[0].sxf, 63);
  EXPECT_EQ(+s.motion_data[0].forw_vert_f_code, 4);
}

TEST(Performance, RecordsFromMOnAreLeftAlone) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  // M is 3, so the call computes records 0 to 2. Record 3 lies beyond them, and record 0 has no
  // backward search, so both marks must survive.
  s.motion_data[3].sxf = 1234;
  s.motion_data[0].sxb = 4321;
  tarnEncPerformance(&s, 0, 8);
  EXPECT_EQ(+s.motion_data[3].sxf, 1234);
  EXPECT_EQ(+s.motion_data[0].sxb, 4321);
}

TEST(Performance, AnOversizedMStaysInsideTheEightRecords) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  s.M = 40;  // refused by the settings check; must still not write past the record
  tarnEncPerformance(&s, 0, 8);
  // One picture is 14 pixels at this level. Record 0 spans M pictures, 40 * 14 = 560, and is
  // capped at 127; the last record is 7 pictures away and gets 98.
  EXPECT_EQ(+s.motion_data[0].sxf, 127);
  EXPECT_EQ(+s.motion_data[7].sxf, 7 * 14);
}

TEST(Performance, RangeModeWithoutAPictureSizeDoesNotDivideByZero) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  s.horizontal_size = -1;
  s.vertical_size = -1;
  tarnEncPerformance(&s, 2, 10);
  // Without a usable size the range is still taken from the level: 10 pixels a picture over three
  // pictures.
  EXPECT_EQ(+s.motion_data[0].sxf, 30);
}

}  // namespace

// Range mode at one pixel on the 1440x540 presets: the shorter side keeps a
// range of one pixel, and tarnEncNew takes the record the call made.
TEST(Performance, RangeModeOnePixelOnHalfHeightPresetsIsAccepted) {
  // These presets are 1440 wide and 540 high, so scaling one pixel to the height gives 540 / 1440
  // = 0.375, which would round to no range at all. Both standards are tried, as each fills its own
  // record.
  for (int32_t preset : {TARNENC_PRESET_XDCAM_1440_HALF_CBR12, TARNENC_PRESET_XDCAM_1440_HALF_VBR8,
                         TARNENC_PRESET_XDCAM_1440_HALF_VBR17})
    for (int pal : {1, 0}) {
      mpeg_v_settings s;
      tarnEncDefaults(&s, preset, pal);
      tarnEncPerformance(&s, 2, 1);
      EXPECT_EQ(+s.motion_data[0].syf, 3) << std::hex << preset;  // M x 1
      EXPECT_EQ(+s.motion_data[1].syf, 1) << std::hex << preset;
      // The record must also pass the settings check inside tarnEncNew, which a range of zero
      // could fail even when the call itself ended well.
      EncoderContext* enc = tarnEncNew(nullptr, &s, 0, 0, 0, 0);
      EXPECT_NE(enc, nullptr) << std::hex << preset;
      tarnEncFree(enc);
    }
}

// Levels from the whole int32 range: the same formulas, no overflow (the
// sanitizer build halts on one), ranges within what an f_code reaches.
TEST(Performance, LevelsOutsideTheScaleStayDefined) {
  for (int32_t mode : {0, 1, 2})
    for (int32_t level : {-2147483647 - 1, -1000, -1, 32, 1000, 2147483647}) {
      mpeg_v_settings s;
      tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
      tarnEncPerformance(&s, mode, level);
      // Three records, since the DVD preset has M = 3 and only those are computed.
      for (int i = 0; i < 3; ++i) {
        const MotionData d = s.motion_data[i];
        // Levels below zero must still leave a range of at least one pixel, and huge ones must
        // stop at 127, within the reach of f_code 5.
        EXPECT_GE(d.sxf, 1) << mode << " " << level;
        EXPECT_LE(d.sxf, 127) << mode << " " << level;
        EXPECT_GE(d.syf, 1) << mode << " " << level;
      }
    }
}
