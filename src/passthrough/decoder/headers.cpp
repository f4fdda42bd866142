// Header parsers of the pass-through decoder.
#include "passthrough/decoder/headers.h"

#include <algorithm>
#include <cstring>

#include "coding/vlc_tables.h"
#include "common/coding_tables.h"
#include "common/picture_type.h"

namespace tarnenc {

namespace {

DecoderBitReader* rd(DecoderContext* dec) { return &dec->reader; }

// A 64-byte matrix in zig-zag transmission order, stored in raster order.
void read_matrix(DecoderContext* dec, int32_t* a, int32_t* b) {
  // A non-null b receives the same values, which is how a newly loaded luma matrix also becomes
  // the chroma one.
  for (int i = 0; i < 64; ++i) {
    int32_t v = static_cast<int32_t>(get_bits(rd(dec), 8));
    a[zigzag_scan[i]] = v;
    if (b) b[zigzag_scan[i]] = v;
  }
}

}  // namespace

// Expects the reader just after the start code. It resets the decoder to MPEG-1 assumptions, so an
// MPEG-2 stream becomes MPEG-2 again only when its sequence extension is parsed next.
void parse_sequence_header(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  dec->p_since_i = 0;
  dec->horizontal_size = static_cast<int32_t>(get_bits(r, 12));
  dec->vertical_size = static_cast<int32_t>(get_bits(r, 12));
  dec->aspect_ratio_information = static_cast<int32_t>(get_bits(r, 4));
  dec->frame_rate_code = static_cast<int32_t>(get_bits(r, 4));
  // 18 bits of rate and a marker bit are read together and the shift drops the marker. Reading
  // 30001 gives 15000, which in units of 400 bit/s is 6 Mbit/s.
  dec->bit_rate_value = static_cast<int32_t>(get_bits(r, 19) >> 1);
  dec->vbv_buffer_size = static_cast<int32_t>(get_bits(r, 10));
  dec->constrained_parameters_flag = static_cast<int32_t>(get_bit(r));
  dec->load_intra_quantiser_matrix = static_cast<int32_t>(get_bit(r));
  // Without a transmitted matrix the default is restored, so a matrix loaded under an earlier
  // sequence header does not carry over.
  if (dec->load_intra_quantiser_matrix)
    read_matrix(dec, dec->intra_quantiser_matrix, nullptr);
  else
    std::copy(default_intra_matrix, default_intra_matrix + 64, dec->intra_quantiser_matrix);
  dec->load_non_intra_quantiser_matrix = static_cast<int32_t>(get_bit(r));
  if (dec->load_non_intra_quantiser_matrix)
    read_matrix(dec, dec->non_intra_quantiser_matrix, nullptr);
  else
    for (int32_t& v : dec->non_intra_quantiser_matrix) v = 16;
  // Chroma starts out with the luma matrices; a later quant matrix extension can set them apart.
  std::memcpy(dec->chroma_intra_quantiser_matrix, dec->intra_quantiser_matrix,
              sizeof dec->intra_quantiser_matrix);
  std::memcpy(dec->chroma_non_intra_quantiser_matrix, dec->non_intra_quantiser_matrix,
              sizeof dec->non_intra_quantiser_matrix);
  // MPEG-1 defaults; a sequence extension and picture coding extensions overwrite them.
  dec->mpeg2 = 0;
  dec->progressive_sequence = 1;
  dec->progressive_frame = 1;
  dec->picture_structure = 3;
  dec->frame_pred_frame_dct = 1;
  dec->chroma_format = 1;
  dec->matrix_coefficients = 5;
  // The next picture starts a new frame instead of completing a field pair from before the header.
  dec->second_field = 0;
  // The 4-bit code can reach 15; 9 to 15 fold onto 1 to 7 (12 becomes 4), so the stored code stays
  // within 0 to 8.
  if (dec->frame_rate_code > 8) dec->frame_rate_code &= 7;
}

// Supplies the high bits of values whose low bits came from the sequence header, so that header
// must have been parsed before it.
void parse_sequence_extension(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  dec->mpeg2 = 1;
  dec->profile_and_level_indication = static_cast<int32_t>(get_bits(r, 8));
  dec->progressive_sequence = static_cast<int32_t>(get_bit(r));
  dec->chroma_format = static_cast<int32_t>(get_bits(r, 2));
  int32_t h_ext = static_cast<int32_t>(get_bits(r, 2));
  int32_t v_ext = static_cast<int32_t>(get_bits(r, 2));
  // 12 bits of rate followed by a marker bit, which the shift removes.
  int32_t rate_ext = static_cast<int32_t>(get_bits(r, 13) >> 1);
  int32_t vbv_ext = static_cast<int32_t>(get_bits(r, 8));
  dec->low_delay = static_cast<int32_t>(get_bit(r));
  dec->frame_rate_extension_n = static_cast<int32_t>(get_bits(r, 2));
  dec->frame_rate_extension_d = static_cast<int32_t>(get_bits(r, 5));
  // The mask keeps the header's 12 bits, so parsing the extension again does not pile up high
  // bits. A width of 4096 arrives as 0 in the header and 1 here: 0 | (1 << 12).
  dec->horizontal_size = (dec->horizontal_size & 0xfff) | (h_ext << 12);
  dec->vertical_size = (dec->vertical_size & 0xfff) | (v_ext << 12);
  // Here there is no mask: the OR relies on the sequence header having just left everything above
  // bit 17 of the rate, and above bit 9 of the buffer size, at zero.
  dec->bit_rate_value |= rate_ext << 18;
  dec->vbv_buffer_size |= vbv_ext << 10;
}

void parse_sequence_display_extension(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  dec->video_format = static_cast<int32_t>(get_bits(r, 3));
  dec->colour_description = static_cast<int32_t>(get_bit(r));
  // Without a colour description the three values keep their previous contents; for
  // matrix_coefficients that is the 5 set by the sequence header, unless an earlier display
  // extension changed it.
  if (dec->colour_description) {
    dec->colour_primaries = static_cast<int32_t>(get_bits(r, 8));
    dec->transfer_characteristics = static_cast<int32_t>(get_bits(r, 8));
    dec->matrix_coefficients = static_cast<int32_t>(get_bits(r, 8));
  }
  // The width has a marker bit after its 14 bits, the height has none, hence 15 bits with a shift
  // against 14 without.
  dec->display_horizontal_size = static_cast<int32_t>(get_bits(r, 15) >> 1);
  dec->display_vertical_size = static_cast<int32_t>(get_bits(r, 14));
}

// The order matters: each luma matrix is also written to its chroma partner, and a chroma matrix
// in the same extension then replaces that copy. A clear flag leaves the matrix as it was. The
// load flags afterwards describe this extension, no longer the sequence header.
void parse_quant_matrix_extension(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  if ((dec->load_intra_quantiser_matrix = static_cast<int32_t>(get_bit(r))))
    read_matrix(dec, dec->intra_quantiser_matrix, dec->chroma_intra_quantiser_matrix);
  if ((dec->load_non_intra_quantiser_matrix = static_cast<int32_t>(get_bit(r))))
    read_matrix(dec, dec->non_intra_quantiser_matrix, dec->chroma_non_intra_quantiser_matrix);
  if ((dec->load_chroma_intra_quantiser_matrix = static_cast<int32_t>(get_bit(r))))
    read_matrix(dec, dec->chroma_intra_quantiser_matrix, nullptr);
  if ((dec->load_chroma_non_intra_quantiser_matrix = static_cast<int32_t>(get_bit(r))))
    read_matrix(dec, dec->chroma_non_intra_quantiser_matrix, nullptr);
}

void parse_copyright_extension(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  dec->copyright_flag = static_cast<int32_t>(get_bit(r));
  dec->copyright_identifier = static_cast<int32_t>(get_bits(r, 8));
  dec->original_or_copy = static_cast<int32_t>(get_bit(r));
  get_bits(r, 8);  // reserved bits and a marker
  // The 64-bit number comes in pieces of 20, 22 and 22 bits; the first two are followed by a
  // marker bit that the shift drops.
  dec->copyright_number_1 = static_cast<int32_t>(get_bits(r, 21) >> 1);
  dec->copyright_number_2 = static_cast<int32_t>(get_bits(r, 23) >> 1);
  dec->copyright_number_3 = static_cast<int32_t>(get_bits(r, 22));
}

// Overwrites the MPEG-1 defaults left by parse_sequence_header. The f_code indices are forward or
// backward first, then horizontal or vertical.
void parse_picture_coding_extension(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  dec->f_code[0][0] = static_cast<int32_t>(get_bits(r, 4));
  dec->f_code[0][1] = static_cast<int32_t>(get_bits(r, 4));
  dec->f_code[1][0] = static_cast<int32_t>(get_bits(r, 4));
  dec->f_code[1][1] = static_cast<int32_t>(get_bits(r, 4));
  dec->intra_dc_precision = static_cast<int32_t>(get_bits(r, 2));
  dec->picture_structure = static_cast<int32_t>(get_bits(r, 2));
  dec->top_field_first = static_cast<int32_t>(get_bit(r));
  dec->frame_pred_frame_dct = static_cast<int32_t>(get_bit(r));
  dec->concealment_motion_vectors = static_cast<int32_t>(get_bit(r));
  dec->q_scale_type = static_cast<int32_t>(get_bit(r));
  dec->intra_vlc_format = static_cast<int32_t>(get_bit(r));
  dec->alternate_scan = static_cast<int32_t>(get_bit(r));
  dec->repeat_first_field = static_cast<int32_t>(get_bit(r));
  dec->chroma_420_type = static_cast<int32_t>(get_bit(r));
  dec->progressive_frame = static_cast<int32_t>(get_bit(r));
  dec->composite_display_flag = static_cast<int32_t>(get_bit(r));
  // With the flag clear the five values below are stale; copy_decoder_header_info tests the same
  // flag before recording them.
  if (dec->composite_display_flag) {
    dec->v_axis = static_cast<int32_t>(get_bit(r));
    dec->field_sequence = static_cast<int32_t>(get_bits(r, 3));
    dec->subcarrier = static_cast<int32_t>(get_bit(r));
    dec->burst_amplitude = static_cast<int32_t>(get_bits(r, 7));
    dec->subcarrier_phase = static_cast<int32_t>(get_bits(r, 8));
  }
}

// The number of offsets is not transmitted but follows from progressive_sequence,
// picture_structure and the field flags, so the sequence and picture coding extensions must have
// been parsed already. A progressive sequence with repeat_first_field and top_field_first set has
// 3; an interlaced frame picture without a repeated field has 2. The result stays within the three
// array entries.
void parse_picture_display_extension(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  int n;
  if (dec->progressive_sequence)
    n = dec->repeat_first_field ? (dec->top_field_first ? 3 : 2) : 1;
  else
    n = dec->picture_structure != 3 ? 1 : (dec->repeat_first_field ? 3 : 2);
  for (int i = 0; i < n; ++i) {
    // Each offset is 16 bits and a marker bit, which the shift drops.
    dec->frame_centre_horizontal_offset[i] = static_cast<int32_t>(get_bits(r, 17) >> 1);
    dec->frame_centre_vertical_offset[i] = static_cast<int32_t>(get_bits(r, 17) >> 1);
  }
  dec->frame_centre_offsets = n;
}

// Expects the extension start code to be consumed already. A body need not be read to its end,
// because the caller searches for the next start code afterwards.
void parse_extension(DecoderContext* dec) {
  switch (get_bits(rd(dec), 4)) {
    case 1:
      parse_sequence_extension(dec);
      break;
    case 2:
      parse_sequence_display_extension(dec);
      break;
    case 3:
      parse_quant_matrix_extension(dec);
      break;
    case 4:
      parse_copyright_extension(dec);
      break;
    case 5:
    case 9:
    case 10:  // scalable extensions: not supported, passed over
      // Ends the loop in parse_extensions_and_user_data, so extensions after this one are not
      // parsed there.
      dec->reader.end_of_data = 1;
      break;
    case 7:
      parse_picture_display_extension(dec);
      break;
    case 8:
      parse_picture_coding_extension(dec);
      break;
    // An unknown identifier changes nothing; its payload is passed over by the caller's search.
    default:
      break;
  }
}

void read_gop_header(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  dec->p_since_i = 0;
  dec->drop_frame_flag = static_cast<int32_t>(get_bit(r));
  dec->time_code_hours = static_cast<int32_t>(get_bits(r, 5));
  // A marker bit sits between minutes and seconds; it is read with the 6 bits of minutes and
  // shifted out.
  dec->time_code_minutes = static_cast<int32_t>(get_bits(r, 7) >> 1);
  dec->time_code_seconds = static_cast<int32_t>(get_bits(r, 6));
  dec->time_code_pictures = static_cast<int32_t>(get_bits(r, 6));
  dec->closed_gop = static_cast<int32_t>(get_bit(r));
  dec->broken_link = static_cast<int32_t>(get_bit(r));
}

namespace {

void read_picture_fields(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  dec->temporal_reference = static_cast<int32_t>(get_bits(r, 10));
  dec->picture_coding_type = static_cast<int32_t>(get_bits(r, 3));
  dec->vbv_delay = static_cast<int32_t>(get_bits(r, 16));
  if (dec->picture_coding_type == PICTURE_TYPE_P || dec->picture_coding_type == PICTURE_TYPE_B) {
    dec->full_pel_forward_vector = static_cast<int32_t>(get_bit(r));
    dec->forward_f_code = static_cast<int32_t>(get_bits(r, 3));
  }
  if (dec->picture_coding_type == PICTURE_TYPE_B) {
    dec->full_pel_backward_vector = static_cast<int32_t>(get_bit(r));
    dec->backward_f_code = static_cast<int32_t>(get_bits(r, 3));
  }
}

int32_t read_slice_position_and_scale(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  int32_t extension = 0;
  // Slice start codes number rows 1 to 175, and 175 x 16 = 2800 lines; taller MPEG-2 pictures
  // carry three more position bits. They precede the quantiser code, so a wrong vertical_size here
  // would misread everything that follows in the slice.
  if (dec->mpeg2 && dec->vertical_size > 2800) extension = static_cast<int32_t>(get_bits(r, 3));
  dec->quantiser_scale = quantiser_scale_of(dec, static_cast<int32_t>(get_bits(r, 5)));
  return extension;
}

}  // namespace

// Stops right after the vector fields: extra information and extensions stay unread, in contrast
// to parse_picture_header, which reads them but does not set coded_picture_type.
void read_picture_header(DecoderContext* dec) {
  read_picture_fields(dec);
  dec->coded_picture_type = dec->picture_coding_type;
}

// The intra slice flag is followed by 8 bits, just as each extra-information flag is, so one loop
// passes over both. The transmitted intra_slice bit is lost that way and recorded as 0;
// parse_slice_header keeps it. The error test stops the loop if the reader fails while flags still
// read as 1.
int32_t read_slice_header(DecoderContext* dec) {
  int32_t extension = read_slice_position_and_scale(dec);
  // intra_slice_flag, intra_slice, reserved bits and extra_information_slice.
  while (get_bit(rd(dec)) && !dec->reader.error) get_bits(rd(dec), 8);
  dec->intra_slice = 0;
  return extension;
}

// Leaves the reader in front of the prefix 00 00 01 and returns 0, or returns 1 once the reader
// reports an error. The prefix is not consumed, so callers can still look at the whole 32-bit
// code.
int32_t seek_start_code_flag(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  // Start codes are byte-aligned; without this the 8-bit steps below would keep a wrong bit phase
  // and miss them.
  align_and_refill(r);
  while (!r->error) {
    if (show_bits(r, 24) == 1) return 0;
    flush_bits(r, 8);
  }
  return 1;
}

// Returns 0 even when the search failed; its caller here judges by the bits it then sees.
int32_t seek_start_code(DecoderContext* dec) {
  seek_start_code_flag(dec);
  return 0;
}

// Handles any run of extensions (0x1B5) and user data (0x1B2). User data is not interpreted: the
// next search steps over it. The code that ends the run is returned but left in the reader, so the
// header loop finds it again.
uint32_t parse_extensions_and_user_data(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  seek_start_code(dec);
  uint32_t code = show_bits(r, 32);
  while ((code == 0x1B5 || code == 0x1B2) && !r->end_of_data) {
    // The code must be consumed first: the extension identifier follows it directly, and the
    // search would otherwise stop at the same code again.
    flush_bits32(r);
    if (code == 0x1B5) parse_extension(dec);
    seek_start_code(dec);
    code = show_bits(r, 32);
  }
  return code;
}

void parse_gop_header(DecoderContext* dec) {
  read_gop_header(dec);
  parse_extensions_and_user_data(dec);
}

// The extensions come last so that, in MPEG-2, the picture coding extension belonging to this
// picture is in effect on return.
void parse_picture_header(DecoderContext* dec) {
  read_picture_fields(dec);
  DecoderBitReader* r = rd(dec);
  while (get_bit(r) && !r->error) get_bits(r, 8);  // extra_information_picture
  parse_extensions_and_user_data(dec);
}

int32_t parse_slice_header(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  int32_t extension = read_slice_position_and_scale(dec);
  // A 0 here is also the end of the extra information, so nothing more is read. With a 1, the
  // intra_slice bit and 7 reserved bits follow, and then the extra-information bytes, each
  // announced by a 1 bit.
  if (!get_bit(r)) {
    dec->intra_slice = 0;
  } else {
    dec->intra_slice = static_cast<int32_t>(get_bit(r));
    get_bits(r, 7);
    while (get_bit(r) && !r->error) get_bits(r, 8);
  }
  return extension;
}

// Reads headers until the wanted kind turns up: 1 accepts a sequence or GOP header, 2 a picture
// header. Returns 0 when it was found, and 1 at the sequence end, on a reader error or at a
// picture that was not wanted. Headers met on the way are parsed and take effect. gop_seen covers
// this call alone, while sequence_seen stays set.
int32_t get_header(DecoderContext* dec, int32_t wanted) {
  DecoderBitReader* r = rd(dec);
  dec->gop_seen = 0;
  for (;;) {
    if (r->error) return 1;
    if (seek_start_code_flag(dec)) return 1;
    // Takes the code out of the reader; otherwise the next search would find the same prefix
    // again.
    uint32_t code = take_start_code(r);
    switch (code) {
      case 0x100:
        parse_picture_header(dec);
        // The picture header has been consumed either way, so a caller that wanted something else
        // cannot read it again from this position.
        return wanted == 2 ? 0 : 1;
      case 0x1B3:
        parse_sequence_header(dec);
        parse_extensions_and_user_data(dec);
        dec->sequence_seen = 1;
        if (wanted == 1) return 0;
        break;
      case 0x1B7:
        return 1;
      case 0x1B8:
        parse_gop_header(dec);
        dec->gop_seen = 1;
        if (wanted == 1) return 0;
        break;
      // Slices and other codes are passed over; the next search runs through their contents.
      default:
        break;
    }
  }
}

// dst is not cleared first: words skipped by the conditions below keep what an earlier picture
// recorded there.
void copy_decoder_header_info(DecodedPictureHeader* dst, const DecoderContext* dec) {
  int32_t* w = dst->word;
  w[DPH_TEMPORAL_REFERENCE] = dec->temporal_reference;
  w[DPH_PICTURE_CODING_TYPE] = dec->picture_coding_type;
  w[DPH_CODED_PICTURE_TYPE] = dec->coded_picture_type;
  w[DPH_VBV_DELAY] = dec->vbv_delay;
  w[DPH_FULL_PEL_FORWARD_VECTOR] = dec->full_pel_forward_vector;
  w[DPH_FORWARD_F_CODE] = dec->forward_f_code;
  w[DPH_FULL_PEL_BACKWARD_VECTOR] = dec->full_pel_backward_vector;
  w[DPH_BACKWARD_F_CODE] = dec->backward_f_code;
  w[DPH_F_CODE + 0] = dec->f_code[0][0];
  w[DPH_F_CODE + 1] = dec->f_code[0][1];
  w[DPH_F_CODE + 2] = dec->f_code[1][0];
  w[DPH_F_CODE + 3] = dec->f_code[1][1];
  w[DPH_INTRA_DC_PRECISION] = dec->intra_dc_precision;
  w[DPH_PICTURE_STRUCTURE] = dec->picture_structure;
  w[DPH_TOP_FIELD_FIRST] = dec->top_field_first;
  w[DPH_FRAME_PRED_FRAME_DCT] = dec->frame_pred_frame_dct;
  w[DPH_CONCEALMENT_MOTION_VECTORS] = dec->concealment_motion_vectors;
  w[DPH_Q_SCALE_TYPE] = dec->q_scale_type;
  w[DPH_INTRA_VLC_FORMAT] = dec->intra_vlc_format;
  w[DPH_ALTERNATE_SCAN] = dec->alternate_scan;
  w[DPH_REPEAT_FIRST_FIELD] = dec->repeat_first_field;
  w[DPH_CHROMA_420_TYPE] = dec->chroma_420_type;
  w[DPH_PROGRESSIVE_FRAME] = dec->progressive_frame;
  w[DPH_COMPOSITE_DISPLAY_FLAG] = dec->composite_display_flag;
  // The flag itself is always recorded, so a reader of the header can tell whether the next five
  // words belong to this picture.
  if (dec->composite_display_flag) {
    w[DPH_V_AXIS + 0] = dec->v_axis;
    w[DPH_V_AXIS + 1] = dec->field_sequence;
    w[DPH_V_AXIS + 2] = dec->subcarrier;
    w[DPH_V_AXIS + 3] = dec->burst_amplitude;
    w[DPH_V_AXIS + 4] = dec->subcarrier_phase;
  }
  w[DPH_FRAME_CENTRE_OFFSETS] = dec->frame_centre_offsets;
  int n = dec->frame_centre_offsets;
  // Keeps the loop inside the three words reserved for each direction: words 30 to 32 and 33 to
  // 35. A fourth horizontal offset would land on the first vertical one.
  if (n > 3) n = 3;
  for (int i = 0; i < n; ++i) {
    w[DPH_FRAME_CENTRE_HORIZONTAL + i] = dec->frame_centre_horizontal_offset[i];
    w[DPH_FRAME_CENTRE_VERTICAL + i] = dec->frame_centre_vertical_offset[i];
  }
  // These fill words 36 to 39, the last of the 40. They reflect whichever came last, the sequence
  // header or a quant matrix extension; the sequence header sets just the first two.
  w[DPH_LOAD_FLAGS + 0] = dec->load_intra_quantiser_matrix;
  w[DPH_LOAD_FLAGS + 1] = dec->load_non_intra_quantiser_matrix;
  w[DPH_LOAD_FLAGS + 2] = dec->load_chroma_intra_quantiser_matrix;
  w[DPH_LOAD_FLAGS + 3] = dec->load_chroma_non_intra_quantiser_matrix;
}

}  // namespace tarnenc
