/*
 * Fills a host's mpeg_v_settings record from a table of presets and derives motion search ranges
 * from the picture size. tarnEncDefaults maps the preset code to a video type, finds that type's
 * row or the generic one, and has apply_preset write it into the zeroed record. tarnEncPerformance
 * then turns a mode and level into search settings and a range per picture of distance, which
 * set_search_ranges spreads over the motion_data records. That step reads M, level, constrained
 * and video_type from the record, so they must be set first. The tables are constant and nothing
 * is kept between calls.
 */
#include "api/presets.h"

#include <algorithm>
#include <cstring>

#include "api/settings_import.h"
#include "common/coding_tables.h"
#include "common/video_type.h"

namespace tarnenc {

namespace {

// The non-intra matrix the presets carry (used only when a load flag asks).
const uint8_t kPresetNonIntraMatrix[64] = {
    16, 16, 17, 19, 20, 21, 22, 23,  //
    16, 16, 18, 20, 21, 22, 23, 24,  //
    17, 18, 19, 21, 22, 23, 24, 25,  //
    19, 20, 21, 22, 23, 24, 25, 27,  //
    20, 21, 22, 23, 24, 25, 27, 29,  //
    21, 22, 23, 24, 25, 27, 29, 31,  //
    22, 23, 24, 25, 27, 29, 31, 33,  //
    23, 24, 25, 27, 29, 31, 33, 35,
};

struct PresetMapping {
  int32_t code;
  int32_t video_type;
};

// The D10 and XDCAM entries count on from a base constant, so those video types must stay
// consecutive. Two codes may share a type, as the first XDCAM entry and its _C variant do. Types
// 16 and 17 have no row in kPresets and end up with kGenericRow.
const PresetMapping kPresetMap[] = {
    {TARNENC_PRESET_VCD, VIDEO_TYPE_VCD},
    {TARNENC_PRESET_SVCD, VIDEO_TYPE_SVCD},
    {TARNENC_PRESET_DVD, VIDEO_TYPE_DVD},
    {TARNENC_PRESET_DVD_MPEG1, VIDEO_TYPE_DVD_MPEG1},
    {TARNENC_PRESET_DVD_VR, VIDEO_TYPE_DVD_VR},
    {TARNENC_PRESET_DVD_VR_MPEG1, VIDEO_TYPE_DVD_VR_MPEG1},
    {TARNENC_PRESET_TYPE16, 16},
    {TARNENC_PRESET_TYPE17, 17},
    {TARNENC_PRESET_DVB, VIDEO_TYPE_DVB},
    {TARNENC_PRESET_MICROMV, VIDEO_TYPE_MICROMV},
    {TARNENC_PRESET_DVHS, VIDEO_TYPE_DVHS},
    {TARNENC_PRESET_ATSC, VIDEO_TYPE_ATSC},
    {TARNENC_PRESET_ATSC_HDR, VIDEO_TYPE_ATSC_HDR},
    {TARNENC_PRESET_CABLELABS, VIDEO_TYPE_CABLELABS},
    {TARNENC_PRESET_HDV_HD1, VIDEO_TYPE_HDV_HD1},
    {TARNENC_PRESET_HDV_HD2, VIDEO_TYPE_HDV_HD2},
    {TARNENC_PRESET_D10_25, VIDEO_TYPE_D10_25},
    {TARNENC_PRESET_D10_30, VIDEO_TYPE_D10_25 + 1},
    {TARNENC_PRESET_D10_40, VIDEO_TYPE_D10_25 + 2},
    {TARNENC_PRESET_D10_50, VIDEO_TYPE_D10_25 + 3},
    {TARNENC_PRESET_HDDVD, VIDEO_TYPE_HDDVD},
    {TARNENC_PRESET_BD, VIDEO_TYPE_BD},
    {TARNENC_PRESET_BD_HD, VIDEO_TYPE_BD_HD},
    {TARNENC_PRESET_D10_MATRIX_25, VIDEO_TYPE_D10_MATRIX_25},
    {TARNENC_PRESET_D10_MATRIX_30, VIDEO_TYPE_D10_MATRIX_25 + 1},
    {TARNENC_PRESET_D10_MATRIX_40, VIDEO_TYPE_D10_MATRIX_25 + 2},
    {TARNENC_PRESET_D10_MATRIX_50, VIDEO_TYPE_D10_MATRIX_25 + 3},
    {TARNENC_PRESET_XDCAM_1440_CBR25, VIDEO_TYPE_XDCAM_FIRST},
    {TARNENC_PRESET_XDCAM_1440_VBR17, VIDEO_TYPE_XDCAM_FIRST + 1},
    {TARNENC_PRESET_XDCAM_1440_VBR35, VIDEO_TYPE_XDCAM_FIRST + 2},
    {TARNENC_PRESET_XDCAM_1440_HALF_CBR12, VIDEO_TYPE_XDCAM_FIRST + 3},
    {TARNENC_PRESET_XDCAM_1440_HALF_VBR8, VIDEO_TYPE_XDCAM_FIRST + 4},
    {TARNENC_PRESET_XDCAM_1440_HALF_VBR17, VIDEO_TYPE_XDCAM_FIRST + 5},
    {TARNENC_PRESET_XDCAM_1440_CBR25_C, VIDEO_TYPE_XDCAM_FIRST},
    {TARNENC_PRESET_XDCAM_720_VBR35, VIDEO_TYPE_XDCAM_FIRST + 6},
    {TARNENC_PRESET_XDCAM_422_1920_CBR50, VIDEO_TYPE_XDCAM_FIRST + 7},
    {TARNENC_PRESET_XDCAM_422_720_CBR50, VIDEO_TYPE_XDCAM_FIRST + 8},
    {TARNENC_PRESET_XDCAM_1920_VBR35, VIDEO_TYPE_XDCAM_FIRST + 9},
    {TARNENC_PRESET_XDCAM_1440_CBR25_B, VIDEO_TYPE_XDCAM_FIRST + 10},
    {TARNENC_PRESET_XDCAM_720_VBR35_B, VIDEO_TYPE_XDCAM_LAST},
};

// Colour description: video_format, color_primaries, transfer_characteristics, matrix_coefficients.
struct Colour {
  int32_t format, primaries, transfer, matrix;
};
constexpr Colour kPal = {1, 5, 5, 5};
constexpr Colour kNtsc = {2, 4, 4, 5};
constexpr Colour kNtsc170 = {2, 6, 6, 6};
constexpr Colour kHdPal = {1, 1, 1, 1};
constexpr Colour kHdNtsc = {2, 1, 1, 1};
constexpr Colour kComponent = {0, 1, 1, 1};

// Values beyond the common ones that some presets set.
enum PresetExtra : uint32_t {
  EXTRA_PROGRESSIVE = 1u << 0,    // progressive_sequence, progressive_frame, frame_pred_dct 1
  EXTRA_NO_ALTSCAN = 1u << 1,     // altscan_tab 0, 0, 0
  EXTRA_XDCAM = 1u << 2,          // time-code user data and GOP start first, display_extension 1
  EXTRA_TOPFIRST = 1u << 3,       // topfirst 1
  EXTRA_LOAD_MATRICES = 1u << 4,  // both load words 1
  EXTRA_CHROMA_422 = 1u << 5,     // chroma_format 2
  EXTRA_D10 = 1u << 6,   // constant picture size and time-code user data, display_extension 1,
                         // intra_dc_precision 2
  EXTRA_HDV2 = 1u << 7,  // GOP start first, display_extension 1, no sequence end code
  EXTRA_CLOSED_GOPS = 1u << 8,  // closed_gop_period 1
  EXTRA_CONSTRAINED = 1u << 9,  // constrained 1
  EXTRA_SVCD = 1u << 10,        // svcd_user_blocks 1, intra_dc_precision 0, display width 720
};
// The D10 rows differ only in video type and the three bit rates, so one mask serves them all.
constexpr uint32_t kD10 = EXTRA_CHROMA_422 | EXTRA_D10 | EXTRA_TOPFIRST | EXTRA_NO_ALTSCAN;
constexpr uint32_t kXdcam = EXTRA_XDCAM | EXTRA_TOPFIRST;
// Progressive frames have no first field to choose, so EXTRA_TOPFIRST is left out and topfirst
// stays 0.
constexpr uint32_t kXdcamProgressive = EXTRA_XDCAM | EXTRA_PROGRESSIVE;
constexpr uint32_t kXdcam422 = kXdcam | EXTRA_CHROMA_422;
constexpr uint32_t kXdcam422Progressive = kXdcamProgressive | EXTRA_CHROMA_422;

// One preset as the table stores it. Rows are filled by position, so a field added or moved here
// must be added or moved in every row and in kGenericRow. Members in _pal and _ntsc pairs are
// chosen by the caller's pal argument; the others, such as width, m and the bit rates, hold for
// both.
struct PresetRow {
  int32_t video_type;
  int32_t width, height_pal, height_ntsc;
  int32_t rate_code_pal, rate_code_ntsc;
  int32_t n_pal, n_ntsc, m;
  double bit_rate, max_bit_rate, avg_bit_rate;
  int32_t vbv_pal, vbv_ntsc;
  int32_t bitrate_mode;
  int32_t aspect_pal, aspect_ntsc;
  int32_t profile, level;
  Colour colour_pal, colour_ntsc;
  int32_t cqt_quant;
  const char* name_pal;
  const char* name_ntsc;
  uint32_t extra;
};

// One row per video type with a preset. Columns: the video type; width;
// height (P PAL, N NTSC); frame_rate_code; N; M; bit_rate, max_bit_rate and
// avg_bit_rate in bit/s; vbv_buffer_size in 16 kbit; bitrate_mode (md);
// aspect_ratio; profile (pf) and level (lv); the colour description; cqt_quant;
// the names tarnEncDefaults returns; the extra values (PresetExtra).
// clang-format off
//   type  wide    hP    hN  rP  rN  NP  NN  M       bit       max       avg  vbvP  vbvN  md  aP  aN  pf  lv  colourP     colourN     cqt  nameP                          nameN                          extra
const PresetRow kPresets[] = {
    {   0,  352,  288,  240,  3,  4, 15, 15, 3,  1700000,  1856000,  1700000,    0,    0,  1,  8, 12,  4,  8, kPal,       kNtsc,        6, "MPEG-1 PAL video",            "MPEG-1 NTSC video",           0},
    {   1,  352,  288,  240,  3,  4, 15, 18, 3,  1150000,  1151929,  1140000,   20,   20,  1,  8, 12,  4,  8, kPal,       kNtsc,        8, "MPEG-1 VideoCD PAL video",    "MPEG-1 VideoCD NTSC video",   EXTRA_LOAD_MATRICES | EXTRA_CONSTRAINED},
    {   2,  720,  576,  480,  3,  4, 12, 15, 3,  6000000,  8000000,  4200000,    0,    0,  0,  2,  2,  4,  8, kPal,       kNtsc,       10, "MPEG-2 PAL video",            "MPEG-2 NTSC video",           0},
    {   3,  480,  576,  480,  3,  4, 15, 15, 3,  2375000,  2420000,  2376000,  112,  112,  0,  2,  2,  4,  8, kPal,       kNtsc,       12, "MPEG-2 SuperVCD PAL video",   "MPEG-2 SuperVCD NTSC video",  EXTRA_LOAD_MATRICES | EXTRA_SVCD},
    {   4,  720,  576,  480,  3,  4, 12, 15, 3,  6000000,  9500000,  6000000,  112,  112,  0,  2,  2,  4,  8, kPal,       kNtsc,       10, "MPEG-2 DVD-Video PAL video",  "MPEG-2 DVD-Video NTSC video", 0},
    {   8,  720,  576,  480,  3,  4, 12, 15, 3,  6000000,  8000000,  6000000,  112,  112,  0,  2,  2,  4,  8, kPal,       kNtsc170,    10, "MPEG-2 DVB PAL video",        "MPEG-2 DVB NTSC video",       0},
    {   9,  720,  576,  480,  3,  4, 12, 15, 3, 12000000, 12000000,  8000000,   82,  112,  1,  2,  2,  4,  8, kPal,       kNtsc170,    10, "MPEG-2 MicroMV PAL video",    "MPEG-2 MicroMV NTSC video",   0},
    {  10, 1280,  720,  720,  6,  7, 12, 15, 3, 10400000, 12000000, 10400000,  224,  224,  0,  3,  3,  4,  4, kHdPal,     kHdNtsc,     10, "MPEG-2 DVHS PAL video",       "MPEG-2 DVHS NTSC video",      EXTRA_PROGRESSIVE | EXTRA_NO_ALTSCAN},
    {  11, 1920, 1080, 1080,  3,  4, 12, 15, 3, 18000000, 19400000, 18000000,  488,  488,  0,  3,  3,  4,  4, kHdPal,     kHdNtsc,     10, "MPEG-2 ATSC PAL video",       "MPEG-2 ATSC NTSC video",      0},
    {  12, 1920, 1080, 1080,  3,  4, 12, 15, 3, 18000000, 19400000, 18000000,  488,  488,  0,  3,  3,  4,  4, kHdPal,     kHdNtsc,     10, "MPEG-2 ATSC HDR PAL video",   "MPEG-2 ATSC HDR NTSC video",  0},
    {  13,  352,  288,  240,  3,  4, 15, 15, 3,  1856000,  1856000,  1700000,   20,   20,  0,  8, 12,  4,  8, kPal,       kNtsc,        6, "MPEG-1 DVD PAL video",        "MPEG-1 DVD NTSC video",       0},
    {  14,  720,  576,  480,  3,  4, 12, 15, 3,  6000000,  9500000,  6000000,  112,  112,  0,  2,  2,  4,  8, kPal,       kNtsc,       10, "MPEG-2 DVD-VR PAL video",     "MPEG-2 DVD-VR NTSC video",    0},
    {  15,  352,  288,  240,  3,  4, 15, 15, 3,  1856000,  1856000,  1700000,   20,   20,  0,  8, 12,  4,  8, kPal,       kNtsc,        6, "MPEG-1 DVD-VR PAL video",     "MPEG-1 DVD-VR NTSC video",    0},
    {  18, 1280,  720,  720,  3,  4,  6,  6, 3, 18300000, 18300000, 15300000,  224,  224,  1,  3,  3,  4,  4, kHdPal,     kHdNtsc,     10, "MPEG-2 HDV HD1 PAL video",    "MPEG-2 HDV HD1 NTSC video",   EXTRA_PROGRESSIVE | EXTRA_NO_ALTSCAN | EXTRA_CLOSED_GOPS},
    {  19, 1440, 1080, 1080,  3,  4, 12, 15, 3, 25000000, 25000000, 22000000,  448,  448,  1,  3,  3,  4,  6, kComponent, kComponent,  10, "MPEG-2 HDV HD2 PAL video",    "MPEG-2 HDV HD2 NTSC video",   EXTRA_TOPFIRST | EXTRA_HDV2},
    {  20,  720,  608,  512,  3,  4,  1,  1, 1, 25000000, 25000000, 25000000,    0,    0,  1,  2,  2,  7,  8, kPal,       kNtsc,       10, "MPEG-2 D10 PAL video",        "MPEG-2 D10 NTSC video",       kD10},
    {  21,  720,  608,  512,  3,  4,  1,  1, 1, 30000000, 30000000, 30000000,    0,    0,  1,  2,  2,  7,  8, kPal,       kNtsc,       10, "MPEG-2 D10 PAL video",        "MPEG-2 D10 NTSC video",       kD10},
    {  22,  720,  608,  512,  3,  4,  1,  1, 1, 40000000, 40000000, 40000000,    0,    0,  1,  2,  2,  7,  8, kPal,       kNtsc,       10, "MPEG-2 D10 PAL video",        "MPEG-2 D10 NTSC video",       kD10},
    {  23,  720,  608,  512,  3,  4,  1,  1, 1, 50000000, 50000000, 50000000,    0,    0,  1,  2,  2,  7,  8, kPal,       kNtsc,       10, "MPEG-2 D10 PAL video",        "MPEG-2 D10 NTSC video",       kD10},
    {  24,  528,  576,  480,  3,  4, 12, 15, 3,  3180000,        0,        0,  112,  112,  1,  2,  2,  4,  8, kPal,       kNtsc,       10, "MPEG-2 CableLabs PAL video",  "MPEG-2 CableLabs NTSC video", 0},
    {  25, 1920, 1080, 1080,  3,  4, 12, 15, 3, 20000000, 24000000, 20000000,  112,  112,  0,  3,  3,  4,  4, kPal,       kNtsc,       10, "MPEG-2 DVD-HD PAL video",     "MPEG-2 DVD-HD NTSC video",    0},
    {  26,  720,  576,  480,  3,  4, 12, 15, 2,  8000000, 10000000,  8000000,  112,  112,  1,  2,  2,  4,  8, kPal,       kNtsc170,    10, "MPEG-2 Blu Ray PAL video",    "MPEG-2 Blu Ray NTSC video",   0},
    {  27, 1920, 1080, 1080,  3,  4, 12, 15, 2, 30000000, 34000000, 30000000,  597,  597,  0,  3,  3,  4,  4, kHdPal,     kHdNtsc,     10, "MPEG-2 Blu Ray HD PAL video", "MPEG-2 Blu Ray HD video",     0},
    {  28,  720,  608,  512,  3,  4,  1,  1, 1, 25000000, 25000000, 25000000,    0,    0,  1,  2,  2,  7,  8, kPal,       kNtsc,       10, "MPEG-2 D10 PAL video",        "MPEG-2 D10 NTSC video",       kD10},
    {  29,  720,  608,  512,  3,  4,  1,  1, 1, 30000000, 30000000, 30000000,    0,    0,  1,  2,  2,  7,  8, kPal,       kNtsc,       10, "MPEG-2 D10 PAL video",        "MPEG-2 D10 NTSC video",       kD10},
    {  30,  720,  608,  512,  3,  4,  1,  1, 1, 40000000, 40000000, 40000000,    0,    0,  1,  2,  2,  7,  8, kPal,       kNtsc,       10, "MPEG-2 D10 PAL video",        "MPEG-2 D10 NTSC video",       kD10},
    {  31,  720,  608,  512,  3,  4,  1,  1, 1, 50000000, 50000000, 50000000,    0,    0,  1,  2,  2,  7,  8, kPal,       kNtsc,       10, "MPEG-2 D10 PAL video",        "MPEG-2 D10 NTSC video",       kD10},
    {  32, 1440, 1080, 1080,  3,  4, 12, 15, 3, 25000000, 25000000, 25000000,  448,  448,  1,  3,  3,  4,  6, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam},
    {  33, 1440, 1080, 1080,  3,  4, 12, 15, 3, 13125000, 17500000, 13125000,  597,  597,  0,  3,  3,  4,  4, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam},
    {  34, 1440, 1080, 1080,  3,  4, 12, 15, 3, 26250000, 35000000, 26250000,  597,  597,  0,  3,  3,  4,  4, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam},
    {  35, 1440,  540,  540,  3,  4, 12, 15, 3, 12500000, 12500000, 12500000,  448,  448,  1,  3,  3,  4,  6, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam},
    {  36, 1440,  540,  540,  3,  4, 12, 15, 3,  6562500,  8750000,  6562500,  597,  597,  0,  3,  3,  4,  4, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam},
    {  37, 1440,  540,  540,  3,  4, 12, 15, 3, 13125000, 17500000, 13125000,  597,  597,  0,  3,  3,  4,  4, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam},
    {  38, 1280,  720,  720,  6,  7, 12, 15, 3, 26250000, 35000000, 26250000,  597,  597,  0,  3,  3,  4,  4, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcamProgressive},
    {  39, 1920, 1080, 1080,  3,  4, 12, 15, 3, 50000000, 50000000, 50000000, 1088, 1088,  1,  3,  3,  7,  4, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam422},
    {  40, 1280,  720,  720,  6,  7, 12, 15, 3, 50000000, 50000000, 50000000, 1088, 1088,  1,  3,  3,  7,  4, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam422Progressive},
    {  41, 1920, 1080, 1080,  3,  4, 12, 15, 3, 26250000, 35000000, 26250000,  597,  597,  0,  3,  3,  4,  4, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam},
    {  42, 1440, 1080, 1080,  3,  4, 12, 15, 3, 25000000, 25000000, 25000000,  448,  448,  1,  3,  3,  4,  6, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcam},
    {  43, 1280,  720,  720,  6,  7, 12, 15, 3, 26250000, 35000000, 26250000,  597,  597,  0,  3,  3,  4,  4, kComponent, kComponent,  10, "MPEG-2 XDCAM video",          "MPEG-2 XDCAM video",          kXdcamProgressive},
};
// The values of a type without a preset (no name).
const PresetRow kGenericRow =
    {  -1,  720,  576,  480,  3,  4, 12, 15, 3,  6000000,  6000000,  4200000,  112,  112,  0,  2,  2,  4,  8, kPal,       kNtsc,       10, nullptr,                       nullptr,                       0};
// clang-format on

// The preset of a video type, or null for the types without one.
const PresetRow* preset_row_for(int32_t type) {
  for (const PresetRow& row : kPresets)
    if (row.video_type == type) return &row;
  return nullptr;
}

// Writes one row in three layers, start values, row values and extra bits, where a later layer may
// override an earlier one. The record must be zeroed and its video_type set beforehand: fields
// such as topfirst, constrained and closed_gop_period are written only when a bit asks for them,
// and the MPEG-1 choice is read from video_type.
void apply_preset(mpeg_v_settings* s, const PresetRow& row, bool pal) {
  // Common start values, then the preset's.
  s->write_sequence_header = 1;
  s->write_sequence_end_code = 1;
  s->initial_vbv_level = 25;
  // The matrices are filled in even where the load flags stay 0, so a host that sets a flag later
  // finds these values and not zeros.
  std::memcpy(s->intra_matrix, default_intra_matrix, 64);
  std::memcpy(s->chroma_intra_matrix, default_intra_matrix, 64);
  std::memcpy(s->non_intra_matrix, kPresetNonIntraMatrix, 64);
  std::memcpy(s->chroma_non_intra_matrix, kPresetNonIntraMatrix, 64);
  // MPEG-1 has no picture coding extension, so its types get the fixed choices of that syntax:
  // frame prediction and DCT, linear quantiser scale, zigzag scan, 8-bit intra DC, progressive
  // frames. The other types start as interlaced with 9-bit DC.
  const bool mpeg1 = is_mpeg1_type(s->video_type);
  for (int t = 0; t < 3; ++t) {
    s->frame_pred_dct_tab[t] = mpeg1 ? 1 : 0;
    s->qscale_tab[t] = s->intravlc_tab[t] = s->altscan_tab[t] = mpeg1 ? 0 : 1;
    s->conceal_tab[t] = 0;
  }
  s->intra_dc_precision = mpeg1 ? 0 : 1;
  s->progressive_sequence = mpeg1 ? 1 : 0;
  s->progressive_frame = mpeg1 ? 1 : 0;

  s->horizontal_size = row.width;
  s->vertical_size = pal ? row.height_pal : row.height_ntsc;
  s->frame_rate_code = pal ? row.rate_code_pal : row.rate_code_ntsc;
  s->frame_rate = frame_rate_of_code(s->frame_rate_code);
  s->N = pal ? row.n_pal : row.n_ntsc;
  s->M = row.m;
  s->bit_rate = row.bit_rate;
  s->max_bit_rate = row.max_bit_rate;
  s->avg_bit_rate = row.avg_bit_rate;
  s->vbv_buffer_size = pal ? row.vbv_pal : row.vbv_ntsc;
  s->bitrate_mode = row.bitrate_mode;
  s->aspect_ratio = pal ? row.aspect_pal : row.aspect_ntsc;
  s->profile = row.profile;
  s->level = row.level;
  const Colour& c = pal ? row.colour_pal : row.colour_ntsc;
  s->video_format = c.format;
  s->color_primaries = c.primaries;
  s->transfer_characteristics = c.transfer;
  s->matrix_coefficients = c.matrix;
  s->cqt_quant = row.cqt_quant;
  s->chroma_format = 1;
  // The display size starts as the coded size. The SVCD bit below then replaces the width, giving
  // 480 coded and 720 displayed.
  s->display_horizontal_size = s->horizontal_size;
  s->display_vertical_size = s->vertical_size;

  const uint32_t x = row.extra;
  if (x & EXTRA_PROGRESSIVE) {
    s->progressive_sequence = 1;
    s->progressive_frame = 1;
    for (int t = 0; t < 3; ++t) s->frame_pred_dct_tab[t] = 1;
  }
  // Kept apart from EXTRA_PROGRESSIVE because the D10 rows need altscan_tab 0 without progressive
  // frames.
  if (x & EXTRA_NO_ALTSCAN)
    for (int t = 0; t < 3; ++t) s->altscan_tab[t] = 0;
  if (x & EXTRA_XDCAM) {
    // Assigned, not or-ed in: the XDCAM, D10 and HDV2 bits each write the whole word, so a row
    // carrying two of them would keep only the flags of the last one tested. No row does.
    s->settings_flags = SETTINGS_TIME_CODE_USER_DATA | SETTINGS_GOP_START_FIRST;
    s->display_extension = 1;
  }
  if (x & EXTRA_TOPFIRST) s->topfirst = 1;
  if (x & EXTRA_LOAD_MATRICES) s->load_intra_matrix = s->load_non_intra_matrix = 1;
  if (x & EXTRA_CHROMA_422) s->chroma_format = 2;
  if (x & EXTRA_D10) {
    s->settings_flags = SETTINGS_IMX_CONSTANT_SIZE | SETTINGS_TIME_CODE_USER_DATA;
    s->display_extension = 1;
    s->intra_dc_precision = 2;
  }
  if (x & EXTRA_HDV2) {
    s->settings_flags = SETTINGS_GOP_START_FIRST;
    s->display_extension = 1;
    s->write_sequence_end_code = 0;
  }
  if (x & EXTRA_CLOSED_GOPS) s->closed_gop_period = 1;
  if (x & EXTRA_CONSTRAINED) s->constrained = 1;
  if (x & EXTRA_SVCD) {
    s->svcd_user_blocks = 1;
    s->intra_dc_precision = 0;
    s->display_horizontal_size = 720;
  }
}

// Picks the smallest f_code whose reach covers the range in whole pixels. The reach doubles with
// each code: 7, 15, 31, 63, 127. So 25 gives 3 and 75 gives 5, or 4 when constrained. No higher
// code is needed because set_search_ranges caps its ranges at 127.
int32_t horizontal_f_code(int32_t range, bool constrained) {
  if (range <= 7) return 1;
  if (range <= 15) return 2;
  if (range <= 31) return 3;
  if (range <= 63 || constrained) return 4;
  return 5;
}

// Same steps as horizontal_f_code, except that level 10 also limits the code to 4.
int32_t vertical_f_code(int32_t range, bool constrained, int32_t level) {
  if (range <= 7) return 1;
  if (range <= 15) return 2;
  if (range <= 31) return 3;
  if (range <= 63) return 4;
  return level == 10 || constrained ? 4 : 5;
}

}  // namespace

// A code that is not in the map is returned unchanged, so a plain video type number passes
// through. If that has no row either, tarnEncDefaults uses kGenericRow but keeps the number in
// video_type.
int32_t video_type_of_preset(int32_t preset) {
  for (const PresetMapping& m : kPresetMap)
    if (m.code == preset) return m.video_type;
  return preset;
}

// h and v are the pixels to search one picture away; a reference further off gets a multiple of
// them, up to the cap, and a matching f_code. With M 3, h 25, v 21, cap 127 and no constraint,
// record 0 gets 75 and 63 with codes 5 and 4. Record 1 gets 25 and 21 forward and 50 and 42
// backward, and record 2 the reverse.
void set_search_ranges(mpeg_v_settings* s, int32_t h, int32_t v) {
  const int32_t cap = is_mpeg1_type(s->video_type) || s->level == 10 ? 63 : 127;
  const bool constrained = s->constrained != 0;
  const int32_t level = s->level;
  const int32_t m = s->M;
  // Products in 64 bits: the record's M and the ranges are the host's words.
  auto range = [cap](int64_t distance, int32_t r) {
    // The cap is applied before narrowing to 32 bits, so a huge M cannot wrap round to a small
    // range. Distance 3 with range 50 gives 150, held to 127 or 63.
    return int32_t(std::min<int64_t>(distance * r, cap));
  };
  // The records are worked on as copies: the settings record is packed, so
  // no reference may point into it.
  auto forward = [&](MotionData& md, int64_t distance) {
    md.sxf = range(distance, h);
    md.syf = range(distance, v);
    md.forw_hor_f_code = horizontal_f_code(md.sxf, constrained);
    md.forw_vert_f_code = vertical_f_code(md.syf, constrained, level);
  };
  // motion_data has eight records; a larger M than the syntax allows fills only those.
  for (int32_t i = 1; i < m && i < 8; ++i) {
    // Record i is for a picture i places after its forward reference and M - i before its backward
    // one. For M 3 records 1 and 2 are filled, for M 1 none; records beyond M keep what they held.
    MotionData md = s->motion_data[i];
    forward(md, i);
    md.sxb = range(int64_t(m) - i, h);
    md.syb = range(int64_t(m) - i, v);
    md.back_hor_f_code = horizontal_f_code(md.sxb, constrained);
    md.back_vert_f_code = vertical_f_code(md.syb, constrained, level);
    s->motion_data[i] = md;
  }
  // Record 0 is for pictures predicted from M pictures back, so only its forward fields are
  // written.
  MotionData p = s->motion_data[0];
  forward(p, m);
  s->motion_data[0] = p;
}

// A range from the picture size scaled in 64 bits, never below one pixel
// (a range of 0 is no search) nor above what any f_code reaches.
int32_t scaled_range(int64_t value) { return int32_t(std::clamp<int64_t>(value, 1, 2047)); }

}  // namespace tarnenc

