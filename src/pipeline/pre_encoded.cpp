// The encoder thread's side of pre-encoded pictures: the stored picture is
// taken back, decoded into its frame's planes, and written through under the
// encoder's own headers when it fits the stream and the buffer model, else
// coded afresh from the decoded pixels.
//
// A picture is written through only when the output decoder will see exactly
// what the internal decoder saw: its decode was complete and clean, the
// encoder codes it as the same picture type with the same matrices, and its
// references were written through too (a reference coded afresh differs from
// the picture it was predicted from, and the difference would drift into
// every picture after it).
#include "pipeline/pre_encoded.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "coding/instance_quant.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "common/shared_words.h"
#include "kernels/pixel_kernels.h"
#include "motion/motion_estimator.h"
#include "passthrough/decoder/decoder.h"
#include "passthrough/macroblock_stats.h"
#include "passthrough/pass_through_writer.h"
#include "passthrough/ring_fifo.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

RingFifo* fifo_of(EncoderContext* ctx, const SourceBuffer* b) {
  return (b->raw_picture_info & 7) == 3 ? ctx->sequencer->raw_fifo_B : ctx->sequencer->raw_fifo_ref;
}

uint32_t word_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The frame's stored block, when it is the oldest in its FIFO; blocks of
// earlier frames that were coded without them are dropped on the way. NULL
// when the frame has none.
uint8_t* stored_block(EncoderContext* ctx, const SourceBuffer* b) {
  RingFifo* f = fifo_of(ctx, b);
  if (!f || !b->raw_serial || b->raw_stored_size <= 0) return nullptr;
  for (;;) {
    const auto* head = static_cast<const uint8_t*>(fifo_peek(f, kRawTagBytes));
    if (!head) return nullptr;
    const int32_t age = int32_t(b->raw_serial - word_at(head));
    if (age == 0) return static_cast<uint8_t*>(fifo_peek(f, uint32_t(b->raw_stored_size)));
    if (age < 0) return nullptr;
    fifo_consume(f, word_at(head + 4) + uint32_t(kRawTagBytes + kRawZeroBytes));
  }
}

void planes_of(const SourceBuffer* b, uint8_t* planes[3]) {
  for (int i = 0; i < 3; ++i) planes[i] = b->planes.plane[i].origin;
}

// raw_decode_status before a decode.
constexpr int32_t kNoStoredData = -2;
constexpr int32_t kNotDecoded = -1;

