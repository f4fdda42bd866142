// Decisions of search mode 17: no window is scanned. Candidate vectors come
// from the neighbouring decisions and the co-located macroblock of the last P
// picture, plus their median; the best of them is improved by small step
// searches (and a half-pel ring when refinement is on), on frame blocks and on
// each field against each reference field.
#include "common/picture_type.h"
#include "motion/decision_measures.h"
#include "motion/field_decisions.h"

namespace tarnenc {

namespace {

// build_candidates adds at most seven vectors: four neighbours, two field vectors of the
// co-located macroblock and one median.
constexpr int kMaxCandidates = 12;

// SADs of one block kind (frame, top field, bottom field) against one plane
// (the frame, or one field of the reference). Positions are full pels in the
// plane's own rows.
struct Probe {
  SadFn sad;
  const uint8_t* base;
  int32_t stride;
  SadArgs args;  // block, its stride, rows; the limit is set per call
  // The limit goes into a copy of args, so one probe can serve many calls. Callers that pass the
  // best SAD so far only test whether the result is below it; callers that add results together
  // pass 65535 instead.
  int32_t at(int32_t px, int32_t py, int32_t limit) const {
    SadArgs a = args;
    a.limit = limit;
    return sad(base + px + static_cast<ptrdiff_t>(py) * stride, &a);
  }
};

// The best position of one category with its SAD.
struct Best {
  int32_t x, y;
  int32_t sad;
};

// Both ends of the window are inclusive, in the rows of the plane that is probed: frame rows for
// win_, field rows for field_win_.
bool inside(const SearchWindow& w, int32_t px, int32_t py) {
  return px >= w.x0 && px <= w.x1 && py >= w.y0 && py <= w.y1;
}

// Steps from the best position until no point of the pattern beats it. Each
// point is taken when it beats the best so far; the last one taken becomes the
// centre. pattern(px, py, qx, qy, probe_at) names the points around the centre
// (px, py), (qx, qy) being the centre before the last step, by calling
// probe_at(when, x, y); points outside the window are passed over.
template <class Pattern>
void walk_steps(const Probe& probe, Best* b, const SearchWindow& win, Pattern pattern) {
  // The previous centre starts equal to the current one, so the last step is (0, 0) on the first
  // pass. Every condition of both patterns then holds and all of their points are tried.
  int32_t qx = b->x, qy = b->y;
  for (;;) {
    const int32_t px = b->x, py = b->y;
    bool taken = false;
    int32_t tx = px, ty = py;
    // b->sad drops as soon as a point wins, so later points of the same pass must beat it too. The
    // centre px, py stays fixed until the pass ends; moving b->x and b->y here would leave
    // position and pattern out of step.
    auto probe_at = [&](bool when, int32_t cx, int32_t cy) {
      if (!when || !inside(win, cx, cy)) return;
      int32_t s = probe.at(cx, cy, b->sad);
      if (s < b->sad) {
        b->sad = s;
        tx = cx;
        ty = cy;
        taken = true;
      }
    };
    pattern(px, py, qx, qy, probe_at);
    // Another pass needs a strictly lower SAD, so equal values cannot make the walk circle and it
    // must end.
    if (!taken) return;
    qx = px;
    qy = py;
    b->x = tx;
    b->y = ty;
  }
}

// Wide step pattern: two pels along the axes, one along the diagonals, the
// points behind the last step left out.
void refine_full_pel_steps(const Probe& probe, Best* b, const SearchWindow& win) {
  walk_steps(probe, b, win, [](int32_t px, int32_t py, int32_t qx, int32_t qy, auto& probe_at) {
    const int32_t dx = px - qx, dy = py - qy;
    probe_at(dx <= 0, px - 2, py);
    probe_at(dx >= 0 && dy >= 0, px - 1, py - 1);
    probe_at(dy <= 0, px, py - 2);
    probe_at(dx <= 0 && dy >= 0, px + 1, py - 1);
    probe_at(dx >= 0, px + 2, py);
    probe_at(dx <= 0 && dy <= 0, px + 1, py + 1);
    probe_at(dy >= 0, px, py + 2);
    probe_at(dx >= 0 && dy <= 0, px - 1, py + 1);
  });
}

// Narrow step pattern: the four neighbours one pel away, not stepping back.
void refine_half_pel_steps(const Probe& probe, Best* b, const SearchWindow& win) {
  walk_steps(probe, b, win, [](int32_t px, int32_t py, int32_t qx, int32_t qy, auto& probe_at) {
    const int32_t pts[4][2] = {{px + 1, py}, {px - 1, py}, {px, py - 1}, {px, py + 1}};
    // The centre before the last step has already lost to the current one, so it is not measured
    // again. After a step from (10, 5) to (11, 5), the point (10, 5) is left out. Run after the
    // wide steps, this reaches the axis positions one pel away that they jump over.
    for (const auto& p : pts) probe_at(p[0] != qx || p[1] != qy, p[0], p[1]);
  });
}

// The eight half-pel neighbours of a full-pel best, inside the plane. Returns
// the half-pel offset chosen ((0, 0) when none is better).
Pos half_pel_ring(const EncoderContext* ctx, const Probe& probe, Best* b, int32_t plane_rows,
                  int32_t rows) {
  // A half-pel step to the right reads 17 columns, px to px + 16, so px must be below the width
  // minus 16; downwards the same holds with one extra row. plane_rows counts the rows of the
  // probed plane, which is half the picture height for a field.
  const int32_t px = b->x, py = b->y;
  const bool left = px > 0, right = px < ctx->geometry.coded_width - 16;
  const bool up = py > 0, down = py < plane_rows - rows;
  struct Point {
    bool ok;
    int32_t dx, dy;
  };
  const Point pts[8] = {{left, -1, 0}, {left && up, -1, -1}, {left && down, -1, 1},
                        {right, 1, 0}, {right && up, 1, -1}, {right && down, 1, 1},
                        {up, 0, -1},   {down, 0, 1}};
  Pos chosen{0, 0};
  for (const Point& p : pts) {
    if (!p.ok) continue;
    // Half-pel offset -1 reads from the pel before with the half flag set.
    int32_t cx = px + (p.dx < 0 ? -1 : 0), cy = py + (p.dy < 0 ? -1 : 0);
    SadArgs a = probe.args;
    a.limit = b->sad;
    int32_t s = ctx->kernels.sad_half_pel(
        probe.base + cx + static_cast<ptrdiff_t>(cy) * probe.stride, p.dx != 0, p.dy != 0, &a);
    if (s < b->sad) {
      b->sad = s;
      // Only the SAD in b is updated; b->x and b->y stay at the full-pel position. The caller must
      // add the offset to the doubled position: px = 20 with dx = -1 gives 39, which is column 19
      // with the half flag set.
      chosen = {p.dx, p.dy};
    }
  }
  return chosen;
}

// Refines the candidates of one macroblock in one reference. It measures by SAD while searching
// and reports the squared error of the final position, which is what the decision compares with
// its thresholds.
class CandidateRefiner {
 public:
  CandidateRefiner(EncoderContext* ctx, const uint8_t* ref_y, const uint8_t* block, int32_t x,
                   int32_t y, const CandidateWindow& window)
      : ctx_(ctx),
        ref_(ref_y),
        x_(x),
        y_(y),
        w_(ctx->geometry.coded_width),
        win_{window.x0, window.x1, window.y0, window.y1},
        field_win_{window.x0, window.x1, window.y0 >> 1, window.y1 >> 1} {
    const MotionSlots& m = ctx->motion->motion_slots;
    // The largest SAD of a 16x16 block is 256 * 255 = 65280, so a limit of 65535 cannot be reached
    // and gives complete sums.
    frame_ = {m.sad_16x16, ref_y, w_, {block, w_, 16, 65535}};
    // [block field][reference field]
    for (int bf = 0; bf < 2; ++bf)
      for (int rf = 0; rf < 2; ++rf)
        field_[bf][rf] = {m.sad_16x8, ref_y + rf * w_, 2 * w_, {block + bf * w_, 2 * w_, 8, 65535}};
    // The lowest bit of the mode number switches the half-pel ring: 17 & 1 is 1, so mode 17 has it
    // on.
    refine_bit_ = (ctx->params.motion_search_mode & 1) != 0;
  }