using namespace tarnenc;

extern "C" {

// Fills the whole record and returns the preset's name, a constant string the host must not free.
// Null comes back for a null record, but also for a type without a preset. In that second case the
// record is still filled, from kGenericRow, so null alone does not mean failure.
const char* tarnEncDefaults(mpeg_v_settings* s, int32_t preset, int32_t pal) {
  if (s == nullptr) return nullptr;
  // Whatever the host stored in the record is lost here; its own values have to be set after the
  // call.
  std::memset(s, 0, sizeof *s);
  s->motion_search_mode = 23;
  s->me_setting = 1;
  s->video_type = video_type_of_preset(preset);
  const PresetRow* found = preset_row_for(s->video_type);
  const PresetRow& row = found ? *found : kGenericRow;
  apply_preset(s, row, pal != 0);

  // Needs the size, M, level and constrained value that apply_preset has just written. Level 16 in
  // mode 0 leaves motion_search_mode 17 and strength_level 5, and a 720x576 picture gets ranges 25
  // and 21.
  tarnEncPerformance(s, 0, 16);

  // With bitrate_mode 1 both fields stay 0. The test also keeps the CableLabs row, whose
  // max_bit_rate is 0, away from the division.
  if (s->bitrate_mode != 1) {
    s->fixed_vbv_delay = 1;
    // This is 85 percent of the average, scaled by average over maximum. DVD-Video, with 6000000
    // and 9500000, gets about 3221053 bit/s.
    s->min_bit_rate = s->avg_bit_rate * s->avg_bit_rate * 0.85 / s->max_bit_rate;
  }
  s->quality_report_level = 0;
  s->target_reduction = 0;
  s->smoothing_level = 0;
  // Only the HDV HD1 preset sets closed_gop_period: its M of 3 gives 4, while the other presets
  // get M itself.
  s->min_gop_distance = s->closed_gop_period != 0 ? s->M + 1 : s->M;
  if (!found) return nullptr;
  return pal != 0 ? row.name_pal : row.name_ntsc;
}

// Modes 0 and 1 choose me_setting, motion_search_mode and strength_level and scale the ranges with
// the picture size. Any other mode takes level as the range in pixels and leaves those three
// fields alone. A host that later changes the picture size, M, the record's own level, constrained
// or video_type must call again for the ranges to follow.
void tarnEncPerformance(mpeg_v_settings* s, int32_t mode, int32_t level) {
  if (s == nullptr) return;
  const int64_t w = s->horizontal_size, hgt = s->vertical_size;
  // Levels outside the scale's 0..31 follow the same formulas, in 64 bits.
  const int64_t L = level;
  if (mode == 0) {
    s->me_setting = 1;
    // Rises by 2 every four levels and stays odd: level 0 gives 9, level 16 gives 17, level 31
    // gives 23.
    s->motion_search_mode = static_cast<uint8_t>(2 * (L / 4 + 4) + 1);
    s->strength_level = level <= 15 ? 7 : 5;
    // Both formulas round up and meet at level 23, where (L + 1) / 512 equals (L - 11) / 256; from
    // there each level adds twice as much. A width of 720 gives 34 at level 22, 36 at 23 and 59 at
    // 31.
    if (level > 22)
      set_search_ranges(s, scaled_range(((w + 32) * (L - 11) + 255) >> 8),
                        scaled_range(((hgt + 32) * (L - 11) + 255) >> 8));
    else
      set_search_ranges(s, scaled_range(((w + 32) * (L + 1) + 511) >> 9),
                        scaled_range(((hgt + 32) * (L + 1) + 511) >> 9));
    return;
  }
  if (mode == 1) {
    // Levels 0 and 1 stand alone, then five levels share a step: 2 to 6 give 2, 7 to 11 give 3, 27
    // to 31 give 7.
    const int64_t search = level <= 1 ? L : (L - 2) / 5 + 2;
    s->me_setting = 1;
    if (level <= 7) {
      s->motion_search_mode = static_cast<uint8_t>(2 * search);
      s->strength_level = 9;
      // Up to level 7 the range stays at one pixel per picture of distance, and only
      // motion_search_mode varies, from 0 at level 0 to 6 at level 7.
      set_search_ranges(s, 1, 1);
      return;
    }
    // Level 20 switches from even to odd values: 19 gives 10 and 20 gives 11, although both have a
    // search value of 5.
    s->motion_search_mode = static_cast<uint8_t>(level >= 20 ? 2 * search + 1 : 2 * search);
    s->strength_level = 12;
    // The size counts in whole units of 64 pixels and the result is rounded up. A width of 720
    // gives 752 >> 6 = 11, so level 8 yields 1 and level 31 yields (11 * 24 + 15) >> 4 = 17.
    set_search_ranges(s, scaled_range((((w + 32) >> 6) * (L - 7) + 15) >> 4),
                      scaled_range((((hgt + 32) >> 6) * (L - 7) + 15) >> 4));
    return;
  }
  // Modes other than 0 and 1 arrive here. A level of zero or less becomes the smallest range, one
  // pixel.
  if (level <= 0) {
    set_search_ranges(s, 1, 1);
    return;
  }
  // The longer side gets level itself and the shorter one its share, rounded to nearest: 720x576
  // at level 16 gives 16 and (360 + 16 * 577) / 721 = 13.
  const int64_t d = std::max(w, hgt);
  // A longer side of -1 would make the divisor zero. A 0x0 picture passes this test and gets level
  // on both axes.
  if (d + 1 <= 0) {  // no usable picture size to scale the range by
    set_search_ranges(s, scaled_range(level), scaled_range(level));
    return;
  }
  // The range in pixels along the longer side; the shorter side's share is
  // kept at one pixel or more (1440x540 at range 1 would otherwise get 0).
  set_search_ranges(s, scaled_range((d / 2 + L * (w + 1)) / (d + 1)),
                    scaled_range((d / 2 + L * (hgt + 1)) / (d + 1)));
}

}  // extern "C"
