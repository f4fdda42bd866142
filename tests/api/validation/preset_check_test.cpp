// Every record tarnEncDefaults fills passes its own full check, except where the delivery rules and
// the MPEG rules themselves refuse it: the unnamed types 5, 6, 7 (and 44, negative types) are not
// valid video types, and the XDCAM 540-line presets (types 35 to 37) are filled interlaced while
// their rules demand a progressive sequence.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "check_capture.h"

using checktest::preset_record;
using checktest::run_check;

namespace {

struct Expected {
  int32_t code;
  const char* line;  // the one message printed without CHECK_REPORT_ALL
};

const char* const kBadType = "V135:Invalid video mpeg type (%d), range is 0 .. 15";
const char* const kXdcam540 =
    "V612:Invalid progressive sequence flag (0) for progressive XDCAM 540, should be 1";

// Video types (as the second argument) whose defaults fail their own check.
const std::map<int32_t, Expected> kFailingTypes = {
    {-1, {0x2002c, kBadType}},  {5, {0x2002c, kBadType}},   {6, {0x2002c, kBadType}},
    {7, {0x2002c, kBadType}},   {44, {0x2002c, kBadType}},  {35, {0x1800b, kXdcam540}},
    {36, {0x1800b, kXdcam540}}, {37, {0x1800b, kXdcam540}},
};

const int32_t kPresetCodes[] = {
    TARNENC_PRESET_VCD,
    TARNENC_PRESET_SVCD,
    TARNENC_PRESET_DVD,
    TARNENC_PRESET_DVD_MPEG1,
    TARNENC_PRESET_DVD_VR,
    TARNENC_PRESET_DVD_VR_MPEG1,
    TARNENC_PRESET_TYPE16,
    TARNENC_PRESET_TYPE17,
    TARNENC_PRESET_DVB,
    TARNENC_PRESET_MICROMV,
    TARNENC_PRESET_DVHS,
    TARNENC_PRESET_ATSC,
    TARNENC_PRESET_ATSC_HDR,
    TARNENC_PRESET_CABLELABS,
    TARNENC_PRESET_HDV_HD1,
    TARNENC_PRESET_HDV_HD2,
    TARNENC_PRESET_D10_25,
    TARNENC_PRESET_D10_30,
    TARNENC_PRESET_D10_40,
    TARNENC_PRESET_D10_50,
    TARNENC_PRESET_HDDVD,
    TARNENC_PRESET_BD,
    TARNENC_PRESET_BD_HD,
    TARNENC_PRESET_D10_MATRIX_25,
    TARNENC_PRESET_D10_MATRIX_30,
    TARNENC_PRESET_D10_MATRIX_40,
    TARNENC_PRESET_D10_MATRIX_50,
    TARNENC_PRESET_XDCAM_1440_CBR25,
    TARNENC_PRESET_XDCAM_1440_VBR17,
    TARNENC_PRESET_XDCAM_1440_VBR35,
    TARNENC_PRESET_XDCAM_1440_HALF_CBR12,
    TARNENC_PRESET_XDCAM_1440_HALF_VBR8,
    TARNENC_PRESET_XDCAM_1440_HALF_VBR17,
    TARNENC_PRESET_XDCAM_1920_VBR35,
    TARNENC_PRESET_XDCAM_1440_CBR25_B,
    TARNENC_PRESET_XDCAM_720_VBR35_B,
    TARNENC_PRESET_XDCAM_1440_CBR25_C,
    TARNENC_PRESET_XDCAM_720_VBR35,
    TARNENC_PRESET_XDCAM_422_1920_CBR50,
    TARNENC_PRESET_XDCAM_422_720_CBR50,
};

std::string formatted(const char* format, int32_t type) {
  char text[160];
  std::snprintf(text, sizeof text, format, type);
  return text;
}

void expect_own_check(int32_t preset, bool pal) {
  const mpeg_v_settings s = preset_record(preset, pal);
  SCOPED_TRACE(testing::Message() << "preset 0x" << std::hex << preset << (pal ? " PAL" : " NTSC")
                                  << " type " << std::dec << s.video_type);
  const auto failing = kFailingTypes.find(s.video_type);
  const checktest::CheckRun full = run_check(s, 0);
  const checktest::CheckRun generic = run_check(s, CHECK_GENERIC_ONLY);
  if (failing == kFailingTypes.end()) {
    EXPECT_EQ(full.code, 0);
    EXPECT_TRUE(full.lines.empty()) << full.lines.front();
    EXPECT_EQ(generic.code, 0);
    return;
  }
  EXPECT_EQ(full.code, failing->second.code);
  ASSERT_EQ(full.lines.size(), 1u);
  EXPECT_EQ(full.lines[0], formatted(failing->second.line, s.video_type));
  // Only an invalid type stops tarnEncNew; the 540-line XDCAM records break preset rules alone.
  EXPECT_EQ(generic.code, failing->second.code >= 0x20000 ? failing->second.code : 0);
}

TEST(PresetCheck, EveryPresetCodePassesItsOwnCheck) {
  for (int32_t preset : kPresetCodes) {
    expect_own_check(preset, true);
    expect_own_check(preset, false);
  }
}

TEST(PresetCheck, EveryVideoTypeTakenAsPresetCode) {
  for (int32_t type = -1; type <= 46; ++type) {
    expect_own_check(type, true);
    expect_own_check(type, false);
  }
}

TEST(PresetCheck, FailingDefaultsAreExactlyTheKnownOnes) {
  std::map<int32_t, int32_t> failing;
  for (int32_t type = -1; type <= 46; ++type)
    for (bool pal : {true, false}) {
      const int32_t code = run_check(preset_record(type, pal), 0).code;
      if (code != 0) failing[type] = code;
    }
  const std::map<int32_t, int32_t> expected = {{-1, 0x2002c}, {5, 0x2002c},  {6, 0x2002c},
                                               {7, 0x2002c},  {35, 0x1800b}, {36, 0x1800b},
                                               {37, 0x1800b}, {44, 0x2002c}};
  EXPECT_EQ(failing, expected);
}

// The 540-line XDCAM rules hold once the record is made progressive.
TEST(PresetCheck, Xdcam540PassesWhenProgressive) {
  for (int32_t preset : {TARNENC_PRESET_XDCAM_1440_HALF_CBR12, TARNENC_PRESET_XDCAM_1440_HALF_VBR8,
                         TARNENC_PRESET_XDCAM_1440_HALF_VBR17}) {
    mpeg_v_settings s = preset_record(preset, true);
    s.progressive_sequence = 1;
    s.progressive_frame = 1;
    for (int t = 0; t < 3; ++t) s.frame_pred_dct_tab[t] = 1;
    s.topfirst = 0;  // a progressive sequence without repeated fields carries no field order
    const checktest::CheckRun run = run_check(s, CHECK_REPORT_ALL);
    EXPECT_EQ(run.code, 0) << (run.lines.empty() ? "" : run.lines[0]);
  }
}

}  // namespace
