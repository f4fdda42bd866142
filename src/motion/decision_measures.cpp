// Measures and searches shared by the SSE-judged decisions.
#include "motion/decision_measures.h"

#include "motion/motion_estimation.h"

namespace tarnenc {

// A negative weight counts as 0, leaving the floor of 1536. With weight 2 and q = 10 the result is
// 2 * 100 + 1536 = 1736, and only a cost above that starts a search.
uint64_t search_threshold(const EncoderContext* ctx, const MbInfo* mb) {
  uint64_t q = static_cast<uint64_t>(decision_quantiser(ctx, mb));
  return static_cast<uint64_t>(std::max(ctx->motion->search_threshold_weight, 0)) * q * q + 1536u;
}

// For q = 10 this gives 512 * 100 + 2304 = 53504. Below it a prediction is kept even when it is
// worse than the incoming cost.
uint64_t intra_threshold(const EncoderContext* ctx, const MbInfo* mb) {
  uint64_t q = static_cast<uint64_t>(decision_quantiser(ctx, mb));
  return 512u * q * q + 2304u;
}

SseDecision::SseDecision(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                         const uint8_t* cur_y, int32_t x, int32_t y, MbInfo* mb)
    : ctx_(ctx),
      fwd_y_(fwd_y),
      bwd_y_(bwd_y),
      x_(x),
      y_(y),
      w_(ctx->geometry.coded_width),
      mb_(mb) {
  block_ = cur_y + x + static_cast<ptrdiff_t>(y) * w_;
  // A snapshot, because keep_cost may lower mb->cost later while the intra tests must still see
  // the cost the macroblock came in with.
  cost_in_ = mb->cost;
  block_sum_ = static_cast<uint32_t>(static_cast<uint16_t>(mb->luma_sum_top)) +
               static_cast<uint16_t>(mb->luma_sum_bottom);
  // The limits are stored as horizontal and vertical pairs, forward at 0 and 1, backward at 2 and
  // 3; field_search indexes them the same way with 2 * dir.
  fwd_window_ =
      window_around(ctx, x, y, ctx->picture.vector_limits[0], ctx->picture.vector_limits[1]);
  bwd_window_ =
      window_around(ctx, x, y, ctx->picture.vector_limits[2], ctx->picture.vector_limits[3]);
}

// The shift gives the full-pel part and the low bit the interpolation flag: p.x = 37 reads from
// column 18 with the horizontal half-pel flag set.
uint32_t SseDecision::sse_frame(int dir, Pos p) const {
  const uint8_t* c = ref_y(dir) + (p.x >> 1) + static_cast<ptrdiff_t>(p.y >> 1) * w_;
  return static_cast<uint32_t>(ctx_->kernels.sse_half_pel(c, block_, w_, p.x & 1, p.y & 1, 16));
}

const uint8_t* SseDecision::field_block(int dir, FieldPos p) const {
  return ref_y(dir) + (p.x >> 1) + (p.select ? w_ : 0) +
         2 * static_cast<ptrdiff_t>(w_) * (p.y >> 1);
}

// Doubling the stride makes the kernel see one field at a time, 8 lines each. The current block's
// bottom field starts at block_ + w_, whichever reference field u selects.
uint32_t SseDecision::sse_field(int dir, FieldPos t, FieldPos u) const {
  const PixelKernelTable& k = ctx_->kernels;
  return static_cast<uint32_t>(
             k.sse_half_pel(field_block(dir, t), block_, 2 * w_, t.x & 1, t.y & 1, 8)) +
         static_cast<uint32_t>(
             k.sse_half_pel(field_block(dir, u), block_ + w_, 2 * w_, u.x & 1, u.y & 1, 8));
}

uint32_t SseDecision::bsse_frame(Pos f, Pos b) const {
  const uint8_t* fp = fwd_y_ + (f.x >> 1) + static_cast<ptrdiff_t>(f.y >> 1) * w_;
  const uint8_t* bp = bwd_y_ + (b.x >> 1) + static_cast<ptrdiff_t>(b.y >> 1) * w_;
  return static_cast<uint32_t>(
      ctx_->kernels.sse_bidir_half_pel(fp, bp, block_, w_, f.x & 1, f.y & 1, b.x & 1, b.y & 1, 16));
}

// Fields are paired by the current block's parity: tf with tb predicts the top lines, uf with ub
// the bottom lines.
uint32_t SseDecision::bsse_field(FieldPos tf, FieldPos uf, FieldPos tb, FieldPos ub) const {
  const PixelKernelTable& k = ctx_->kernels;
  int32_t s = 2 * w_;
  return static_cast<uint32_t>(k.sse_bidir_half_pel(field_block(0, tf), field_block(1, tb), block_,
                                                    s, tf.x & 1, tf.y & 1, tb.x & 1, tb.y & 1, 8)) +
         static_cast<uint32_t>(k.sse_bidir_half_pel(field_block(0, uf), field_block(1, ub),
                                                    block_ + w_, s, uf.x & 1, uf.y & 1, ub.x & 1,
                                                    ub.y & 1, 8));
}

void SseDecision::sse_frames(Pos f, Pos b, uint32_t out[3]) const {
  const uint8_t* fp = fwd_y_ + (f.x >> 1) + static_cast<ptrdiff_t>(f.y >> 1) * w_;
  const uint8_t* bp = bwd_y_ + (b.x >> 1) + static_cast<ptrdiff_t>(b.y >> 1) * w_;
  int32_t s[3];
  ctx_->kernels.sse_two_and_bidir_half_pel(fp, bp, block_, w_, f.x & 1, f.y & 1, b.x & 1, b.y & 1,
                                           16, s);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<uint32_t>(s[i]);
}

int32_t SseDecision::bsad_frame(Pos f, Pos b) const {
  const uint8_t* fp = fwd_y_ + (f.x >> 1) + static_cast<ptrdiff_t>(f.y >> 1) * w_;
  const uint8_t* bp = bwd_y_ + (b.x >> 1) + static_cast<ptrdiff_t>(b.y >> 1) * w_;
  return ctx_->kernels.sad_bidir_half_pel(fp, bp, block_, w_, f.x & 1, f.y & 1, b.x & 1, b.y & 1,
                                          16);
}

int32_t SseDecision::bsad_field(FieldPos tf, FieldPos uf, FieldPos tb, FieldPos ub) const {
  const PixelKernelTable& k = ctx_->kernels;
  int32_t s = 2 * w_;
  return k.sad_bidir_half_pel(field_block(0, tf), field_block(1, tb), block_, s, tf.x & 1, tf.y & 1,
                              tb.x & 1, tb.y & 1, 8) +
         k.sad_bidir_half_pel(field_block(0, uf), field_block(1, ub), block_ + w_, s, uf.x & 1,
                              uf.y & 1, ub.x & 1, ub.y & 1, 8);
}

int32_t SseDecision::frame_search(int dir, Pos start, SearchRange r, Pos* p) const {
  SearchWindow win = window(dir);
  start = win.clamp(start);
  const PicturePlanes* ref = dir == 0 ? &ctx_->picture.fwd_ref : &ctx_->picture.bwd_ref;
  return run_vector_search(ctx_,
                           {ref, 0, block_, w_, 16, static_cast<int32_t>(block_sum_), start.x,
                            start.y, r.x, r.y, win.x0, win.x1, win.y0, win.y1},
                           p);
}

FieldSearch SseDecision::field_search(int dir, Pos start, SearchRange range) const {
  start = window(dir).clamp(start);
  // These arrays carry values both ways. frame goes in as the vector limits and comes back as the
  // best frame position; top goes in as the start and comes back as the top field's vector. They
  // must be refilled for every call.
  int32_t frame[2] = {ctx_->picture.vector_limits[2 * dir],
                      ctx_->picture.vector_limits[2 * dir + 1]};
  int32_t top[2] = {start.x, start.y}, bottom[2] = {0, 0};
  FieldSearch r{};
  const PicturePlanes* ref = dir == 0 ? &ctx_->picture.fwd_ref : &ctx_->picture.bwd_ref;
  ctx_->motion->motion_slots.search_field_vectors(ctx_, ref, block_, x_, y_, range.x, range.y,
                                                  frame, top, bottom, &r.frame_sad, &r.field_sad,
                                                  &r.top.select, &r.bottom.select, mb_);
  r.frame = {frame[0], frame[1]};
  r.top.x = top[0];
  r.top.y = top[1];
  r.bottom.x = bottom[0];
  r.bottom.y = bottom[1];
  return r;
}

// Dividing the sum of two half-pel vectors by 4 gives their mean in full pels. For 4 and 6,
// field_round 3 gives 13 >> 2 = 3 and field_round 1 gives 11 >> 2 = 2.
Pos SseDecision::neighbour_offset(const MbInfo& n, int dir, int32_t field_round) {
  const int16_t* u = n.vectors[0][dir];
  const int16_t* w = n.vectors[1][dir];
  if (n.motion_type == MOTION_FIELD)
    return {(u[0] + field_round + w[0]) >> 2, (u[1] + field_round + w[1]) >> 2};
  return {(u[0] + 1) >> 1, (u[1] + 1) >> 1};
}

bool SseDecision::colocated_starts(Pos* fs, Pos* bs, int32_t* rx, int32_t* ry) const {
  if (!ctx_->mb_P) return false;
  const MbPInfo& co = ctx_->mb_P[(x_ >> 4) + (y_ >> 4) * (w_ >> 4)];
  int32_t vh = co.vectors[0][0], vv = co.vectors[0][1];
  // Only short forward vectors are scaled, at most 13 half pels in both components together. On
  // false no output has been written, so the caller must set its own starts.
  if (!(co.macroblock_type & MB_FORWARD) || abs32(vh) + abs32(vv) > 13) return false;
  int32_t n = ctx_->picture.b_group_length, i = ctx_->picture.b_index;
  // The factor 2 turns half pels into full pels, and n + 1 is the distance the vector spans. With
  // n = 2, i = 0 and vh = 12, d is 6: the forward start moves 2 pels, the backward one -4, and rx
  // is 13 / 6 + 1 = 3. The ranges never fall below 1.
  int32_t d = 2 * n + 2;
  *rx = (abs32(vh) + 1) / d + 1;
  *ry = (abs32(vv) + 1) / d + 1;
  *fs = {x_ + (i + 1) * vh / d, y_ + (i + 1) * vv / d};
  *bs = {x_ - vh * (n - i) / d, y_ - vv * (n - i) / d};
  return true;
}

void SseDecision::set_frame(int dir, Pos p) {
  mb_->vectors[0][dir][0] = static_cast<int16_t>(p.x - 2 * x_);
  mb_->vectors[0][dir][1] = static_cast<int16_t>(p.y - 2 * y_);
}

// Vertical field positions are doubled so that stored vectors use frame half pels, as set_frame
// does: t.y = 35 at y_ = 32 stores 70 - 64 = 6. neighbour_offset relies on this to treat both
// components alike.
void SseDecision::set_field(int dir, FieldPos t, FieldPos u) {
  mb_->vectors[0][dir][0] = static_cast<int16_t>(t.x - 2 * x_);
  mb_->vectors[0][dir][1] = static_cast<int16_t>(2 * t.y - 2 * y_);
  mb_->vectors[1][dir][0] = static_cast<int16_t>(u.x - 2 * x_);
  mb_->vectors[1][dir][1] = static_cast<int16_t>(2 * u.y - 2 * y_);
  mb_->field_select[0][dir] = static_cast<uint8_t>(t.select);
  mb_->field_select[1][dir] = static_cast<uint8_t>(u.select);
}

// The strict comparison makes the last of several equal minima win: {5, 5, 9, 9, 9, 9} gives 1, so
// field motion beats frame motion on a tie.
int six_way_winner(const int32_t sad[6]) {
  for (int i = 0; i < 5; ++i) {
    bool below_all = true;
    for (int j = i + 1; j < 6; ++j) below_all = below_all && sad[i] < sad[j];
    if (below_all) return i;
  }
  return 5;
}

void finish_p_decision(SseDecision& d, bool field, const FieldSearch& fs, Pos f, uint32_t result,
                       uint64_t t_intra) {
  MbInfo* mb = d.mb_;
  if (result > d.cost_in_ && result >= t_intra) {
    mb->macroblock_type = MB_INTRA;
    return;
  }
  uint32_t s0 = d.sse_frame(0, d.zero());
  // The zero vector wins unless it costs over a quarter more than the prediction: against a result
  // of 4000 it is taken up to 5000. Below 2304 it wins regardless.
  if (4ull * s0 <= 5ull * result || s0 < 2304) {
    // Without the forward bit, later neighbours do not take this entry as a source for their
    // starts.
    mb->macroblock_type = 0;
    mb->motion_type = MOTION_FRAME;
    d.set_frame(0, d.zero());
    // The cost must describe the prediction actually chosen, so the zero vector's error replaces
    // the searched one.
    result = s0;
  } else {
    mb->macroblock_type = MB_FORWARD;
    mb->motion_type = field ? MOTION_FIELD : MOTION_FRAME;
    if (field)
      d.set_field(0, fs.top, fs.bottom);
    else
      d.set_frame(0, f);
  }
  d.keep_cost(result);
}

uint32_t six_way_result(const SseDecision& d, int winner, const FieldSearch& ff,
                        const FieldSearch& bf, uint8_t* type, bool* field) {
  *field = (winner & 1) != 0;
  *type = winner < 2 ? MB_FORWARD | MB_BACKWARD : winner < 4 ? MB_FORWARD : MB_BACKWARD;
  // Only the winner is measured again, as squared error. Its cases must match the order of the
  // candidate array: odd indices are field motion, and each pair shares one direction type.
  switch (winner) {
    case 0:
      return d.bsse_frame(ff.frame, bf.frame);
    case 1:
      return d.bsse_field(ff.top, ff.bottom, bf.top, bf.bottom);
    case 2:
      return d.sse_frame(0, ff.frame);
    case 3:
      return d.sse_field(0, ff.top, ff.bottom);
    case 4:
      return d.sse_frame(1, bf.frame);
    default:
      return d.sse_field(1, bf.top, bf.bottom);
  }
}

void finish_b_decision(SseDecision& d, uint8_t type, bool field, const FieldSearch& ff,
                       const FieldSearch& bf, Pos f, Pos b, uint32_t result, uint64_t t_intra) {
  MbInfo* mb = d.mb_;
  if (result > d.cost_in_ && result >= t_intra) {
    mb->macroblock_type = MB_INTRA;
    return;
  }
  mb->macroblock_type = type;
  mb->motion_type = field ? MOTION_FIELD : MOTION_FRAME;
  // Both directions are written whatever the type, so the direction bits in macroblock_type decide
  // which vectors count. The field pairs hold search results only when field is set.
  if (field) {
    d.set_field(0, ff.top, ff.bottom);
    d.set_field(1, bf.top, bf.bottom);
  } else {
    d.set_frame(0, f);
    d.set_frame(1, b);
  }
  d.keep_cost(result);
}

}  // namespace tarnenc
