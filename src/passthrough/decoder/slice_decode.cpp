// Slice and macroblock decoding.
#include "passthrough/decoder/slice_decode.h"

#include <cstring>

#include "common/picture_type.h"
#include "passthrough/decoder/block_decode.h"
#include "passthrough/decoder/headers.h"
#include "passthrough/decoder/prediction.h"
#include "passthrough/decoder/vlc_decode.h"

namespace tarnenc {

namespace {

// Decodes the macroblocks of a slice: reads the syntax, rebuilds motion vectors and coefficients,
// reports each macroblock to the optional hook and, unless parsing only, writes its pixels into
// the frame. decode_slice drives a loop that alternates between one coded macroblock and the
// address increment behind it, whose skipped macroblocks are predicted without data. The small
// readers signal bad codes through the sticky fault_flag, which the loop tests after each syntax
// group. Predictors, address and mode live in the parse state, so a call that runs short of data
// can be resumed by the next one.
constexpr int32_t kMargin = 768;  // unread bytes wanted before a macroblock

inline DecoderBitReader* rd(DecoderContext* dec) { return &dec->reader; }

}  // namespace

// Each pass looks at 11 bits: a positive table value ends the loop, a negative one is an escape
// worth 33, and zero is stuffing. One escape followed by a code for 5 gives 33 + 5 = 38.
int32_t decode_mb_address_increment(DecoderContext* dec, int32_t bits_available) {
  const DecoderVlcTables& t = decoder_vlc_tables();
  int32_t val = 0, n = bits_available;
  for (;;) {
    const VlcEntry& e = t.mb_addr_inc[show_bits(rd(dec), 11)];
    // A zero length marks a bit pattern without a code; nothing is flushed, so the reader stays in
    // front of it.
    if (e.length == 0) {
      dec->fault_flag = 1;
      return -1;
    }
    if (e.value > 0) {
      flush_bits(rd(dec), e.length);
      return val + e.value;
    }
    if (e.value < 0) val += 33;  // macroblock_escape
    n -= 11;
    // The budget is tested before the flush, so the code just seen stays unread. With stuffing
    // alone behind it the caller can resume here (-2); after an escape the sum in val would be
    // lost, hence -1.
    if (n <= 0) return val == 0 ? -2 : -1;
    flush_bits(rd(dec), 11);
  }
}

// Passes a practically endless bit budget, so running out is not told apart here. On failure it
// returns 1 rather than a negative value, and callers must look at fault_flag.
int32_t read_mb_address_increment(DecoderContext* dec) {
  int32_t inc = decode_mb_address_increment(dec, 0x7fffffff);
  if (inc < 0) {
    dec->fault_flag = 1;
    return 1;
  }
  return inc;
}

// The result is a bit set: 0x01 intra, 0x02 coded block pattern present, 0x04 backward vectors,
// 0x08 forward vectors, 0x10 new quantiser scale.
int32_t read_macroblock_type(DecoderContext* dec) {
  DecoderBitReader* r = rd(dec);
  const DecoderVlcTables& t = decoder_vlc_tables();
  switch (dec->picture_coding_type) {
    case PICTURE_TYPE_I:
      if (get_bit(r)) return 0x01;
      if (!get_bit(r)) dec->fault_flag = 1;
      return 0x11;
    case PICTURE_TYPE_P:
    case PICTURE_TYPE_B: {
      const VlcEntry& e =
          (dec->picture_coding_type == PICTURE_TYPE_P ? t.mb_type_p : t.mb_type_b)[show_bits(r, 6)];
      if (e.length == 0) {
        dec->fault_flag = 1;
        return 0;
      }
      flush_bits(r, e.length);
      return e.value;
    }
    case PICTURE_TYPE_D:
      if (!get_bit(r)) dec->fault_flag = 1;
      return 0x01;
    default:
      dec->fault_flag = 1;
      return 0;
  }
}

// The outputs are written at the end alone, so on a fault they keep what the caller put there. A
// fault already pending on entry also stops it after the type has been read.
void read_macroblock_modes(DecoderContext* dec, int32_t* macroblock_type, int32_t* motion_type,
                           int32_t* motion_vector_count, int32_t* mv_format, int32_t* dmv,
                           int32_t* mvscale, int32_t* dct_type) {
  int32_t type = read_macroblock_type(dec);
  if (dec->fault_flag) return;
  const bool frame_picture = dec->picture_structure == 3;
  int32_t mt = 0;
  // Motion type bits are in the stream only when the macroblock has vectors. With
  // frame_pred_frame_dct set they are left out and frame motion (2) is implied.
  if (type & 0x0C) {
    if (frame_picture)
      mt = dec->frame_pred_frame_dct ? 2 : static_cast<int32_t>(get_bits(rd(dec), 2));
    else
      mt = static_cast<int32_t>(get_bits(rd(dec), 2));
    if (mt == 0) {  // reserved motion type
      dec->fault_flag = 1;
      return;
    }
  } else if ((type & 0x01) && dec->concealment_motion_vectors) {
    // Concealment vectors carry no motion type, so the one matching the picture structure is
    // assumed and the vector format below comes out right.
    mt = frame_picture ? 2 : 1;
  }
  // In frame pictures type 1 (field) has two vectors, type 2 (frame) one in frame format, type 3
  // (dual prime) one in field format. In field pictures type 2 is 16x8 and has two. Field-format
  // vectors in a frame picture need mvscale, because predictors are kept in frame lines.
  if (frame_picture) {
    *motion_vector_count = mt == 1 ? 2 : 1;
    *mv_format = mt == 2 ? 1 : 0;
  } else {
    *motion_vector_count = mt == 2 ? 2 : 1;
    *mv_format = 0;
  }
  *dmv = mt == 3;
  *mvscale = *mv_format == 0 && frame_picture;
  *dct_type = 0;
  // The dct_type bit exists only when there can be coefficients (intra or coded pattern) and the
  // picture permits field DCT; otherwise 0 stands.
  if (frame_picture && !dec->frame_pred_frame_dct && (type & 0x03))
    *dct_type = static_cast<int32_t>(get_bit(rd(dec)));
  *macroblock_type = type;
  *motion_type = mt;
}

int32_t read_coded_block_pattern(DecoderContext* dec) {
  const VlcEntry& e = decoder_vlc_tables().cbp[show_bits(rd(dec), 9)];
  if (e.length == 0) {
    dec->fault_flag = 1;
    return 0;
  }
  flush_bits(rd(dec), e.length);
  return e.value;
}

// The table value is already signed. A valid code for 0 has a nonzero length, so it is distinct
// from a fault, which also returns 0.
int32_t read_motion_code(DecoderContext* dec) {
  const VlcEntry& e = decoder_vlc_tables().motion_code[show_bits(rd(dec), 11)];
  if (e.length == 0) {
    dec->fault_flag = 1;
    return 0;
  }
  flush_bits(rd(dec), e.length);
  return e.value;
}

// Codes are "0" for 0, "10" for 1 and "11" for -1.
int32_t read_dual_prime_vector(DecoderContext* dec) {
  if (!get_bit(rd(dec))) return 0;
  return get_bit(rd(dec)) ? -1 : 1;
}

namespace {

// One component from predictor p (clause 7.6.3.1).
int32_t decode_component(DecoderContext* dec, int32_t p, int32_t r_size, int32_t full_pel) {
  int32_t code = read_motion_code(dec);
  int32_t residual = 0;
  // The residual is present only for a nonzero code and a nonzero r_size; reading it otherwise
  // would put the reader out of step.
  if (r_size && code) residual = static_cast<int32_t>(get_bits(rd(dec), r_size));
  const int32_t lim = 16 << r_size;
  // Full-pel vectors are stored doubled, in half-sample units, so the predictor is halved here and
  // the result doubled again on return.
  int32_t v = full_pel ? p >> 1 : p;
  if (code > 0) {
    // With r_size 2, code 3 and residual 1 the step is (2 << 2) + 1 + 1 = 10. The range is -64 to
    // 63, so predictor 50 gives 60, while predictor 60 gives 70, which wraps to -58.
    v += ((code - 1) << r_size) + residual + 1;
    if (v >= lim) v -= 2 * lim;
  } else if (code < 0) {
    v -= ((-code - 1) << r_size) + residual + 1;
    if (v < -lim) v += 2 * lim;
  }
  return full_pel ? v * 2 : v;
}

}  // namespace

void read_motion_vector(DecoderContext* dec, int32_t pmv[2], int32_t dmvector[2], int32_t h_r_size,
                        int32_t v_r_size, int32_t dmv, int32_t mvscale, int32_t full_pel_vector) {
  // An f_code of 0 is forbidden: fault instead of a negative shift.
  if (h_r_size < 0 || v_r_size < 0 || h_r_size > 14 || v_r_size > 14) {
    dec->fault_flag = 1;
    return;
  }
  pmv[0] = decode_component(dec, pmv[0], h_r_size, full_pel_vector);
  // Each dual-prime correction follows its own component in the stream, so this read must stay
  // between the horizontal and the vertical one.
  if (dmv) dmvector[0] = read_dual_prime_vector(dec);
  // A field vector counts field lines but its predictor is kept in frame lines. A stored 12
  // becomes 6, a step of 3 makes it 9, and 18 is stored back.
  if (mvscale) pmv[1] >>= 1;
  pmv[1] = decode_component(dec, pmv[1], v_r_size, full_pel_vector);
  if (mvscale) pmv[1] *= 2;
  if (dmv) dmvector[1] = read_dual_prime_vector(dec);
}

// Updates PMV in place for direction s (0 forward, 1 backward); the values serve both as this
// macroblock's vectors and as predictors for the next.
void read_motion_vectors(DecoderContext* dec, int32_t PMV[2][2][2], int32_t dmvector[2],
                         int32_t field_select[2][2], int32_t s, int32_t motion_vector_count,
                         int32_t mv_format, int32_t h_r_size, int32_t v_r_size, int32_t dmv,
                         int32_t mvscale) {
  if (motion_vector_count == 2) {
    for (int r = 0; r < 2; ++r) {
      field_select[r][s] = static_cast<int32_t>(get_bit(rd(dec)));
      read_motion_vector(dec, PMV[r][s], dmvector, h_r_size, v_r_size, dmv, mvscale, 0);
    }
  } else {
    // A single vector has a field select bit only in field format without dual prime; for the rest
    // field_select keeps the caller's value.
    if (mv_format == 0 && !dmv)
      field_select[0][s] = field_select[1][s] = static_cast<int32_t>(get_bit(rd(dec)));
    read_motion_vector(dec, PMV[0][s], dmvector, h_r_size, v_r_size, dmv, mvscale, 0);
    // Both predictors must agree after a single vector, since a following macroblock with two
    // vectors predicts its second one from PMV[1].
    PMV[1][s][0] = PMV[0][s][0];
    PMV[1][s][1] = PMV[0][s][1];
  }
}

namespace {

// What a macroblock may change before it is known to be complete: restored
// when its data turned out to continue past the end of the buffer.
struct MacroblockCheckpoint {
  DecoderBitReader reader;
  int32_t quantiser_scale;
  int32_t PMV[2][2][2];
  int32_t dc_dct_pred[3];
  int32_t fault_flag;