bool only_zero_bytes(const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Whether a picture of `bytes` written now would arrive in the decoder
// buffer after its decoding time (the buffer would run empty).
bool arrives_late(EncoderContext* ctx, int64_t bytes) {
  return !ctx->params.fixed_vbv_delay && ctx->writer &&
         arrival_time_90k(ctx, ctx->writer->bit_count + 8 * uint64_t(bytes)) >
             ctx->rate->decoding_time;
}

// The decoder read the picture whole, without an error.
bool decoded_clean(const SourceBuffer* b) {
  const int32_t st = b->raw_decode_status;
  return st >= 0 && (st & DEC_FRAME_COMPLETE) && (st & DEC_FRAME_DECODED) &&
         !(st & (DEC_PICTURE_ERRORS | DEC_PICTURE_CLAMPED | DEC_SEQUENCE_REFUSED));
}

bool only_on_request(const EncoderContext* ctx, const SourceBuffer* b) {
  return ctx->recon_mode == 1 && !(uint32_t(b->raw_picture_info) & RAW_INFO_DECODE_ALWAYS);
}

void release_decoder(EncoderContext* ctx) {
  if (ctx->sequencer->decoder) {
    destroy_decoder(ctx->sequencer->decoder, ctx->sequencer->decoder_parse);
    std::free(ctx->sequencer->decoder);  // the block that holds both records
  }
  ctx->sequencer->decoder = nullptr;
  ctx->sequencer->decoder_parse = nullptr;
}

// Set-up on the first pre-encoded picture, from the encoder's own sequence.
bool decoder_ready(EncoderContext* ctx, const SourceBuffer* b) {
  PassThroughState& pt = ctx->sequencer->pass_through;
  if (pt.decoder_state) return pt.decoder_state > 0;
  const auto& s = ctx->params;
  DecoderSetup setup{};
  setup.horizontal_size = s.horizontal_size;
  setup.vertical_size = s.vertical_size;
  setup.mpeg2 = ctx->mpeg2_stream;
  setup.progressive_sequence = ctx->mpeg2_stream ? s.progressive_sequence : 1;
  setup.chroma_format = ctx->mpeg2_stream ? s.chroma_format : 1;
  setup.fieldpic = s.fieldpic;
  setup.cpu_flags = ctx->cpu_flags;
  for (int i = 0; i < 4; ++i) {
    setup.load_matrix[i] = uint8_t(ctx->sequencer->saved_load_flags[i]);
    std::memcpy(setup.matrix[i], ctx->sequencer->saved_matrices[i], sizeof setup.matrix[i]);
  }
  pt.decoder_state = -1;
  // Both records in one block of the C runtime heap, like the frame store.
  struct Records {
    DecoderContext dec;
    DecoderParseState parse;
  };
  auto* r = static_cast<Records*>(std::calloc(1, sizeof(Records)));
  if (!r) return false;
  ctx->sequencer->decoder = &r->dec;
  ctx->sequencer->decoder_parse = &r->parse;
  const DecoderContext& d = *ctx->sequencer->decoder;
  // The decoder writes straight into the source-queue slots: same rows.
  if (setup_decoder(ctx->sequencer->decoder, ctx->sequencer->decoder_parse, &setup) != 0 ||
      d.stride[0] != b->planes.plane[0].stride || d.stride[1] != b->planes.plane[1].stride ||
      d.luma_height > b->planes.plane[0].height || d.chroma_height > b->planes.plane[1].height) {
    release_decoder(ctx);
    return false;
  }
  pt.decoder_state = 1;
  return true;
}

void set_frame(DecoderFrame& f, const PassThroughReference& r) {
  for (int i = 0; i < 3; ++i) f.planes[i] = r.planes[i];
  f.flags = r.planes[0] ? r.flags : 0;
  f.info = r.info;
}

bool same_matrices(const FrameMatrices& m, const EncoderParams& p) {
  return !std::memcmp(m.m[0], p.intra_matrix, sizeof m.m[0]) &&
         !std::memcmp(m.m[1], p.non_intra_matrix, sizeof m.m[1]) &&
         !std::memcmp(m.m[2], p.chroma_intra_matrix, sizeof m.m[2]) &&
         !std::memcmp(m.m[3], p.chroma_non_intra_matrix, sizeof m.m[3]);
}

bool written_through(SourceQueue* q, int index) {
  const SourceBuffer* b = queue_slot(q, index);
  return b && (b->buffer_status.load() & SRC_WRITTEN_RAW);
}

// Written through, the decoded pixels are what every decoder reconstructs:
// they become the reconstruction, over the whole coded area (predictions of
// later pictures reach into the macroblock padding below the picture).
void copy_decoded_picture(EncoderContext* ctx, const SourceBuffer* b) {
  const int cw = ctx->geometry.chroma_width, ch = ctx->geometry.chroma_height;
  uint8_t* const to[3] = {ctx->picture.cur_pic.rec_y, ctx->picture.cur_pic.rec_cb,
                          ctx->picture.cur_pic.rec_cr};
  for (int c = 0; c < 3; ++c) {
    if (!to[c]) continue;
    const SourcePlane& from = b->planes.plane[c];
    const int w = c ? cw : ctx->geometry.coded_width, h = c ? ch : ctx->geometry.coded_height;
    for (int y = 0; y < h; ++y)
      std::memcpy(to[c] + size_t(y) * w, from.origin + size_t(y) * from.stride, size_t(w));
  }
}

// The second field of a pair written through belongs to the encoder's frame:
// its picture header takes the frame's temporal_reference, and its vbv_delay
// the delay its own start code has in the buffer model (it arrives behind
// the first field and is decoded one field period after it).
void restamp_second_field(EncoderContext* ctx, uint8_t* h, int32_t first_field_bytes) {
  const auto& s = ctx->params;
  uint32_t delay = 0xFFFF;
  if (!s.fixed_vbv_delay && ctx->rate->bit_rate_in_use > 0 && s.frame_rate > 0) {
    const double d = ctx->picture.vbv_delay + 90000.0 / (2 * s.frame_rate) -
                     8.0 * first_field_bytes * 90000.0 / ctx->rate->bit_rate_in_use;
    delay = d < 0 ? 0 : d > 0xFFFE ? 0xFFFE : uint32_t(d + 0.5);
  }
  const uint32_t tr = uint32_t(ctx->picture.temporal_reference) & 0x3FF;
  h[4] = uint8_t(tr >> 2);
  h[5] = uint8_t((tr & 3) << 6 | (h[5] & 0x38) | (delay >> 13));
  h[6] = uint8_t(delay >> 5);
  h[7] = uint8_t((delay & 0x1F) << 3 | (h[7] & 7));
}

// The nearest frame before the one at `index` that still holds its pixels
// (frames coded and released since are passed over); null when none does.
const SourceBuffer* frame_before_with_pixels(SourceQueue* q, int index) {
  const SourceBuffer* self = queue_slot(q, index);
  for (int k = 1; k < kSourceRingSize; ++k) {
    const SourceBuffer* b = queue_slot(q, (index - k) & kSourceRingMask);
    // The ring also holds the frames after it, further back than the earliest.
    if (b && b->frame_number < self->frame_number && (b->buffer_status.load() & SRC_PIXELS))
      return b;
  }
  return nullptr;
}

// Macroblock (mx, my) of `to` copied from `from` in every plane (the chroma
// block in proportion to the plane's size), or black where there is no
// frame to copy from.
void fill_macroblock(SourceBuffer* to, const SourceBuffer* from, int mx, int my) {
  const SourcePlane& luma = to->planes.plane[0];
  for (int c = 0; c < 3; ++c) {
    const SourcePlane& dst = to->planes.plane[c];
    const int bw = 16 * dst.width / luma.width, bh = 16 * dst.height / luma.height;
    const int x = mx * bw, y = my * bh;
    const int w = std::min(bw, dst.width - x), h = std::min(bh, dst.height - y);
    for (int r = 0; r < h; ++r) {
      uint8_t* row = dst.origin + ptrdiff_t(y + r) * dst.stride + x;
      if (from) {
        const SourcePlane& src = from->planes.plane[c];
        std::memcpy(row, src.origin + ptrdiff_t(y + r) * src.stride + x, size_t(w));
      } else {
        std::memset(row, c ? 128 : 16, size_t(w));
      }
    }
  }
}

// A decode that did not reach every macroblock (the data ended early, was
// damaged or could not be read) left the rest as the frame's buffer last
// held it: those macroblocks show the frame before instead, and a picture
// of which nothing was decoded repeats that frame whole. The frame then has
// pixels, never stale ones; it is coded afresh. `decoded` is whether the
// decoder ran over the picture.
void conceal_undecoded(EncoderContext* ctx, SourceBuffer* b, int index, bool decoded) {
  const int32_t st = b->raw_decode_status;
  const bool field_pair = uint32_t(b->raw_picture_info) & RAW_INFO_FIELD;
  int missing = ctx->geometry.mb_count;
  if (decoded && field_pair) {
    // The fields' macroblock records hold field addresses: only a complete
    // decode says that every macroblock was written.
    if ((st & DEC_FRAME_COMPLETE) && (st & DEC_FRAME_DECODED)) missing = 0;
  } else if (decoded) {
    missing = 0;
    for (int i = 0; i < ctx->geometry.mb_count; ++i)
      missing += !(ctx->mb[i].flags & MB_FLAG_PREENCODED);
  }
  if (missing <= 0 || ctx->geometry.mb_width <= 0) return;
  const SourceBuffer* from = frame_before_with_pixels(&ctx->sequencer->source_queue, index);
  const bool whole = missing == ctx->geometry.mb_count;
  for (int i = 0; i < ctx->geometry.mb_count; ++i)
    if (whole || !(ctx->mb[i].flags & MB_FLAG_PREENCODED))
      fill_macroblock(b, from, i % ctx->geometry.mb_width, i / ctx->geometry.mb_width);
  const char* shown = from ? "the frame before it" : "black (no frame comes before it)";
  if (whole) {
    ctx->host_services.wrn_printf("frame %d shows %s: its pre-encoded picture could not be decoded",
                                  b->frame_number, shown);
    b->buffer_status.fetch_or(SRC_STANDS_IN);
  } else {
    ctx->host_services.wrn_printf(
        "frame %d: %d of %d macroblocks of its pre-encoded picture could not be decoded and "
        "show %s",
        b->frame_number, missing, ctx->geometry.mb_count, shown);
  }
  if (b->raw_decode_status >= 0) b->raw_decode_status |= DEC_PICTURE_ERRORS;
  b->buffer_status.fetch_or(SRC_PIXELS | SRC_PREFILTERED);
}

}  // namespace

