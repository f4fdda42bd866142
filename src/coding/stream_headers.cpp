/*
 * Turns the encoder's parameters and per-picture state into MPEG-1 or MPEG-2 header syntax, with
 * fields put in the order a decoder reads them. Units open through the writer's put_start_code
 * callback, which for some of them also receives a record of the main values. Sizes, bit rate and
 * buffer size are split: the low bits go into the sequence header and the high bits into the
 * sequence extension, so both must come from the same value. In an MPEG-2 stream the extensions
 * follow their header at once, before any user data. The GOP header and the time code user data
 * share one time code calculation.
 */
#include "coding/stream_headers.h"

#include <cmath>
#include <cstring>

#include "coding/vlc_tables.h"
#include "common/bit_writer.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "rate/rate.h"

namespace tarnenc {

// No two zero bytes are adjacent here, so the start code check in put_user_data lets the table
// through; an edit has to keep it free of 00 00 01.
const uint8_t svcd_scan_info[14] = {0x10, 0x0E, 0x00, 0x80, 0x80, 0x00, 0x80,
                                    0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80};

namespace {

// profile_and_level_indication escapes by profile code 7 and 8, levels 4..10.
const uint8_t profile_level_escape[2][4] = {{0x82, 0x80, 0x85, 0x80}, {0x8A, 0x8B, 0x8D, 0x8E}};

// Matrices are held in raster order but sent in zigzag order, one byte per entry.
void put_matrix(BitWriter* w, const int16_t* matrix) {
  for (int i = 0; i < 64; ++i) put_bits(w, static_cast<uint32_t>(matrix[zigzag_scan[i]]) & 0xFF, 8);
}

// bit_rate in units of 400 bit/s, before the 18-bit mask.
uint32_t bit_rate_units(const ::EncoderContext* ctx) {
  const EncoderParams& p = ctx->params;
  int64_t rate = p.rate_control_mode == RC_CBR ? rate_bit_rate_in_use(ctx) : p.max_bit_rate;
  // Adding 399 before the scaling rounds a partial unit up: 1000200 bit/s gives 1000599 * 0.0025 =
  // 2501.4975, cut to 2501 units, where plain division would give 2500.
  double units = static_cast<double>(rate + 399) * 0.0025;
  return units <= 0 ? 0u : static_cast<uint32_t>(units);
}

// With pulldown the stream announces the displayed rate, not the coded one: source code 1 (23.976)
// becomes 7 (59.94) in a progressive sequence and 4 (29.97) otherwise.
uint32_t sequence_frame_rate_code(const EncoderParams& p) {
  if (p.pulldown == 0) return static_cast<uint32_t>(p.frame_rate_code);
  if (p.pulldown == 6 || p.pulldown == 7) return 6;
  if (p.progressive_sequence) return p.frame_rate_code == 1 ? 7 : 8;
  return p.frame_rate_code == 1 ? 4 : 5;
}

uint32_t profile_and_level(const EncoderParams& p) {
  if (p.profile <= 6) return static_cast<uint32_t>((p.profile << 4) | p.level) & 0xFF;
  int row = p.profile == 7 ? 0 : 1;
  // Levels 4, 6, 8 and 10 select columns 0 to 3, and the clamp keeps other levels inside the
  // table. Profile 7 with level 8 takes row 0, column 2, which is 0x85.
  int col = p.level / 2 - 2;
  col = col < 0 ? 0 : col > 3 ? 3 : col;
  return profile_level_escape[row][col];
}

void put_sequence_extension(::EncoderContext* ctx) {
  BitWriter* w = ctx->writer;
  const EncoderParams& p = ctx->params;
  w->put_start_code(w, EXTENSION_START_CODE, nullptr);
  put_bits(w, 1, 4);
  put_bits(w, profile_and_level(p), 8);
  put_bits(w, static_cast<uint32_t>(p.progressive_sequence), 1);
  put_bits(w, static_cast<uint32_t>(p.chroma_format), 2);
  put_bits(w, static_cast<uint32_t>(p.horizontal_size) >> 12, 2);
  put_bits(w, static_cast<uint32_t>(p.vertical_size) >> 12, 2);
  // Bits 18 and up of the rate, whose low 18 bits are in the sequence header; an imx_intra_only
  // stream sends zero here whatever the rate.
  put_bits(w, ctx->imx_intra_only ? 0u : bit_rate_units(ctx) >> 18, 12);
  put_bits(w, 1, 1);
  // The header holds the low 10 bits, so a buffer size of 1194 is sent as 170 there and 1 here
  // (1024 + 170).
  put_bits(w, static_cast<uint32_t>(p.vbv_buffer_size) >> 10, 8);
  put_bits(w, 0, 1);  // low_delay
  put_bits(w, 0, 2);  // frame_rate_extension_n
  put_bits(w, 0, 5);  // frame_rate_extension_d
}

void put_sequence_display_extension(::EncoderContext* ctx) {
  BitWriter* w = ctx->writer;
  const EncoderParams& p = ctx->params;
  w->put_start_code(w, EXTENSION_START_CODE, nullptr);
  put_bits(w, 2, 4);
  put_bits(w, static_cast<uint32_t>(p.video_format), 3);
  put_bits(w, 1, 1);  // colour_description
  put_bits(w, static_cast<uint32_t>(p.color_primaries), 8);
  put_bits(w, static_cast<uint32_t>(p.transfer_characteristics), 8);
  put_bits(w, static_cast<uint32_t>(p.matrix_coefficients), 8);
  put_bits(w, static_cast<uint32_t>(p.display_horizontal_size) & 0x3FFF, 14);
  // A marker bit between the two sizes, which keeps a run of zero bits from imitating a start
  // code.
  put_bits(w, 1, 1);
  put_bits(w, static_cast<uint32_t>(p.display_vertical_size) & 0x3FFF, 14);
}

void put_picture_coding_extension(::EncoderContext* ctx) {
  BitWriter* w = ctx->writer;
  w->put_start_code(w, EXTENSION_START_CODE, nullptr);
  put_bits(w, 8, 4);
  put_bits(w, static_cast<uint32_t>(ctx->picture.forw_hor_f_code), 4);
  put_bits(w, static_cast<uint32_t>(ctx->picture.forw_vert_f_code), 4);
  put_bits(w, static_cast<uint32_t>(ctx->picture.back_hor_f_code), 4);
  put_bits(w, static_cast<uint32_t>(ctx->picture.back_vert_f_code), 4);
  put_bits(w, static_cast<uint32_t>(ctx->picture.intra_dc_precision), 2);
  put_bits(w, static_cast<uint32_t>(ctx->picture.picture_structure), 2);
  // top_field_first has a meaning only in a frame picture (structure 3); MPEG-2 requires 0 in
  // field pictures.
  put_bits(w,
           ctx->picture.picture_structure == 3 ? static_cast<uint32_t>(ctx->picture.top_field_first)
                                               : 0u,
           1);
  put_bits(w, static_cast<uint32_t>(ctx->picture.frame_pred_frame_dct), 1);
  put_bits(w, 0, 1);  // concealment_motion_vectors
  put_bits(w, static_cast<uint32_t>(ctx->picture.q_scale_type), 1);
  put_bits(w, static_cast<uint32_t>(ctx->picture.intra_vlc_format), 1);
  put_bits(w, static_cast<uint32_t>(ctx->picture.alternate_scan), 1);
  put_bits(w, static_cast<uint32_t>(ctx->picture.repeat_first_field), 1);
  // chroma_420_type: MPEG-2 wants it equal to progressive_frame in 4:2:0 and 0 in the other chroma
  // formats.
  put_bits(
      w,
      ctx->params.chroma_format == 1 ? static_cast<uint32_t>(ctx->picture.progressive_frame) : 0u,
      1);
  put_bits(w, static_cast<uint32_t>(ctx->picture.progressive_frame), 1);
  put_bits(w, 0, 1);  // composite_display_flag
}

void put_quant_matrix_extension(::EncoderContext* ctx) {
  BitWriter* w = ctx->writer;
  const EncoderParams& p = ctx->params;
  w->put_start_code(w, EXTENSION_START_CODE, nullptr);
  put_bits(w, 3, 4);
  uint32_t li = p.load_intra_matrix & 1u, ln = p.load_non_intra_matrix & 1u;
  put_bits(w, li, 1);
  if (li) put_matrix(w, p.intra_matrix);
  put_bits(w, ln, 1);
  if (ln) put_matrix(w, p.non_intra_matrix);
  // 4:2:0 has no chroma matrices of its own, so both chroma load flags go out as 0 and the
  // extension ends.
  if (p.chroma_format == 1) {
    put_bits(w, 0, 2);
    return;
  }
  // The chroma load flags sit in bit 1 of their parameters, unlike the luma flags, which sit in
  // bit 0.
  uint32_t lci = (p.load_chroma_intra_matrix >> 1) & 1u,
           lcn = (p.load_chroma_non_intra_matrix >> 1) & 1u;
  put_bits(w, lci, 1);
  if (lci) put_matrix(w, p.chroma_intra_matrix);
  put_bits(w, lcn, 1);
  if (lcn) put_matrix(w, p.chroma_non_intra_matrix);
}

void put_picture_display_extension(::EncoderContext* ctx) {
  BitWriter* w = ctx->writer;
  int count;
  // The number of centre offsets is not sent; a decoder derives it from the same flags, so a
  // different count here would shift all that follows. An interlaced frame picture has 2, or 3
  // with a repeated field; a progressive sequence has one per displayed frame.
  if (ctx->params.progressive_sequence)
    count = ctx->picture.repeat_first_field ? (ctx->picture.top_field_first ? 3 : 2) : 1;
  else
    count = ctx->picture.picture_structure != 3 ? 1 : ctx->picture.repeat_first_field ? 3 : 2;
  w->put_start_code(w, EXTENSION_START_CODE, nullptr);
  put_bits(w, 7, 4);
  for (int i = 0; i < count; ++i) {
    // The cast to 16 bits keeps the two's complement form of a negative offset without its upper
    // sign bits: -1 is sent as 0xFFFF.
    put_bits(w, static_cast<uint16_t>(ctx->params.frame_centre_offsets[i][0]), 16);
    put_bits(w, 1, 1);
    put_bits(w, static_cast<uint16_t>(ctx->params.frame_centre_offsets[i][1]), 16);
    put_bits(w, 1, 1);
  }
}

int32_t vbv_delay_value(const ::EncoderContext* ctx) {
  return static_cast<int32_t>(ctx->picture.vbv_delay + 0.5);
}

}  // namespace

void put_sequence_header(::EncoderContext* ctx) {
  BitWriter* w = ctx->writer;
  const EncoderParams& p = ctx->params;
  SequenceHeaderRecord rec{p.video_type,   p.frame_rate_code, rate_bit_rate_in_use(ctx),
                           p.max_bit_rate, p.pulldown,        p.vbv_buffer_size};
  w->put_start_code(w, SEQUENCE_HEADER_CODE, &rec);
  put_bits(w, static_cast<uint32_t>(p.horizontal_size) & 0xFFF, 12);
  put_bits(w, static_cast<uint32_t>(p.vertical_size) & 0xFFF, 12);
  put_bits(w, static_cast<uint32_t>(p.aspect_ratio), 4);
  put_bits(w, sequence_frame_rate_code(p), 4);
  // All ones is the MPEG-1 mark for a variable bit rate, so it is used only when the stream is
  // neither CBR nor MPEG-2.
  uint32_t rate =
      p.rate_control_mode == RC_CBR || ctx->mpeg2_stream ? bit_rate_units(ctx) & 0x3FFFF : 0x3FFFF;
  put_bits(w, rate, 18);
  put_bits(w, 1, 1);
  put_bits(w, static_cast<uint32_t>(p.vbv_buffer_size) & 0x3FF, 10);
  put_bits(w, static_cast<uint32_t>(p.constrained), 1);
  uint32_t li = p.load_intra_matrix & 1u, ln = p.load_non_intra_matrix & 1u;
  put_bits(w, li, 1);
  if (li) put_matrix(w, p.intra_matrix);
  put_bits(w, ln, 1);
  if (ln) put_matrix(w, p.non_intra_matrix);
  if (ctx->mpeg2_stream) {
    put_sequence_extension(ctx);
    if (p.display_extension) put_sequence_display_extension(ctx);
  }
  ctx->unit_flags |= UNIT_SEQUENCE_HEADER;
  if (ctx->user_data.length > 0) {
    put_user_data(ctx, ctx->user_data.data, static_cast<uint32_t>(ctx->user_data.length));
    ctx->unit_flags |= UNIT_SEQUENCE_USER_DATA;
    // Clearing the length makes the blob go out with one sequence header only; placement 0x20000
    // keeps it for the following ones.
    if (ctx->user_data_placement != 0x20000) ctx->user_data.length = 0;
  }
}

// Drop-frame counting skips labels 0 and 1 at the start of every minute except each tenth one, so
// ten minutes hold 17982 frames: a first minute of 1800 and nine of 1798. Hours wrap at 24.
uint32_t drop_frame_time_code(const ::EncoderContext* ctx, int32_t frame) {
  // Pulldown shows five frames for every four coded, so the count is scaled to displayed frames
  // first.
  if (ctx->params.pulldown) frame = 5 * frame / 4;
  int32_t tens = frame / 17982, r = frame % 17982;
  int32_t minutes = 10 * tens;
  if (r > 1799) {
    r -= 1800;
    minutes += 1;
    while (r > 1797) {
      r -= 1798;
      minutes += 1;
    }
    // Steps over the two dropped labels: frame 1800 leaves r = 0 in minute 1 and becomes 00:01:00
    // picture 2, while frame 17982 never enters this branch and stays 00:10:00 picture 0.
    r += 2;
  }
  uint32_t seconds = static_cast<uint32_t>(r / 30), pictures = static_cast<uint32_t>(r % 30);
  uint32_t hours = static_cast<uint32_t>(minutes / 60) % 24;
  uint32_t mins = static_cast<uint32_t>(minutes % 60);
  return 0x1000000u | hours << 19 | mins << 13 | 0x1000u | seconds << 6 | pictures;
}

uint32_t non_drop_time_code(const ::EncoderContext* ctx, int32_t frame) {
  const EncoderParams& p = ctx->params;
  int32_t c;
  if (p.pulldown == 0) {
    c = static_cast<int32_t>(p.frame_rate + 0.5);
  } else if (p.pulldown == 6 || p.pulldown == 7) {
    c = static_cast<int32_t>(2 * p.frame_rate);
  } else if (!p.progressive_sequence) {
    // Scales coded frames to displayed ones: frame 100 becomes 125, which at 30 per second is 4
    // seconds and 5 pictures.
    frame = static_cast<int32_t>(std::floor(1.25 * frame));
    c = 30;
  } else {
    frame = static_cast<int32_t>(std::floor(2.5 * frame));
    c = 60;
  }
  if (c < 1) c = 1;  // a zero frame rate would divide by zero
  int32_t pictures = frame % c;
  int32_t s = (frame - pictures) / c;
  uint32_t seconds = static_cast<uint32_t>(s % 60), minutes = static_cast<uint32_t>((s / 60) % 60);
  uint32_t hours = static_cast<uint32_t>((s / 3600) % 24);
  return hours << 19 | minutes << 13 | 0x1000u | seconds << 6 |
         (static_cast<uint32_t>(pictures) & 0x3F);
}

uint32_t gop_time_code(const ::EncoderContext* ctx, int32_t frame, bool* drop_form) {
  const EncoderParams& p = ctx->params;
  // Drop form applies only where pictures are shown at 29.97: code 4 directly, or code 1 (23.976)
  // raised by pulldown.
  bool drop = p.drop_frame_timecode &&
              (p.frame_rate_code == 4 || (p.frame_rate_code == 1 && p.pulldown != 0));
  if (drop_form) *drop_form = drop;
  return drop ? drop_frame_time_code(ctx, frame) : non_drop_time_code(ctx, frame);
}

void put_gop_header(::EncoderContext* ctx, int32_t frame, int32_t closed_gop) {
  BitWriter* w = ctx->writer;
  GopHeaderRecord rec{};
  rec.words[0] = 16;
  rec.words[1] = ctx->params.N;
  rec.words[2] = ctx->params.M;
  rec.words[3] = 1;
  rec.words[4] = 1;
  w->put_start_code(w, GROUP_START_CODE, &rec);
  put_bits(w, gop_time_code(ctx, frame, nullptr) & 0x1FFFFFF, 25);
  put_bits(w, static_cast<uint32_t>(closed_gop) & 1u, 1);
  put_bits(w, 0, 1);  // broken_link
  ctx->unit_flags |= UNIT_GOP_HEADER;
}

void put_picture_header(::EncoderContext* ctx) {
  BitWriter* w = ctx->writer;
  PictureHeaderRecord rec{ctx->picture.picture_coding_type, ctx->picture.temporal_reference,
                          ctx->picture.repeat_first_field,  vbv_delay_value(ctx),
                          ctx->picture.top_field_first,     ctx->picture.progressive_frame};
  w->put_start_code(w, PICTURE_START_CODE, &rec);
  // The start code just written takes 32 bits, so stepping back over it gives the byte where the
  // picture begins.
  ctx->picture_start_pos = static_cast<uint32_t>((w->bit_count - 32) / 8);
  put_bits(w, static_cast<uint32_t>(ctx->picture.temporal_reference) & 0x3FF, 10);
  put_bits(w, static_cast<uint32_t>(ctx->picture.picture_coding_type), 3);
  // A vbv_delay of 0xFFFF tells a decoder that the delay is not specified, as variable rate
  // streams do.
  put_bits(
      w,
      ctx->params.fixed_vbv_delay ? 0xFFFFu : static_cast<uint32_t>(vbv_delay_value(ctx)) & 0xFFFF,
      16);
  const bool mpeg2 = ctx->mpeg2_stream != 0;
  // MPEG-2 fixes these old vector fields at 0 and 7 and carries the real f_codes in the picture
  // coding extension; MPEG-1 has them only here.
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_P ||
      ctx->picture.picture_coding_type == PICTURE_TYPE_B) {
    put_bits(w, 0, 1);
    put_bits(w, mpeg2 ? 7u : static_cast<uint32_t>(ctx->picture.forw_hor_f_code), 3);
  }
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_B) {
    put_bits(w, 0, 1);
    put_bits(w, mpeg2 ? 7u : static_cast<uint32_t>(ctx->picture.back_hor_f_code), 3);
  }
  put_bits(w, 0, 1);  // extra_bit_picture
  if (!mpeg2) return;
  put_picture_coding_extension(ctx);
  if (ctx->params.matrices_loaded) put_quant_matrix_extension(ctx);
  if (ctx->params.display_extension && ctx->params.picture_display_extension)
    put_picture_display_extension(ctx);
}

