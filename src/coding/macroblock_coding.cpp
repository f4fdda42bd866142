#include "coding/macroblock_coding.h"

#include <algorithm>
#include <cstring>

#include "coding/block_coding.h"
#include "coding/memory_bufstream.h"
#include "coding/transform_board.h"
#include "coding/vlc_tables.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "rate/rate.h"

namespace tarnenc {

namespace {

constexpr int32_t kMacroblockRoom = 2048;
constexpr int32_t kSkippedMacroblockRoom = 1024;
constexpr int32_t kForcedSkipQuant = 128;
// How many macroblocks ahead of its residuals a source row is hinted.
constexpr int32_t kSourcePrefetchAhead = 2;

// Source and prediction addresses of one macroblock.
struct MacroblockPlanes {
  const uint8_t* src[3];
  uint8_t* rec[3];
  const uint8_t* pred[3];
  int32_t luma_offset;
  int32_t chroma_offset;
};

MacroblockPlanes macroblock_planes(const SliceWorker* wk, int32_t x, int32_t y, int32_t index) {
  const PictureGeometry& g = wk->ctx->geometry;
  const PicturePlanes& cur = wk->picture->cur_pic;
  MacroblockPlanes m;
  m.luma_offset = x + y * g.picture_stride;
  m.chroma_offset = g.blocks_per_mb == 6 ? x / 2 + (y / 2) * g.picture_chroma_stride
                                         : x / 2 + y * g.picture_chroma_stride;
  m.src[0] = cur.src_y + m.luma_offset;
  m.src[1] = cur.src_cb + m.chroma_offset;
  m.src[2] = cur.src_cr + m.chroma_offset;
  m.rec[0] = cur.rec_y + m.luma_offset;
  m.rec[1] = cur.rec_cb + m.chroma_offset;
  m.rec[2] = cur.rec_cr + m.chroma_offset;
  const uint8_t* pred = wk->ctx->pred_planes.y;
  const uint8_t* store = pred ? pred + pred_store_offset(index, g.blocks_per_mb) : nullptr;
  m.pred[0] = store;
  m.pred[1] = store ? store + 256 : nullptr;
  m.pred[2] = store ? store + pred_store_cr_offset(g.blocks_per_mb) : nullptr;
  return m;
}

// Blocks Y0 Y1 Y2 Y3 Cb0 Cr0 (Cb1 Cr1): pixels for intra, residuals otherwise.
void form_blocks(const SliceWorker* wk, const MacroblockPlanes& m, bool intra,
                 int16_t* const* blocks) {
  const PictureGeometry& g = wk->ctx->geometry;
  const int32_t ls = g.picture_stride, cs = g.picture_chroma_stride;
  const int32_t luma_src[4] = {0, 8, 8 * ls, 8 * ls + 8};
  const int32_t luma_pred[4] = {0, 8, 128, 136};
  const int chroma_blocks = (g.blocks_per_mb - 4) / 2;
  // The members in locals: a call through the table could change it, as far
  // as the compiler knows, and would have it read again for every block.
  if (intra) {
    const LoadBlockFn load = wk->ctx->kernels.load_block_8x8;
    for (int i = 0; i < 4; ++i) load(m.src[0] + luma_src[i], ls, blocks[i]);
    for (int j = 0; j < chroma_blocks; ++j)
      for (int c = 0; c < 2; ++c) load(m.src[1 + c] + j * 8 * cs, cs, blocks[4 + 2 * j + c]);
    return;
  }
  const ResidualFn residual = wk->ctx->kernels.residual_8x8;
  for (int i = 0; i < 4; ++i)
    residual(m.pred[0] + luma_pred[i], 16, m.src[0] + luma_src[i], ls, blocks[i]);
  for (int j = 0; j < chroma_blocks; ++j)
    for (int c = 0; c < 2; ++c)
      residual(m.pred[1 + c] + j * 64, 8, m.src[1 + c] + j * 8 * cs, cs, blocks[4 + 2 * j + c]);
}

void split_fields(const SliceWorker* wk, int16_t* const* blocks) {
  const PixelKernelTable& k = wk->ctx->kernels;
  k.split_fields_block_pair(blocks[0], blocks[2]);
  k.split_fields_block_pair(blocks[1], blocks[3]);
  if (wk->ctx->geometry.blocks_per_mb == 8) {
    k.split_fields_block_pair(blocks[4], blocks[6]);
    k.split_fields_block_pair(blocks[5], blocks[7]);
  }
}

// Reconstruction into the current picture; field DCT interleaves the lines.
void reconstruct(const SliceWorker* wk, const MacroblockPlanes& m, bool intra, bool field_dct,
                 int16_t* const* blocks) {
  const PixelKernelTable& k = wk->ctx->kernels;
  const PictureGeometry& g = wk->ctx->geometry;
  const int32_t ls = g.picture_stride, cs = g.picture_chroma_stride;
  const int32_t f = field_dct ? 2 : 1;
  const int32_t lower = field_dct ? 1 : 8;  // where Y2 and Y3 start, in lines
  const int32_t dst_off[4] = {0, 8, lower * ls, lower * ls + 8};
  const int32_t pred_off[4] = {0, 8, lower * 16, lower * 16 + 8};
  for (int i = 0; i < 4; ++i) {
    if (intra)
      k.store_clipped_8x8(m.rec[0] + dst_off[i], ls * f, blocks[i]);
    else
      k.add_residual_clip_8x8(m.pred[0] + pred_off[i], 16 * f, m.rec[0] + dst_off[i], ls * f,
                              blocks[i]);
  }
  const int chroma_blocks = (g.blocks_per_mb - 4) / 2;
  const bool chroma_fields = field_dct && chroma_blocks == 2;
  const int32_t cf = chroma_fields ? 2 : 1;
  const int32_t clower = chroma_fields ? 1 : 8;
  for (int j = 0; j < chroma_blocks; ++j) {
    for (int c = 0; c < 2; ++c) {
      const int16_t* block = blocks[4 + 2 * j + c];
      uint8_t* dst = m.rec[1 + c] + j * clower * cs;
      if (intra)
        k.store_clipped_8x8(dst, cs * cf, block);
      else
        k.add_residual_clip_8x8(m.pred[1 + c] + j * clower * 8, 8 * cf, dst, cs * cf, block);
    }
  }
}

// Cache hints for the quantiser: the source rows of the next two macroblocks
// of the row, then their prediction (one entry per block the quantiser
// passes, enough for an intra re-check as well). Hints only.
constexpr int kPrefetchEntries = 48;

// The source and prediction addresses of the macroblock dx to the right of m
// in its row.
MacroblockPlanes planes_to_the_right(const SliceWorker* wk, const MacroblockPlanes& m, int32_t dx) {
  MacroblockPlanes n = m;
  n.src[0] += 16 * dx;
  n.src[1] += 8 * dx;
  n.src[2] += 8 * dx;
  if (m.pred[0]) {
    const int32_t step = dx * wk->ctx->geometry.blocks_per_mb * 64;
    for (int c = 0; c < 3; ++c) n.pred[c] += step;
  }
  return n;
}

// m: the planes of macroblock x.
void list_prefetch_addresses(const SliceWorker* wk, const MacroblockPlanes& m, int32_t x,
                             const void** list) {
  const int32_t mb_width = wk->ctx->geometry.mb_width;
  const int32_t blocks = wk->ctx->geometry.blocks_per_mb;
  MacroblockPlanes next[2];
  for (int k = 0; k < 2; ++k) {
    const int32_t nx = x + 1 + k < mb_width ? x + 1 + k : mb_width - 1;
    next[k] = planes_to_the_right(wk, m, nx - x);
  }
  static_assert(2 * 2 * 12 <= kPrefetchEntries, "two passes over two macroblocks of 12 blocks");
  const void** at = list;
  for (int pass = 0; pass < 2; ++pass) {
    for (const MacroblockPlanes& m : next) {
      const uint8_t* const* planes = pass == 1 && m.pred[0] ? m.pred : m.src;
      at[0] = at[1] = at[2] = at[3] = planes[0];
      at += 4;
      for (int b = 4; b < blocks; b += 2, at += 2) {  // Cb and Cr blocks alternate
        at[0] = planes[1];
        at[1] = planes[2];
      }
    }
  }
  std::fill(at, list + kPrefetchEntries, list[0]);
}

// The source rows of macroblock x of the row, ahead of their residuals (the
// macroblocks of a row are transformed in order): motion estimation read them
// a picture earlier and they have left the cache since.
// Every row is hinted, whatever line it starts in; beyond the row, nothing.
// The hint is an asm statement of its own: the optimiser deletes a branch or a
// loop that holds nothing but prefetch builtins.
inline void prefetch_line(const uint8_t* p) { asm volatile("prefetcht0 %0" : : "m"(*p)); }

void prefetch_source_rows(const SliceWorker* wk, int32_t x, int32_t row) {
  const PictureGeometry& g = wk->ctx->geometry;
  if (x >= g.mb_width) return;
  const PicturePlanes& cur = wk->picture->cur_pic;
  const int32_t ls = g.picture_stride, cs = g.picture_chroma_stride;
  const uint8_t* y = cur.src_y + row * 16 * ls + x * 16;
  for (int r = 0; r < 16; ++r) prefetch_line(y + r * ls);
  const int32_t chroma_rows = g.blocks_per_mb == 6 ? 8 : 16;
  const int32_t chroma = row * chroma_rows * cs + x * 8;
  const uint8_t* cb = cur.src_cb + chroma;
  const uint8_t* cr = cur.src_cr + chroma;
  for (int r = 0; r < chroma_rows; ++r) {
    prefetch_line(cb + r * cs);
    prefetch_line(cr + r * cs);
  }
}

// The worker's block grown, or its next chunk taken, for `room` more bytes.
bool grow_room(SliceWorker* wk, int32_t room, const char* message) {
  BitWriter* w = wk->writer;
  if (!w->data) {
    if (!w->error) w->next_chunk(w);
  } else if (w->capacity - w->used < room) {
    uint8_t* grown = grow_memory_bufstream(wk->stream, room);
    if (grown) {
      w->data = grown;
      w->capacity = memory_bufstream_capacity(wk->stream);
      wk->stream_size = w->capacity;
    } else {
      w->data = nullptr;
    }
  }
  if (!w->data || w->error) {
    wk->ctx->host_services.err_printf("%s", message);
    w->data = nullptr;
    wk->failed = 1;
    return false;
  }
  return true;
}

// Makes sure the worker's block has room for one more macroblock.
inline bool make_room(SliceWorker* wk, int32_t room, const char* message) {
  const BitWriter* w = wk->writer;
  if (w->data && !w->error && w->capacity - w->used >= room) return true;
  return grow_room(wk, room, message);
}

int32_t luma_dc_cost(const int16_t* const* blocks, int32_t previous) {
  int32_t cost = 0;
  for (int i = 0; i < 4; ++i) {
    int32_t dc = blocks[i][0];
    cost += dc_size_of(dc - previous);
    previous = dc;
  }
  return cost;
}

int32_t abs_level_sum(const int16_t* block, int from) {
  int32_t s = 0;
  for (int k = from; k < 64; ++k) s += block[k] < 0 ? -block[k] : block[k];
  return s;
}

struct BandState {
  MotionPredictors pmv;
  int32_t dc_pred[3];
  int32_t dc_reset;
  uint64_t mb_start_bits;
  int32_t prev_row_second_q;
  int32_t prev_dirs;  // forward/backward bits of the previous macroblock in the row
  // The previous macroblock was predicted with frame motion. A skipped B
  // macroblock repeats it in some decoders and takes frame prediction from the
  // predictors in others; only after frame motion do the two agree.
  bool prev_frame_motion;