void decode_pre_encoded_frame(EncoderContext* ctx, int index) {
  SourceQueue* q = &ctx->sequencer->source_queue;
  SourceBuffer* b = queue_slot(q, index);
  if (!b) return;
  const uint32_t status = b->buffer_status.load();
  if (!(status & SRC_PRE_ENCODED) || (status & SRC_PIXELS)) return;
  const int type = b->raw_picture_info & 7;
  b->raw_decode_status = kNoStoredData;
  uint8_t* block = stored_block(ctx, b);
  if (!block) {
    ctx->host_services.inf_printf("raw_data == NULL on %d, size=%d", b->frame_number,
                                  b->raw_picture_size + kRawZeroBytes);
    conceal_undecoded(ctx, b, index, false);
    return;
  }
  b->raw_decode_status = kNotDecoded;
  if (only_on_request(ctx, b)) return;
  if (!decoder_ready(ctx, b)) {
    conceal_undecoded(ctx, b, index, false);
    return;
  }
  DecoderContext& d = *ctx->sequencer->decoder;
  PassThroughState& pt = ctx->sequencer->pass_through;
  // The decoder predicts from the encoder's references, whatever they are.
  uint8_t* target[3];
  planes_of(b, target);
  // A B picture made a reference stands in for the host's next reference,
  // which never came: what the host's pictures predict from is the
  // reference before it.
  const PassThroughReference& newest = pt.refs[0].stand_in ? pt.refs[1] : pt.refs[0];
  set_frame(d.frame[0], newest);
  if (type == PICTURE_TYPE_B && ctx->picture.picture_coding_type != PICTURE_TYPE_B) {
    // Coded as a reference: its backward reference is missing, both
    // directions predict from its forward one.
    set_frame(d.frame[1], newest);
    for (int i = 0; i < 3; ++i) d.frame[2].planes[i] = target[i];
  } else if (type == PICTURE_TYPE_B) {
    set_frame(d.frame[1], pt.refs[0].stand_in ? newest : pt.refs[1]);
    for (int i = 0; i < 3; ++i) d.frame[2].planes[i] = target[i];
  } else {
    // Frame 1 takes the target; the picture header moves it to frame 0.
    for (int i = 0; i < 3; ++i) d.frame[1].planes[i] = target[i];
    d.frame[1].flags = d.frame[1].info = 0;
    if (type == PICTURE_TYPE_I) d.closed_gop = (b->raw_picture_info & RAW_INFO_CLOSED_GOP) ? 1 : 0;
  }
  // The decoder is handed the data from the picture start code on: the
  // matrices of the sequence headers in front of it come with the frame.
  int32_t* const matrices[4] = {d.intra_quantiser_matrix, d.non_intra_quantiser_matrix,
                                d.chroma_intra_quantiser_matrix,
                                d.chroma_non_intra_quantiser_matrix};
  for (int m = 0; m < 4; ++m)
    for (int i = 0; i < 64; ++i) matrices[m][i] = b->raw_matrices.m[m][i];
  // The decoder marks each macroblock it reports: the marks left by an
  // earlier picture go first.
  for (int i = 0; i < ctx->geometry.mb_count; ++i) ctx->mb[i].flags &= uint8_t(~MB_FLAG_PREENCODED);
  d.parse_only = 0;
  d.on_macroblock = collect_raw_macroblock_stats;
  d.macroblock_user = ctx;
  reset_decoder_picture(&d, ctx->sequencer->decoder_parse);
  const uint8_t* data = block + kRawTagBytes + b->raw_header_offset;
  int32_t size = b->raw_picture_size + kRawZeroBytes;
  decode_picture(&d, ctx->sequencer->decoder_parse, &data, &size, kRawZeroBytes);
  leave_mmx();
  d.on_macroblock = nullptr;
  if (type != PICTURE_TYPE_B && d.frame[0].flags == 0) d.frame[0].flags = DEC_FRAME_READY;
  b->raw_decode_status = ctx->sequencer->decoder_parse->status;
  // Written through, the host's bytes go out whole: anything but zero
  // stuffing after the picture the decoder read (a second picture, a
  // sequence end, damage) would reach the output decoders too.
  if (!only_zero_bytes(data, size - kRawZeroBytes)) b->raw_decode_status |= DEC_PICTURE_ERRORS;
  pt.last_decode_status = ctx->sequencer->decoder_parse->status;
  // The encoder writes frame pictures: a field's macroblock records (field
  // addresses, and motion types and vectors that mean other things in a
  // field picture) are no decisions for its frame, which decides afresh.
  ctx->motion->kept_mb_decisions = (uint32_t(b->raw_picture_info) & RAW_INFO_FIELD) ? 0 : 1;
  conceal_undecoded(ctx, b, index, true);
  // The decoded pixels stand as they are: no pre-filter touches them.
  b->buffer_status.fetch_or(SRC_PIXELS | SRC_PREFILTERED);
}