  // The zero vector is the starting best, so an empty list still gives a valid result. The
  // caller's h and v are clamped in place, and mb->motion_type is set as a second output beside
  // the returned vectors.
  CandidateResult frame_only(int16_t* h, int16_t* v, int32_t count, bool wide, MbInfo* mb) {
    Best best{x_, y_, frame_.at(x_, y_, 65535)};
    for (int32_t i = 0; i < count; ++i) {
      clamp_candidate(&h[i], &v[i]);
      // Duplicates are looked for after clamping, so candidates that end on the same edge of the
      // window are measured once.
      bool seen = false;
      for (int32_t j = 0; j < i && !seen; ++j) seen = h[j] == h[i] && v[j] == v[i];
      if (seen) continue;
      // Candidates are in half pels; the shift rounds down to full pels, so 5 becomes 2 and -3
      // becomes -2.
      int32_t px = x_ + (h[i] >> 1), py = y_ + (v[i] >> 1);
      int32_t s = frame_.at(px, py, best.sad);
      if (s < best.sad) best = {px, py, s};
    }
    if (wide) refine_full_pel_steps(frame_, &best, win_);
    refine_half_pel_steps(frame_, &best, win_);
    Pos off{0, 0};
    if (refine_bit_) off = half_pel_ring(ctx_, frame_, &best, ctx_->geometry.coded_height, 16);
    mb->motion_type = MOTION_FRAME;
    CandidateResult r{};
    // Vectors are half-pel offsets from the macroblock. With x_ = 32, best.x = 35 and off.x = -1
    // the component is 2 * 3 - 1 = 5.
    r.top[0] = r.bottom[0] = static_cast<int16_t>(2 * (best.x - x_) + off.x);
    r.top[1] = r.bottom[1] = static_cast<int16_t>(2 * (best.y - y_) + off.y);
    r.sse = sse_frame({2 * best.x + off.x, 2 * best.y + off.y});
    // Each field predicted from the field of its own parity is what a frame vector amounts to.
    // as_field needs these values when the other direction of a B macroblock chose field motion.
    r.top_select = 0;
    r.bottom_select = 1;
    return r;
  }