  // The reader is copied whole, so position, bit count and error state go back together. The
  // macroblock address is not needed here because it advances only after a macroblock is complete.
  void save(const DecoderContext* dec, const DecoderParseState* ps) {
    reader = dec->reader;
    quantiser_scale = dec->quantiser_scale;
    std::memcpy(PMV, ps->PMV, sizeof PMV);
    std::memcpy(dc_dct_pred, ps->dc_dct_pred, sizeof dc_dct_pred);
    fault_flag = dec->fault_flag;
  }
  void restore(DecoderContext* dec, DecoderParseState* ps) const {
    dec->reader = reader;
    dec->quantiser_scale = quantiser_scale;
    std::memcpy(ps->PMV, PMV, sizeof PMV);
    std::memcpy(ps->dc_dct_pred, dc_dct_pred, sizeof dc_dct_pred);
    dec->fault_flag = fault_flag;
  }
};

struct SliceWork {
  DecoderContext* dec;
  DecoderParseState* ps;
  // Twelve blocks are the 4:4:4 maximum; smaller chroma formats use the first blocks_per_mb of
  // them.
  alignas(16) int16_t blocks[12][64];
  MacroblockBuffer buffer;
  uint8_t* planes[3];
  int32_t bottom;  // 1 in a bottom-field picture

