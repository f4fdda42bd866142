/*
 * Translates between the caller's mpeg_v_settings record and the encoder's own EncoderParams, in
 * both directions. copy_settings does the import: it copies plain fields, replaces "unset" values
 * with defaults, unpacks quantisers and flag bits, and then derives the time unit and the picture
 * geometry from the finished parameters. export_settings writes the resolved parameters back,
 * undoing the packing and scaling. Both work on ctx->params, and the import must fill it before
 * the derived values are computed, because those helpers read params rather than the record.
 */
#include "api/settings_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnenc {
namespace {

// Default decoder buffer (units of 16384 bits) by profile and level, MPEG-2
// main/high/simple/4:2:2 profiles; columns levels 4, 6, 8, 10.
int32_t vbv_cap_for(int32_t profile, int32_t level) {
  static const int32_t kCaps[4][4] = {
      {746, 597, 149, 0},   // high
      {597, 448, 112, 29},  // main
      {0, 0, 112, 0},       // simple
      {2880, 0, 576, 0},    // 4:2:2
  };
  int row;
  switch (profile) {
    case 1:
      row = 0;
      break;
    case 4:
      row = 1;
      break;
    case 5:
      row = 2;
      break;
    case 7:
      row = 3;
      break;
    default:
      return 597;
  }
  // Maps levels 4, 6, 8 and 10 to columns 0 to 3; a level outside the table uses column 0. Main
  // profile (4) at level 8 gives row 1, column 2, so 112.
  int32_t col = (level - 4) >> 1;
  if (col < 0 || col > 3) col = 0;
  int32_t cap = kCaps[row][col];
  // A zero entry marks a combination without a cap of its own, which falls back to 597, the same
  // value an unknown profile gets.
  return cap == 0 ? 597 : cap;
}

// Used when the caller gives no buffer size. Fixed-format disc types return a constant; the rest
// scale with the rate, up to a cap. Main profile at level 8 with 4500000 bit/s gives 103.5, cut to
// 103; 5500000 gives 126, held to 112.
int32_t default_vbv_size(const mpeg_v_settings* s) {
  switch (s->video_type) {
    case VIDEO_TYPE_VCD:
    case VIDEO_TYPE_DVD_MPEG1:
    case VIDEO_TYPE_DVD_VR_MPEG1:
      return 20;
    case VIDEO_TYPE_SVCD:
    case VIDEO_TYPE_DVD:
      return 112;
    default:
      break;
  }
  double rate = s->bitrate_mode != 0 ? s->bit_rate : s->max_bit_rate;
  int32_t cap = s->video_type == VIDEO_TYPE_MPEG1 ? 1023 : vbv_cap_for(s->profile, s->level);
  int32_t size = std::min(cap, truncate_to_int32(rate * 0.000023));
  if (s->video_type == VIDEO_TYPE_ATSC || s->video_type == VIDEO_TYPE_ATSC_HDR)
    size = std::min(size, 488);
  return size;
}

// Modes 1 to 3 map directly. Any other value lets the average rate decide: nonzero selects RC_VBR,
// zero selects RC_CQT.
int32_t rate_control_mode_for(const mpeg_v_settings* s) {
  switch (s->bitrate_mode) {
    case 1:
      return RC_CBR;
    case 2:
      return RC_CQT;
    case 3:
      return RC_CQT_STRICT;
    default:
      return s->avg_bit_rate != 0.0 ? RC_VBR : RC_CQT;
  }
}

// Picture duration in ticks of a 27 MHz clock: 25 pictures per second give 27000000 / 25 =
// 1080000. With pulldown the result follows the output cadence instead of the coded rate, so code
// 2 (24.0) yields 900000, a thirtieth of a second, or half that for a progressive sequence. An
// unknown rate without pulldown gives 0 rather than a division by zero.
int32_t time_unit_for(const EncoderParams& p) {
  if (p.pulldown == 0) return p.frame_rate > 0.0 ? truncate_to_int32(27000000.0 / p.frame_rate) : 0;
  if (p.pulldown == 6 || p.pulldown == 7) return 1080000;
  if (p.progressive_sequence) return p.frame_rate_code == 2 ? 450000 : 450450;
  return p.frame_rate_code == 2 ? 900000 : 900900;
}

void derive_geometry(EncoderContext* ctx) {
  const EncoderParams& p = ctx->params;
  ctx->geometry.mb_width = (p.horizontal_size + 15) >> 4;
  // An interlaced sequence needs whole macroblock rows in each field, so the height rounds up to a
  // multiple of 32 lines. For 720 lines, progressive gives 45 rows, while interlaced gives 2 *
  // (751 >> 5) = 46.
  ctx->geometry.mb_height =
      p.progressive_sequence ? (p.vertical_size + 15) >> 4 : 2 * ((p.vertical_size + 31) >> 5);
  ctx->geometry.coded_width = 16 * ctx->geometry.mb_width;
  ctx->geometry.coded_height = 16 * ctx->geometry.mb_height;
  ctx->geometry.mb_rows = ctx->geometry.mb_height;
  ctx->geometry.mb_count = ctx->geometry.mb_width * ctx->geometry.mb_rows;
  ctx->geometry.picture_height = ctx->geometry.coded_height;
  ctx->geometry.picture_stride = ctx->geometry.coded_width;
  // Chroma format 1 halves both dimensions, 2 halves only the width, and 3 halves neither.
  ctx->geometry.chroma_width =
      p.chroma_format == 3 ? ctx->geometry.coded_width : ctx->geometry.coded_width / 2;
  ctx->geometry.chroma_height =
      p.chroma_format == 1 ? ctx->geometry.coded_height / 2 : ctx->geometry.coded_height;
  ctx->geometry.picture_chroma_stride = ctx->geometry.chroma_width;
  // Four luma blocks plus two, four or eight chroma blocks, for formats 1, 2 and 3.
  ctx->geometry.blocks_per_mb = p.chroma_format == 3 ? 12 : p.chroma_format == 2 ? 8 : 6;
}

void widen_matrix(int16_t* dst, const uint8_t* src) {
  for (int i = 0; i < 64; ++i) dst[i] = src[i];
}

// Keeps the low 8 bits of each entry. Matrices widened from bytes on import therefore return
// unchanged.
void narrow_matrix(uint8_t* dst, const int16_t* src) {
  for (int i = 0; i < 64; ++i) dst[i] = static_cast<uint8_t>(src[i]);
}

// Inverse of unpack_quantisers. The low byte stays zero: 10, 12, 14 become 0x0E0C0A00. The shifts
// are done unsigned so that a large top byte cannot overflow a signed int.
int32_t pack_quantisers(int32_t i, int32_t p, int32_t b) {
  return static_cast<int32_t>((static_cast<uint32_t>(i) & 0xffu) << 8 |
                              (static_cast<uint32_t>(p) & 0xffu) << 16 |
                              (static_cast<uint32_t>(b) & 0xffu) << 24);
}

}  // namespace

