// Import of the settings record: one table of edge cases over copy_settings,
// and the reverse copy.
#include "api/settings_import.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/context.h"
#include "tarnenc/tarnenc.h"

namespace {

using tarnenc::copy_settings;

// One row of the table: edit changes a few fields of the default record before the import, and
// check reads the context after it. The name becomes the suffix of the gtest test name, so it must
// be unique and hold only letters, digits or underscores.
struct ImportCase {
  const char* name;
  std::function<void(mpeg_v_settings&)> edit;
  std::function<void(const EncoderContext&)> check;
};

// Base record for the tests below. A field that an edit leaves alone holds the preset's value and
// not zero, so a case that depends on a rate, a mode or a size should set it itself.
mpeg_v_settings mpeg2_pal() {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  return s;
}

class ImportTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportTest, Imports) {
  mpeg_v_settings s = mpeg2_pal();
  GetParam().edit(s);
  EncoderContext ctx;
  // Gives each case the same starting state. An expected 0 therefore also holds for a field that
  // copy_settings never writes. The cast to void* avoids the compiler's warning about memset on a
  // class type.
  std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
  copy_settings(&ctx, &s);
  GetParam().check(ctx);
}

const ImportCase kImportCases[] = {
    {"CqtWithoutAverageRateIsCqtAtZero",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 2;
       s.avg_bit_rate = 0.0;
       // A rate that must not leak through: the constant quantiser import reports bit_rate 0,
       // neither this value nor the preset's.
       s.bit_rate = 5e6;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.rate_control_mode, tarnenc::RC_CQT);
       EXPECT_EQ(c.params.bit_rate, 0);
     }},
    {"ModeZeroWithAverageRateIsVbrAndRaisesTheMaximum",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 0;
       s.avg_bit_rate = 4e6;
       // Set below the average on purpose. A maximum under the average is lifted to it, so 3e6
       // becomes 4000000.
       s.max_bit_rate = 3e6;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.rate_control_mode, tarnenc::RC_VBR);
       EXPECT_EQ(c.params.bit_rate, 4000000);
       EXPECT_EQ(c.params.max_bit_rate, 4000000);
     }},
    {"ModeZeroWithoutAverageRateIsCqt",
     [](mpeg_v_settings& s) {
       // The mode is 7 here, which covers a value outside 0 to 3. With no average rate it ends as
       // constant quantiser, whereas mode 0 with an average in the case above gives VBR.
       s.bitrate_mode = 7;
       s.avg_bit_rate = 0.0;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.rate_control_mode, tarnenc::RC_CQT); }},
    {"CbrTakesTheCbrRate",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 1;
       // Three different rates, so that taking the wrong field shows up: bit_rate must be 5000000
       // and not the average of 3000000.
       s.bit_rate = 5e6;
       s.avg_bit_rate = 3e6;
       s.max_bit_rate = 8e6;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.rate_control_mode, tarnenc::RC_CBR);
       EXPECT_EQ(c.params.bit_rate, 5000000);
       EXPECT_EQ(c.params.max_bit_rate, 8000000);
     }},
    {"CqtStrict", [](mpeg_v_settings& s) { s.bitrate_mode = 3; },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.rate_control_mode, tarnenc::RC_CQT_STRICT);
     }},
    {"ImxFlagForcesCbrButKeepsTheAverageRate",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 0;
       s.avg_bit_rate = 4e6;
       s.bit_rate = 9e6;
       // This flag overrides mode 0, but the rate is still chosen as for mode 0: 4000000 from
       // avg_bit_rate, not 9000000 from bit_rate.
       s.settings_flags = 0x1000000;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.rate_control_mode, tarnenc::RC_CBR);
       EXPECT_EQ(c.params.bit_rate, 4000000);
     }},
    {"PackedCqtQuantisersByte1First",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 2;
       // Bytes 1, 2 and 3 hold the I, P and B quantisers: 0x06, 0x08 and 0x00. Once an upper byte
       // is set, the low byte 0x04 is ignored, and the zero for B stays zero.
       s.cqt_quant = 0x00080604;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.cqt_quant_i, 6);
       EXPECT_EQ(c.params.cqt_quant_p, 8);
       EXPECT_EQ(c.params.cqt_quant_b, 0);
       EXPECT_EQ(c.params.max_quant_i, 31);
       EXPECT_EQ(c.params.max_quant_b, 31);
     }},
    {"PlainCqtQuantiserForAllThree",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 2;
       // The upper three bytes are zero, so the value is not packed and the low byte serves I, P
       // and B alike.
       s.cqt_quant = 5;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.cqt_quant_i, 5);
       EXPECT_EQ(c.params.cqt_quant_p, 5);
       EXPECT_EQ(c.params.cqt_quant_b, 5);
     }},
    {"OnlyByte3GivesOnlyB",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 2;
       s.cqt_quant = 0x0a000000;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.cqt_quant_i, 0);
       EXPECT_EQ(c.params.cqt_quant_p, 0);
       EXPECT_EQ(c.params.cqt_quant_b, 10);
     }},
    {"MaxQuantPackedForCbrAndConstantQuantisersZero",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 1;
       // Same byte layout as the packed cqt_quant: I 0x18 = 24, P 0x1a = 26, B 0x1c = 28.
       s.max_quant = 0x1c1a1800;
       s.cqt_quant = 9;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.max_quant_i, 0x18);
       EXPECT_EQ(c.params.max_quant_p, 0x1a);
       EXPECT_EQ(c.params.max_quant_b, 0x1c);
       EXPECT_EQ(c.params.cqt_quant_i, 0);
     }},
    {"MaxQuantBelowOneMeans31",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 1;
       // As bits this is 0xfffffffd, whose bytes 1 to 3 are 0xff each. The expected 31 shows that
       // a negative value must be caught before it is unpacked, or each limit would be 255.
       s.max_quant = -3;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.max_quant_i, 31);
       EXPECT_EQ(c.params.max_quant_p, 31);
       EXPECT_EQ(c.params.max_quant_b, 31);
     }},
    {"VbvDefaultMainLevelCappedAt112",
     [](mpeg_v_settings& s) {
       // Zero asks for a default derived from the rate. The next case gets 92 at 4e6; the same
       // proportion at 6e6 would be about 138, so the limit of 112 decides.
       s.vbv_buffer_size = 0;
       s.bitrate_mode = 1;
       s.bit_rate = 6e6;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 112); }},
    {"VbvDefaultFromTheRate",
     [](mpeg_v_settings& s) {
       s.vbv_buffer_size = 0;
       s.bitrate_mode = 1;
       s.bit_rate = 4e6;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 92); }},
    {"VbvDefaultUsesTheMaximumRateInModeZero",
     [](mpeg_v_settings& s) {
       // A negative size asks for the default just as zero does. The result equals that of the 4e6
       // CBR case, so the maximum rate was used and not bit_rate, which is 1e6.
       s.vbv_buffer_size = -1;
       s.bitrate_mode = 0;
       s.bit_rate = 1e6;
       s.max_bit_rate = 4e6;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 92); }},
    {"VbvDefaultMpeg1Cap1023",
     [](mpeg_v_settings& s) {
       s.video_type = 0;
       s.vbv_buffer_size = 0;
       s.bitrate_mode = 1;
       // High enough for the rate-derived size to pass 1023, the largest value that the 10-bit
       // field of an MPEG-1 sequence header can carry.
       s.bit_rate = 60e6;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 1023); }},
    {"VbvDefaultVcdIs20",
     [](mpeg_v_settings& s) {
       s.video_type = 1;
       s.vbv_buffer_size = 0;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 20); }},
    {"VbvDefaultDvdIs112",
     [](mpeg_v_settings& s) {
       s.video_type = 4;
       s.vbv_buffer_size = 0;
       // A low rate that does not shrink the buffer: this video type still gets the full 112.
       s.bit_rate = 1e6;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 112); }},
    {"VbvDefaultHighProfileHighLevel",
     [](mpeg_v_settings& s) {
       s.vbv_buffer_size = 0;
       s.bitrate_mode = 1;
       // The rate is far above what the buffer limit allows, so the result is the limit for this
       // profile and level and not a size derived from the rate.
       s.bit_rate = 80e6;
       s.profile = 1;
       s.level = 4;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 746); }},
    {"VbvDefaultEmptyTableEntryIs597",
     [](mpeg_v_settings& s) {
       s.vbv_buffer_size = 0;
       s.bitrate_mode = 1;
       s.bit_rate = 80e6;
       // This profile has no limit of its own at level 4, and the import falls back to 597 instead
       // of treating the missing entry as a limit of zero.
       s.profile = 5;
       s.level = 4;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 597); }},
    {"VbvDefaultUnknownLevelTakesTheFirstColumn",
     [](mpeg_v_settings& s) {
       s.vbv_buffer_size = 0;
       s.bitrate_mode = 1;
       s.bit_rate = 150e6;
       s.profile = 7;
       // A level outside the table must not index past it. The first column is used instead, and
       // 150e6 is high enough for its limit of 2880 to show.
       s.level = 12;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 2880); }},
    {"VbvDefaultAtscCappedAt488",
     [](mpeg_v_settings& s) {
       // Rate, profile and level match the case that gives 746. Only the video type differs, and
       // it lowers the limit to 488.
       s.video_type = 11;
       s.vbv_buffer_size = 0;
       s.bitrate_mode = 1;
       s.bit_rate = 80e6;
       s.profile = 1;
       s.level = 4;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.vbv_buffer_size, 488); }},
    {"MinGopDistanceAboveNBecomesN",
     [](mpeg_v_settings& s) {
       s.min_gop_distance = 20;
       s.N = 12;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.min_gop_distance, 12); }},
    {"MinGopDistanceDefaultWithClosedGops",
     [](mpeg_v_settings& s) {
       s.min_gop_distance = 0;
       // With closed GOPs in use the default is one more than M: 3 + 1 = 4. The next case has none
       // and gets M itself.
       s.closed_gop_period = 2;
       s.M = 3;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.min_gop_distance, 4); }},
    {"MinGopDistanceDefaultIsM",
     [](mpeg_v_settings& s) {
       s.min_gop_distance = -1;
       s.closed_gop_period = 0;
       s.M = 3;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.min_gop_distance, 3); }},
    {"AnchorsPerGopRoundUp",
     [](mpeg_v_settings& s) {
       // 13 / 3 leaves a remainder, so the count is 5; plain integer division would give 4.
       s.N = 13;
       s.M = 3;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.anchors_per_gop, 5); }},
    {"DcPrecisionMinusOneIsZero", [](mpeg_v_settings& s) { s.intra_dc_precision = -1; },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.intra_dc_precision, 0); }},
    {"MeSettingZeroIsOneAndRcParams", [](mpeg_v_settings& s) { s.me_setting = 0; },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.me_setting, 1);
       EXPECT_EQ(c.params.rc_param_a, 0.7);
       EXPECT_EQ(c.params.rc_param_b, 1.8);
     }},
    {"ChromaMatrixIgnoredFor420",
     [](mpeg_v_settings& s) {
       s.chroma_format = 1;
       // The value is a pair of bits: bit 0 loads the luma matrix, bit 1 the chroma matrix. For
       // 4:2:0 the chroma bit is dropped and the chroma matrices become copies of the luma ones,
       // so the 99 and 77 below are lost.
       s.load_intra_matrix = 3;
       s.load_non_intra_matrix = 3;
       s.chroma_intra_matrix[5] = 99;
       s.chroma_non_intra_matrix[7] = 77;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.load_intra_matrix, 1);
       EXPECT_EQ(c.params.load_chroma_intra_matrix, 0);
       EXPECT_EQ(c.params.load_chroma_non_intra_matrix, 0);
       EXPECT_EQ(c.params.chroma_intra_matrix[5], c.params.intra_matrix[5]);
       EXPECT_EQ(c.params.chroma_non_intra_matrix[7], c.params.non_intra_matrix[7]);
     }},
    {"ChromaMatrixLoadedFor422",
     [](mpeg_v_settings& s) {
       s.chroma_format = 2;
       // Only the chroma bit is set, so the luma flag must come out as 0 while the 99 survives.
       s.load_intra_matrix = 2;
       s.chroma_intra_matrix[5] = 99;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.load_intra_matrix, 0);
       EXPECT_EQ(c.params.load_chroma_intra_matrix, 1);
       EXPECT_EQ(c.params.chroma_intra_matrix[5], 99);
       // Four luma blocks plus two for each chroma component. 4:2:2 halves chroma only
       // horizontally, hence the full chroma height below.
       EXPECT_EQ(c.geometry.blocks_per_mb, 8);
       EXPECT_EQ(c.geometry.chroma_height, c.geometry.coded_height);
     }},
    {"Geometry706x578Interlaced",
     [](mpeg_v_settings& s) {
       s.horizontal_size = 706;
       // Just over a multiple of 32. Interlaced coding needs whole macroblock rows in each field,
       // so the height rounds up to 608 = 38 * 16. The width 706 rounds up to 45 * 16 = 720.
       s.vertical_size = 578;
       s.progressive_sequence = 0;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.geometry.mb_width, 45);
       EXPECT_EQ(c.geometry.mb_height, 38);
       EXPECT_EQ(c.geometry.coded_width, 720);
       EXPECT_EQ(c.geometry.coded_height, 608);
       EXPECT_EQ(c.geometry.mb_count, 45 * 38);
       EXPECT_EQ(c.geometry.chroma_width, 360);
       EXPECT_EQ(c.geometry.chroma_height, 304);
       EXPECT_EQ(c.geometry.blocks_per_mb, 6);
     }},
    {"Geometry706x578Progressive",
     [](mpeg_v_settings& s) {
       s.horizontal_size = 706;
       s.vertical_size = 578;
       // Progressive pictures round to 16 lines only: 578 becomes 592 = 37 * 16, one macroblock
       // row fewer than the interlaced case.
       s.progressive_sequence = 1;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.geometry.mb_height, 37);
       EXPECT_EQ(c.geometry.coded_height, 592);
       EXPECT_EQ(c.geometry.picture_height, 592);
       EXPECT_EQ(c.geometry.mb_rows, 37);
     }},
    {"Geometry444", [](mpeg_v_settings& s) { s.chroma_format = 3; },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.geometry.blocks_per_mb, 12);
       EXPECT_EQ(c.geometry.chroma_width, c.geometry.coded_width);
       EXPECT_EQ(c.geometry.picture_chroma_stride, c.geometry.coded_width);
     }},
    {"TimeUnitNtscNoPulldown",
     [](mpeg_v_settings& s) {
       // The time unit counts 27 MHz ticks per picture: 27000000 * 1001 / 30000 = 900900. The same
       // sum gives 1080000 at 25 frame/s and 1126125 at 24000/1001.
       s.frame_rate_code = 4;
       s.pulldown = 0;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.time_unit, 900900); }},
    {"TimeUnitPalNoPulldown",
     [](mpeg_v_settings& s) {
       s.frame_rate_code = 3;
       s.pulldown = 0;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.time_unit, 1080000); }},
    {"TimeUnitFilmNoPulldown",
     [](mpeg_v_settings& s) {
       s.frame_rate_code = 1;
       s.pulldown = 0;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.time_unit, 1126125); }},
    {"TimeUnit2to2Pulldown",
     [](mpeg_v_settings& s) {
       s.frame_rate_code = 4;
       // The result is the 25 frame/s period, 27000000 / 25, although code 4 without pulldown
       // gives 900900.
       s.pulldown = 6;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.time_unit, 1080000); }},
    {"TimeUnit3to2PulldownInterlaced",
     [](mpeg_v_settings& s) {
       s.frame_rate_code = 4;
       s.pulldown = 1;
       s.progressive_sequence = 0;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.time_unit, 900900); }},
    {"TimeUnit3to2PulldownInterlacedCode2",
     [](mpeg_v_settings& s) {
       // Code 2 is exactly 24 frame/s, so the displayed rate is exactly 30: 27000000 / 30 =
       // 900000, without the 1001 factor of the case above.
       s.frame_rate_code = 2;
       s.pulldown = 1;
       s.progressive_sequence = 0;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.time_unit, 900000); }},
    {"TimeUnit3to2PulldownProgressive",
     [](mpeg_v_settings& s) {
       s.frame_rate_code = 1;
       s.pulldown = 4;
       // In a progressive sequence 3:2 pulldown repeats whole frames, so the unit is one period at
       // 60000/1001 frame/s: 450450, half the interlaced value.
       s.progressive_sequence = 1;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.time_unit, 450450); }},
    {"TimeUnit3to2PulldownProgressiveCode2",
     [](mpeg_v_settings& s) {
       s.frame_rate_code = 2;
       s.pulldown = 4;
       s.progressive_sequence = 1;
     },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.time_unit, 450000); }},
    {"SizeAlignment", [](mpeg_v_settings& s) { s.size_alignment_log2 = 11; },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.size_alignment, 1); }},
    {"SizeAlignmentPowerOfTwo", [](mpeg_v_settings& s) { s.size_alignment_log2 = 10; },
     [](const EncoderContext& c) { EXPECT_EQ(c.params.size_alignment, 1024); }},
    {"PercentagesAndOffsets",
     [](mpeg_v_settings& s) {
       s.d0i = 50;
       s.d0p = 29;
       s.d0b = 0;
       s.avg_act = 400;
       // Wider than 16 bits, to show that only the low half is kept: 0x12345 becomes 0x2345. The
       // -2 below keeps its sign.
       s.frame_centre_horizontal_offset = 0x12345;
       s.frame_centre_vertical_offset = -2;
       s.strength_level = 6;
     },
     [](const EncoderContext& c) {
       EXPECT_DOUBLE_EQ(c.params.d0i, 0.5);
       EXPECT_DOUBLE_EQ(c.params.d0p, 0.29);
       EXPECT_EQ(c.params.d0b, 0.0);
       EXPECT_EQ(c.params.avg_act, 400.0);
       // The record has one pair of offsets, and each pair in the context must receive it.
       for (const auto& pair : c.params.frame_centre_offsets) {
         EXPECT_EQ(pair[0], 0x2345);
         EXPECT_EQ(pair[1], -2);
       }
       // One strength level feeds three parameters, while denoise_strength stays 0.
       EXPECT_EQ(c.params.noise_level, 6);
       EXPECT_EQ(c.params.weight_strength, 6);
       EXPECT_EQ(c.params.me_quant, 6);
       EXPECT_EQ(c.params.denoise_strength, 0);
     }},
    {"RatesOutOfRangeSaturate",
     [](mpeg_v_settings& s) {
       s.bitrate_mode = 1;
       s.bit_rate = 1e12;
       // The maximum ends at INT32_MAX and not at a negative limit, because it may not stay below
       // bit_rate, which has itself saturated.
       s.max_bit_rate = -1e12;
       // Produces a NaN, which must import as 0; converting one straight to an integer is
       // undefined behaviour in C++.
       s.min_bit_rate = 0.0 / 0.0;
     },
     [](const EncoderContext& c) {
       EXPECT_EQ(c.params.bit_rate, INT32_MAX);
       EXPECT_EQ(c.params.max_bit_rate, INT32_MAX);
       EXPECT_EQ(c.params.min_bit_rate, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(EdgeCases, ImportTest, ::testing::ValuesIn(kImportCases),
                         [](const ::testing::TestParamInfo<ImportCase>& info) {
                           // Without this generator gtest would number the cases, and a failure
                           // would not name its row.
                           return std::string(info.param.name);
                         });

TEST(ExportSettings, RoundTripsWhatTheImportKeeps) {
  mpeg_v_settings s = mpeg2_pal();
  s.bitrate_mode = 2;
  s.cqt_quant = 0x0c0a08 << 8;
  // 29 and 57 expose truncation: in double arithmetic 0.29 * 100 and 0.57 * 100 fall just below
  // the whole number, so an export that does not round would return 28 and 56.
  s.d0i = 29;
  s.d0p = 57;
  s.d0b = 100;
  s.load_intra_matrix = 1;
  s.frame_centre_horizontal_offset = -40;
  s.strength_level = 3;
  EncoderContext ctx;
  std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
  copy_settings(&ctx, &s);
  mpeg_v_settings out;
  // A recognisable fill, so that the checks at the end can tell a field the export skipped from
  // one it wrote.
  std::memset(&out, 0xAB, sizeof out);
  tarnenc::export_settings(&out, &ctx);
  // The unary plus makes a temporary copy, so EXPECT_EQ binds its reference to that and not to the
  // field inside the record.
  EXPECT_EQ(+out.video_type, +s.video_type);
  EXPECT_EQ(+out.N, +s.N);
  EXPECT_EQ(+out.frame_rate, 25.0);
  // The round trip is not literal here: mode 2 went in and 0 comes out. Mode 0 with no average
  // rate imports as constant quantiser again.
  EXPECT_EQ(+out.bitrate_mode, 0);
  EXPECT_EQ(+out.cqt_quant, 0x0c0a0800);
  // The limit of 31 in each of bytes 1 to 3, with the low byte left zero.
  EXPECT_EQ(+out.max_quant, 0x1f1f1f00);
  EXPECT_EQ(+out.d0i, 29);
  EXPECT_EQ(+out.d0p, 57);
  EXPECT_EQ(+out.d0b, 100);
  EXPECT_EQ(+out.load_intra_matrix, 1);
  EXPECT_EQ(0, std::memcmp(out.intra_matrix, s.intra_matrix, 64));
  EXPECT_EQ(+out.frame_centre_horizontal_offset, -40);
  EXPECT_EQ(+out.strength_level, 3);
  EXPECT_EQ(0, std::memcmp(out.motion_data, s.motion_data, sizeof s.motion_data));
  // Fields the export leaves alone keep what the record held.
  EXPECT_EQ(+out.horizontal_size, static_cast<int32_t>(0xABABABAB));
  EXPECT_EQ(+out.settings_flags, 0xABABABABu);
  EXPECT_EQ(+out.line_double, static_cast<int32_t>(0xABABABAB));
}

TEST(ExportSettings, CbrWritesModeOneAndLeavesTheConstantQuantisers) {
  mpeg_v_settings s = mpeg2_pal();
  s.bitrate_mode = 1;
  s.max_quant = 0;
  EncoderContext ctx;
  std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
  copy_settings(&ctx, &s);
  mpeg_v_settings out;
  std::memset(&out, 0, sizeof out);
  // A marker value: under CBR the export must not overwrite this field, even though the import set
  // the context's constant quantisers to zero.
  out.cqt_quant = 1234;
  tarnenc::export_settings(&out, &ctx);
  EXPECT_EQ(+out.bitrate_mode, 1);
  EXPECT_EQ(+out.bit_rate, 6000000.0);
  EXPECT_EQ(+out.cqt_quant, 1234);
  // The zero that went in was replaced by 31 during the import, so the export returns the
  // effective limits in packed form.
  EXPECT_EQ(+out.max_quant, 0x1f1f1f00);
}

}  // namespace
