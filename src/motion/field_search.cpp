// Field-vector search: four chained field searches (each field of the
// macroblock against each field of the reference), then a frame search near
// the mean of the two same-parity results.
//
// A vector found between fields of one temporal distance is carried to the
// other parity with the picture's mv_scale factors (1/256 units): the top
// field from the reference's bottom field and the bottom field from its top
// field lie half a frame period nearer or farther than the same-parity pairs.
#include "motion/decision_measures.h"
#include "motion/field_decisions.h"

namespace tarnenc {

namespace {

class FieldVectorSearch {
 public:
  FieldVectorSearch(EncoderContext* ctx, const PicturePlanes* ref, const uint8_t* block, int32_t x,
                    int32_t y, const SearchWindow& win, const MbInfo* mb)
      : ctx_(ctx),
        ref_(ref),
        block_(block),
        x_(x),
        y_(y),
        w_(ctx->geometry.coded_width),
        win_(win) {
    sum_top_ = static_cast<uint16_t>(mb->luma_sum_top);
    sum_bottom_ = static_cast<uint16_t>(mb->luma_sum_bottom);
    fy0_ = win.y0 >> 1;
    fy1_ = win.y1 >> 1;
  }

  // One field of the macroblock (bottom: false top, true bottom) against one
  // field of the reference (offset 0 top, coded_width bottom). The start is
  // in full pels and full field lines; *p receives x in half pels and y in
  // half field lines.
  int32_t field(bool bottom, int32_t ref_offset, int32_t sx, int32_t sy, int32_t rx, int32_t ry,
                Pos* p) const {
    sx = std::clamp(sx, win_.x0, win_.x1);
    sy = std::clamp(sy, fy0_, fy1_);
    const uint8_t* b = bottom ? block_ + w_ : block_;
    int32_t sum = static_cast<int32_t>(bottom ? sum_bottom_ : sum_top_);
    return run_vector_search(
        ctx_, {ref_, ref_offset, b, 2 * w_, 8, sum, sx, sy, rx, ry, win_.x0, win_.x1, fy0_, fy1_},
        p);
  }

  int32_t frame(int32_t sx, int32_t sy, int32_t rx, int32_t ry, Pos* p) const {
    sx = std::clamp(sx, win_.x0, win_.x1);
    sy = std::clamp(sy, win_.y0, win_.y1);
    return run_vector_search(ctx_,
                             {ref_, 0, block_, w_, 16, static_cast<int32_t>(sum_top_ + sum_bottom_),
                              sx, sy, rx, ry, win_.x0, win_.x1, win_.y0, win_.y1},
                             p);
  }