  void reset_dc() { dc_pred[0] = dc_pred[1] = dc_pred[2] = dc_reset; }
  void reset_pmv() { std::memset(pmv, 0, sizeof pmv); }
};

bool starts_slice(const SliceWorker* wk, int32_t x, int32_t row) {
  if (wk->ctx->imx_intra_only) return true;
  if (x != 0) return false;
  return row == wk->first_row || wk->ctx->mpeg2_stream;
}

void begin_slice(SliceWorker* wk, BandState& st, int32_t x, int32_t row, int32_t q) {
  BitWriter* w = wk->writer;
  wk->last_slice_pos = (w->bit_count + 7) / 8;
  st.mb_start_bits = w->bit_count;
  wk->current_quant = q;
  put_slice_header(w, row, wk->ctx->mpeg2_stream, wk->ctx->params.vertical_size,
                   wk->picture->q_scale_type, q);
  st.reset_pmv();
  st.reset_dc();
  wk->run = x + 1;
}

// Skip rule shared by coded and forced-skip macroblocks; pattern is 0.
bool can_skip(const SliceWorker* wk, const BandState& st, const MbInfo& mb, int32_t type) {
  if (wk->picture->picture_coding_type == PICTURE_TYPE_P)
    return (type & MB_FORWARD) == 0 && (type & MB_INTRA) == 0;
  if (wk->picture->picture_coding_type != PICTURE_TYPE_B || (type & MB_INTRA)) return false;
  if (mb.motion_type != MOTION_FRAME && wk->ctx->mpeg2_stream && !wk->picture->frame_pred_frame_dct)
    return false;
  if ((type & (MB_FORWARD | MB_BACKWARD)) != st.prev_dirs || !st.prev_frame_motion) return false;
  if ((type & MB_FORWARD) &&
      (mb.vectors[0][0][0] != st.pmv[0][0][0] || mb.vectors[0][0][1] != st.pmv[0][0][1]))
    return false;
  if ((type & MB_BACKWARD) &&
      (mb.vectors[0][1][0] != st.pmv[0][1][0] || mb.vectors[0][1][1] != st.pmv[0][1][1]))
    return false;
  return true;
}

bool field_dct_of(const SliceWorker* wk, const MbInfo& mb) {
  return mb.dct_type && wk->ctx->mpeg2_stream && !wk->picture->frame_pred_frame_dct;
}

// transform_macroblock on the planes of the macroblock.
void transform_planes(const SliceWorker* wk, const MbInfo& mb, const MacroblockPlanes& planes,
                      int32_t x, int32_t row, int16_t* const* blocks) {
  prefetch_source_rows(wk, x + kSourcePrefetchAhead, row);
  form_blocks(wk, planes, (mb.macroblock_type & MB_INTRA) != 0, blocks);
  if (field_dct_of(wk, mb)) split_fields(wk, blocks);
  wk->ctx->kernels.fdct_blocks(blocks, wk->ctx->geometry.blocks_per_mb);
}

}  // namespace

void transform_macroblock(const SliceWorker* wk, int32_t x, int32_t row, int16_t* const* blocks) {
  const int32_t index = row * wk->ctx->geometry.mb_width + x;
  transform_planes(wk, wk->ctx->mb[index], macroblock_planes(wk, x * 16, row * 16, index), x, row,
                   blocks);
}

int32_t representable_quantiser(int32_t q_scale_type, int32_t q) {
  if (q_scale_type) return snap_quantiser(1, q < 1 ? 1 : q > 112 ? 112 : q);
  return snap_quantiser(0, q < 2 ? 2 : q > 62 ? 62 : q);
}

int32_t snap_quantiser(int32_t q_scale_type, int32_t q) {
  if (q_scale_type)
    return nonlinear_quant_scale[quant_scale_to_code[q < 0 ? 0 : q > 119 ? 119 : q]];
  return q & ~1;
}

void put_slice_header(BitWriter* w, int32_t row, int32_t mpeg2, int32_t vertical_size,
                      int32_t q_scale_type, int32_t quantiser_scale) {
  int32_t slice_row = row;
  bool extension = mpeg2 && vertical_size > 2800;
  uint32_t code = SLICE_START_CODE_MIN + static_cast<uint32_t>(extension ? (row & 0x7F) : row);
  w->put_start_code(w, code, &slice_row);
  if (extension) put_bits(w, static_cast<uint32_t>(row) >> 7, 3);
  put_bits(w, static_cast<uint32_t>(quantiser_scale_code(q_scale_type, quantiser_scale)), 5);
  put_bits(w, 0, 1);  // extra_bit_slice
}

int32_t code_skipped_macroblock(SliceWorker* wk, MbInfo& mb, int32_t column, int32_t row,
                                MotionPredictors pmv) {
  ::EncoderContext* ctx = wk->ctx;
  std::memset(mb.vectors, 0, sizeof mb.vectors);
  int32_t type = MB_FORWARD;
  if (wk->picture->picture_coding_type == PICTURE_TYPE_B) {
    int32_t M = ctx->params.M;
    int32_t phase =
        M > 0 ? ((ctx->picture.display_number - ctx->picture.gop_i_display + M) % M + M) % M : 0;
    type = phase < 2 ? MB_FORWARD : MB_BACKWARD;
  }
  mb.motion_type = MOTION_FRAME;
  mb.coded_block_pattern = 0;
  mb.mquant = 8;
  if (!make_room(wk, kSkippedMacroblockRoom,
                 "Critical error: Cannot write skipped macroblock to internal memory."))
    return 0;
  BitWriter* w = wk->writer;
  uint64_t start = w->bit_count;
  if (starts_slice(wk, column, row)) {
    wk->last_slice_pos = (w->bit_count + 7) / 8;
    wk->current_quant = 8;
    put_slice_header(w, row, wk->ctx->mpeg2_stream, wk->ctx->params.vertical_size,
                     wk->picture->q_scale_type, 8);
    std::memset(pmv, 0, sizeof(MotionPredictors));
    wk->run = column + 1;
  }
  if (column != 0 && column != ctx->geometry.mb_width - 1) {
    mb.flags |= MB_FLAG_SKIPPED;
    wk->run += 1;
  } else {
    mb.flags = 0;
    MotionPredictors own = {};
    slice_put_macroblock_header(wk, macroblock_syntax_of(ctx), type, 8, 0, own);
    wk->run = 1;
  }
  mb.macroblock_type = static_cast<uint8_t>(type);
  mb.bits = static_cast<int16_t>(w->bit_count - start);
  return 1;
}

namespace {

// The first pass's quantiser of macroblock `index` from the rate model, given
// the worker's previous one, and the record kept for the passes that re-code
// the picture.
void take_rate_model_quantiser(SliceWorker* wk, int32_t index) {
  ::EncoderContext* ctx = wk->ctx;
  MbInfo& mb = ctx->mb[index];
  leave_mmx();
  const int quant = ctx->slice_coder->macroblock_quantiser
                        ? ctx->slice_coder->macroblock_quantiser(ctx, mb, wk->previous_quant)
                        : macroblock_quantiser(ctx, mb, wk->previous_quant);
  mb.mquant = static_cast<int16_t>(quant);
  wk->previous_quant = mb.mquant;
  ctx->sav_mb[index] = mb;
  ctx->sav_mb_P[index] = ctx->mb_P[index];
}

// What a band's coder keeps while it codes rows: the picture's tables, the
// block stores and the state carried from macroblock to macroblock.
struct BandCoder {
  SliceWorker* wk;
  ::EncoderContext* ctx;
  const PixelKernelTable& k;
  const BlockCoders& bc;
  const EncoderParams& p;
  int32_t blocks;
  MacroblockSyntax syntax;  // the picture values of its macroblock headers
  bool mpeg2;
  bool is_p;
  const int16_t* chroma_intra_matrix;
  const int16_t* chroma_non_intra_matrix;
  // The rate model already gave every macroblock of the rows its quantiser
  // (choose_band_quantisers), in the first pass.
  bool quantisers_chosen;
  alignas(32) int16_t inter_store[12][64];
  alignas(32) int16_t intra_store[12][64];
  int16_t* inter_blocks[12];
  int16_t* intra_blocks[12];
  BandState st{};
  const void* prefetch_list[kPrefetchEntries];

