// What the SSE-judged decisions share: the thresholds, the search windows, the
// frame and field measures on the references' reconstructed luma, predicted
// starts from the neighbours, and the searches through the motion slots.
//
// Units: a position is absolute; full pels, or half pels where a name says so.
// A field position has x in half pels and y in half field lines of the field,
// which is the same number as frame lines (field line k holds frame line 2k
// or 2k + 1).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/context.h"
#include "common/mb_info.h"
#include "motion/motion_estimator.h"

namespace tarnenc {

struct Pos {
  int32_t x, y;
};

// A field prediction: field position and the reference field (0 top, 1 bottom).
struct FieldPos {
  int32_t x, y, select;
};

// Block positions of a search window, full pels, inclusive.
struct SearchWindow {
  int32_t x0, x1, y0, y1;
  Pos clamp(Pos p) const { return {std::clamp(p.x, x0, x1), std::clamp(p.y, y0, y1)}; }
  // A half-pel position whose block stays inside the window's full-pel span.
  Pos clamp_half(Pos p) const {
    return {std::clamp(p.x, 2 * x0, 2 * x1), std::clamp(p.y, 2 * y0, 2 * y1)};
  }
};

// The window around (x, y) with half widths (hx, hy), kept inside the picture.
// A picture smaller than a macroblock in one direction still gives x1 >= x0.
inline SearchWindow window_around(const EncoderContext* ctx, int32_t x, int32_t y, int32_t hx,
                                  int32_t hy) {
  hx = std::max(hx, 0);
  hy = std::max(hy, 0);
  SearchWindow w{std::max(x - hx, 0), std::min(x + hx, ctx->geometry.last_mb_x),
                 std::max(y - hy, 0), std::min(y + hy, ctx->geometry.coded_height - 16)};
  w.x1 = std::max(w.x1, w.x0);
  w.y1 = std::max(w.y1, w.y0);
  return w;
}

// Half widths of a search window, full pels.
struct SearchRange {
  int32_t x, y;
};

// The picture's search range of direction dir: sxf, syf forward (0), sxb, syb
// backward (1).
inline SearchRange picture_range(const PictureParams& p, int dir) {
  return dir == 0 ? SearchRange{p.sxf, p.syf} : SearchRange{p.sxb, p.syb};
}

// The search_vector slot on one request: returns the SAD, the best position
// (half pels) in *best.
inline int32_t run_vector_search(EncoderContext* ctx, const SearchRequest& request, Pos* best) {
  VectorSearch s{request, 0, 0};
  const int32_t sad = ctx->motion->motion_slots.search_vector(ctx, &s);
  *best = {s.best_x, s.best_y};
  return sad;
}

// Result of a field-vector search against one reference.
struct FieldSearch {
  Pos frame;  // half pels; (2x, 2y) without a frame candidate
  FieldPos top, bottom;
  int32_t frame_sad;  // 65535: no frame candidate
  int32_t field_sad;
};

// Decision quantiser q x q, thresholds in 64 bits (the quantiser is clamped).
uint64_t search_threshold(const EncoderContext* ctx, const MbInfo* mb);
uint64_t intra_threshold(const EncoderContext* ctx, const MbInfo* mb);

// One macroblock's measures and searches.
class SseDecision {
 public:
  SseDecision(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y, const uint8_t* cur_y,
              int32_t x, int32_t y, MbInfo* mb);

  // Window of direction dir (0 forward, 1 backward) from the vector limits.
  SearchWindow window(int dir) const { return dir == 0 ? fwd_window_ : bwd_window_; }
  const uint8_t* ref_y(int dir) const { return dir == 0 ? fwd_y_ : bwd_y_; }
  Pos zero() const { return {2 * x_, 2 * y_}; }

  // SSE of the frame block at half-pel position p of a reference.
  uint32_t sse_frame(int dir, Pos p) const;
  // SSE of the two fields at field positions t (top) and u (bottom).
  uint32_t sse_field(int dir, FieldPos t, FieldPos u) const;
  uint32_t bsse_frame(Pos f, Pos b) const;
  // sse_frame(0, f), sse_frame(1, b) and bsse_frame(f, b), from one pass.
  void sse_frames(Pos f, Pos b, uint32_t out[3]) const;
  uint32_t bsse_field(FieldPos tf, FieldPos uf, FieldPos tb, FieldPos ub) const;
  int32_t bsad_frame(Pos f, Pos b) const;
  int32_t bsad_field(FieldPos tf, FieldPos uf, FieldPos tb, FieldPos ub) const;

