// Decisions of search modes 6 to 16: the skeleton of modes 4 and 5, with
// starts predicted from the left and the above neighbour, a penalty on
// candidates that stray from the predicted start, and the left neighbour's
// vector tried beside the zero vector when the macroblock is not searched.
#include "common/picture_type.h"
#include "motion/decision_measures.h"
#include "motion/field_decisions.h"

namespace tarnenc {

namespace {

// Combined offset of the left and the above neighbour: the horizontal
// component leans on the entry above, the vertical one on the entry to the left.
Pos combine(Pos l, Pos a) { return {(3 * a.x + 2 + l.x) >> 2, (3 * l.y + 2 + a.y) >> 2}; }

bool has(const MbInfo* n, uint8_t bit) { return n && (n->macroblock_type & bit); }

// P pictures with field motion allowed: a left neighbour's field vectors are
// scaled to the temporal distance of this macroblock's same-parity fields.
Pos p_offset_scaled(const EncoderContext* ctx, const MbInfo* l, const MbInfo* a) {
  bool lg = has(l, MB_FORWARD), ag = has(a, MB_FORWARD);
  Pos lo{0, 0}, ao{0, 0};
  if (lg) {
    if (l->motion_type == MOTION_FIELD) {
      int32_t s0 = l->field_select[0][0] == 0 ? ctx->motion->mv_scale[0] : 256;
      int32_t s1 = l->field_select[1][0] == 0 ? 256 : ctx->motion->mv_scale[1];
      int32_t cx = l->vectors[0][0][0] * s0, cy = l->vectors[0][0][1] * s0;
      int32_t dx = l->vectors[1][0][0] * s1, dy = l->vectors[1][0][1] * s1;
      lo = {(cx + dx + 512) >> 10, (cy + dy + 512) >> 10};
    } else {
      lo = SseDecision::neighbour_offset(*l, 0, 3);
    }
  }
  if (ag) ao = SseDecision::neighbour_offset(*a, 0, 3);
  if (lg && ag) return combine(lo, ao);
  return lg ? lo : ao;
}

// P pictures with frame motion only.
Pos p_offset_frame_only(const MbInfo* l, const MbInfo* a) {
  bool lg = has(l, MB_FORWARD), ag = has(a, MB_FORWARD);
  Pos lo = lg ? SseDecision::neighbour_offset(*l, 0, 3) : Pos{0, 0};
  if (!ag) return lo;
  Pos ao = SseDecision::neighbour_offset(*a, 0, 3);
  if (a->motion_type != MOTION_FIELD) return lg ? combine(lo, ao) : ao;
  return {ao.x, lg ? lo.y : ao.y};
}

// B pictures: the offset of a direction from l, a or both.
Pos b_offset(const MbInfo* l, const MbInfo* a, int dir) {
  uint8_t bit = dir == 0 ? MB_FORWARD : MB_BACKWARD;
  bool lg = has(l, bit), ag = has(a, bit);
  Pos lo = lg ? SseDecision::neighbour_offset(*l, dir, 3) : Pos{0, 0};
  Pos ao = ag ? SseDecision::neighbour_offset(*a, dir, 3) : Pos{0, 0};
  if (lg && ag) return combine(lo, ao);
  return lg ? lo : ao;
}

// Distance of a field pair from a start, half pels horizontally and half
// field lines (frame lines) vertically.
int32_t field_distance(const FieldSearch& r, Pos start) {
  return abs32(r.top.x - 2 * start.x) + abs32(r.bottom.x - 2 * start.x) + abs32(r.top.y - start.y) +
         abs32(r.bottom.y - start.y) + 4;
}

// A neighbour's vector taken over as a half-pel position, kept inside the
// window on both sides.
Pos taken_over(const SseDecision& d, const int16_t v[2], int dir) {
  return d.window(dir).clamp_half({2 * d.x_ + v[0], 2 * d.y_ + v[1]});
}

void decide_p(SseDecision& d, const MbInfo* l, const MbInfo* a, bool frame_only, bool searching,
              uint64_t t_intra) {
  EncoderContext* ctx = d.ctx_;
  FieldSearch fs{};
  Pos f = d.zero();
  bool field = false;
  uint32_t result;
  if (searching && !frame_only) {
    Pos o = p_offset_scaled(ctx, l, a);
    Pos start = d.window(0).clamp({d.x_ + o.x, d.y_ + o.y});
    fs = d.field_search(0, start, d.range(0));
    int32_t penalty = 3 * field_distance(fs, start);
    field = fs.field_sad + penalty < fs.frame_sad || fs.frame_sad == 65535;
    f = fs.frame;
    result = field || fs.field_sad < fs.frame_sad ? d.sse_field(0, fs.top, fs.bottom)
                                                  : d.sse_frame(0, f);
  } else if (searching) {
    Pos o = p_offset_frame_only(l, a);
    d.frame_search(0, {d.x_ + o.x, d.y_ + o.y}, d.range(0), &f);
    result = d.sse_frame(0, f);
  } else {
    result = d.sse_frame(0, f);
    if (has(l, MB_FORWARD) && l->motion_type != MOTION_FIELD &&
        (l->vectors[0][0][0] != 0 || l->vectors[0][0][1] != 0)) {
      Pos f2 = taken_over(d, l->vectors[0][0], 0);
      uint32_t s2 = d.sse_frame(0, f2);
      if (s2 < result) {
        f = f2;
        result = s2;
      }
    }
  }
  finish_p_decision(d, field, fs, f, result, t_intra);
}

void decide_b(SseDecision& d, const MbInfo* l, const MbInfo* a, bool frame_only, bool searching,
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
    if (d.x_ > 0 && d.colocated_starts(&fstart, &bstart, &rx, &ry)) {
      rf = rb = {rx, ry};
    } else {
      Pos fo = b_offset(l, a, 0), bo = b_offset(l, a, 1);
      fstart = {d.x_ + fo.x, d.y_ + fo.y};
      bstart = {d.x_ + bo.x, d.y_ + bo.y};
    }
    // Both sides: a start from a neighbour (or from a kept pre-encoded
    // decision) may lie below the window as well as above it.
    fstart = d.window(0).clamp(fstart);
    bstart = d.window(1).clamp(bstart);
    if (!frame_only) {
      ff = d.field_search(0, fstart, rf);
      bf = d.field_search(1, bstart, rb);
      f = ff.frame;
      b = bf.frame;
      int32_t sad[6];
      sad[2] = ff.frame_sad;
      sad[4] = bf.frame_sad;
      if (ff.frame_sad == 65535)
        sad[0] = sad[2] = 131070;
      else if (bf.frame_sad == 65535)
        sad[0] = sad[4] = 131070;
      else
        sad[0] = d.bsad_frame(f, b);
      sad[1] = d.bsad_field(ff.top, ff.bottom, bf.top, bf.bottom);
      sad[3] = ff.field_sad;
      sad[5] = bf.field_sad;
      // Frame-DCT macroblocks pay twice as much for straying field vectors.
      int32_t k = d.mb_->dct_type == 0 ? 8 : 4;
      int32_t pf = k * field_distance(ff, fstart), pb = k * field_distance(bf, bstart);
      int32_t df = abs32(f.x - 2 * fstart.x) + abs32(f.y - 2 * fstart.y);
      int32_t db = abs32(b.x - 2 * bstart.x) + abs32(b.y - 2 * bstart.y);
      sad[2] += df + 2;
      sad[4] += db + 2;
      sad[0] += df + db + 4;
      sad[3] += pf;
      sad[5] += pb;
      sad[1] += pf + pb;
      result = six_way_result(d, six_way_winner(sad), ff, bf, &type, &field);
    } else {
      d.frame_search(0, fstart, rf, &f);
      d.frame_search(1, bstart, rb, &b);
      type = frame_only_choice(d, f, b, &result);
    }
  } else {
    type = frame_only_choice(d, f, b, &result);
    // The left neighbour's vectors, charged 256 per half pel of distance.
    if (l && l->motion_type != MOTION_FIELD) {
      uint8_t lt = l->macroblock_type & (MB_FORWARD | MB_BACKWARD);
      Pos z = d.zero();
      if (lt == (MB_FORWARD | MB_BACKWARD)) {
        Pos f2 = taken_over(d, l->vectors[0][0], 0), b2 = taken_over(d, l->vectors[0][1], 1);
        uint32_t s2 = d.bsse_frame(f2, b2);
        uint64_t dist =
            abs32(f2.x - z.x) + abs32(f2.y - z.y) + abs32(b2.x - z.x) + abs32(b2.y - z.y);
        if (s2 < 256 * dist + result) {
          type = lt;
          f = f2;
          b = b2;
          result = s2;
        }
      } else if (lt == MB_FORWARD) {
        Pos f2 = taken_over(d, l->vectors[0][0], 0);
        uint32_t s2 = d.sse_frame(0, f2);
        if (s2 < 256ull * abs32(f2.x - z.x) + result) {
          type = lt;
          f = f2;
          result = s2;
        }
      } else if (lt == MB_BACKWARD) {
        Pos b2 = taken_over(d, l->vectors[0][1], 1);
        uint32_t s2 = d.sse_frame(1, b2);
        if (s2 < 256ull * (abs32(b2.x - z.x) + abs32(b2.y - z.y)) + result) {
          type = lt;
          b = b2;
          result = s2;
        }
      }
    }
  }
  finish_b_decision(d, type, field, ff, bf, f, b, result, t_intra);
}

}  // namespace

void decide_macroblock_m6(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                          const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo* above,
                          MbInfo* mb) {
  const int type = ctx->picture.me_picture_type;
  if (type == PICTURE_TYPE_I) {
    mb->macroblock_type = MB_INTRA;
    return;
  }
  SseDecision d(ctx, fwd_y, bwd_y, cur_y, x, y, mb);
  const MbInfo* left = x > 0 ? mb - 1 : nullptr;
  const bool searching = d.cost_in_ > search_threshold(ctx, mb);
  const uint64_t t_intra = intra_threshold(ctx, mb);
  const bool frame_only = ctx->picture.frame_pred_frame_dct != 0;
  if (type == PICTURE_TYPE_P) {
    decide_p(d, left, above, frame_only, searching, t_intra);
  } else if (type == PICTURE_TYPE_B) {
    decide_b(d, left, above, frame_only, searching, t_intra);
  } else {
    Pos start{x, y};
    if (has(left, MB_BACKWARD)) {
      Pos o = SseDecision::neighbour_offset(*left, 1, 1);
      start = {x + o.x, y + o.y};
    }
    decide_backward_only(d, d.window(1).clamp(start), frame_only, searching, t_intra);
  }
}

}  // namespace tarnenc