  BandCoder(SliceWorker* worker, bool chosen, int32_t prev_row_second_q)
      : wk(worker),
        ctx(worker->ctx),
        k(ctx->kernels),
        bc(ctx->slice_coder->block_coders),
        p(ctx->params),
        blocks(worker->ctx->geometry.blocks_per_mb),
        syntax(macroblock_syntax_of(ctx)),
        mpeg2(worker->ctx->mpeg2_stream != 0),
        is_p(worker->picture->picture_coding_type == PICTURE_TYPE_P),
        // Chroma blocks of 4:2:0 use the luma matrices, as a decoder does.
        chroma_intra_matrix(p.chroma_format != 1 ? p.chroma_intra_matrix : p.intra_matrix),
        chroma_non_intra_matrix(p.chroma_format != 1 ? p.chroma_non_intra_matrix
                                                     : p.non_intra_matrix),
        quantisers_chosen(chosen) {
    for (int i = 0; i < 12; ++i) {
      inter_blocks[i] = inter_store[i];
      intra_blocks[i] = intra_store[i];
    }
    st.dc_reset = dc_reset_value(wk->picture->intra_dc_precision);
    st.reset_dc();
    st.prev_row_second_q = prev_row_second_q;
    wk->run = 1;
    wk->failed = 0;
  }
  // The prefetch list lives on this record: no cursor into it survives it.
  ~BandCoder() { wk->quant.prefetch_cursor = nullptr; }
};

// Inverse quantisation and transform of the coded blocks of a non-intra
// macroblock. A block left out of the pattern quantised to all zeros and
// stays so: its reconstruction is the prediction.
void reconstruct_coded_blocks(const BandCoder& c, int16_t* const* coded, int32_t pattern,
                              int32_t q) {
  int16_t* luma[4];
  int16_t* chroma[8];
  int32_t luma_count = 0, chroma_count = 0;
  for (int i = 0; i < c.blocks; ++i) {
    if (!(pattern & (1 << (c.blocks - 1 - i)))) continue;
    if (i < 4)
      luma[luma_count++] = coded[i];
    else
      chroma[chroma_count++] = coded[i];
  }
  if (luma_count) c.k.dequantize_non_intra(luma, luma_count, c.p.non_intra_matrix, q);
  if (chroma_count) c.k.dequantize_non_intra(chroma, chroma_count, c.chroma_non_intra_matrix, q);
  for (int i = 0; i < luma_count; ++i) c.k.idct_8x8(luma[i]);
  for (int i = 0; i < chroma_count; ++i) c.k.idct_8x8(chroma[i]);
}

// Codes macroblock row `row` of the coder's band into the worker's writer;
// false after a buffer failure.
bool code_row(BandCoder& c, int32_t row) {
  SliceWorker* wk = c.wk;
  ::EncoderContext* ctx = c.ctx;
  const PixelKernelTable& k = c.k;
  const BlockCoders& bc = c.bc;
  const EncoderParams& p = c.p;
  const int32_t blocks = c.blocks;
  const bool mpeg2 = c.mpeg2;
  const bool is_p = c.is_p;
  const int16_t* chroma_intra_matrix = c.chroma_intra_matrix;
  int16_t(&inter_store)[12][64] = c.inter_store;
  int16_t* const* inter_blocks = c.inter_blocks;
  int16_t* const* intra_blocks = c.intra_blocks;
  BandState& st = c.st;
  const void** prefetch_list = c.prefetch_list;
  // The picture's words, read once for the row.
  const PictureParams& pic = *wk->picture;
  const int32_t q_scale_type = pic.q_scale_type;
  const int32_t intra_dc_precision = pic.intra_dc_precision;
  const bool recon_needed = pic.recon_needed != 0;
  const bool frame_pred_frame_dct = pic.frame_pred_frame_dct != 0;
  const int32_t mb_width = ctx->geometry.mb_width;
  BitWriter* w = wk->writer;
  st.prev_dirs = 0;
  st.prev_frame_motion = false;
  // Rows taken ahead by other threads: their macroblocks are read as they
  // finish, before the macroblock record is touched here.
  const bool ahead = wk->board && !claim_own_row(wk->board, wk->index, row, wk->pass);
  for (int32_t x = 0; x < mb_width; ++x) {
    const int32_t index = row * mb_width + x;
    const int16_t* transformed = ahead ? await_macroblock(wk->board, row, x) : nullptr;
    MbInfo& mb = ctx->mb[index];
    wk->current_mb = &mb;
    if (wk->pass == 0 && !c.quantisers_chosen) take_rate_model_quantiser(wk, index);
    if (mb.mquant == kForcedSkipQuant) {
      if (!code_skipped_macroblock(wk, mb, x, row, st.pmv)) return false;
      st.prev_dirs = mb.macroblock_type & (MB_FORWARD | MB_BACKWARD);
      st.prev_frame_motion = true;
      continue;
    }

    const MacroblockPlanes planes = macroblock_planes(wk, x * 16, row * 16, index);
    if ((x & 1) == 0) {
      list_prefetch_addresses(wk, planes, x, prefetch_list);
      wk->quant.prefetch_cursor = prefetch_list;
    }
    bool intra = (mb.macroblock_type & MB_INTRA) != 0;
    const bool field_dct = field_dct_of(wk, mb);
    if (transformed)
      std::memcpy(inter_store, transformed, sizeof(int16_t) * 64 * blocks);
    else
      transform_planes(wk, mb, planes, x, row, inter_blocks);

    // Only a quantiser the stream can carry keeps the decoder's picture
    // equal to the reconstruction.
    int32_t q = representable_quantiser(q_scale_type, mb.mquant);
    if (x == 0) {
      if (st.prev_row_second_q < q)
        q = snap_quantiser(q_scale_type, (q + st.prev_row_second_q) / 2);
    } else if (x == mb_width - 1) {
      if (wk->current_quant < q) q = snap_quantiser(q_scale_type, (wk->current_quant + q) / 2);
    }
    mb.mquant = static_cast<int16_t>(q);

    int32_t pattern =
        static_cast<int32_t>(k.quantize_blocks(&wk->quant, inter_blocks, mb.macroblock_type, q));
    int16_t* const* coded = inter_blocks;

    if (!intra && ((p.motion_search_mode >> 1) & 31) >= 2 && wk->multipass_mode > 1) {
      form_blocks(wk, planes, true, intra_blocks);
      if (field_dct) split_fields(wk, intra_blocks);
      k.fdct_blocks(intra_blocks, blocks);
      k.quantize_blocks(&wk->quant, intra_blocks, MB_INTRA, q);
      int32_t inter_cost = 0, intra_cost = 0;
      for (int i = 0; i < 4; ++i) {
        inter_cost += abs_level_sum(inter_blocks[i], 0);
        intra_cost += abs_level_sum(intra_blocks[i], 1);
      }
      intra_cost += luma_dc_cost(intra_blocks, st.dc_pred[0]);
      if (4 * intra_cost < 5 * inter_cost) {
        std::memset(mb.vectors, 0, sizeof mb.vectors);
        mb.macroblock_type =
            static_cast<uint8_t>((mb.macroblock_type & (MB_PATTERN | MB_QUANT)) | MB_INTRA);
        intra = true;
        coded = intra_blocks;
      }
    }

    if (!make_room(wk, kMacroblockRoom,
                   "Critical error: Cannot write macroblock to internal memory."))
      return false;
    if (starts_slice(wk, x, row)) {
      leave_mmx();
      begin_slice(wk, st, x, row, q);
    } else {
      st.mb_start_bits = w->bit_count;
    }
    if (x == 1) st.prev_row_second_q = q;

    int32_t type = mb.macroblock_type & (MB_INTRA | MB_FORWARD | MB_BACKWARD);
    if (intra) {
      type = MB_INTRA;
      if (q != wk->current_quant) {
        type |= MB_QUANT;
        wk->current_quant = q;
      }
      pattern = (1 << blocks) - 1;
    } else if (pattern != 0) {
      type |= MB_PATTERN;
      if (q != wk->current_quant) {
        type |= MB_QUANT;
        wk->current_quant = q;
      }
    }
    mb.coded_block_pattern = static_cast<int16_t>(pattern);

    bool skipped = false;
    if (x != 0 && x != mb_width - 1 && pattern == 0 && can_skip(wk, st, mb, type)) {
      skipped = true;
      mb.flags |= MB_FLAG_SKIPPED;
      wk->run += 1;
      if (is_p) {
        st.reset_pmv();
        st.reset_dc();
      }
    } else {
      mb.flags = 0;
      if (is_p && pattern == 0) type |= MB_FORWARD;
      slice_put_macroblock_header(wk, c.syntax, type, q, pattern, st.pmv);
      wk->run = 1;
      if (!intra) {
        for (int i = 0; i < blocks; ++i)
          if (pattern & (1 << (blocks - 1 - i))) bc.put_non_intra_block(&bc, coded[i], w);
        if (recon_needed) reconstruct_coded_blocks(c, coded, pattern, q);
        st.reset_dc();
        if (is_p && !(type & MB_FORWARD)) st.reset_pmv();
      } else {
        for (int i = 0; i < 4; ++i) {
          bc.put_intra_block(&bc, coded[i], w, coded[i][0] - st.dc_pred[0], 0);
          st.dc_pred[0] = coded[i][0];
        }
        for (int i = 4; i < blocks; ++i) {
          int c = 1 + ((i - 4) & 1);
          bc.put_intra_block(&bc, coded[i], w, coded[i][0] - st.dc_pred[c], c);
          st.dc_pred[c] = coded[i][0];
        }
        if (recon_needed) {
          k.dequantize_intra(coded, 4, intra_dc_precision, p.intra_matrix, q);
          k.dequantize_intra(coded + 4, blocks - 4, intra_dc_precision, chroma_intra_matrix, q);
          for (int i = 0; i < blocks; ++i) k.idct_8x8(coded[i]);
        }
        st.reset_pmv();
      }
    }
    mb.bits = static_cast<int16_t>(w->bit_count - st.mb_start_bits);
    mb.macroblock_type = static_cast<uint8_t>(type);
    st.prev_dirs = type & (MB_FORWARD | MB_BACKWARD);
    st.prev_frame_motion =
        skipped || mb.motion_type == MOTION_FRAME || !mpeg2 || frame_pred_frame_dct;
    if (recon_needed) reconstruct(wk, planes, intra, field_dct && !skipped, coded);
  }
  return true;
}

}  // namespace

int32_t code_slice_band(SliceWorker* wk) {
  BandCoder c(wk, false, kForcedSkipQuant);
  for (int32_t row = wk->first_row; row < wk->end_row; ++row)
    if (!code_row(c, row)) return 0;
  align_bits(wk->writer);
  return 0;
}

void code_slice_row(SliceWorker* wk, int32_t row, int32_t prev_row_second_q) {
  BandCoder c(wk, true, prev_row_second_q);
  code_row(c, row);
}

void choose_band_quantisers(SliceWorker* wk, int32_t* row_second_q) {
  const int32_t mb_width = wk->ctx->geometry.mb_width;
  const int32_t q_scale_type = wk->picture->q_scale_type;
  int32_t second_q = kForcedSkipQuant;
  for (int32_t row = wk->first_row; row < wk->end_row; ++row) {
    row_second_q[row - wk->first_row] = second_q;
    for (int32_t x = 0; x < mb_width; ++x) {
      const int32_t index = row * mb_width + x;
      if (wk->pass == 0) take_rate_model_quantiser(wk, index);
      const MbInfo& mb = wk->ctx->mb[index];
      // The second macroblock of a row is neither the first nor the last: its
      // quantiser is the representable one, whatever the row coded before it.
      if (x == 1 && mb.mquant != kForcedSkipQuant)
        second_q = representable_quantiser(q_scale_type, mb.mquant);
    }
  }
}

}  // namespace tarnenc