  // The picture's search range of direction dir.
  SearchRange range(int dir) const { return picture_range(ctx_->picture, dir); }
  // Frame search through search_vector from a full-pel start (clamped into
  // the window on both sides); returns the SAD, best half-pel position in *p.
  int32_t frame_search(int dir, Pos start, SearchRange r, Pos* p) const;
  // Field-vector search through the slot from a full-pel start.
  FieldSearch field_search(int dir, Pos start, SearchRange r) const;

  // Start predicted from a neighbour's vectors of a direction (full pels,
  // relative): field motion rounds the mean of its two field vectors with
  // `field_round` (3, or 1), frame motion rounds half its vector.
  static Pos neighbour_offset(const MbInfo& n, int dir, int32_t field_round);

  // Starts and narrowed ranges from the co-located macroblock of the last P
  // picture, scaled to this B picture's distances. False when it gives none.
  bool colocated_starts(Pos* fs, Pos* bs, int32_t* rx, int32_t* ry) const;

  // Decision outputs.
  void set_frame(int dir, Pos p);
  void set_field(int dir, FieldPos t, FieldPos u);
  void keep_cost(uint32_t result) {
    if (result < mb_->cost) mb_->cost = result;
  }

  EncoderContext* ctx_;
  const uint8_t* fwd_y_;
  const uint8_t* bwd_y_;
  const uint8_t* block_;
  int32_t x_, y_, w_;
  MbInfo* mb_;
  uint32_t cost_in_;
  uint32_t block_sum_;  // the two luma sums read as unsigned 16-bit values
  SearchWindow fwd_window_, bwd_window_;

 private:
  const uint8_t* field_block(int dir, FieldPos p) const;
};

// The winner of the six B candidates in the order bidirectional frame,
// bidirectional field, forward frame, forward field, backward frame, backward
// field: the first one below every later one, else the last.
int six_way_winner(const int32_t sad[6]);

// Frame-only choice among forward, backward and bidirectional SSEs: 8, 4 or 12.
inline uint8_t frame_only_choice(uint32_t sf, uint32_t sb, uint32_t si, uint32_t* result) {
  if (sb < sf || si < sf) {
    if (si < sb) {
      *result = si;
      return MB_FORWARD | MB_BACKWARD;
    }
    *result = sb;
    return MB_BACKWARD;
  }
  *result = sf;
  return MB_FORWARD;
}
inline uint8_t frame_only_choice(const SseDecision& d, Pos f, Pos b, uint32_t* result) {
  uint32_t s[3];
  d.sse_frames(f, b, s);
  return frame_only_choice(s[0], s[1], s[2], result);
}

// P picture: intra, the zero vector, or the searched prediction (frame vector
// f, or the field pair of fs) when it beats the zero vector clearly.
void finish_p_decision(SseDecision& d, bool field, const FieldSearch& fs, Pos f, uint32_t result,
                       uint64_t t_intra);

// B picture with both field searches: the type, motion and squared error of
// the winner of the six candidates (index as six_way_winner gives it).
uint32_t six_way_result(const SseDecision& d, int winner, const FieldSearch& ff,
                        const FieldSearch& bf, uint8_t* type, bool* field);

// B picture: intra, or the chosen type with every computed vector of both
// directions (frame positions f and b, or the field pairs of ff and bf).
void finish_b_decision(SseDecision& d, uint8_t type, bool field, const FieldSearch& ff,
                       const FieldSearch& bf, Pos f, Pos b, uint32_t result, uint64_t t_intra);

// Decision of a B picture predicted from the backward reference only, from a
// start already predicted (modes 4 to 16).
void decide_backward_only(SseDecision& d, Pos start, bool frame_only, bool searching,
                          uint64_t t_intra);

inline int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

}  // namespace tarnenc