  int32_t unread() const { return bytes_left(&dec->reader); }

  // Must run before mb_address advances, as it passes the current address and vectors. Skipped
  // macroblocks come with null coefficients.
  void report(int32_t bits, int32_t skipped, int32_t type, int32_t motion_type, int32_t dct_type,
              int32_t cbp, const int32_t (*field_select)[2], const int32_t* dmvector,
              const int16_t* coefficients) {
    if (!dec->on_macroblock) return;
    dec->on_macroblock(dec->macroblock_user, ps->mb_address, bits, skipped, type, motion_type,
                       dct_type, dec->quantiser_scale, cbp, &ps->PMV[0][0][0], &field_select[0][0],
                       dmvector, coefficients);
  }

  // In a field picture y counts field lines, so the strides are doubled and a bottom field starts
  // one line down. Null planes are left null.
  void pixel_hooks(int32_t x, int32_t y) {
    void* hp[3] = {dec->hook_planes[0], dec->hook_planes[1], dec->hook_planes[2]};
    int32_t hs[3] = {dec->hook_strides[0], dec->hook_strides[1], dec->hook_strides[2]};
    if (dec->picture_structure != 3) {
      for (int c = 0; c < 3; ++c) {
        if (bottom && hp[c]) hp[c] = static_cast<uint8_t*>(hp[c]) + hs[c];
        hs[c] *= 2;
      }
    }
    dec->on_mb_pixels(hp, hs, x, y, planes[0]);
  }

