/*
 * Turns the decisions held in an MbInfo into the variable-length codes of an MPEG-1/2 macroblock
 * header. write_macroblock_header is the core: it packs the elements in stream order through one
 * BitPacker, and the context and slice-worker entry points only supply its writer, picture values
 * and address increment. Motion vectors are coded as differences from pmv, which is the caller's
 * array and is updated in place, so macroblocks must be passed in coding order. A second set of
 * functions emits single elements through put_bits with the same tables and arithmetic.
 */
#include "coding/macroblock_header.h"

#include "coding/slice_coder.h"
#include "coding/vlc_tables.h"
#include "common/context.h"
#include "common/picture_type.h"

namespace tarnenc {

// The non-linear scale is looked up after clamping to 0..119. The linear one is halved without a
// clamp, so the caller must keep it within what the five-bit field can hold; 16 and 17 both give
// 8.
int32_t quantiser_scale_code(int32_t q_scale_type, int32_t quantiser_scale) {
  if (q_scale_type)
    return quant_scale_to_code[quantiser_scale < 0     ? 0
                               : quantiser_scale > 119 ? 119
                                                       : quantiser_scale];
  return quantiser_scale >> 1;
}

void put_motion_component(BitPacker& p, int32_t d, int32_t f) {
  int32_t r_size = f - 1;
  // Masking wraps d into the range of f, and adding the sign bit t >> (f + 3) makes negative
  // differences round like positive ones. With masks of f - 1 and f + 4 low bits, f = 2 and d = -3
  // give t = 61, c = (1 + 61 + 1) >> 1 = 31 and residual 0; d = 3 gives c = 2 and residual 0.
  int32_t low = fcode_masks[f][0];
  int32_t t = d & fcode_masks[f][1];
  int32_t c = (low + t + (t >> (f + 3))) >> r_size;
  const VlcCode& code = motion_code_vlc[c];
  p.put(static_cast<uint32_t>(code.code), code.length);
  if (c != 0 && r_size > 0) {
    // Indices above 16 stand for negative differences, so the residual is taken from the magnitude
    // less one: -t - 1 there, t - 1 otherwise.
    int32_t residual = c <= 16 ? (low & (t - 1)) : (low & (-t - 1));
    p.put(static_cast<uint32_t>(residual), r_size);
  }
}

namespace {

// frame_motion_type of a macroblock; a type the frame syntax cannot carry
// (0, reserved) is frame motion, which is what a zero-vector decision means.
inline int frame_motion_type(const MacroblockSyntax& syn, const MbInfo& mb) {
  // These streams have no motion type field, so mb.motion_type is ignored here, under the same
  // condition that keeps the field out of the header.
  if (!syn.mpeg2 || syn.frame_pred_frame_dct) return MOTION_FRAME;
  return mb.motion_type >= MOTION_FIELD && mb.motion_type <= MOTION_DUAL_PRIME ? int{mb.motion_type}
                                                                               : int{MOTION_FRAME};
}

inline void put_dmvector(BitPacker& p, int32_t dm) {
  if (dm == 0)
    p.put(0, 1);
  else
    p.put(dm > 0 ? 0x2u : 0x3u, 2);
}

}  // namespace

void collect_motion_codes(BitPacker& p, const MacroblockSyntax& syn, const MbInfo& mb, int s,
                          MotionPredictors pmv) {
  const int32_t fh = syn.f_codes[s][0];
  const int32_t fv = syn.f_codes[s][1];
  const int motion_type = frame_motion_type(syn, mb);
  if (motion_type == MOTION_FIELD) {
    for (int r = 0; r < 2; ++r) {
      int32_t h = mb.vectors[r][s][0];
      int32_t v = mb.vectors[r][s][1];
      p.put(mb.field_select[r][s] & 1u, 1);
      put_motion_component(p, h - pmv[r][s][0], fh);
      // The predictors hold vertical values in frame units but field vectors are coded in field
      // units, so both sides are halved before subtracting: v = 10 against a predictor of 6 codes
      // 5 - 3 = 2. The unhalved v is stored back.
      put_motion_component(p, (v >> 1) - (pmv[r][s][1] >> 1), fv);
      pmv[r][s][0] = h;
      pmv[r][s][1] = v;
    }
    return;
  }
  int32_t h = mb.vectors[0][s][0];
  int32_t v = mb.vectors[0][s][1];
  if (motion_type == MOTION_DUAL_PRIME) {
    put_motion_component(p, h - pmv[0][s][0], fh);
    put_dmvector(p, mb.dmvector[0]);
    put_motion_component(p, (v >> 1) - (pmv[0][s][1] >> 1), fv);
    put_dmvector(p, mb.dmvector[1]);
  } else {
    put_motion_component(p, h - pmv[0][s][0], fh);
    put_motion_component(p, v - pmv[0][s][1], fv);
  }
  // Only vectors[0] was sent, yet both predictor rows take it, so a following field-motion
  // macroblock predicts its second vector from this one too.
  pmv[0][s][0] = pmv[1][s][0] = h;
  pmv[0][s][1] = pmv[1][s][1] = v;
}

uint32_t write_macroblock_header(BitWriter* w, const MacroblockSyntax& syn,
                                 int32_t address_increment, int32_t type, const MbInfo& mb,
                                 int32_t quantiser_scale, int32_t pattern, MotionPredictors pmv) {
  BitPacker p(w);
  // An increment of 70 writes two escapes and then the code for 4; exactly 33 needs no escape.
  while (address_increment > 33) {
    p.put(static_cast<uint32_t>(kMacroblockEscape.code), kMacroblockEscape.length);
    address_increment -= 33;
  }
  const VlcCode& inc = mb_addr_inc_vlc[address_increment];
  p.put(static_cast<uint32_t>(inc.code), inc.length);

  int table = syn.picture_coding_type == PICTURE_TYPE_I   ? 0
              : syn.picture_coding_type == PICTURE_TYPE_P ? 1
                                                          : 2;
  const VlcCode& tc = mb_type_vlc[table][type & 0x1F];
  p.put(static_cast<uint32_t>(tc.code), tc.length);

  const bool motion = (type & (MB_FORWARD | MB_BACKWARD)) != 0;
  const bool frame_fields = syn.mpeg2 && !syn.frame_pred_frame_dct;
  if (motion && frame_fields) p.put(static_cast<uint32_t>(frame_motion_type(syn, mb)), 2);
  // The DCT type depends on pattern rather than on MB_PATTERN, so a macroblock whose type lacks
  // that flag still carries it when the caller passes a nonzero pattern.
  if (pattern != 0 && frame_fields) p.put(mb.dct_type & 1u, 1);
  if (type & MB_QUANT)
    p.put(static_cast<uint32_t>(quantiser_scale_code(syn.q_scale_type, quantiser_scale)), 5);
  if (type & MB_FORWARD) collect_motion_codes(p, syn, mb, 0, pmv);
  if (type & MB_BACKWARD) collect_motion_codes(p, syn, mb, 1, pmv);
  if (type & MB_PATTERN) {
    int n = syn.blocks_per_mb;
    // The first six blocks sit in the top bits and go through the table; the chroma blocks beyond
    // them follow as raw bits. With n = 8, pattern 0xC1 looks up 48 and then writes the two bits
    // 01.
    const VlcCode& cc = cbp_vlc[(pattern >> (n - 6)) & 0x3F];
    p.put(static_cast<uint32_t>(cc.code), cc.length);
    if (n > 6) p.put(static_cast<uint32_t>(pattern) & ((1u << (n - 6)) - 1), n - 6);
  }
  return p.finish();
}

// Takes a snapshot of the picture values, so it must be taken again when ctx->picture changes.
MacroblockSyntax macroblock_syntax_of(const ::EncoderContext* ctx) {
  const PictureParams& pic = ctx->picture;
  MacroblockSyntax s;
  s.picture_coding_type = pic.picture_coding_type;
  s.frame_pred_frame_dct = pic.frame_pred_frame_dct;
  s.q_scale_type = pic.q_scale_type;
  s.f_codes[0][0] = pic.forw_hor_f_code;
  s.f_codes[0][1] = pic.forw_vert_f_code;
  s.f_codes[1][0] = pic.back_hor_f_code;
  s.f_codes[1][1] = pic.back_vert_f_code;
  s.blocks_per_mb = ctx->geometry.blocks_per_mb;
  s.mpeg2 = ctx->mpeg2_stream;
  return s;
}

uint32_t put_macroblock_header(::EncoderContext* ctx, int32_t address_increment, int32_t type,
                               const MbInfo& mb, int32_t quantiser_scale, int32_t pattern,
                               MotionPredictors pmv) {
  return write_macroblock_header(ctx->writer, macroblock_syntax_of(ctx), address_increment, type,
                                 mb, quantiser_scale, pattern, pmv);
}

uint32_t slice_put_macroblock_header(SliceWorker* wk, const MacroblockSyntax& syn, int32_t type,
                                     int32_t quantiser_scale, int32_t pattern,
                                     MotionPredictors pmv) {
  // wk->run is passed by value, so the writer's own escape loop leaves it alone and the loop below
  // repeats the subtraction. The remainder stays in the counter; it is not reset here.
  uint32_t bits = write_macroblock_header(wk->writer, syn, wk->run, type, *wk->current_mb,
                                          quantiser_scale, pattern, pmv);
  // The counter loses 33 for each escape written.
  while (wk->run > 33) wk->run -= 33;
  return bits;
}

void put_mb_address_increment(BitWriter* w, int32_t increment) {
  while (increment > 33) {
    put_bits(w, static_cast<uint32_t>(kMacroblockEscape.code), kMacroblockEscape.length);
    increment -= 33;
  }
  put_bits(w, static_cast<uint32_t>(mb_addr_inc_vlc[increment].code),
           mb_addr_inc_vlc[increment].length);
}

void put_macroblock_type(BitWriter* w, int32_t picture_coding_type, int32_t type) {
  int table = picture_coding_type == PICTURE_TYPE_I   ? 0
              : picture_coding_type == PICTURE_TYPE_P ? 1
                                                      : 2;
  const VlcCode& c = mb_type_vlc[table][type & 0x1F];
  put_bits(w, static_cast<uint32_t>(c.code), c.length);
}

// The residual is meaningful only when residual_bits is above 0: for d = 0 the formula still
// yields a value, which must not be written.
VlcCode motion_vector_code(int32_t d, int32_t f, uint32_t* residual, int32_t* residual_bits) {
  int32_t r_size = f - 1, low = fcode_masks[f][0];
  int32_t t = d & fcode_masks[f][1];
  int32_t c = (low + t + (t >> (f + 3))) >> r_size;
  *residual_bits = c != 0 ? r_size : 0;
  *residual = static_cast<uint32_t>(c <= 16 ? (low & (t - 1)) : (low & (-t - 1)));
  return motion_code_vlc[c];
}

void put_motion_vector_component(BitWriter* w, int32_t d, int32_t f) {
  uint32_t residual;
  int32_t n;
  VlcCode c = motion_vector_code(d, f, &residual, &n);
  put_bits(w, static_cast<uint32_t>(c.code), c.length);
  if (n > 0) put_bits(w, residual, n);
}

void put_dmvector(BitWriter* w, int32_t dm) {
  if (dm == 0)
    put_bits(w, 0, 1);
  else
    put_bits(w, dm > 0 ? 0x2u : 0x3u, 2);
}

void put_coded_block_pattern(BitWriter* w, int32_t pattern6) {
  const VlcCode& c = cbp_vlc[pattern6 & 0x3F];
  put_bits(w, static_cast<uint32_t>(c.code), c.length);
}

void put_motion_vectors(BitWriter* w, const MacroblockSyntax& syn, int32_t picture_structure,
                        const MbInfo& mb, int s, MotionPredictors pmv) {
  if (picture_structure == 3) {
    BitPacker p(w);
    collect_motion_codes(p, syn, mb, s, pmv);
    p.finish();
    return;
  }
  // Field pictures: field motion (16x16) or 16x8 with two vectors, in field units.
  const int32_t fh = syn.f_codes[s][0], fv = syn.f_codes[s][1];
  // With 16x8 motion each vector is predicted from its own predictor row and updates only that
  // row.
  const int count = mb.motion_type == 2 ? 2 : 1;  // field_motion_type 2 = 16x8
  for (int r = 0; r < count; ++r) {
    put_bits(w, mb.field_select[r][s] & 1u, 1);
    put_motion_vector_component(w, mb.vectors[r][s][0] - pmv[r][s][0], fh);
    put_motion_vector_component(w, mb.vectors[r][s][1] - pmv[r][s][1], fv);
    pmv[r][s][0] = mb.vectors[r][s][0];
    pmv[r][s][1] = mb.vectors[r][s][1];
    // A single vector becomes the predictor of both rows, as for frame motion.
    if (count == 1) {
      pmv[1][s][0] = pmv[0][s][0];
      pmv[1][s][1] = pmv[0][s][1];
    }
  }
}

}  // namespace tarnenc