void drop_unusable_decisions(EncoderContext* ctx, const SourceBuffer* b) {
  if (!ctx->mb) return;
  // A picture coded as another type, or one the decoder did not read whole
  // and clean, lends no decision: the encoder decides every macroblock.
  if ((b->raw_picture_info & 7) != ctx->picture.picture_coding_type || !decoded_clean(b)) {
    for (int i = 0; i < ctx->geometry.mb_count; ++i)
      ctx->mb[i].flags &= uint8_t(~MB_FLAG_PREENCODED);
    return;
  }
  if (!ctx->picture.frame_pred_frame_dct) return;
  // Frame prediction and frame DCT only: a field or dual-prime decision or a
  // field DCT of the pre-encoded picture cannot be coded in this picture.
  for (int i = 0; i < ctx->geometry.mb_count; ++i) {
    MbInfo& m = ctx->mb[i];
    const bool moves = m.macroblock_type & (MB_FORWARD | MB_BACKWARD);
    if ((m.flags & MB_FLAG_PREENCODED) && ((moves && m.motion_type != MOTION_FRAME) || m.dct_type))
      m.flags &= uint8_t(~MB_FLAG_PREENCODED);
  }
}

void note_reference_picture(EncoderContext* ctx, int index) {
  const SourceBuffer* b = queue_slot(&ctx->sequencer->source_queue, index);
  if (!b) return;
  PassThroughState& pt = ctx->sequencer->pass_through;
  pt.refs[1] = pt.refs[0];
  PassThroughReference& r = pt.refs[0];
  planes_of(b, r.planes);
  r.flags = DEC_FRAME_READY;
  r.info = 0;
  r.stand_in = (b->buffer_status.load() & SRC_PRE_ENCODED) && (b->raw_picture_info & 7) == 3;
  // A pre-encoded reference the decoder reconstructed carries what it met.
  if (b->raw_decode_status >= 0 && pt.decoder_state > 0) {
    r.flags = ctx->sequencer->decoder->frame[0].flags;
    r.info = ctx->sequencer->decoder->frame[0].info;
  }
}

