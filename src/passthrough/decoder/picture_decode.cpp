// Resumable picture decoding: the start-code loop, the frame arrangement and
// the decision which pictures are decoded.
#include <cstring>

#include "common/picture_type.h"
#include "kernels/pixel_kernels.h"
#include "passthrough/decoder/decoder.h"
#include "passthrough/decoder/headers.h"
#include "passthrough/decoder/slice_decode.h"

namespace tarnenc {

namespace {

constexpr int32_t kStopAtPictureLevel = static_cast<int32_t>(0xFFFEADFFu);
constexpr int32_t kHeaderRoom = 262;  // bytes that must follow a start code before it is handled

int32_t kind_of(uint32_t code) {
  switch (code) {
    case 0x1B3:
      return DEC_SEQUENCE_HEADER;
    case 0x1B5:
      return DEC_EXTENSION;
    case 0x1B8:
      return DEC_GOP;
    case 0x100:
      return DEC_PICTURE;
    case 0x1B2:
      return DEC_USER_DATA;
    case 0x1B7:
      return DEC_SEQUENCE_END;
    default:
      return (code >= 0x101 && code <= 0x1AF) ? DEC_SLICE : DEC_OTHER_CODE;
  }
}

void set_target_planes(DecoderContext* dec) {
  DecoderFrame& f = dec->frame[dec->picture_coding_type == PICTURE_TYPE_B ? 2 : 0];
  const bool bottom = dec->picture_structure == 2;
  for (int c = 0; c < 3; ++c) {
    uint8_t* p = f.planes[c];
    if (p && bottom) p += c == 0 ? dec->luma_width : dec->chroma_width;
    dec->target.planes[c] = p;
  }
}

void set_mb_count(DecoderContext* dec, DecoderParseState* ps) {
  // Each picture is counted by its own structure; a field has half the
  // macroblock rows of the frame (rounded down, so it never leaves the planes).
  ps->mb_count =
      dec->mb_width * (dec->picture_structure == 3 ? dec->mb_height : dec->mb_height / 2);
}

int32_t store_mb_height(const DecoderContext* dec, int32_t vertical_size) {
  return (dec->mpeg2 && !dec->progressive_sequence) ? 2 * ((vertical_size + 31) / 32)
                                                    : (vertical_size + 15) / 16;
}

// A sequence whose geometry, chroma format or MPEG version differs from the
// one the frame store was laid out for would write outside the frames or
// misread every block: its values are put back and its pictures not decoded.
void check_sequence(DecoderContext* dec, DecoderParseState* ps) {
  if (!(dec->sequence_refused & 2)) return;
  bool same = dec->mpeg2 == dec->store_mpeg2 && dec->chroma_format == dec->store_chroma_format &&
              (dec->horizontal_size + 15) / 16 == dec->mb_width &&
              store_mb_height(dec, dec->vertical_size) == dec->mb_height;
  if (same) {
    dec->sequence_refused = 0;
    return;
  }
  dec->horizontal_size = dec->store_horizontal_size;
  dec->vertical_size = dec->store_vertical_size;
  dec->mpeg2 = dec->store_mpeg2;
  dec->progressive_sequence = dec->store_progressive_sequence;
  dec->chroma_format = dec->store_chroma_format;
  dec->sequence_refused = 1;
  ps->status |= DEC_SEQUENCE_REFUSED;
}

void arrange_frames(DecoderContext* dec) {
  DecoderFrame* f = dec->frame;
  if (dec->picture_coding_type == PICTURE_TYPE_B) {
    f[2].info = (f[0].info | f[1].info) & 3;
    dec->target.header = &f[2].header;
    dec->target.flags = &f[2].flags;
    dec->target.info = &f[2].info;
  } else {
    for (int c = 0; c < 3; ++c) {
      uint8_t* p = f[0].planes[c];
      f[0].planes[c] = f[1].planes[c];
      f[1].planes[c] = p;
    }
    f[1].flags = f[0].flags;
    f[0].flags = 0;
    f[1].info = f[0].info;
    f[0].info = dec->picture_coding_type == PICTURE_TYPE_I ? 0 : f[0].info & 3;
    f[1].header = f[0].header;
    dec->target.header = &f[0].header;
    dec->target.flags = &f[0].flags;
    dec->target.info = &f[0].info;
  }
  copy_decoder_header_info(dec->target.header, dec);
}

void decide(DecoderContext* dec, DecoderParseState* ps) {
  const DecoderFrame* f = dec->frame;
  ps->decode_current = 0;
  switch (dec->picture_coding_type) {
    case PICTURE_TYPE_I:
      ps->decode_current = ps->drop_level <= 2;
      dec->p_since_i = 0;
      break;
    case PICTURE_TYPE_P:
      ps->decode_current = ps->drop_level <= 1 && f[1].flags != 0;
      dec->p_since_i += 1;
      break;
    default: {
      bool u;
      if (dec->p_since_i != 0)
        u = f[1].flags != 0;
      else
        u = dec->closed_gop ? true : (f[1].flags != 0 && dec->broken_link == 0);
      ps->decode_current = ps->drop_level == 0 && u && f[0].flags != 0;
      break;
    }
  }
}

// The frame arrangement of a picture, once its coding extension is known.
void begin_picture(DecoderContext* dec, DecoderParseState* ps) {
  ps->mode &= ~MODE_PICTURE_SETUP;
  check_sequence(dec, ps);
  // Reserved: taken as a frame picture, and marked in the frame it decodes
  // into once that is arranged (the mark would go to the previous one).
  const bool reserved_structure = dec->picture_structure == 0;
  if (reserved_structure) dec->picture_structure = 3;
  if (dec->second_field && dec->picture_structure != dec->field_parity) {
    // Not the second field of the open pair: the pair stays incomplete.
    *dec->target.info |= DEC_INFO_ERRORS;
    dec->second_field = 0;
  }
  set_mb_count(dec, ps);
  ps->next_mb_address = 0;
  if (!dec->second_field) arrange_frames(dec);
  *dec->target.flags = 0;
  if (!dec->second_field) {
    decide(dec, ps);
    if (dec->sequence_refused & 1) {
      ps->decode_current = 0;
      *dec->target.info |= DEC_INFO_ERRORS;
    }
  }
  set_target_planes(dec);
  if (reserved_structure) *dec->target.info |= DEC_INFO_ERRORS;
}

void finish_picture(DecoderContext* dec, DecoderParseState* ps);

// The end of a picture or field. Returns true when decode_picture returns.
bool end_picture(DecoderContext* dec, DecoderParseState* ps, int32_t* result) {
  if (ps->mode & MODE_PICTURE_SETUP) begin_picture(dec, ps);
  ps->mode = 0;
  if (dec->picture_structure != 3) {
    dec->second_field = 1 - dec->second_field;
    if (dec->second_field) {
      dec->picture_structure = dec->picture_structure == 2 ? 1 : 2;
      dec->field_parity = dec->picture_structure;
      *dec->target.flags &= ~DEC_FRAME_COMPLETE;
      // The second field's picture header belongs to this picture.
      ps->stop_before &= ~DEC_PICTURE;
      return false;
    }
  }
  finish_picture(dec, ps);
  *result = 0;
  return true;
}

// A finished frame picture or field pair.
void finish_picture(DecoderContext* dec, DecoderParseState* ps) {
  if (ps->decode_current) {
    // A picture that ended before its last macroblock lacks part of its data.
    if (!(*dec->target.flags & DEC_FRAME_COMPLETE)) *dec->target.info |= DEC_INFO_ERRORS;
    *dec->target.flags |= DEC_FRAME_DECODED;
    ps->status |= *dec->target.flags & (DEC_FRAME_COMPLETE | DEC_FRAME_DECODED);
  }
  ps->decode_current = 0;
  ps->status |= DEC_PICTURE_DONE;
}

void start_picture(DecoderContext* dec, DecoderParseState* ps) {
  read_picture_header(dec);
  ps->mode = MODE_PICTURE_OPEN | MODE_PICTURE_SETUP;
  ps->stop_before = kStopAtPictureLevel;
  ps->skip_headers &= ~DEC_SLICE;
  std::memset(ps->PMV, 0, sizeof ps->PMV);
  std::memset(ps->dc_dct_pred, 0, sizeof ps->dc_dct_pred);
}

void start_slice(DecoderContext* dec, DecoderParseState* ps, uint32_t code) {
  std::memset(ps->PMV, 0, sizeof ps->PMV);
  std::memset(ps->dc_dct_pred, 0, sizeof ps->dc_dct_pred);
  ps->slice_code = static_cast<int32_t>(code);
  ps->slice_vertical_extension = read_slice_header(dec);
  ps->mode |= MODE_ADDRESS_PENDING;
}

}  // namespace

int32_t decode_picture(DecoderContext* dec, DecoderParseState* ps, const uint8_t** data,
                       int32_t* size, int32_t limit) {
  if (!dec->initialised || !dec->idct_8x8 || !dec->pred_block || !dec->pred_kernels ||
      !dec->target.flags || !dec->target.info || dec->mb_width <= 0)
    return DECODE_NEED_DATA;
  if (ps->mode & (MODE_ADDRESS_PENDING | MODE_IN_SLICE))
    rebase_bit_reader(&dec->reader, *data, *size, dec->resume_skip_bits);
  else
    init_bit_reader(&dec->reader, *data, *size);
  DecoderBitReader* r = &dec->reader;
  int32_t result = 0;

  for (;;) {
    if (ps->mode & MODE_IN_SLICE) {
      int32_t s = decode_slice(dec, ps);
      ps->next_mb_address = ps->mb_address;
      result = s;
      if (s > 0) {
        if (limit == 0 || bytes_left(r) > limit) break;
        // The data is exhausted: what was cut off stays undecoded.
        if (dec->macroblock_cut) *dec->target.info |= DEC_INFO_ERRORS;
        dec->macroblock_cut = 0;
        ps->mode &= 0xf;
        ps->stop_before = 0;
        if (!(ps->mode & MODE_PICTURE_OPEN)) break;
        if (end_picture(dec, ps, &result)) break;
        continue;
      }
      if (s == SLICE_PICTURE_COMPLETE) {
        *dec->target.flags |= DEC_FRAME_COMPLETE;
        if (end_picture(dec, ps, &result)) break;
        continue;
      }
      if (dec->fault_flag) *dec->target.info |= DEC_INFO_ERRORS;
      ps->mode &= 0xf;
      continue;
    }
    if (ps->mode & MODE_ADDRESS_PENDING) {
      int32_t inc = decode_mb_address_increment(dec, bytes_left(r) * 8);
      if (inc == -2) {
        result = DECODE_NEED_DATA;
        break;
      }
      ps->mode &= 0xf;
      if (inc < 0) {
        *dec->target.info |= DEC_INFO_ERRORS;
        continue;
      }
      int64_t address =
          static_cast<int64_t>(inc) +
          (static_cast<int64_t>(ps->slice_vertical_extension) * 128 + (ps->slice_code & 0xff) - 1) *
              dec->mb_width -
          1;
      if (address < ps->mb_count) {
        // A slice that repeats, skips or goes back over macroblocks leaves
        // the picture other than its encoder made it.
        if (address != ps->next_mb_address) *dec->target.info |= DEC_INFO_ERRORS;
        ps->mb_address = static_cast<int32_t>(address);
        ps->mode |= MODE_IN_SLICE;
        dec->bits_baseline = r->bits_consumed;
      } else {
        *dec->target.info |= DEC_INFO_ERRORS;
      }
      continue;
    }

    // Start-code search.
    ps->mode &= 0xf;
    uint32_t code = next_start_code(r, 0xFFFFFF00u, 0x100u);
    if (!code) {
      result = DECODE_NEED_DATA;
      // With a limit the data ends here: an open picture (one cut short)
      // is finished with what it got, so that pictures predicted from it
      // still decode.
      if (limit > 0 && (ps->mode & MODE_PICTURE_OPEN)) {
        ps->stop_before = 0;
        if (end_picture(dec, ps, &result)) break;
        continue;
      }
      break;
    }
    int32_t kind = kind_of(code);
    ps->status |= DEC_CODE_PENDING;
    if (bytes_left(r) < kHeaderRoom) {
      result = DECODE_NEED_DATA;
      break;
    }
    if (kind == DEC_SLICE && (ps->mode & MODE_PICTURE_SETUP)) begin_picture(dec, ps);
    if (kind == DEC_SLICE && dec->target.header) copy_decoder_header_info(dec->target.header, dec);
    if (ps->stop_before & kind) {
      ps->stop_before = 0;
      if (!(ps->mode & MODE_PICTURE_OPEN)) {
        if (dec->second_field) {
          // A first field whose second field never came: the pair ends here.
          *dec->target.info |= DEC_INFO_ERRORS;
          dec->second_field = 0;
          finish_picture(dec, ps);
          result = 0;
        }
        break;
      }
      if (end_picture(dec, ps, &result)) break;
      continue;
    }
    ps->status |= kind;
    flush_bits32(r);
    ps->status &= ~DEC_CODE_PENDING;
    if (ps->skip_headers & kind) continue;
    switch (kind) {
      case DEC_SEQUENCE_HEADER:
        parse_sequence_header(dec);
        dec->sequence_refused |= 2;
        break;
      case DEC_EXTENSION:
        parse_extension(dec);
        dec->sequence_refused |= 2;
        if ((ps->mode & MODE_PICTURE_OPEN) && !(ps->mode & MODE_PICTURE_SETUP)) {
          // An extension inside a picture that already has slices: a
          // sequence extension there is checked at once.
          check_sequence(dec, ps);
          if (dec->picture_structure == 0) dec->picture_structure = 3;
          set_mb_count(dec, ps);
          set_target_planes(dec);
        }
        break;
      case DEC_GOP:
        read_gop_header(dec);
        break;
      case DEC_PICTURE:
        start_picture(dec, ps);
        break;
      case DEC_SEQUENCE_END:
        result = DECODE_SEQUENCE_END;
        goto done;
      case DEC_SLICE:
        ps->mode &= 0xf;
        if (!ps->decode_current) continue;
        start_slice(dec, ps, code);
        continue;
      default:
        break;
    }
    dec->sequence_seen |= ps->status & DEC_SEQUENCE_HEADER;
    dec->gop_seen |= ps->status & DEC_GOP;
  }
done:
  if (ps->status & ps->signal_mask) ps->status |= DEC_SIGNALLED;
  if (*dec->target.info & DEC_INFO_ERRORS) ps->status |= DEC_PICTURE_ERRORS;
  if (*dec->target.info & DEC_INFO_CLAMPED) ps->status |= DEC_PICTURE_CLAMPED;
  const uint8_t* end = r->start + r->length;
  const uint8_t* next = r->cursor;
  // Hand back the bytes the cache holds: outside a slice whole bytes that
  // were not consumed (a pending start code, the tail of a search); inside a
  // slice also the partly read byte, with the bits to skip in it.
  const bool in_slice = (ps->mode & (MODE_ADDRESS_PENDING | MODE_IN_SLICE)) != 0;
  int32_t valid = r->valid_bits > 0 ? r->valid_bits : 0;
  int32_t cached = in_slice ? (valid + 7) / 8 : valid / 8;
  int32_t loaded = static_cast<int32_t>(r->cursor - r->start);
  if (cached > loaded) cached = loaded;
  next -= cached;
  dec->resume_skip_bits = in_slice ? cached * 8 - valid : 0;
  if (dec->resume_skip_bits < 0 || dec->resume_skip_bits > 7) dec->resume_skip_bits = 0;
  *data = next;
  *size = static_cast<int32_t>(end - next);
  leave_mmx();
  return result;
}

}  // namespace tarnenc