  // Runs five searches side by side from the same candidates, one frame and four field categories,
  // and then compares the better top plus the better bottom field with the frame. As in
  // frame_only, h and v are clamped in place and mb->motion_type tells which kind won.
  CandidateResult with_fields(int16_t* h, int16_t* v, int32_t count, bool wide, MbInfo* mb) {
    // Categories: 0 frame, 1 top-same, 2 top-opposite, 3 bottom-same, 4 bottom-opposite.
    const Probe* probes[5] = {&frame_, &field_[0][0], &field_[0][1], &field_[1][1], &field_[1][0]};
    const int32_t fy = y_ >> 1;
    Best best[5];
    for (int c = 1; c < 5; ++c) best[c] = {x_, fy, probes[c]->at(x_, fy, 65535)};
    // At zero displacement the frame block is exactly its two fields against the fields of the
    // same parity, so the frame SAD is their sum and needs no extra call.
    best[0] = {x_, y_, best[1].sad + best[3].sad};
    for (int32_t i = 0; i < count; ++i) {
      clamp_candidate(&h[i], &v[i]);
      // Clearing the lowest bit leaves whole frame lines. For v = 7, vc is 6: three frame lines,
      // and one field row after vc >> 2.
      const int32_t vc = v[i] & ~1;
      bool seen = false;
      for (int32_t j = 0; j < i && !seen; ++j) seen = h[j] == h[i] && (v[j] & ~1) == vc;
      if (seen) continue;
      const int32_t px = x_ + (h[i] >> 1), pr = fy + (vc >> 2);
      int32_t s[5];
      for (int c = 1; c < 5; ++c) s[c] = probes[c]->at(px, pr, 65535);
      // Field SADs add up to the frame SAD only when the shift is an even number of frame lines,
      // so that each field meets its own parity. vc = 8 is four lines, or two field rows, and uses
      // the sum; vc = 6 is three lines and needs its own measurement. The field calls above use
      // the full limit because of this sum.
      s[0] = (vc & 3) == 0 ? s[1] + s[3] : frame_.at(px, y_ + (vc >> 1), 65535);
      for (int c = 0; c < 5; ++c)
        if (s[c] < best[c].sad) best[c] = {px, c == 0 ? y_ + (vc >> 1) : pr, s[c]};
    }
    for (int c = 0; c < 5; ++c) {
      const SearchWindow& win = c == 0 ? win_ : field_win_;
      if (wide) refine_full_pel_steps(*probes[c], &best[c], win);
      refine_half_pel_steps(*probes[c], &best[c], win);
    }
    // On equal SADs the reference field of the same parity is kept.
    const int top = best[2].sad < best[1].sad ? 2 : 1;
    const int bottom = best[4].sad < best[3].sad ? 4 : 3;
    CandidateResult r{};
    // Fields must be strictly better in total; a tie keeps the frame vector.
    if (best[top].sad + best[bottom].sad < best[0].sad) {
      mb->motion_type = MOTION_FIELD;
      Pos ot{0, 0}, ob{0, 0};
      if (refine_bit_) {
        ot = half_pel_ring(ctx_, *probes[top], &best[top], ctx_->geometry.coded_height / 2, 8);
        ob =
            half_pel_ring(ctx_, *probes[bottom], &best[bottom], ctx_->geometry.coded_height / 2, 8);
      }
      // select is the reference field, 0 top and 1 bottom. Category 2 is the top block from the
      // bottom field and category 3 the bottom block from the bottom field, so both give 1.
      FieldPos t{2 * best[top].x + ot.x, 2 * best[top].y + ot.y, top == 2 ? 1 : 0};
      FieldPos u{2 * best[bottom].x + ob.x, 2 * best[bottom].y + ob.y, bottom == 3 ? 1 : 0};
      // Field vectors: vertical in half field lines, stored doubled.
      r.top[0] = static_cast<int16_t>(t.x - 2 * x_);
      // t.y counts half field lines and y_ equals twice the field row of the block, so the
      // difference is the displacement. With y_ = 32, field row 18 and an offset of 1, t.y is 37
      // and the stored value is 2 * 5 = 10; as_field turns it back into 37.
      r.top[1] = static_cast<int16_t>(2 * (t.y - y_));
      r.bottom[0] = static_cast<int16_t>(u.x - 2 * x_);
      r.bottom[1] = static_cast<int16_t>(2 * (u.y - y_));
      r.top_select = static_cast<uint8_t>(t.select);
      r.bottom_select = static_cast<uint8_t>(u.select);
      r.sse = sse_field(t, u);
    } else {
      mb->motion_type = MOTION_FRAME;
      Pos off{0, 0};
      if (refine_bit_) off = half_pel_ring(ctx_, frame_, &best[0], ctx_->geometry.coded_height, 16);
      r.top[0] = r.bottom[0] = static_cast<int16_t>(2 * (best[0].x - x_) + off.x);
      r.top[1] = r.bottom[1] = static_cast<int16_t>(2 * (best[0].y - y_) + off.y);
      r.top_select = 0;
      r.bottom_select = 1;
      r.sse = sse_frame({2 * best[0].x + off.x, 2 * best[0].y + off.y});
    }
    return r;
  }