void apply_frame_matrices(EncoderContext* ctx, const SourceBuffer* buf) {
  auto& p = ctx->params;
  FrameMatrices want;
  if (buf->buffer_status.load() & SRC_PRE_ENCODED)
    want = buf->raw_matrices;
  else
    std::memcpy(want.m, ctx->sequencer->saved_matrices, sizeof want.m);
  if (same_matrices(want, p)) return;
  std::memcpy(p.intra_matrix, want.m[0], sizeof p.intra_matrix);
  std::memcpy(p.non_intra_matrix, want.m[1], sizeof p.non_intra_matrix);
  std::memcpy(p.chroma_intra_matrix, want.m[2], sizeof p.chroma_intra_matrix);
  std::memcpy(p.chroma_non_intra_matrix, want.m[3], sizeof p.chroma_non_intra_matrix);
  const bool settings = !(buf->buffer_status.load() & SRC_PRE_ENCODED);
  if (settings) {
    p.load_intra_matrix = uint8_t(ctx->sequencer->saved_load_flags[0]);
    p.load_non_intra_matrix = uint8_t(ctx->sequencer->saved_load_flags[1]);
    p.load_chroma_intra_matrix = uint8_t(ctx->sequencer->saved_load_flags[2]);
    p.load_chroma_non_intra_matrix = uint8_t(ctx->sequencer->saved_load_flags[3]);
  } else {
    // A sequence header states both luma matrices; loading them even where
    // they equal the defaults costs 128 bytes and is always right.
    p.load_intra_matrix = p.load_non_intra_matrix = 1;
    p.load_chroma_intra_matrix =
        std::memcmp(want.m[2], want.m[0], sizeof want.m[0]) ? uint8_t(2) : uint8_t(0);
    p.load_chroma_non_intra_matrix =
        std::memcmp(want.m[3], want.m[1], sizeof want.m[1]) ? uint8_t(2) : uint8_t(0);
  }
  p.matrices_loaded = p.load_intra_matrix | p.load_non_intra_matrix | p.load_chroma_intra_matrix |
                      p.load_chroma_non_intra_matrix;
  build_quant_tables(ctx);
  ctx->sequencer->pass_through.sequence_header_due = 1;
}