bool user_data_has_start_code(const uint8_t* data, uint32_t size) {
  // Every byte triple, up to the last one: a 00 00 01 at the very end would
  // join the start code that always follows user data.
  for (uint32_t i = 0; i + 3 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    // The end test must come first, as data[i + 3] does not exist for the last triple. 00 00 01 B2
    // 05 passes, while 05 00 00 01 is refused.
    if (i + 3 == size || data[i + 3] != 0xB2) return true;
  }
  return false;
}

void put_user_data(::EncoderContext* ctx, const uint8_t* data, uint32_t size) {
  if (size == 0 || !data) return;
  if (user_data_has_start_code(data, size)) return;
  static const uint8_t kUserDataCode[4] = {0, 0, 1, 0xB2};
  // put_start_code supplies the user data code itself, so copies at the front of the blob are
  // removed. The size test leaves at least one byte to write.
  while (size > 4 && std::memcmp(data, kUserDataCode, 4) == 0) {
    data += 4;
    size -= 4;
  }
  // The notice carries three bytes of payload; pad a shorter one.
  uint8_t info[3] = {0, 0, 0};
  std::memcpy(info, data, size < 3 ? size : 3);
  BitWriter* w = ctx->writer;
  w->put_start_code(w, USER_DATA_START_CODE, info);
  put_bytes(w, static_cast<int32_t>(size), data);
}