// Codes outside 1 to 8 return 0.0, which time_unit_for treats as an unknown rate.
double frame_rate_of_code(int32_t code) {
  static const double kRates[9] = {0.0,  24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0,
                                   50.0, 60000.0 / 1001.0, 60.0};
  return code >= 1 && code <= 8 ? kRates[code] : 0.0;
}

// Accepts two forms. If any of the upper three bytes is set, they hold the separate values and the
// low byte is ignored: 0x0E0C0A00 gives 10, 12, 14. Otherwise the word is one value for all three,
// so 8 gives 8, 8, 8.
QuantTriple unpack_quantisers(int32_t packed) {
  uint32_t u = static_cast<uint32_t>(packed);
  int32_t b1 = (u >> 8) & 0xff, b2 = (u >> 16) & 0xff, b3 = (u >> 24) & 0xff;
  if (b1 != 0) return {b1, b2, b3};
  if (b2 != 0) return {0, b2, b3};
  if (b3 != 0) return {0, 0, b3};
  return {packed, packed, packed};
}

// Converting an out-of-range double to an integer is undefined in C++, so NaN becomes 0 and values
// beyond either end are clamped before the cast.
int32_t truncate_to_int32(double value) {
  if (!(value == value)) return 0;  // NaN
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void copy_settings(EncoderContext* ctx, const mpeg_v_settings* s) {
  EncoderParams& p = ctx->params;
  p.video_type = s->video_type;
  p.pulldown = s->pulldown;
  p.constrained = s->constrained;
  p.N = s->N;
  p.M = s->M;
  // N / M rounded up: N = 15, M = 3 gives 5, and N = 12, M = 5 gives 3. M = 0 gives 1, which
  // avoids dividing by zero.
  p.anchors_per_gop = s->M != 0 ? (s->N + s->M - 1) / s->M : 1;

  p.fieldpic = s->fieldpic;
  p.aspect_ratio = s->aspect_ratio;
  p.frame_rate_code = s->frame_rate_code;
  // Derived from the code alone; the record's own frame_rate field is not consulted.
  p.frame_rate = frame_rate_of_code(s->frame_rate_code);
  p.drop_frame_timecode = s->drop_frame_timecode;
  p.frame_number_base = s->frame_number_base;
  p.closed_gop_period = s->closed_gop_period;
  p.drop_period = s->drop_period;
  p.line_double = s->line_double;
  p.settings_flags = s->settings_flags;

  // A requested distance is limited to N, so 20 with N = 15 becomes 15. Zero or less picks a
  // default from M, one longer when closed_gop_period is set.
  if (s->min_gop_distance >= 1)
    p.min_gop_distance = s->min_gop_distance > s->N ? s->N : s->min_gop_distance;
  else
    p.min_gop_distance = s->closed_gop_period != 0 ? s->M + 1 : s->M;

  // Bit 0 of each load word covers the luma matrix and bit 1 the chroma matrix, so 3 loads both.
  p.load_intra_matrix = s->load_intra_matrix & 1;
  p.load_non_intra_matrix = s->load_non_intra_matrix & 1;
  widen_matrix(p.intra_matrix, s->intra_matrix);
  widen_matrix(p.non_intra_matrix, s->non_intra_matrix);
  // Format 1 has no chroma matrices of its own, so chroma takes the luma ones. The copy reads
  // params, so the luma matrices must be widened first.
  if (s->chroma_format == 1) {
    p.load_chroma_intra_matrix = 0;
    p.load_chroma_non_intra_matrix = 0;
    std::memcpy(p.chroma_intra_matrix, p.intra_matrix, sizeof p.intra_matrix);
    std::memcpy(p.chroma_non_intra_matrix, p.non_intra_matrix, sizeof p.non_intra_matrix);
  } else {
    p.load_chroma_intra_matrix = (s->load_intra_matrix >> 1) & 1;
    p.load_chroma_non_intra_matrix = (s->load_non_intra_matrix >> 1) & 1;
    widen_matrix(p.chroma_intra_matrix, s->chroma_intra_matrix);
    widen_matrix(p.chroma_non_intra_matrix, s->chroma_non_intra_matrix);
  }

  p.vbv_buffer_size = s->vbv_buffer_size > 0 ? s->vbv_buffer_size : default_vbv_size(s);
  p.fixed_vbv_delay = s->fixed_vbv_delay;

  // The mode is settled first because the rate and quantiser choices below depend on it.
  p.rate_control_mode = rate_control_mode_for(s);
  p.bit_rate = truncate_to_int32(p.rate_control_mode == RC_CBR ? s->bit_rate : s->avg_bit_rate);
  const double max_rate = s->max_bit_rate;  // by value: the record is packed
  // The maximum is never below the target rate: an average of 6000000 with a maximum of 0 gives
  // 6000000.
  p.max_bit_rate = truncate_to_int32(std::max(max_rate, static_cast<double>(p.bit_rate)));
  p.min_bit_rate = truncate_to_int32(s->min_bit_rate);

  // Exponents 1 to 10 give alignments of 2 to 1024; anything else means 1, no alignment.
  p.size_alignment =
      s->size_alignment_log2 >= 1 && s->size_alignment_log2 <= 10 ? 1 << s->size_alignment_log2 : 1;

  // Constant-quantiser modes take their values from cqt_quant and leave the maximum at 31. The
  // other modes do the reverse, and a max_quant below 1 means 31 for all three.
  if (p.rate_control_mode == RC_CQT || p.rate_control_mode == RC_CQT_STRICT) {
    QuantTriple q = unpack_quantisers(s->cqt_quant);
    p.cqt_quant_i = q.i;
    p.cqt_quant_p = q.p;
    p.cqt_quant_b = q.b;
    p.max_quant_i = p.max_quant_p = p.max_quant_b = 31;
  } else {
    QuantTriple q = s->max_quant < 1 ? QuantTriple{31, 31, 31} : unpack_quantisers(s->max_quant);
    p.max_quant_i = q.i;
    p.max_quant_p = q.p;
    p.max_quant_b = q.b;
    p.cqt_quant_i = p.cqt_quant_p = p.cqt_quant_b = 0;
  }

  p.profile = s->profile;
  p.level = s->level;
  p.progressive_sequence = s->progressive_sequence;
  p.chroma_format = s->chroma_format;
  p.write_sequence_header = s->write_sequence_header;
  p.display_extension = s->display_extension;
  p.write_sequence_end_code = s->write_sequence_end_code;
  p.video_format = s->video_format;
  p.color_primaries = s->color_primaries;
  p.transfer_characteristics = s->transfer_characteristics;
  p.matrix_coefficients = s->matrix_coefficients;
  p.display_horizontal_size = s->display_horizontal_size;
  p.display_vertical_size = s->display_vertical_size;
  p.horizontal_size = s->horizontal_size;
  p.vertical_size = s->vertical_size;
  p.intra_dc_precision = s->intra_dc_precision == -1 ? 0 : s->intra_dc_precision;
  p.motion_search_mode = s->motion_search_mode;
  p.me_setting = s->me_setting == 0 ? 1 : s->me_setting;
  p.noise_level = p.weight_strength = p.me_quant = s->strength_level;
  p.denoise_strength = 0;

  // One-bit picture flags: any nonzero word is 1. The headers carry the low
  // bit while the coder tests the word, so 2 or 3 would write one value and
  // code with the other.
  auto flag = [](int32_t v) { return v != 0 ? 1 : 0; };
  for (int t = 0; t < 3; ++t) {
    p.frame_pred_dct_tab[t] = flag(s->frame_pred_dct_tab[t]);
    p.qscale_tab[t] = flag(s->qscale_tab[t]);
    p.intravlc_tab[t] = flag(s->intravlc_tab[t]);
    p.altscan_tab[t] = flag(s->altscan_tab[t]);
    p.conceal_tab[t] = flag(s->conceal_tab[t]);
    p.spare_words[t] = s->spare_words[t];
  }
  p.topfirst = s->topfirst;
  p.repeat_first_field = s->repeat_first_field;
  p.progressive_frame = s->progressive_frame;
  p.r = s->r;
  p.avg_act = s->avg_act;
  p.d0i = s->d0i * 0.01;
  p.d0p = s->d0p * 0.01;
  p.d0b = s->d0b * 0.01;
  p.initial_vbv_level = s->initial_vbv_level;
  p.stuffing_level = s->stuffing_level;
  p.picture_display_extension = s->picture_display_extension;
  // Every pair receives the same offset, which is why export can read back just the first.
  for (auto& pair : p.frame_centre_offsets) {
    pair[0] = static_cast<int16_t>(s->frame_centre_horizontal_offset);
    pair[1] = static_cast<int16_t>(s->frame_centre_vertical_offset);
  }

  // A raw byte copy, here and in export, so both motion_data arrays must keep the same size and
  // layout.
  std::memcpy(p.motion_data, s->motion_data, sizeof p.motion_data);
  p.quality_report_level = s->quality_report_level;
  p.target_reduction = s->target_reduction;
  p.smoothing_level = s->smoothing_level;

  // IMX constant frame size codes at a constant rate; the rate chosen above stays.
  if (p.settings_flags & SETTINGS_IMX_CONSTANT_SIZE) p.rate_control_mode = RC_CBR;

  if (p.me_setting != 0) {
    p.rc_param_a = 0.7;
    p.rc_param_b = 1.8;
  } else {
    p.rc_param_a = 0.35;
    p.rc_param_b = 1.0;
  }

  // Must follow the assignments to pulldown, frame rate, progressive_sequence, sizes and chroma
  // format, which these two helpers read from params.
  p.time_unit = time_unit_for(p);
  derive_geometry(ctx);
}

// Writes resolved values, so a default chosen on import, such as the buffer size, comes back as an
// explicit number. Fields not assigned here, avg_bit_rate and settings_flags among them, keep what
// the caller's record already held.
void export_settings(mpeg_v_settings* s, const EncoderContext* ctx) {
  const EncoderParams& p = ctx->params;
  s->video_type = p.video_type;
  s->pulldown = p.pulldown;
  s->constrained = p.constrained;
  s->N = p.N;
  s->M = p.M;
  s->fieldpic = p.fieldpic;
  s->aspect_ratio = p.aspect_ratio;
  s->frame_rate_code = p.frame_rate_code;
  s->frame_rate = p.frame_rate;
  s->drop_frame_timecode = p.drop_frame_timecode;
  s->frame_number_base = p.frame_number_base;
  s->closed_gop_period = p.closed_gop_period;
  s->min_gop_distance = p.min_gop_distance;

  // Rebuilds the two-bit load word that import split: luma 1 and chroma 1 give 3.
  s->load_intra_matrix = p.load_intra_matrix | p.load_chroma_intra_matrix << 1;
  s->load_non_intra_matrix = p.load_non_intra_matrix | p.load_chroma_non_intra_matrix << 1;
  narrow_matrix(s->intra_matrix, p.intra_matrix);
  narrow_matrix(s->non_intra_matrix, p.non_intra_matrix);
  narrow_matrix(s->chroma_intra_matrix, p.chroma_intra_matrix);
  narrow_matrix(s->chroma_non_intra_matrix, p.chroma_non_intra_matrix);

  s->vbv_buffer_size = p.vbv_buffer_size;
  s->fixed_vbv_delay = p.fixed_vbv_delay;
  // Only constant rate is told apart; every other mode is written as 0.
  s->bitrate_mode = p.rate_control_mode == RC_CBR ? 1 : 0;
  s->bit_rate = p.bit_rate;
  s->max_bit_rate = p.max_bit_rate;
  s->max_quant = pack_quantisers(p.max_quant_i, p.max_quant_p, p.max_quant_b);
  // In the other modes cqt_quant is left untouched, since params holds only zeros for it.
  if (p.rate_control_mode == RC_CQT || p.rate_control_mode == RC_CQT_STRICT)
    s->cqt_quant = pack_quantisers(p.cqt_quant_i, p.cqt_quant_p, p.cqt_quant_b);

  s->profile = p.profile;
  s->level = p.level;
  s->progressive_sequence = p.progressive_sequence;
  s->chroma_format = p.chroma_format;
  s->write_sequence_header = p.write_sequence_header;
  s->display_extension = p.display_extension;
  s->write_sequence_end_code = p.write_sequence_end_code;
  s->video_format = p.video_format;
  s->color_primaries = p.color_primaries;
  s->transfer_characteristics = p.transfer_characteristics;
  s->matrix_coefficients = p.matrix_coefficients;
  s->display_horizontal_size = p.display_horizontal_size;
  s->display_vertical_size = p.display_vertical_size;
  s->intra_dc_precision = p.intra_dc_precision;
  s->motion_search_mode = static_cast<uint8_t>(p.motion_search_mode);
  s->me_setting = p.me_setting;
  s->strength_level = p.noise_level;

  for (int t = 0; t < 3; ++t) {
    s->frame_pred_dct_tab[t] = p.frame_pred_dct_tab[t];
    s->qscale_tab[t] = p.qscale_tab[t];
    s->intravlc_tab[t] = p.intravlc_tab[t];
    s->altscan_tab[t] = p.altscan_tab[t];
    s->conceal_tab[t] = p.conceal_tab[t];
    s->spare_words[t] = p.spare_words[t];
  }
  s->topfirst = p.topfirst;
  s->repeat_first_field = p.repeat_first_field;
  s->progressive_frame = p.progressive_frame;
  s->r = p.r;
  s->avg_act = truncate_to_int32(p.avg_act);
  // The percentages were scaled by 0.01 on import; rounding (not truncating)
  // brings every whole percentage back unchanged (0.29 * 100 is 28.999...).
  s->d0i = static_cast<int32_t>(std::lround(p.d0i * 100.0));
  s->d0p = static_cast<int32_t>(std::lround(p.d0p * 100.0));
  s->d0b = static_cast<int32_t>(std::lround(p.d0b * 100.0));
  s->initial_vbv_level = p.initial_vbv_level;
  s->stuffing_level = p.stuffing_level;
  s->picture_display_extension = p.picture_display_extension;
  s->frame_centre_horizontal_offset = p.frame_centre_offsets[0][0];
  s->frame_centre_vertical_offset = p.frame_centre_offsets[0][1];
  std::memcpy(s->motion_data, p.motion_data, sizeof s->motion_data);
}

}  // namespace tarnenc