uint32_t pre_encoded_recode_reasons(EncoderContext* ctx, const SourceBuffer* b,
                                    int prev_ref_index) {
  const auto& s = ctx->params;
  const auto& rc = *ctx->rate;
  const int type = b->raw_picture_info & 7;
  if (b->raw_decode_status == kNoStoredData) return RECODE_NO_DATA;
  // The host asked for it as it is: it is neither judged nor coded afresh,
  // but one that would break the decoder buffer cannot be written either.
  if (only_on_request(ctx, b))
    return arrives_late(ctx, b->raw_picture_size) ? uint32_t(RECODE_LATE) : 0u;
  uint32_t why = 0;
  if (!decoded_clean(b)) why |= RECODE_DECODE;
  if (type != ctx->picture.picture_coding_type) why |= RECODE_TYPE;
  // A progressive sequence holds progressive frame pictures only, and the
  // encoder writes one picture header per frame: a field pair would keep the
  // second field's own header.
  const uint32_t info = uint32_t(b->raw_picture_info);
  if ((s.progressive_sequence && (info & RAW_INFO_INTERLACED)) || (info & RAW_INFO_FIELD))
    why |= RECODE_INTERLACED;
  if (!same_matrices(b->raw_matrices, s)) why |= RECODE_MATRICES;
  // The encoder states its own picture timing; the picture's header must
  // say the same, and its vector ranges must be ones a stream can have.
  if ((info & RAW_INFO_ODD_HEADER) ||
      bool(info & RAW_INFO_REPEAT_FIRST_FIELD) != bool(ctx->picture.repeat_first_field))
    why |= RECODE_HEADER;
  // A sequence header cannot state chroma matrices of their own: the picture
  // has to bring them itself.
  if (type == PICTURE_TYPE_I && !(uint32_t(b->raw_picture_info) & RAW_INFO_OWN_MATRICES) &&
      (std::memcmp(s.chroma_intra_matrix, s.intra_matrix, sizeof s.intra_matrix) ||
       std::memcmp(s.chroma_non_intra_matrix, s.non_intra_matrix, sizeof s.non_intra_matrix)))
    why |= RECODE_MATRICES;
  SourceQueue* q = &ctx->sequencer->source_queue;
  if (type == PICTURE_TYPE_P && !written_through(q, prev_ref_index)) why |= RECODE_REFERENCES;
  if (type == PICTURE_TYPE_B) {
    // A B picture that opens a closed GOP predicts from the backward reference only.
    const bool backward_only = ctx->picture.me_picture_type == ME_PICTURE_BACKWARD_ONLY;
    if (!written_through(q, ctx->sequencer->last_ref_index) ||
        (!backward_only && !written_through(q, prev_ref_index)))
      why |= RECODE_REFERENCES;
  }
  const int64_t S = b->raw_picture_size;
  const int64_t TB = (int64_t(rc.picture_target_bits) + 7) >> 3;
  const int64_t allowed = type == PICTURE_TYPE_I   ? (TB * 10) >> 3
                          : type == PICTURE_TYPE_P ? (TB * 9) >> 3
                                                   : TB;
  if (allowed < S) why |= RECODE_SIZE;
  if (arrives_late(ctx, S)) why |= RECODE_LATE;
  return why;
}