 private:
  // Both components into the window, so that every block read stays inside
  // the reference whatever the neighbour or kept decision held.
  void clamp_candidate(int16_t* h, int16_t* v) const {
    *h = static_cast<int16_t>(std::clamp<int32_t>(*h, 2 * (win_.x0 - x_), 2 * (win_.x1 - x_)));
    *v = static_cast<int16_t>(std::clamp<int32_t>(*v, 2 * (win_.y0 - y_), 2 * (win_.y1 - y_)));
  }

  uint32_t sse_frame(Pos p) const {
    const uint8_t* c = ref_ + (p.x >> 1) + static_cast<ptrdiff_t>(p.y >> 1) * w_;
    return static_cast<uint32_t>(
        ctx_->kernels.sse_half_pel(c, frame_.args.block, w_, p.x & 1, p.y & 1, 16));
  }

  uint32_t sse_field(FieldPos t, FieldPos u) const {
    const PixelKernelTable& k = ctx_->kernels;
    auto at = [&](FieldPos p) {
      return ref_ + (p.x >> 1) + (p.select ? w_ : 0) + 2 * static_cast<ptrdiff_t>(w_) * (p.y >> 1);
    };
    const uint8_t* block = frame_.args.block;
    return static_cast<uint32_t>(k.sse_half_pel(at(t), block, 2 * w_, t.x & 1, t.y & 1, 8)) +
           static_cast<uint32_t>(k.sse_half_pel(at(u), block + w_, 2 * w_, u.x & 1, u.y & 1, 8));
  }

