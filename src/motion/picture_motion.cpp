// Picture motion estimation: bands of macroblock rows over the motion
// workers (band 0 on the calling thread), statistics, f_codes and the
// field-distance scale factors.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/picture_type.h"
#include "common/progress_word.h"
#include "kernels/pixel_kernels.h"
#include "kernels/prediction/motion_comp.h"
#include "motion/macroblock_activity.h"
#include "motion/motion_estimation.h"
#include "platform/threads.h"

namespace tarnenc {

namespace {

inline int32_t magnitude(int32_t v) { return v >= 0 ? v : -v - 1; }

// rd(a, b) = (a + floor(b / 2)) / b: a division rounded to nearest.
inline int32_t rd(int32_t a, int32_t b) { return (a + b / 2) / b; }

void compute_mv_scale(EncoderContext* ctx) {
  int32_t* s = ctx->motion->mv_scale;
  bool top = ctx->picture.top_field_first != 0;
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_P) {
    int32_t m = 2 * (std::max(ctx->picture.b_group_length, 0) + 1);
    s[0] = rd(256 * m, top ? m - 1 : m + 1);
    s[1] = rd(256 * m, top ? m + 1 : m - 1);
    s[4] = rd(256 * (top ? m - 1 : m + 1), m);
    s[5] = rd(256 * (top ? m + 1 : m - 1), m);
    s[2] = s[3] = s[6] = s[7] = 0;
  } else if (ctx->picture.picture_coding_type == PICTURE_TYPE_B) {
    // A B picture lies strictly between its references: b_index < b_group_length.
    // Held to that, so that no factor divides by zero on a bad picture state.
    int32_t f = 2 * (std::max(ctx->picture.b_index, 0) + 1);
    int32_t b = 2 * std::max(ctx->picture.b_group_length - ctx->picture.b_index, 1);
    s[0] = rd(256 * f, top ? f - 1 : f + 1);
    s[1] = rd(256 * f, top ? f + 1 : f - 1);
    s[4] = rd(256 * (top ? f - 1 : f + 1), f);
    s[5] = rd(256 * (top ? f + 1 : f - 1), f);
    s[6] = rd(256 * (top ? b + 1 : b - 1), b);
    s[7] = rd(256 * (top ? b - 1 : b + 1), b);
  }
}

void rec_planes(const PicturePlanes& p, const uint8_t* out[3]) {
  out[0] = p.rec_y;
  out[1] = p.rec_cb;
  out[2] = p.rec_cr;
}

void pred_pointers(const EncoderContext* ctx, const YCbCrPlanes& pred, int n, uint8_t* out[3]) {
  out[0] = pred.y + pred_store_offset(n, ctx->geometry.blocks_per_mb);
  out[1] = out[0] + 256;
  out[2] = out[0] + pred_store_cr_offset(ctx->geometry.blocks_per_mb);
}

void predict(EncoderContext* ctx, const PicturePlanes* fwd, const PicturePlanes* bwd,
             uint8_t* const dst[3], int32_t x, int32_t y, const MbInfo& mb) {
  const uint8_t* f[3];
  const uint8_t* b[3];
  rec_planes(*fwd, f);
  rec_planes(*bwd, b);
  predict_macroblock(ctx->pred, f, b, dst, ctx->geometry.coded_width, x, y,
                     ctx->picture.me_picture_type, ctx->picture.top_field_first, mb);
}

// A decision kept from a pre-encoded picture may carry vectors that point
// outside the reference (a damaged or hostile stream). Limit them so that the
// prediction reads only the reference planes: frame and field vectors
// component by component; a dual-prime pair whose derived vectors leave the
// picture becomes the same-parity field prediction of its vector.
bool in_range(int32_t pos2, int32_t limit2) { return pos2 >= 0 && pos2 <= limit2; }

int16_t clamp16(int32_t v, int32_t lo, int32_t hi) {
  return static_cast<int16_t>(std::clamp(v, lo, std::max(lo, hi)));
}

void limit_kept_vectors(const EncoderContext* ctx, MbInfo& mb, int32_t x, int32_t y) {
  const int32_t wx = 2 * (ctx->geometry.coded_width - 16),
                hy = 2 * (ctx->geometry.coded_height - 16);
  if (mb.motion_type == MOTION_DUAL_PRIME) {
    int32_t mvx = mb.vectors[0][0][0], mvy = mb.vectors[0][0][1] >> 1;
    auto dp = [](int32_t v, int32_t m) { return (m * v + (v > 0 ? 1 : 0)) >> 1; };
    bool top = ctx->picture.top_field_first != 0;
    int32_t m1 = top ? 1 : 3, m2 = top ? 3 : 1;
    int32_t vx[3] = {mvx, dp(mvx, m1) + mb.dmvector[0], dp(mvx, m2) + mb.dmvector[0]};
    int32_t vy[3] = {mvy, dp(mvy, m1) + mb.dmvector[1] - 1, dp(mvy, m2) + mb.dmvector[1] + 1};
    bool inside = true;
    for (int i = 0; i < 3; ++i)
      inside = inside && in_range(2 * x + vx[i], wx) &&
               in_range(y + vy[i], ctx->geometry.coded_height - 16);
    if (inside) return;
    mb.motion_type = MOTION_FIELD;
    for (int r = 0; r < 2; ++r) {
      mb.vectors[r][0][0] = static_cast<int16_t>(mvx);
      mb.vectors[r][0][1] = static_cast<int16_t>(2 * mvy);
      mb.field_select[r][0] = static_cast<uint8_t>(r);
    }
  }
  for (int s = 0; s < 2; ++s) {
    if (mb.motion_type != MOTION_FRAME) {  // field, or invalid: predicted as fields or not at all
      for (int r = 0; r < 2; ++r) {
        mb.vectors[r][s][0] = clamp16(mb.vectors[r][s][0], -2 * x, wx - 2 * x);
        int32_t fv = clamp16(mb.vectors[r][s][1] >> 1, -y, ctx->geometry.coded_height - 16 - y);
        mb.vectors[r][s][1] = static_cast<int16_t>(2 * fv);
        mb.field_select[r][s] &= 1;
      }
    } else {
      mb.vectors[0][s][0] = clamp16(mb.vectors[0][s][0], -2 * x, wx - 2 * x);
      mb.vectors[0][s][1] = clamp16(mb.vectors[0][s][1], -2 * y, hy - 2 * y);
    }
  }
}

static_assert(kMaxMotionWorkers <= kMaxPoolWorkers, "a pool entry for every motion band");

// The share of pool entry i: motion band i, or entry i of a job.
void motion_share(void* job, int32_t index) {
  MotionWorker* w = &static_cast<EncoderContext*>(job)->motion->me_workers[index];
  if (w->job)
    w->job->run(w->job, index, w->job_count);
  else
    estimate_motion_band(w);
}

void merge(MotionStats& s, int32_t max[4], const MotionWorker& w) {
  s.intra_count += w.intra_count;
  s.inter_count += w.inter_count;
  s.bidir_count += w.bidir_count;
  s.activity_sum += w.activity_sum;
  s.intra_cost_sum += w.intra_cost_sum;
  s.inter_cost_sum += w.inter_cost_sum;
  s.bidir_cost_sum += w.bidir_cost_sum;
  max[0] = std::max(max[0], w.max_fwd_h);
  max[1] = std::max(max[1], w.max_fwd_v);
  max[2] = std::max(max[2], w.max_bwd_h);
  max[3] = std::max(max[3], w.max_bwd_v);
}

void set_f_codes(EncoderContext* ctx, const int32_t max[4]) {
  int32_t h = f_code_for_magnitude(max[0]), v = f_code_for_magnitude(max[1]);
  if (!ctx->mpeg2_stream) h = v = std::max(h, v);
  ctx->picture.forw_hor_f_code = h;
  ctx->picture.forw_vert_f_code = v;
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_B) {
    h = f_code_for_magnitude(max[2]);
    v = f_code_for_magnitude(max[3]);
    if (!ctx->mpeg2_stream) h = v = std::max(h, v);
    ctx->picture.back_hor_f_code = h;
    ctx->picture.back_vert_f_code = v;
  }
}

}  // namespace