int write_pre_encoded_picture(EncoderContext* ctx, SourceBuffer* b) {
  uint8_t* block = stored_block(ctx, b);
  if (!block || b->raw_picture_size < 8) return 2;
  if (b->raw_second_field > 0)
    restamp_second_field(ctx, block + kRawTagBytes + b->raw_header_offset + b->raw_second_field,
                         b->raw_second_field);
  ctx->rate->picture_start_bits = ctx->writer->bit_count;
  if (put_raw_hdr(ctx, block + kRawTagBytes + b->raw_header_offset, b->raw_picture_size)) return 2;
  check_picture_vbv(ctx);
  track_bit_rate(ctx);
  end_picture_rate_control(ctx);
  if (ctx->picture.recon_needed && b->raw_decode_status >= 0) copy_decoded_picture(ctx, b);
  b->buffer_status.fetch_or(SRC_WRITTEN_RAW);
  ctx->sequencer->pass_through.pictures_written += 1;
  return 0;
}

void release_pre_encoded_data(EncoderContext* ctx, SourceBuffer* b) {
  if (!b->raw_picture_size) return;
  RingFifo* f = fifo_of(ctx, b);
  if (stored_block(ctx, b)) fifo_consume(f, uint32_t(b->raw_stored_size));
  b->raw_picture_size = b->raw_tag = 0;
}

void clear_pass_through_decoder(EncoderContext* ctx) {
  release_decoder(ctx);
  ctx->sequencer->pass_through = PassThroughState{};
}

}  // namespace tarnenc