void put_time_code_user_data(::EncoderContext* ctx) {
  int32_t frame =
      ctx->picture.gop_start + ctx->picture.temporal_reference + ctx->picture_frame_offset;
  bool drop = false;
  uint32_t tc = gop_time_code(ctx, frame, &drop);
  uint32_t hours = (tc >> 19) & 0x1F, minutes = (tc >> 13) & 0x3F, seconds = (tc >> 6) & 0x3F,
           pictures = tc & 0x3F;
  // For the codes above 5 (50 pictures per second and up) the number is halved, 59 becoming 29, so
  // that its tens digit fits the two bits below the drop flag.
  if (ctx->params.frame_rate_code > 5) pictures /= 2;
  // Packs the time as decimal digits, pictures highest and hours lowest: 01:02:03 picture 14
  // without drop gives 0x14030201.
  uint32_t word = (drop ? 1u << 30 : 0u) | (pictures / 10) << 28 | (pictures % 10) << 24 |
                  (seconds / 10) << 20 | (seconds % 10) << 16 | (minutes / 10) << 12 |
                  (minutes % 10) << 8 | (hours / 10) << 4 | hours % 10;
  BitWriter* w = ctx->writer;
  w->put_start_code(w, USER_DATA_START_CODE, nullptr);
  put_bits(w, 0x0001, 16);
  put_bits(w, 0x03, 8);
  // Each 16-bit half is followed by a marker bit, so zero digits cannot build a start code. With
  // the closing 4 bits the payload is 96 bits, so it ends on a byte boundary.
  put_bits(w, word >> 16, 16);
  put_bits(w, 1, 1);
  put_bits(w, word & 0xFFFF, 16);
  put_bits(w, 1, 1);
  put_bits(w, 0, 16);
  put_bits(w, 1, 1);
  put_bits(w, 0, 16);
  put_bits(w, 1, 1);
  put_bits(w, 0, 4);
}

void put_sequence_end_code(::EncoderContext* ctx) {
  if (ctx->params.write_sequence_end_code)
    ctx->writer->put_start_code(ctx->writer, SEQUENCE_END_CODE, nullptr);
}

}  // namespace tarnenc