int32_t f_code_for_magnitude(int32_t v) {
  int32_t fc = 1;
  for (int32_t bound = 16; v >= bound && fc < 9; bound <<= 1) ++fc;
  return fc;
}

namespace {

// Results of some rows of one band; integers, so any grouping sums the same.
struct MotionTally {
  uint64_t activity_sum = 0;
  int32_t max_fwd_h = 0, max_fwd_v = 0, max_bwd_h = 0, max_bwd_v = 0;
  int32_t intra_count = 0, bidir_count = 0, inter_count = 0;
  uint64_t intra_cost_sum = 0, bidir_cost_sum = 0, inter_cost_sum = 0;

  void add(const MotionTally& t) {
    activity_sum += t.activity_sum;
    max_fwd_h = std::max(max_fwd_h, t.max_fwd_h);
    max_fwd_v = std::max(max_fwd_v, t.max_fwd_v);
    max_bwd_h = std::max(max_bwd_h, t.max_bwd_h);
    max_bwd_v = std::max(max_bwd_v, t.max_bwd_v);
    intra_count += t.intra_count;
    bidir_count += t.bidir_count;
    inter_count += t.inter_count;
    intra_cost_sum += t.intra_cost_sum;
    bidir_cost_sum += t.bidir_cost_sum;
    inter_cost_sum += t.inter_cost_sum;
  }
  void store(MotionWorker* w) const {
    w->activity_sum = activity_sum;
    w->max_fwd_h = max_fwd_h;
    w->max_fwd_v = max_fwd_v;
    w->max_bwd_h = max_bwd_h;
    w->max_bwd_v = max_bwd_v;
    w->intra_count = intra_count;
    w->bidir_count = bidir_count;
    w->inter_count = inter_count;
    w->intra_cost_sum = intra_cost_sum;
    w->bidir_cost_sum = bidir_cost_sum;
    w->inter_cost_sum = inter_cost_sum;
  }
};

// A row's progress on a cache line of its own: the thread of the row below
// reads it at every macroblock, while other threads raise their own rows'.
struct alignas(64) RowProgress {
  ProgressWord word;
};

// Progress of the row above, when another thread codes it: the decisions read
// the left, above and above-right entries, so macroblock col may start once
// the row above has done col + 2 (or all) of its macroblocks.
struct RowLink {
  RowProgress* above_done = nullptr;  // null: no wait
  RowProgress* done = nullptr;        // null: nobody waits on this row
};

void wait_for(RowProgress* above, int32_t count, int32_t mb_width) {
  progress_wait(&above->word, count, std::min(count + kRowWakeSlack, mb_width));
}

// One macroblock row of a band (line y of band w).
void estimate_motion_row(MotionWorker* w, int32_t y, MotionTally* tally, const RowLink& link) {
  EncoderContext* ctx = w->ctx;
  const int32_t mb_width = ctx->geometry.mb_width;
  const int type = ctx->picture.picture_coding_type;
  MotionTally& t = *tally;
  for (int32_t col = 0; col < mb_width; ++col) {
    if (link.above_done) wait_for(link.above_done, std::min(col + 2, mb_width), mb_width);
    int32_t n = (y / 16) * mb_width + col, x = 16 * col;
    MbInfo& mb = w->mb[n];
    const MbInfo* above = y > w->first_line ? &w->mb[n - mb_width] : nullptr;
    uint8_t* dst[3];
    pred_pointers(ctx, w->pred, n, dst);

    // The source rows of the macroblock two on (activity and the searches
    // read them): the rows are more streams than the hardware prefetchers
    // follow. Hints only.
    if (col + 2 < mb_width) {
      const uint8_t* ahead =
          w->cur->src_y + x + 32 + static_cast<intptr_t>(y) * ctx->geometry.picture_stride;
      for (int r = 0; r < 16; ++r)
        _mm_prefetch(reinterpret_cast<const char*>(ahead + r * ctx->geometry.picture_stride),
                     _MM_HINT_T0);
    }
    uint32_t cost = mb.cost;
    uint8_t dct_type = mb.dct_type;
    bool kept = (mb.flags & MB_FLAG_PREENCODED) != 0;
    if (!(kept && mb.macroblock_type == MB_INTRA)) {
      // Activity, DCT type, intra cost and luma sums of the source
      // macroblock, with cache hints over the prediction area that follows.
      const void* hints[12];
      for (int k = 0; k < 12; ++k) hints[k] = dst[0] + 384 + 32 * k;
      const void* const* cursor = hints;
      const uint8_t* planes[3] = {w->cur->src_y, w->cur->src_cb, w->cur->src_cr};
      compute_macroblock_activity(ctx, mb, planes, x, y, &cursor);
    }
    if (kept) {
      mb.macroblock_type &= MB_INTRA | MB_BACKWARD | MB_FORWARD;
      mb.dct_type = dct_type;
      mb.cost = cost;
      if (!(mb.macroblock_type & MB_INTRA)) limit_kept_vectors(ctx, mb, x, y);
    } else {
      mb.macroblock_type = 0;
      ctx->motion->motion_slots.decide_macroblock(ctx, w->fwd->rec_y, w->bwd->rec_y, w->cur->src_y,
                                                  x, y, above, &mb);
    }
    const uint8_t mt = mb.macroblock_type;
    if (!(mt & MB_INTRA)) predict(ctx, w->fwd, w->bwd, dst, x, y, mb);

    t.activity_sum += mb.activity;
    if (mt & MB_INTRA) {
      ++t.intra_count;
      t.intra_cost_sum += mb.cost;
    } else if ((mt & MB_FORWARD) && (mt & MB_BACKWARD)) {
      ++t.bidir_count;
      t.bidir_cost_sum += mb.cost;
    } else {
      ++t.inter_count;
      t.inter_cost_sum += mb.cost;
    }

    MbPInfo& p = ctx->mb_P[n];
    if (type == PICTURE_TYPE_P) {
      p.macroblock_type = mt;
      p.motion_type = mb.motion_type;
      for (int r = 0; r < 2; ++r) {
        p.vectors[r][0] = mb.vectors[r][0][0];
        p.vectors[r][1] = mb.vectors[r][0][1];
        p.field_select[r] = static_cast<int16_t>(static_cast<int8_t>(mb.field_select[r][0]));
      }
    } else if (type == PICTURE_TYPE_I) {
      p.macroblock_type = 0;
    }

    bool field = mb.motion_type == MOTION_FIELD;
    if (mt & MB_FORWARD) {
      for (int r = 0; r < (field ? 2 : 1); ++r) {
        t.max_fwd_h = std::max(t.max_fwd_h, magnitude(mb.vectors[r][0][0]));
        t.max_fwd_v = std::max(t.max_fwd_v, magnitude(mb.vectors[r][0][1]));
      }
    }
    if (mt & MB_BACKWARD) {
      for (int r = 0; r < (field ? 2 : 1); ++r) {
        t.max_bwd_h = std::max(t.max_bwd_h, magnitude(mb.vectors[r][1][0]));
        t.max_bwd_v = std::max(t.max_bwd_v, magnitude(mb.vectors[r][1][1]));
      }
    }
    if (link.done) progress_raise(&link.done->word, col + 1);
  }
}

}  // namespace

