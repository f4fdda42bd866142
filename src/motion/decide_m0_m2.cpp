// SAD-based macroblock decisions of search modes 0 to 3, and the conventions
// the decisions share (quantiser, thresholds, windows, the search call).
#include <algorithm>
#include <cstdlib>

#include "common/picture_type.h"
#include "motion/decision_measures.h"
#include "motion/motion_estimation.h"

namespace tarnenc {

namespace {

// e(S): an estimate of the squared error from a SAD.
inline uint32_t sq_estimate(int32_t s) {
  uint32_t q = static_cast<uint32_t>(s) >> 2;
  return (q * q) >> 4;
}

// Window of a direction: limits dir 0 forward, 1 backward.
SearchWindow window(const EncoderContext* ctx, int32_t x, int32_t y, int dir) {
  return window_around(ctx, x, y, ctx->picture.vector_limits[2 * dir],
                       ctx->picture.vector_limits[2 * dir + 1]);
}

class Decision {
 public:
  Decision(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y, const uint8_t* cur_y,
           int32_t x, int32_t y, MbInfo* mb)
      : ctx_(ctx),
        fwd_y_(fwd_y),
        bwd_y_(bwd_y),
        x_(x),
        y_(y),
        w_(ctx->geometry.coded_width),
        mb_(mb) {
    block_ = cur_y + x + static_cast<ptrdiff_t>(y) * w_;
    block_sum_ =
        static_cast<uint16_t>(mb->luma_sum_top) + static_cast<uint16_t>(mb->luma_sum_bottom);
    m_ = mb->cost >> 1;
  }

  int32_t sad16(const uint8_t* ref_y, int32_t px, int32_t py) const {
    SadArgs a{block_, w_, 16, 65535};
    return ctx_->motion->motion_slots.sad_16x16(ref_y + px + static_cast<ptrdiff_t>(py) * w_, &a);
  }

  // SAD against the average of the two half-pel predictions at half-pel
  // positions f and b.
  int32_t sad_bidir(Pos f, Pos b) const {
    const uint8_t* fp = fwd_y_ + (f.x >> 1) + static_cast<ptrdiff_t>(f.y >> 1) * w_;
    const uint8_t* bp = bwd_y_ + (b.x >> 1) + static_cast<ptrdiff_t>(b.y >> 1) * w_;
    return ctx_->kernels.sad_bidir_half_pel(fp, bp, block_, w_, f.x & 1, f.y & 1, b.x & 1, b.y & 1,
                                            16);
  }

  // Frame search in a reference; returns the SAD and the half-pel position.
  int32_t search(int dir, Pos start, SearchRange r, Pos* best) const {
    const SearchWindow f = window(ctx_, x_, y_, dir);
    start = f.clamp(start);
    const PicturePlanes* ref = dir == 0 ? &ctx_->picture.fwd_ref : &ctx_->picture.bwd_ref;
    return run_vector_search(ctx_,
                             {ref, 0, block_, w_, 16, static_cast<int32_t>(block_sum_), start.x,
                              start.y, r.x, r.y, f.x0, f.x1, f.y0, f.y1},
                             best);
  }

  // Intra when the estimate is above half the intra cost and the threshold.
  bool intra(uint32_t e, uint64_t t_intra) const { return e > m_ && e >= t_intra; }

  void set_vector(int dir, Pos p) {
    mb_->vectors[0][dir][0] = static_cast<int16_t>(p.x - 2 * x_);
    mb_->vectors[0][dir][1] = static_cast<int16_t>(p.y - 2 * y_);
  }

  // The cost of a non-intra decision: twice the result, when below the entry's.
  void keep_cost(uint32_t result) {
    uint32_t c = 2 * result;
    if (c < mb_->cost) mb_->cost = c;
  }

  // Frame motion; intra when the chosen estimate e says so, else the chosen
  // type with forward position f and backward position b (half pels).
  void conclude(uint8_t chosen, uint32_t e, uint64_t t_intra, Pos f, Pos b) {
    mb_->motion_type = MOTION_FRAME;
    if (intra(e, t_intra)) {
      mb_->macroblock_type = MB_INTRA;
      return;
    }
    mb_->macroblock_type = chosen;
    set_vector(0, f);
    set_vector(1, b);
    keep_cost(e);
  }