  // Turns a fault raised by prediction into a flag on the picture and clears it; left set, it
  // would end the slice at the next macroblock.
  void mark_clamped() {
    if (dec->fault_flag) {
      *dec->target.info |= DEC_INFO_CLAMPED;
      dec->fault_flag = 0;
    }
  }

  // With 45 macroblocks per row, address 50 lies at x = 80, y = 16.
  void position(int32_t* x, int32_t* y) const {
    *x = (ps->mb_address % dec->mb_width) * 16;
    *y = (ps->mb_address / dec->mb_width) * 16;
  }
};

}  // namespace

// Expects mb_address to name the first coded macroblock and the reader to stand at its type,
// unless the pending flag says that an address increment comes first.
int32_t decode_slice(DecoderContext* dec, DecoderParseState* ps) {
  dec->fault_flag = 0;
  if (bytes_left(&dec->reader) <= kMargin) return SLICE_NEED_DATA;
  SliceWork w;
  w.dec = dec;
  w.ps = ps;
  std::memset(&w.buffer, 0, sizeof w.buffer);  // deterministic even before a prediction
  macroblock_buffer_planes(&w.buffer, dec->store_chroma_format, w.planes);
  w.bottom = dec->picture_structure == 2;
  const int32_t bpm = dec->blocks_per_mb;
  const bool frame_picture = dec->picture_structure == 3;
  int32_t(*field_select)[2] = dec->skip_field_select;
  int32_t* dmvector = dec->skip_dmvector;

  for (;;) {
    // When the previous call ran dry inside stuffing, its macroblock was already finished and
    // counted, so only the increment is still to be read.
    if (!(ps->mode & MODE_INCREMENT_PENDING)) {
      // One coded macroblock.
      MacroblockCheckpoint checkpoint;
      checkpoint.save(dec, ps);
      // A fault met after the data ran out is no fault: the macroblock
      // continues past the end of the buffer and is read again with more data.
      auto stop = [&]() {
        if (!dec->reader.error) return SLICE_ENDED;
        checkpoint.restore(dec, ps);
        dec->macroblock_cut = 1;
        return SLICE_NEED_DATA;
      };
      dec->skip_macroblock_type = 0;
      std::memset(dec->skip_field_select, 0, sizeof dec->skip_field_select);
      dmvector[0] = dmvector[1] = 0;
      int32_t type = 0, motion_type = 0, mv_count = 1, mv_format = 0, dmv = 0, mvscale = 0,
              dct_type = 0;
      read_macroblock_modes(dec, &type, &motion_type, &mv_count, &mv_format, &dmv, &mvscale,
                            &dct_type);
      if (dec->fault_flag) return stop();
      // Kept for skipped macroblocks that follow: they repeat this type, and with it the
      // prediction directions.
      dec->skip_macroblock_type = type;
      if (type & 0x10)
        dec->quantiser_scale = quantiser_scale_of(dec, static_cast<int32_t>(get_bits(rd(dec), 5)));
      const bool intra = type & 0x01;
      const bool concealment = intra && dec->concealment_motion_vectors;
      for (int s = 0; s < 2; ++s) {
        // Intra macroblocks with concealment vectors carry them in the forward position although
        // the forward bit is clear.
        bool present = s == 0 ? ((type & 0x08) || concealment) : (type & 0x04) != 0;
        if (!present) continue;
        if (dec->mpeg2) {
          read_motion_vectors(dec, ps->PMV, dmvector, field_select, s, mv_count, mv_format,
                              dec->f_code[s][0] - 1, dec->f_code[s][1] - 1, dmv, mvscale);
        } else {
          // MPEG-1 has one f_code per direction for both components, and full-pel vectors that the
          // MPEG-2 path does not use.
          int32_t f = s == 0 ? dec->forward_f_code : dec->backward_f_code;
          int32_t full = s == 0 ? dec->full_pel_forward_vector : dec->full_pel_backward_vector;
          read_motion_vector(dec, ps->PMV[0][s], dmvector, f - 1, f - 1, 0, 0, full);
        }
        if (dec->fault_flag) return stop();
      }
      if (concealment) get_bit(rd(dec));  // marker bit
      int32_t cbp;
      if (type & 0x02) {
        // The table gives the six 4:2:0 bits; further chroma blocks append theirs below. In 4:2:2
        // a value of 60 with extra bits 01 becomes 241.
        cbp = read_coded_block_pattern(dec);
        if (dec->fault_flag) return stop();
        if (dec->store_chroma_format == 2)
          cbp = (cbp << 2) | static_cast<int32_t>(get_bits(rd(dec), 2));
        else if (dec->store_chroma_format == 3)
          cbp = (cbp << 6) | static_cast<int32_t>(get_bits(rd(dec), 6));
      } else {
        // Intra macroblocks without a pattern have all blocks coded, 63 for six blocks.
        cbp = intra ? (1 << bpm) - 1 : 0;
      }
      clear_blocks(dec, &w.blocks[0][0], bpm);
      for (int i = 0; i < bpm; ++i) {
        // Block 0 is the highest bit: with six blocks it is tested against 32.
        if (!(cbp & (1 << (bpm - 1 - i)))) continue;
        if (intra) {
          if (dec->mpeg2)
            Decode_MPEG2_Intra_Block(dec, i, ps->dc_dct_pred, w.blocks[i]);
          else
            Decode_MPEG1_Intra_Block(dec, i, ps->dc_dct_pred, w.blocks[i]);
        } else {
          if (dec->mpeg2)
            Decode_MPEG2_Non_Intra_Block(dec, i, w.blocks[i]);
          else
            Decode_MPEG1_Non_Intra_Block(dec, i, w.blocks[i]);
        }
        if (dec->fault_flag) break;
      }
      if (dec->picture_coding_type == PICTURE_TYPE_D) get_bit(rd(dec));  // end_of_macroblock
      // Past this point the macroblock counts as complete, so the state changes below never need
      // undoing. A reader error alone also lands here, even if the codes looked valid.
      if (dec->fault_flag || dec->reader.error) return stop();
      dec->macroblock_cut = 0;

      // DC prediction does not carry across a non-intra macroblock, nor motion prediction across
      // an intra one without concealment vectors.
      if (!intra) ps->dc_dct_pred[0] = ps->dc_dct_pred[1] = ps->dc_dct_pred[2] = 0;
      if (intra && !dec->concealment_motion_vectors) std::memset(ps->PMV, 0, sizeof ps->PMV);
      // A P macroblock with neither forward vector nor intra bit uses a zero vector. No motion
      // type was read for it, so frame or same-parity field prediction is chosen here.
      if (dec->picture_coding_type == PICTURE_TYPE_P && !(type & 0x09)) {
        ps->PMV[0][0][0] = ps->PMV[0][0][1] = ps->PMV[1][0][0] = ps->PMV[1][0][1] = 0;
        if (frame_picture) {
          motion_type = 2;
        } else {
          motion_type = 1;
          field_select[0][0] = w.bottom;
        }
      }
      int32_t bits = dec->reader.bits_consumed - dec->bits_baseline;
      w.report(bits, 0, type, motion_type, dct_type, cbp, field_select, dmvector, &w.blocks[0][0]);
      // Moving the baseline here makes the following address increment count toward the next coded
      // macroblock; skipped ones report 0 bits.
      dec->bits_baseline = dec->reader.bits_consumed;

      if (!dec->parse_only) {
        int32_t x, y;
        w.position(&x, &y);
        if (!intra) {
          form_predictions(dec, w.planes, 16, x, y, type, motion_type, ps->PMV, field_select,
                           dmvector, 0);
          w.mark_clamped();
        }
        for (int i = 0; i < bpm; ++i)
          if (cbp & (1 << (bpm - 1 - i))) dec->idct_8x8(w.blocks[i]);
        // Uncoded blocks go through as well, because this step also carries their prediction from
        // the macroblock buffer into the frame.
        for (int i = 0; i < bpm; ++i)
          add_block_to_frame(dec, w.planes, 16, i, x, y, dct_type, intra ? 0 : 1, w.blocks[i]);
        w.pixel_hooks(x, y);
      }
      if (++ps->mb_address >= ps->mb_count) return SLICE_PICTURE_COMPLETE;
    }

    // The next address increment and the skipped macroblocks before it.
    ps->mode &= 0xff;
    // 23 zero bits can only be the beginning of a start code, which ends the slice.
    if (show_bits(rd(dec), 23) == 0) return SLICE_ENDED;
    int32_t inc = decode_mb_address_increment(dec, bytes_left(&dec->reader) * 8);
    if (inc == -2) {
      // Only stuffing was consumed, so the next call can go straight to the increment.
      ps->mode |= MODE_INCREMENT_PENDING;
      return SLICE_NEED_DATA;
    }
    if (inc < 0) return SLICE_ENDED;
    // No macroblock of an I picture is skipped, nor one of a B picture
    // right after an intra macroblock (it would have no vectors to repeat).
    if (inc > 1 &&
        (dec->picture_coding_type == PICTURE_TYPE_I ||
         (dec->picture_coding_type == PICTURE_TYPE_B && (dec->skip_macroblock_type & 1))))
      *dec->target.info |= DEC_INFO_ERRORS;
    int32_t skip_motion_type = frame_picture ? 2 : 1;
    // An increment of 4 means three skipped macroblocks; the fourth is the coded one at the top of
    // the loop.
    for (int32_t k = 1; k < inc; ++k) {
      ps->dc_dct_pred[0] = ps->dc_dct_pred[1] = ps->dc_dct_pred[2] = 0;
      // Skipped P macroblocks use zero vectors, while in B pictures PMV is kept so that the
      // previous vectors are repeated.
      if (dec->picture_coding_type == PICTURE_TYPE_P) std::memset(ps->PMV, 0, sizeof ps->PMV);
      if (!frame_picture) {
        field_select[0][0] = field_select[0][1] = w.bottom;
      }
      w.report(0, 1, dec->skip_macroblock_type, skip_motion_type, 1, 0, field_select, dmvector,
               nullptr);
      if (!dec->parse_only) {
        int32_t x, y;
        w.position(&x, &y);
        form_predictions(dec, w.planes, 16, x, y, dec->skip_macroblock_type, skip_motion_type,
                         ps->PMV, field_select, dmvector,
                         dec->picture_coding_type == PICTURE_TYPE_I ? 8 : 0);
        w.mark_clamped();
        // One cleared block serves for every component, since a skipped macroblock has no
        // residual.
        clear_blocks(dec, w.blocks[0], 1);
        for (int i = 0; i < bpm; ++i)
          add_block_to_frame(dec, w.planes, 16, i, x, y, 0, 1, w.blocks[0]);
        w.pixel_hooks(x, y);
      }
      if (++ps->mb_address >= ps->mb_count) return SLICE_PICTURE_COMPLETE;
    }
    // The address already names the next coded macroblock and no increment is pending, so the next
    // call starts with its type.
    if (bytes_left(&dec->reader) <= kMargin) return SLICE_NEED_DATA;
  }
}

}  // namespace tarnenc