// The rows of every band of one picture, shared by the band workers. Each band
// keeps its own start (its first row has no entry above), so the decisions are
// those of one thread per band; but a worker done with its band takes the next
// rows of the others, a row following the one above it two macroblocks behind.
// Rows of a band are claimed in order, so the row a worker waits for is always
// being worked on.
struct MotionRowBoard {
  static constexpr int32_t kMaxRows = 256;
  int32_t bands;
  int32_t end_row[kMaxMotionWorkers];
  std::atomic<int32_t> next_row[kMaxMotionWorkers];
  RowProgress done[kMaxRows];
  MotionTally tally[kMaxRows];
};

namespace {

bool claim_row(MotionRowBoard* b, int32_t band, int32_t* row) {
  if (b->next_row[band].load(std::memory_order_relaxed) >= b->end_row[band]) return false;
  *row = b->next_row[band].fetch_add(1, std::memory_order_relaxed);
  return *row < b->end_row[band];
}

// Another thread helps while more rows are left to claim than threads work
// the board.
bool rows_wanted(void* job, int32_t threads) {
  const MotionRowBoard* b = static_cast<EncoderContext*>(job)->motion->me_workers[0].board;
  int32_t left = 0;
  for (int32_t i = 0; i < b->bands && left <= threads; ++i)
    left += std::max(b->end_row[i] - b->next_row[i].load(std::memory_order_relaxed), 0);
  return left > threads;
}

// Rows of the own band, then of the others from the last band (the largest) back.
void work_rows(MotionRowBoard* b, EncoderContext* ctx, int32_t own) {
  for (int32_t k = 0; k <= b->bands; ++k) {
    const int32_t band = k == 0 ? own : b->bands - k;
    if (k > 0 && band == own) continue;
    MotionWorker* w = &ctx->motion->me_workers[band];
    for (int32_t row; claim_row(b, band, &row);) {
      RowLink link;
      if (16 * row > w->first_line) link.above_done = &b->done[row - 1];
      link.done = &b->done[row];
      estimate_motion_row(w, 16 * row, &b->tally[row], link);
    }
  }
}

}  // namespace