  EncoderContext* ctx_;
  const PicturePlanes* ref_;
  const uint8_t* block_;
  int32_t x_, y_, w_;
  SearchWindow win_;
  int32_t fy0_, fy1_;  // the window's rows in field lines
  uint32_t sum_top_, sum_bottom_;
};

}  // namespace

void search_field_vectors(EncoderContext* ctx, const PicturePlanes* ref, const uint8_t* block,
                          int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t frame_pos[2],
                          int32_t top_pos[2], int32_t bottom_pos[2], int32_t* frame_sad,
                          int32_t* field_sad, int32_t* top_select, int32_t* bottom_select,
                          const MbInfo* mb) {
  const SearchWindow win = window_around(ctx, x, y, frame_pos[0], frame_pos[1]);
  const FieldVectorSearch s(ctx, ref, block, x, y, win, mb);
  // A start carried from a neighbour (or a kept pre-encoded decision) may lie
  // anywhere: clamp it on both sides before the searches build on it.
  const int32_t sx = std::clamp(top_pos[0], win.x0, win.x1);
  const int32_t sy = std::clamp(top_pos[1], win.y0, win.y1);
  const bool backward = ref == &ctx->picture.bwd_ref;
  const int32_t s1 = ctx->motion->mv_scale[backward ? 6 : 4],
                s2 = ctx->motion->mv_scale[backward ? 7 : 5];
  const int32_t r = (rx + ry) >> 1;

  // Top field from the reference's top field.
  Pos p1;
  int32_t a1 = s.field(false, 0, sx, sy >> 1, rx, ry >> 1, &p1);

  // Top field from the reference's bottom field: from p1 when it lies close,
  // with narrower ranges, else from the start; carried to the other distance.
  Pos st;
  int32_t r2x, r2y;
  if (abs32(p1.x - 2 * x) + abs32(p1.y - y) < r ||
      abs32(p1.x - 2 * sx) + abs32(p1.y - sy) < ((rx + ry) >> 2)) {
    st = p1;
    r2x = (rx + 1) >> 1;
    r2y = (ry + 3) >> 2;
  } else {
    st = {2 * sx, sy};
    r2x = rx;
    r2y = (ry + 1) >> 1;
  }
  int32_t cx = std::clamp((((st.x - 2 * x) * s1) >> 9) + x, win.x0, win.x1);
  int32_t cy = std::clamp((((st.y - y) * s1 - 128) >> 8) + y, win.y0, win.y1);
  Pos p2;
  int32_t a2 = s.field(false, ctx->geometry.coded_width, cx, cy >> 1, r2x, r2y, &p2);

  // Bottom field from the reference's bottom field.
  Pos b3;  // start: x full pels, y half field lines
  int32_t r3x, r3y;
  if (abs32((p1.x >> 1) - sx) + abs32(p1.y - sy) > r) {
    b3 = {(p1.x + 2 + 2 * sx) >> 2, (sy + 1 + p1.y) >> 1};
    r3x = rx;
    r3y = (ry + 1) >> 1;
  } else {
    b3 = {p1.x >> 1, p1.y};
    r3x = (rx + 1) >> 1;
    r3y = (ry + 3) >> 2;
  }
  Pos p3;
  int32_t a3 = s.field(true, ctx->geometry.coded_width, b3.x, b3.y >> 1, r3x, r3y, &p3);

  // Bottom field from the reference's top field.
  Pos b4;
  int32_t r4x, r4y;
  if (abs32(p3.x - 2 * x) + 2 * abs32(p3.y - y) < r3x + r3y) {
    b4 = {p3.x >> 1, p3.y};
    r4x = (r3x + 1) >> 1;
    r4y = (r3y + 3) >> 2;
  } else {
    b4 = {sx, sy};
    r4x = r3x;
    r4y = r3y;
  }
  cx = std::clamp((((b4.x - x) * s2) >> 8) + x, win.x0, win.x1);
  cy = std::clamp((((b4.y - y) * s2 + 128) >> 8) + y, win.y0, win.y1);
  Pos p4;
  int32_t a4 = s.field(true, 0, cx, cy >> 1, r4x, r4y, &p4);

  // A frame vector near the mean of the same-parity vectors, when they agree
  // (or when the macroblock is coded with frame DCT anyway).
  int32_t spread_h = (abs32(p1.x - p3.x) + 7) >> 3, spread_v = (abs32(p1.y - p3.y) + 3) >> 2;
  if ((spread_h <= 2 && spread_v <= 2) || mb->dct_type == 0) {
    spread_h = std::max(spread_h, 1);
    spread_v = std::max(spread_v, 1);
    int32_t start_y = std::max((p1.y + 1 + p3.y) >> 1, win.y0);
    Pos f;
    *frame_sad = s.frame((p1.x + 3 + p3.x) >> 2, start_y, spread_h, spread_v, &f);
    frame_pos[0] = f.x;
    frame_pos[1] = f.y;
  } else {
    frame_pos[0] = 2 * x;
    frame_pos[1] = 2 * y;
    *frame_sad = 65535;
  }

  // The opposite-parity field only when strictly better.
  int32_t top_sad, bottom_sad;
  if (a2 < a1) {
    top_pos[0] = p2.x;
    top_pos[1] = p2.y;
    *top_select = 1;
    top_sad = a2;
  } else {
    top_pos[0] = p1.x;
    top_pos[1] = p1.y;
    *top_select = 0;
    top_sad = a1;
  }
  if (a4 < a3) {
    bottom_pos[0] = p4.x;
    bottom_pos[1] = p4.y;
    *bottom_select = 0;
    bottom_sad = a4;
  } else {
    bottom_pos[0] = p3.x;
    bottom_pos[1] = p3.y;
    *bottom_select = 1;
    bottom_sad = a3;
  }
  *field_sad = top_sad + bottom_sad;
}

}  // namespace tarnenc