  EncoderContext* ctx_;
  const uint8_t* fwd_y_;
  const uint8_t* bwd_y_;
  const uint8_t* block_;
  int32_t x_, y_, w_;
  MbInfo* mb_;
  uint32_t block_sum_;
  uint32_t m_;  // half the intra cost estimate
};

// Thresholds in 64 bits: the weight and the quantiser are settings values.
uint64_t search_threshold(const EncoderContext* ctx, int32_t q) {
  return static_cast<uint64_t>(std::max(ctx->motion->search_threshold_weight, 0)) *
             static_cast<uint64_t>(q * q) +
         1536u;
}
uint64_t intra_threshold(int32_t q) { return 512u * static_cast<uint64_t>(q * q) + 2304u; }

// Start from the left entry's vector of a direction (field motion: the mean of
// its two field vectors), rounded; limited to the vector limits and the picture.
Pos left_start(const EncoderContext* ctx, const MbInfo& l, int32_t x, int32_t y, int dir) {
  Pos p;
  if (l.motion_type == MOTION_FIELD) {
    p = {x + ((l.vectors[0][dir][0] + 1 + l.vectors[1][dir][0]) >> 2),
         y + ((l.vectors[0][dir][1] + 1 + l.vectors[1][dir][1]) >> 2)};
  } else {
    p = {x + ((l.vectors[0][dir][0] + 1) >> 1), y + ((l.vectors[0][dir][1] + 1) >> 1)};
  }
  return window(ctx, x, y, dir).clamp(p);
}

}  // namespace

int32_t decision_quantiser(const EncoderContext* ctx, const MbInfo* mb) {
  // The settings' strength_level may be any int: a quantiser above 31 would
  // only overflow the thresholds.
  if (ctx->params.me_quant >= 1) return std::min(ctx->params.me_quant, 31);
  uint32_t q = mb->activity >> 13;
  return q > 31 ? 31 : q == 0 ? 1 : static_cast<int32_t>(q);
}

void decide_macroblock_m0(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                          const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo*, MbInfo* mb) {
  Decision d(ctx, fwd_y, bwd_y, cur_y, x, y, mb);
  int type = ctx->picture.me_picture_type;
  if (type == PICTURE_TYPE_I) {
    mb->macroblock_type = MB_INTRA;
    mb->cost = 2 * d.m_;
    return;
  }
  uint8_t chosen;
  int32_t s;
  if (type == PICTURE_TYPE_P) {
    s = d.sad16(fwd_y, x, y);
    chosen = 0;
  } else if (type == PICTURE_TYPE_B) {
    int32_t sf = d.sad16(fwd_y, x, y), sb = d.sad16(bwd_y, x, y);
    int32_t si = d.sad_bidir({2 * x, 2 * y}, {2 * x, 2 * y});
    if (sf <= sb && sf <= si) {
      chosen = MB_FORWARD;
      s = sf;
    } else if (sb <= si) {
      chosen = MB_BACKWARD;
      s = sb;
    } else {
      chosen = MB_FORWARD | MB_BACKWARD;
      s = si;
    }
  } else {  // 5: backward reference only
    s = d.sad16(bwd_y, x, y);
    chosen = MB_BACKWARD;
  }
  uint32_t e = sq_estimate(s);
  mb->motion_type = MOTION_FRAME;
  if (d.intra(e, 2304)) {
    mb->macroblock_type = MB_INTRA;
    mb->cost = 2 * d.m_;
    return;
  }
  mb->macroblock_type = chosen;
  d.set_vector(0, {2 * x, 2 * y});
  if (type != PICTURE_TYPE_P) d.set_vector(1, {2 * x, 2 * y});
  mb->cost = 2 * e;
}

void decide_macroblock_m2(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                          const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo*, MbInfo* mb) {
  Decision d(ctx, fwd_y, bwd_y, cur_y, x, y, mb);
  const PictureParams& pic = ctx->picture;
  int type = ctx->picture.me_picture_type;
  if (type == PICTURE_TYPE_I) {
    mb->macroblock_type = MB_INTRA;
    return;
  }
  int32_t q = decision_quantiser(ctx, mb);
  uint64_t t_search = search_threshold(ctx, q), t_intra = intra_threshold(q);
  bool searching = d.m_ > t_search;
  const MbInfo* left = x > 0 ? mb - 1 : nullptr;
  Pos zero{2 * x, 2 * y};

  if (type == PICTURE_TYPE_P) {
    Pos p = zero;
    uint32_t result;
    int32_t s;
    if (searching) {
      Pos start{x, y};
      if (left && (left->macroblock_type & MB_FORWARD))
        start = {x + (left->vectors[0][0][0] >> 1), y + (left->vectors[0][0][1] >> 1)};
      s = d.search(0, start, picture_range(pic, 0), &p);  // clamped into the window there
    } else {
      s = d.sad16(fwd_y, x, y);
    }
    uint32_t e = sq_estimate(s);
    mb->motion_type = MOTION_FRAME;
    if (d.intra(e, t_intra)) {
      mb->macroblock_type = MB_INTRA;
      return;
    }
    uint32_t e0 = sq_estimate(d.sad16(fwd_y, x, y));
    if (4ull * e0 <= 5ull * e || e0 < 2304) {
      mb->macroblock_type = 0;
      d.set_vector(0, zero);
      result = e0;
    } else {
      mb->macroblock_type = MB_FORWARD;
      d.set_vector(0, p);
      result = e;
    }
    d.keep_cost(result);
    return;
  }

  if (type == PICTURE_TYPE_B) {
    Pos f = zero, b = zero;
    int32_t sf, sb, si;
    if (searching) {
      Pos fs{x, y}, bs{x, y};
      SearchRange rf = picture_range(pic, 0), rb = picture_range(pic, 1);
      const MbPInfo& co = ctx->mb_P[(x >> 4) + (y >> 4) * (ctx->geometry.coded_width >> 4)];
      int32_t vh = co.vectors[0][0], vv = co.vectors[0][1];
      if ((co.macroblock_type & MB_FORWARD) && std::abs(vh) + std::abs(vv) <= 13) {
        // Scale the co-located P vector to this B picture's distances.
        int32_t n = ctx->picture.b_group_length, i = ctx->picture.b_index;
        int32_t dd = 2 * n + 2;
        int32_t rx = (std::abs(vh) + 1) / dd + 1, ry = (std::abs(vv) + 1) / dd + 1;
        rf = rb = {rx, ry};
        fs = {x + (i + 1) * vh / dd, y + (i + 1) * vv / dd};
        bs = {x - vh * (n - i) / dd, y - vv * (n - i) / dd};
        auto limit = [&](Pos p, int dir) {
          int32_t lh = ctx->picture.vector_limits[2 * dir],
                  lv = ctx->picture.vector_limits[2 * dir + 1];
          p.x = std::max(std::min(std::max(std::min(p.x, x + lh - rx), x - lh + rx),
                                  ctx->geometry.last_mb_x - rx),
                         rx);
          p.y = std::max(std::min(std::max(std::min(p.y, y + lv - ry), y - lv + ry),
                                  ctx->geometry.coded_height - 16 - ry),
                         ry);
          return p;
        };
        fs = limit(fs, 0);
        bs = limit(bs, 1);
      } else if (left && (left->macroblock_type & (MB_FORWARD | MB_BACKWARD))) {
        if (left->motion_type != MOTION_FIELD || (left->macroblock_type & MB_FORWARD))
          fs = left_start(ctx, *left, x, y, 0);
        if (left->motion_type != MOTION_FIELD || (left->macroblock_type & MB_BACKWARD))
          bs = left_start(ctx, *left, x, y, 1);
      }
      sf = d.search(0, fs, rf, &f);
      sb = d.search(1, bs, rb, &b);
      si = d.sad_bidir(f, b);
    } else {
      sf = d.sad16(fwd_y, x, y);
      sb = d.sad16(bwd_y, x, y);
      si = d.sad_bidir(zero, zero);
    }
    uint32_t ef = sq_estimate(sf), eb = sq_estimate(sb), ei = sq_estimate(si);
    uint8_t chosen;
    uint32_t e;
    if (eb < ef || ei < ef) {
      chosen = ei < eb ? (MB_FORWARD | MB_BACKWARD) : MB_BACKWARD;
      e = ei < eb ? ei : eb;
    } else {
      chosen = MB_FORWARD;
      e = ef;
    }
    d.conclude(chosen, e, t_intra, f, b);
    return;
  }

  // 5: backward reference only.
  Pos b = zero;
  int32_t s;
  if (searching) {
    Pos bs{x, y};
    if (left && (left->macroblock_type & MB_BACKWARD)) bs = left_start(ctx, *left, x, y, 1);
    s = d.search(1, bs, picture_range(pic, 1), &b);
  } else {
    s = d.sad16(bwd_y, x, y);
  }
  d.conclude(MB_BACKWARD, sq_estimate(s), t_intra, zero, b);
}

}  // namespace tarnenc