int32_t estimate_motion_band(MotionWorker* w) {
  if (w->board) {
    work_rows(w->board, w->ctx, static_cast<int32_t>(w - w->ctx->motion->me_workers));
    return 0;
  }
  MotionTally t;
  for (int32_t y = w->first_line; y < w->end_line; y += 16) estimate_motion_row(w, y, &t, {});
  t.store(w);
  return 0;
}

int32_t estimate_picture_motion(EncoderContext* ctx, const YCbCrPlanes* pred, MbInfo* mb) {
  // Decisions taken over from a decoded pre-encoded picture belong to that
  // picture alone. When it was passed through without being coded, its
  // entries still carry the flag; they must not be kept for the next one.
  const bool keep = ctx->motion->kept_mb_decisions != 0;
  ctx->motion->kept_mb_decisions = 0;
  if (!keep)
    for (int32_t n = 0; n < ctx->geometry.mb_count; ++n)
      mb[n].flags &= static_cast<uint8_t>(~MB_FLAG_PREENCODED);
  if (ctx->picture.zero_motion_mode != 0) return zero_motion_fill(ctx, pred, mb);
  MotionStats& stats = ctx->motion->motion_stats;
  stats = MotionStats{};
  compute_mv_scale(ctx);

  int32_t max[4] = {0, 0, 0, 0};
  if (ctx->picture.picture_structure != 3) {
    ctx->host_services.err_printf("FIELD_PICTURE : UNSUPPORTED");
  } else {
    int32_t n = std::clamp<int32_t>(ctx->motion->me_thread_count, 1, kMaxMotionWorkers);
    int32_t band = (ctx->geometry.picture_height / n) / 16 * 16;
    int32_t line = 0;
    for (int32_t i = 0; i < n; ++i) {
      MotionWorker& w = ctx->motion->me_workers[i];
      w.ctx = ctx;
      w.mb = mb;
      w.fwd = &ctx->picture.fwd_ref;
      w.bwd = &ctx->picture.bwd_ref;
      w.cur = &ctx->picture.cur_pic;
      w.pred = *pred;
      w.first_line = line;
      w.end_line = i == n - 1 ? ctx->geometry.picture_height : line + band;
      line = w.end_line;
    }
    // With more than one band the rows go over a board that the started
    // workers and this thread share.
    const int32_t rows = (ctx->geometry.picture_height + 15) / 16;
    MotionRowBoard board;
    MotionRowBoard* b = n > 1 && rows <= MotionRowBoard::kMaxRows ? &board : nullptr;
    if (b) {
      b->bands = n;
      for (int32_t i = 0; i < n; ++i) {
        const MotionWorker& w = ctx->motion->me_workers[i];
        b->next_row[i].store(w.first_line / 16, std::memory_order_relaxed);
        b->end_row[i] = (w.end_line + 15) / 16;
      }
      for (int32_t r = 0; r < rows; ++r) {
        progress_reset(&b->done[r].word, 0);
        b->tally[r] = MotionTally{};
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      ctx->motion->me_workers[i].board = b;
      ctx->motion->me_workers[i].job = nullptr;
    }
    // Without a thread the band is estimated here. With a board the rows of
    // bands whose entry is not started (or has no thread) are taken by the
    // others, no more threads start than the rows keep busy, and only while
    // rows are left for them.
    bool no_thread[kMaxPoolWorkers] = {};
    if (b)
      pool_start_helpers(&ctx->workers, 1, pool_threads_for_rows(rows, n), motion_share, ctx,
                         rows_wanted, no_thread);
    else
      pool_start_round(&ctx->workers, 1, n, motion_share, ctx, no_thread);
    estimate_motion_band(&ctx->motion->me_workers[0]);
    for (int32_t i = 1; i < n && !b; ++i)
      if (no_thread[i]) estimate_motion_band(&ctx->motion->me_workers[i]);
    pool_end_round(&ctx->workers);
    for (int32_t i = 0; i < n; ++i) {
      MotionWorker& w = ctx->motion->me_workers[i];
      w.board = nullptr;
      if (b) {
        MotionTally t;
        for (int32_t r = w.first_line / 16; r < b->end_row[i]; ++r) t.add(b->tally[r]);
        t.store(&w);
      }
      merge(stats, max, w);
    }
  }
  leave_mmx();
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_P ||
      ctx->picture.picture_coding_type == PICTURE_TYPE_B)
    set_f_codes(ctx, max);
  return 1;
}