  EncoderContext* ctx_;
  const uint8_t* ref_;
  int32_t x_, y_, w_;
  // win_ is in frame rows and field_win_ in field rows; each must go with probes of its own kind.
  SearchWindow win_, field_win_;
  Probe frame_;
  Probe field_[2][2];
  bool refine_bit_;
};

// The candidate a neighbour gives for a direction: its frame vector, or the
// rounded mean of its field vectors (vertical in frame units).
bool neighbour_candidate(const MbInfo* n, int dir, int16_t out[2]) {
  if (!n || !(n->macroblock_type & (dir == 0 ? MB_FORWARD : MB_BACKWARD))) return false;
  const int16_t* u = n->vectors[0][dir];
  const int16_t* w = n->vectors[1][dir];
  if (n->motion_type == MOTION_FRAME) {
    out[0] = u[0];
    out[1] = u[1];
  } else if (n->motion_type == MOTION_FIELD) {
    // Field vectors are stored with the vertical part doubled, so their mean is already in frame
    // units. Components 5 and 8 give (5 + 1 + 8) >> 1 = 7.
    out[0] = static_cast<int16_t>((u[0] + 1 + w[0]) >> 1);
    out[1] = static_cast<int16_t>((u[1] + 1 + w[1]) >> 1);
  } else {
    return false;
  }
  return true;
}

// For 7, -2 and 3 the inner values are -2 and min(7, 3) = 3, and the larger, 3, is the median.
int16_t median3(int16_t a, int16_t b, int16_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Zero vectors are not stored because the refiner measures the zero position anyway, and a full
// list drops further entries. The arrays must start zeroed: build_candidates may read entries at
// or beyond count when zero vectors were left out.
struct CandidateList {
  int16_t h[kMaxCandidates] = {};
  int16_t v[kMaxCandidates] = {};
  int32_t count = 0;
  bool wide = false;
  void add(int16_t ch, int16_t cv) {
    if ((ch != 0 || cv != 0) && count < kMaxCandidates) {
      h[count] = ch;
      v[count] = cv;
      ++count;
    }
  }
};

// Pointers may be null, at the picture edges or when there is no row above or no P picture data,
// so each use tests them first.
struct Neighbours {
  const MbInfo* l;
  const MbInfo* a;
  const MbInfo* ar;
  const MbInfo* al;
  const MbPInfo* p;
};

CandidateList build_candidates(const EncoderContext* ctx, const Neighbours& nb, int dir, int32_t x,
                               int32_t y) {
  CandidateList list;
  const MbInfo* order[4] = {nb.l, nb.a, nb.ar, nb.al};
  int16_t c[2];
  for (const MbInfo* n : order)
    if (neighbour_candidate(n, dir, c)) list.add(c[0], c[1]);
  // The co-located vectors serve the forward direction only, and both field vectors are offered
  // separately rather than averaged.
  if (dir == 0 && nb.p && (nb.p->macroblock_type & MB_FORWARD) &&
      (nb.p->motion_type == MOTION_FIELD || nb.p->motion_type == MOTION_FRAME)) {
    list.add(nb.p->vectors[0][0], nb.p->vectors[0][1]);
    if (nb.p->motion_type == MOTION_FIELD) list.add(nb.p->vectors[1][0], nb.p->vectors[1][1]);
  }
  const uint8_t bit = dir == 0 ? MB_FORWARD : MB_BACKWARD;
  int n = 0;
  for (const MbInfo* e : {nb.l, nb.a, nb.ar}) n += e && (e->macroblock_type & bit) ? 1 : 0;
  if (n >= 2) {
    int16_t mh, mv;
    if (n == 3) {
      mh = median3(list.h[0], list.h[1], list.h[2]);
      mv = median3(list.v[0], list.v[1], list.v[2]);
    } else {
      mh = std::min(list.h[0], list.h[1]);
      mv = std::min(list.v[0], list.v[1]);
    }
    // A zero median would add nothing to the list, so the wide steps are asked for instead. The
    // first column and the first row do the same.
    if ((mh != 0 || mv != 0) && x != 0 && y != 0)
      list.add(mh, mv);
    else
      list.wide = true;
  } else if (ctx->picture.me_picture_type == PICTURE_TYPE_P) {
    list.wide = true;
  }
  return list;
}

// A vector of the left neighbour taken over as the initial candidate: kept
// inside the picture on every side (the right edge as the rule for it says,
// the others because a kept pre-encoded vector may point anywhere).
void limit_initial(const EncoderContext* ctx, int32_t x, int32_t y, int16_t v[2]) {
  int32_t h = v[0];
  // Moves the block back to the last position that fits. With width 720, x = 688 and h = 40, 688 +
  // 20 + 16 is 724, so h becomes 64 - 32 = 32 and the block starts at 704. Equality is included so
  // that a half-pel vector cannot read one column past the edge.
  if (x + (h >> 1) + 16 >= ctx->geometry.coded_width) h = 2 * (ctx->geometry.coded_width - x) - 32;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  v[0] = static_cast<int16_t>(
      std::clamp(h, -2 * x, std::max(2 * (ctx->geometry.last_mb_x - x), -2 * x)));
  v[1] = static_cast<int16_t>(std::clamp<int32_t>(
      v[1], -2 * y, std::max(2 * (ctx->geometry.coded_height - 16 - y), -2 * y)));
}

// A refined vector pair as field predictions; a frame vector serves both
// fields (top from the top field, bottom from the bottom field) with its
// vertical component's lowest bit cleared.
FieldPos as_field(const SseDecision& d, const int16_t v[2], uint8_t select) {
  // The field block starts at row y / 2, which is y in half field lines, so d.y_ is added
  // undoubled. A frame component of 7 becomes 6 >> 1 = 3 half field lines.
  return {2 * d.x_ + v[0], d.y_ + ((v[1] & ~1) >> 1), select};
}

void store(MbInfo* mb, int dir, const int16_t top[2], const int16_t bottom[2], uint8_t ts,
           uint8_t bs) {
  mb->vectors[0][dir][0] = top[0];
  mb->vectors[0][dir][1] = top[1];
  mb->vectors[1][dir][0] = bottom[0];
  mb->vectors[1][dir][1] = bottom[1];
  mb->field_select[0][dir] = ts;
  mb->field_select[1][dir] = bs;
}

// Zeroes the second vector and writes the field selects back unchanged.
void store_frame(MbInfo* mb, int dir, const int16_t v[2]) {
  const int16_t zero[2] = {0, 0};
  store(mb, dir, v, zero, mb->field_select[0][dir], mb->field_select[1][dir]);
}

// r may hold a frame result when only the other direction chose fields; its vertical part can then
// be odd, and clearing the lowest bit makes it a valid doubled field component.
void store_field(MbInfo* mb, int dir, const CandidateResult& r) {
  int16_t t[2] = {r.top[0], static_cast<int16_t>(r.top[1] & ~1)};
  int16_t b[2] = {r.bottom[0], static_cast<int16_t>(r.bottom[1] & ~1)};
  store(mb, dir, t, b, r.top_select, r.bottom_select);
}

}  // namespace

CandidateResult refine_candidate(EncoderContext* ctx, MbInfo* mb, const uint8_t* ref_y,
                                 const uint8_t* block, int32_t x, int32_t y,
                                 const CandidateWindow& window, int16_t* h, int16_t* v,
                                 int32_t count, bool wide) {
  // The h and v arrays must be writable and hold count entries. Both paths overwrite
  // mb->motion_type, so a caller that refines twice has to save it in between.
  CandidateRefiner r(ctx, ref_y, block, x, y, window);
  return ctx->picture.frame_pred_frame_dct ? r.frame_only(h, v, count, wide, mb)
                                           : r.with_fields(h, v, count, wide, mb);
}

void decide_macroblock_m17(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                           const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo* above,
                           MbInfo* mb) {
  const int type = ctx->picture.me_picture_type;
  if (type == PICTURE_TYPE_I) {
    mb->macroblock_type = MB_INTRA;
    return;
  }
  SseDecision d(ctx, fwd_y, bwd_y, cur_y, x, y, mb);
  const uint64_t t_search = search_threshold(ctx, mb), t_intra = intra_threshold(ctx, mb);
  Neighbours nb{};
  nb.l = x > 0 ? mb - 1 : nullptr;
  nb.a = above;
  nb.ar = above && x < ctx->geometry.last_mb_x ? above + 1 : nullptr;
  nb.al = above && x > 0 ? above - 1 : nullptr;
  nb.p = ctx->mb_P ? &ctx->mb_P[(x >> 4) + (y >> 4) * (ctx->geometry.coded_width >> 4)] : nullptr;
  // Both directions use the window of the forward search ranges.
  const SearchRange forward = picture_range(ctx->picture, 0);
  const SearchWindow sw = window_around(ctx, x, y, forward.x, forward.y);
  const CandidateWindow win{sw.x0, sw.x1, sw.y0, sw.y1};
  const Pos zero = d.zero();

  if (type == PICTURE_TYPE_P) {
    const uint32_t s0 = d.sse_frame(0, zero);
    CandidateResult r{};
    uint32_t sse = s0;
    bool searched = false;
    // The zero vector is measured first, and candidates are refined only when both the incoming
    // cost and the zero error are high enough to make it worthwhile.
    if (d.cost_in_ > t_search && s0 > 2303) {
      CandidateList list = build_candidates(ctx, nb, 0, x, y);
      r = refine_candidate(ctx, mb, fwd_y, d.block_, x, y, win, list.h, list.v, list.count,
                           list.wide);
      sse = r.sse;
      searched = true;
    }
    // Intra needs both conditions: an error above the incoming cost and one that reaches the
    // threshold.
    if (sse > d.cost_in_ && sse >= t_intra) {
      mb->macroblock_type = MB_INTRA;
      return;
    }
    uint32_t result;
    // The zero vector wins unless the search brings the error below four fifths of it. For s0 =
    // 5000, sse = 4000 keeps zero (20000 <= 20000) and 3999 does not. The 64-bit factors keep the
    // products from wrapping. motion_type is set again here because refinement may have left it at
    // field.
    if (!searched || 4ull * s0 <= 5ull * sse || s0 < 2304) {
      const int16_t z[2] = {0, 0};
      mb->macroblock_type = 0;
      mb->motion_type = MOTION_FRAME;
      store_frame(mb, 0, z);
      result = s0;
    } else {
      mb->macroblock_type = MB_FORWARD;
      if (mb->motion_type == MOTION_FIELD)
        store_field(mb, 0, r);
      else
        store_frame(mb, 0, r.top);
      result = sse;
    }
    d.keep_cost(result);
    return;
  }

  if (type == PICTURE_TYPE_B) {
    int16_t f0[2] = {0, 0}, b0[2] = {0, 0};
    uint8_t t0;
    uint32_t s_init;
    const uint8_t ltype = nb.l ? nb.l->macroblock_type & (MB_FORWARD | MB_BACKWARD) : 0;
    // The left neighbour's type and first vectors become the initial guess, even if it used field
    // motion. Without such a neighbour the better of the two zero predictions is taken, forward on
    // a tie.
    if (ltype) {
      f0[0] = nb.l->vectors[0][0][0];
      f0[1] = nb.l->vectors[0][0][1];
      b0[0] = nb.l->vectors[0][1][0];
      b0[1] = nb.l->vectors[0][1][1];
      limit_initial(ctx, x, y, f0);
      limit_initial(ctx, x, y, b0);
      t0 = ltype;
      Pos fp{zero.x + f0[0], zero.y + f0[1]}, bp{zero.x + b0[0], zero.y + b0[1]};
      s_init = t0 == MB_FORWARD    ? d.sse_frame(0, fp)
               : t0 == MB_BACKWARD ? d.sse_frame(1, bp)
                                   : d.bsse_frame(fp, bp);
    } else {
      t0 = MB_FORWARD;
      s_init = d.sse_frame(0, zero);
      uint32_t sb = d.sse_frame(1, zero);
      if (sb < s_init) {
        t0 = MB_BACKWARD;
        s_init = sb;
      }
    }
    const bool searched = d.cost_in_ > t_search && s_init > 2303;
    uint32_t result = s_init;
    uint8_t chosen = 0, motion = MOTION_FRAME;
    CandidateResult rf{}, rb{};
    if (searched) {
      CandidateList lf = build_candidates(ctx, nb, 0, x, y);
      rf = refine_candidate(ctx, mb, fwd_y, d.block_, x, y, win, lf.h, lf.v, lf.count, lf.wide);
      // The backward refinement below overwrites mb->motion_type, so the forward result has to be
      // read now.
      const uint8_t mf = mb->motion_type;
      Neighbours nbb = nb;
      nbb.p = nullptr;
      CandidateList lb = build_candidates(ctx, nbb, 1, x, y);
      rb = refine_candidate(ctx, mb, bwd_y, d.block_, x, y, win, lb.h, lb.v, lb.count, lb.wide);
      const uint8_t mbk = mb->motion_type;
      uint32_t sse_bi;
      // Two frame results are averaged as frame predictions. If either direction chose fields,
      // both are turned into field predictions so that they can be averaged line for line.
      if (mf == MOTION_FRAME && mbk == MOTION_FRAME)
        sse_bi = d.bsse_frame({zero.x + rf.top[0], zero.y + rf.top[1]},
                              {zero.x + rb.top[0], zero.y + rb.top[1]});
      else
        sse_bi = d.bsse_field(
            as_field(d, rf.top, rf.top_select), as_field(d, rf.bottom, rf.bottom_select),
            as_field(d, rb.top, rb.top_select), as_field(d, rb.bottom, rb.bottom_select));
      // Forward keeps ties against both others, and backward keeps a tie against the bidirectional
      // prediction. Errors of 3000 forward, 2800 backward and 2800 combined choose backward.
      if (rb.sse < rf.sse || sse_bi < rf.sse) {
        if (rb.sse < rf.sse && rb.sse <= sse_bi) {
          chosen = MB_BACKWARD;
          motion = mbk;
          result = rb.sse;
        } else {
          chosen = MB_FORWARD | MB_BACKWARD;
          motion = mf == MOTION_FIELD || mbk == MOTION_FIELD ? MOTION_FIELD : MOTION_FRAME;
          result = sse_bi;
        }
      } else {
        chosen = MB_FORWARD;
        motion = mf;
        result = rf.sse;
      }
    }
    if (result > d.cost_in_ && result >= t_intra) {
      mb->macroblock_type = MB_INTRA;
      return;
    }
    // The searched result must be below four fifths of the initial error: from 5000, 3999 is taken
    // and 4000 is not. Otherwise the initial guess is stored and result goes back to s_init, so
    // that the cost matches the stored vectors.
    if (searched && 5ull * result < 4ull * s_init && s_init > 2303) {
      mb->macroblock_type = chosen;
      mb->motion_type = motion;
      if (motion == MOTION_FIELD) {
        store_field(mb, 0, rf);
        store_field(mb, 1, rb);
      } else {
        store_frame(mb, 0, rf.top);
        store_frame(mb, 1, rb.top);
      }
    } else {
      mb->macroblock_type = t0;
      mb->motion_type = MOTION_FRAME;
      store_frame(mb, 0, f0);
      store_frame(mb, 1, b0);
      result = s_init;
    }
    d.keep_cost(result);
    return;
  }

  // Backward reference only.
  int16_t b0[2] = {0, 0};
  if (nb.l && nb.l->macroblock_type == MB_BACKWARD) {
    b0[0] = nb.l->vectors[0][1][0];
    b0[1] = nb.l->vectors[0][1][1];
    limit_initial(ctx, x, y, b0);
  }
  const uint32_t s_init = d.sse_frame(1, {zero.x + b0[0], zero.y + b0[1]});
  // If the search conditions fail, the list stays empty and wide stays false. Refinement still
  // runs then, from the zero position with the narrow steps.
  CandidateList lb;
  if (d.cost_in_ > t_search && s_init > 2303) {
    Neighbours nbb = nb;
    nbb.p = nullptr;
    lb = build_candidates(ctx, nbb, 1, x, y);
  }
  CandidateResult rb =
      refine_candidate(ctx, mb, bwd_y, d.block_, x, y, win, lb.h, lb.v, lb.count, lb.wide);
  if (rb.sse > d.cost_in_ && rb.sse > t_intra) {
    mb->macroblock_type = MB_INTRA;
    return;
  }
  uint32_t result;
  mb->macroblock_type = MB_BACKWARD;
  const int16_t z[2] = {0, 0};
  // The same four-fifths rule, here measured against the initial vector, which may be the left
  // neighbour's rather than zero. Keeping it requires frame motion to be set again after the
  // refinement.
  if (4ull * s_init <= 5ull * rb.sse || s_init < 2304) {
    mb->motion_type = MOTION_FRAME;
    store_frame(mb, 0, z);
    store_frame(mb, 1, b0);
    result = s_init;
  } else {
    if (mb->motion_type == MOTION_FIELD)
      store_field(mb, 1, rb);
    else
      store_frame(mb, 1, rb.top);
    result = rb.sse;
  }
  d.keep_cost(result);
}

}  // namespace tarnenc
