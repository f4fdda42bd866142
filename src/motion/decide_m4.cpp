// Decisions of search modes 4 and 5: predictions judged by their squared
// error at half-pel accuracy, field vectors searched beside frame vectors, six
// candidates in B pictures.
#include "common/picture_type.h"
#include "motion/decision_measures.h"
#include "motion/field_decisions.h"

namespace tarnenc {

namespace {

// The start of a direction from the left entry's vectors, clamped into the
// window; (x, y) without one.
Pos predicted_start(const SseDecision& d, const MbInfo* left, int dir, int32_t field_round) {
  Pos s{d.x_, d.y_};
  uint8_t bit = dir == 0 ? MB_FORWARD : MB_BACKWARD;
  // The bit is tested first because a neighbour that does not use this direction gives no usable
  // start. With it set, a left frame vector of 5 half pels moves the start (5 + 1) >> 1 = 3 full
  // pels.
  if (left && (left->macroblock_type & bit)) {
    Pos o = SseDecision::neighbour_offset(*left, dir, field_round);
    s = {d.x_ + o.x, d.y_ + o.y};
  }
  return d.window(dir).clamp(s);
}

// One field search delivers both a frame and a field candidate, so their SADs can be compared
// directly. With frame motion only, a plain frame search runs instead, and an unsearched
// macroblock is measured at the zero vector. In each case result is a squared error, which
// finish_p_decision compares with the incoming cost.
void decide_p(SseDecision& d, const MbInfo* left, bool frame_only, bool searching,
              uint64_t t_intra) {
  FieldSearch fs{};
  Pos f = d.zero();
  bool field = false;
  uint32_t result;
  if (searching && !frame_only) {
    fs = d.field_search(0, predicted_start(d, left, 0, 3), d.range(0));
    // Equal SADs keep frame motion here, unlike the backward-only case. The 65535 test forces
    // field motion when there is no frame candidate, even if the field SAD is just as large.
    field = fs.frame_sad > fs.field_sad || fs.frame_sad == 65535;
    f = fs.frame;
    result = field ? d.sse_field(0, fs.top, fs.bottom) : d.sse_frame(0, f);
  } else if (searching) {
    d.frame_search(0, predicted_start(d, left, 0, 3), d.range(0), &f);
    result = d.sse_frame(0, f);
  } else {
    result = d.sse_frame(0, f);
  }
  finish_p_decision(d, field, fs, f, result, t_intra);
}

void decide_b(SseDecision& d, const MbInfo* left, bool frame_only, bool searching,
              uint64_t t_intra) {
  Pos f = d.zero(), b = d.zero();
  FieldSearch ff{}, bf{};
  uint8_t type;
  bool field = false;
  uint32_t result;
  if (searching) {
    Pos fstart, bstart;
    SearchRange rf = d.range(0), rb = d.range(1);
    int32_t rx, ry;
    if (d.colocated_starts(&fstart, &bstart, &rx, &ry)) {
      // Both directions share the narrowed range, since the two starts are scaled from one
      // co-located vector. If that vector is refused, the full picture ranges stay in force around
      // the left neighbour's starts.
      rf = rb = {rx, ry};
      fstart = d.window(0).clamp(fstart);
      bstart = d.window(1).clamp(bstart);
    } else {
      fstart = predicted_start(d, left, 0, 3);
      bstart = predicted_start(d, left, 1, 3);
    }
    if (!frame_only) {
      ff = d.field_search(0, fstart, rf);
      bf = d.field_search(1, bstart, rb);
      f = ff.frame;
      b = bf.frame;
      // Bidirectional frame motion needs a frame candidate on both sides. If one is absent, entry
      // 0 becomes 65535 and equals entry 2 or 4, so it cannot be strictly below all later ones and
      // cannot win.
      int32_t sad[6] = {ff.frame_sad != 65535 && bf.frame_sad != 65535 ? d.bsad_frame(f, b) : 65535,
                        d.bsad_field(ff.top, ff.bottom, bf.top, bf.bottom),
                        ff.frame_sad,
                        ff.field_sad,
                        bf.frame_sad,
                        bf.field_sad};
      // SADs pick the winner, but the value carried on is its squared error, the unit of the intra
      // test.
      result = six_way_result(d, six_way_winner(sad), ff, bf, &type, &field);
    } else {
      d.frame_search(0, fstart, rf, &f);
      d.frame_search(1, bstart, rb, &b);
      type = frame_only_choice(d, f, b, &result);
    }
  } else {
    type = frame_only_choice(d, f, b, &result);
  }
  finish_b_decision(d, type, field, ff, bf, f, b, result, t_intra);
}

}  // namespace

// Backward-only B pictures (modes 4 to 16): frame motion only when its SAD is
// strictly below the field SAD, so ties take field motion.
void decide_backward_only(SseDecision& d, Pos start, bool frame_only, bool searching,
                          uint64_t t_intra) {
  MbInfo* mb = d.mb_;
  FieldSearch bf{};
  Pos b = d.zero();
  bool field = false;
  uint32_t result;
  if (searching && !frame_only) {
    bf = d.field_search(1, start, d.range(1));
    field = !(bf.frame_sad < bf.field_sad && bf.frame_sad != 65535);
    b = bf.frame;
    result = field ? d.sse_field(1, bf.top, bf.bottom) : d.sse_frame(1, b);
  } else {
    if (searching) d.frame_search(1, start, d.range(1), &b);
    result = d.sse_frame(1, b);
  }
  // Intra needs both conditions: worse than the incoming cost and at or above the threshold. The
  // return leaves motion type, vectors and cost untouched.
  if (result > d.cost_in_ && result >= t_intra) {
    mb->macroblock_type = MB_INTRA;
    return;
  }
  mb->macroblock_type = MB_BACKWARD;
  mb->motion_type = field ? MOTION_FIELD : MOTION_FRAME;
  // The field y is y_, not 2 * y_, because set_field doubles it: for y_ = 32 it stores 2 * 32 - 2
  // * 32 = 0.
  FieldPos zero_top{2 * d.x_, d.y_, 0}, zero_bottom{2 * d.x_, d.y_, 0};
  d.set_field(0, zero_top, zero_bottom);  // forward vectors (0, 0), selects 0
  if (field)
    d.set_field(1, bf.top, bf.bottom);
  else
    d.set_frame(1, b);
  d.keep_cost(result);
}

// The entry above is accepted for the common signature but not used. Since mb - 1 is read as the
// left neighbour, a row's entries must be adjacent and decided from left to right.
void decide_macroblock_m4(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                          const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo*, MbInfo* mb) {
  const int type = ctx->picture.me_picture_type;
  if (type == PICTURE_TYPE_I) {
    mb->macroblock_type = MB_INTRA;
    return;
  }
  SseDecision d(ctx, fwd_y, bwd_y, cur_y, x, y, mb);
  const MbInfo* left = x > 0 ? mb - 1 : nullptr;
  const bool searching = d.cost_in_ > search_threshold(ctx, mb);
  const uint64_t t_intra = intra_threshold(ctx, mb);
  // B pictures also keep to frame motion for a macroblock coded with frame DCT.
  bool frame_only =
      ctx->picture.frame_pred_frame_dct != 0 || (type != PICTURE_TYPE_P && mb->dct_type == 0);
  if (type == PICTURE_TYPE_P)
    decide_p(d, left, frame_only, searching, t_intra);
  else if (type == PICTURE_TYPE_B)
    decide_b(d, left, frame_only, searching, t_intra);
  else
    decide_backward_only(d, predicted_start(d, left, 1, 1), frame_only, searching, t_intra);
}

}  // namespace tarnenc