int32_t zero_motion_fill(EncoderContext* ctx, const YCbCrPlanes* pred, MbInfo* mb) {
  if (ctx->picture.picture_structure != 3) {
    ctx->host_services.err_printf("FIELD_PICTURE : UNSUPPORTED");
  } else {
    bool forward = ctx->picture.zero_motion_mode == 1;
    bool top = ctx->picture.top_field_first != 0;
    for (int32_t y = 0, n = 0; y < ctx->geometry.picture_height; y += 16) {
      for (int32_t col = 0; col < ctx->geometry.mb_width; ++col, ++n) {
        MbInfo& e = mb[n];
        e.macroblock_type = forward ? MB_FORWARD : MB_BACKWARD;
        e.var_min = 0;
        if (ctx->picture.frame_pred_frame_dct) {
          e.motion_type = MOTION_FRAME;
          e.vectors[0][forward ? 0 : 1][0] = 0;
          e.vectors[0][forward ? 0 : 1][1] = 0;
        } else {
          e.motion_type = MOTION_FIELD;
          std::memset(e.vectors, 0, sizeof e.vectors);
          // Both fields from one reference field: from the top field the
          // bottom field lies half a field line lower, from the bottom
          // field the top field half a line higher.
          bool from_top = forward != top;
          for (int s = 0; s < 2; ++s) {
            if (from_top)
              e.vectors[1][s][1] = y >= ctx->geometry.picture_height - 16 ? 0 : 3;
            else
              e.vectors[0][s][1] = y == 0 ? 0 : -1;
            for (int r = 0; r < 2; ++r) e.field_select[r][s] = from_top ? 0 : 1;
          }
        }
        if (ctx->picture.picture_coding_type == PICTURE_TYPE_P) {
          uint8_t* dst[3];
          pred_pointers(ctx, *pred, n, dst);
          predict(ctx, &ctx->picture.fwd_ref, &ctx->picture.bwd_ref, dst, 16 * col, y, e);
        }
      }
    }
  }
  ctx->motion->motion_stats.intra_cost_sum = ctx->motion->motion_stats.inter_cost_sum =
      ctx->motion->motion_stats.bidir_cost_sum = 0;
  leave_mmx();
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_P ||
      ctx->picture.picture_coding_type == PICTURE_TYPE_B) {
    ctx->picture.forw_hor_f_code = ctx->picture.forw_vert_f_code = 1;
    if (ctx->picture.picture_coding_type == PICTURE_TYPE_B)
      ctx->picture.back_hor_f_code = ctx->picture.back_vert_f_code = 1;
  }
  return 1;
}

void stop_motion_workers(EncoderContext* ctx) { stop_worker_pool(&ctx->workers); }

void run_motion_job(EncoderContext* ctx, const MotionJob* job, int32_t most_shares) {
  const int32_t n = std::clamp<int32_t>(
      std::min<int32_t>(ctx->motion->me_thread_count, most_shares), 1, kMaxMotionWorkers);
  for (int32_t i = 1; i < n; ++i) {
    MotionWorker& w = ctx->motion->me_workers[i];
    w.ctx = ctx;
    w.job = job;
    w.job_count = n;
  }
  bool no_thread[kMaxPoolWorkers] = {};
  pool_start_round(&ctx->workers, 1, n, motion_share, ctx, no_thread);
  job->run(job, 0, n);
  for (int32_t i = 1; i < n; ++i) {
    if (!no_thread[i])
      pool_wait(&ctx->workers, i);
    else
      job->run(job, i, n);
    ctx->motion->me_workers[i].job = nullptr;
  }
}

}  // namespace tarnenc
