// The nine full-pel strategies. All walk the same square spiral around the
// start, clipped to the window, and keep the smallest SAD; they differ in the
// lattice of evaluated positions, the flatness test and filtered pre-test, the
// plane searched, the falling acceptance limit and the polishing afterwards.
#include <xmmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "motion/search/search_vector.h"

namespace tarnenc {

namespace {

enum class Lattice { Sparse8, Sparse4, Checker, All };
enum class Polish { DiagCrossShaped, CrossShaped, CrossSquare, CrossOne, None };

struct Traits {
  bool source_plane;  // spiral on the source luma (else reconstructed)
  bool pretest;       // flat test and filtered pre-test
  Lattice lattice;
  bool g_quarter;    // g = (3m + 3) >> 2, else (3m + 7) >> 3
  int c;             // ring step of the acceptance limit
  int k_mul, k_add;  // patience K = ((k_mul r + 7) >> 3) + k_add
  Polish polish;
};

constexpr Traits kTraits[SEARCH_STRATEGY_COUNT] = {
    /* m2  */ {false, false, Lattice::Sparse8, false, 96, 1, 4, Polish::DiagCrossShaped},
    /* m5  */ {false, true, Lattice::Sparse4, false, 48, 3, 2, Polish::CrossShaped},
    /* m7  */ {true, true, Lattice::Sparse4, false, 48, 3, 2, Polish::CrossShaped},
    /* m8  */ {true, true, Lattice::Sparse4, true, 48, 3, 2, Polish::CrossSquare},
    /* m9  */ {false, true, Lattice::Checker, true, 31, 3, 1, Polish::CrossOne},
    /* m10 */ {true, true, Lattice::Checker, true, 31, 3, 1, Polish::CrossOne},
    /* m12 */ {true, true, Lattice::All, true, 31, 3, 1, Polish::None},
    /* m14 */ {true, false, Lattice::All, true, 31, 3, 1, Polish::None},
    /* m16 */ {true, false, Lattice::All, true, 48, 3, 1, Polish::None},
};

// The lattices repeat every period() positions along a row or a column. A
// row y holds lattice points only where row_ok(y), at x = y modulo the period;
// a column x only where column_ok(x), at y = x modulo the period.
constexpr int period(Lattice l) {
  return l == Lattice::Sparse8 ? 8 : l == Lattice::Sparse4 ? 4 : l == Lattice::Checker ? 2 : 1;
}
constexpr bool row_ok(Lattice l, int y) {
  return l == Lattice::Sparse8 ? (y & 3) == 0 : l == Lattice::Sparse4 ? (y & 1) == 0 : true;
}
constexpr bool column_ok(Lattice l, int x) { return row_ok(l, x); }

// First lattice coordinate >= a (or <= b) of residue r modulo the period p (a power of two).
constexpr int first_up(int a, int r, int p) { return a + ((r - a) & (p - 1)); }
constexpr int first_down(int b, int r, int p) { return b - ((b - r) & (p - 1)); }

struct Window {
  int x0, x1, y0, y1;
  bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// State of one call; the strategy's traits are constants of the instantiation.
template <SearchStrategy S>
class Search {
  static constexpr Traits t_ = kTraits[S];
  static constexpr Lattice L = t_.lattice;
  static constexpr int P = period(L);

 public:
  Search(const SearchEnv& env, const SearchRequest& req) : env_(env), req_(req) {
    // The start may come from a neighbour's vector (or one kept from a
    // pre-encoded picture) and lie outside the bounds; clamp it so that no
    // evaluated position leaves the reference.
    int max_x = std::max(req.max_x, req.min_x), max_y = std::max(req.max_y, req.min_y);
    sx_ = std::clamp(req.start_x, req.min_x, max_x);
    sy_ = std::clamp(req.start_y, req.min_y, max_y);
    int rx = std::max(req.range_x, 0), ry = std::max(req.range_y, 0);
    win_ = {std::max(sx_ - rx, req.min_x), std::min(sx_ + rx, max_x), std::max(sy_ - ry, req.min_y),
            std::min(sy_ + ry, max_y)};
    r_ = std::max(rx, ry);
    rec_ = req.ref->rec_y + req.field_offset;
    src_ = req.ref->src_y + req.field_offset;
    sad_ = req.rows == 8 ? env.sad_16x8 : env.sad_16x16;
    sad_list_ = env.sad_16xn_list;
    bx_ = sx_;
    by_ = sy_;
  }

  int32_t run(int32_t* best_x, int32_t* best_y) {
    if (t_.pretest && flat_exit()) {
      *best_x = 2 * sx_;
      *best_y = 2 * sy_;
      return result_;
    }
    spiral();
    if (t_.source_plane) result_ = sad_at(rec_, bx_, by_, 65535);
    limit_ = result_;
    polishing_ = true;
    plane_ = rec_;
    polish();
    *best_x = 2 * bx_;
    *best_y = 2 * by_;
    return result_;
  }

 private:
  int32_t sad_at(const uint8_t* plane, int x, int y, int32_t limit) const {
    SadArgs a{req_.block, req_.stride, req_.rows, limit};
    return sad_(plane + static_cast<ptrdiff_t>(y) * req_.stride + x, &a);
  }

  // Asks for the reconstructed rows around the best of a source-plane spiral
  // after each batch that moved it: the polishing measures around the last
  // one, up to two positions off. A hint never faults, so the addresses may
  // leave the plane (they are formed as integers for that reason).
  void hint_rec(int x, int y) const {
    uintptr_t a = reinterpret_cast<uintptr_t>(rec_) +
                  static_cast<uintptr_t>(static_cast<ptrdiff_t>(y - 2) * req_.stride + x - 2);
    for (int r = 0; r < req_.rows + 4; ++r, a += static_cast<uintptr_t>(req_.stride)) {
      _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(a + 19), _MM_HINT_T0);
    }
  }

  bool flat_exit() {
    int32_t mean = req_.rows == 16 ? (req_.block_sum + 127) >> 8 : (req_.block_sum + 63) >> 7;
    int32_t largest = 0, sum = 0;
    env_.kernels->sad_against_value_16(req_.block, req_.stride, req_.rows, mean, &largest, &sum);
    if (largest < env_.me_quant) {
      result_ = sad_at(t_.source_plane ? src_ : rec_, sx_, sy_, 65535);
      return true;
    }
    // Pre-test set-up: t is about twice the block mean (16 rows: two
    // filtered bytes of 8 lines each) or the mean (8 rows).
    target_ = (req_.block_sum + 63) >> 7;
    int32_t m = (sum + 63) >> 7;
    int32_t g = t_.g_quarter ? (3 * m + 3) >> 2 : (3 * m + 7) >> 3;
    floor_ = req_.rows == 16 ? g + 1 : (g + 2) >> 1;
    pre_threshold_ = req_.rows == 16 ? 511 : 255;
    filtered_ = req_.ref->filtered ? req_.ref->filtered + req_.field_offset : nullptr;
    return false;
  }

  // Positions that pass the filtered pre-test (when pre_; a shared, never
  // rising threshold) wait in the walk's order, as candidate pointers into
  // plane_, until measure() takes their SADs at the end of each ring or
  // polishing step (see there how a batch decides).
  void visit(int x, int y) { visit_leg(x, y, 0, 0, 1); }

  // The n positions (x + i dx, y + i dy) of a ring's leg, as n visits, in
  // runs that cannot overfill the waiting list. The pre-test's state stays in
  // registers through a run and the filtered plane is walked by pointer, so
  // the loads of a run are issued ahead of the threshold they feed.
  void visit_leg(int x, int y, int dx, int dy, int n) {
    const bool filter = t_.pretest && pre_ && filtered_;
    while (n > 0) {
      const int run = std::min(n, kKept - kept_);
      if (!filter)
        keep_run(x, y, dx, dy, run);
      else if (req_.rows == 16)
        pretest_run<true>(x, y, dx, dy, run);
      else
        pretest_run<false>(x, y, dx, dy, run);
      if (kept_ == kKept) measure();
      n -= run;
      x += run * dx;
      y += run * dy;
    }
  }

  void keep_run(int x, int y, int dx, int dy, int n) {
    const ptrdiff_t step = dy * req_.stride + dx;
    const uint8_t* c = at(x, y);
    int kept = kept_;
    for (int i = 0; i < n; ++i, ++kept, x += dx, y += dy, c += step) {
      kx_[kept] = x;
      ky_[kept] = y;
      cand_[kept] = c;
    }
    kept_ = kept;
  }

  // pretest() over a run: a 16-row block sums two filtered rows.
  template <bool TwoRows>
  void pretest_run(int x, int y, int dx, int dy, int n) {
    const ptrdiff_t stride = req_.stride, step = dy * stride + dx;
    const uint8_t* f = filtered_ + static_cast<ptrdiff_t>(y) * stride + x;
    const uint8_t* c = at(x, y);
    const int32_t target = target_, floor = floor_;
    int32_t threshold = pre_threshold_;
    int kept = kept_;
    for (int i = 0; i < n; ++i, f += step, c += step, x += dx, y += dy) {
      kx_[kept] = x;
      ky_[kept] = y;
      cand_[kept] = c;
      const int32_t d = std::abs((TwoRows ? f[0] + f[stride] : f[0]) - target);
      const bool pass = d < threshold;
      threshold = pass ? std::max(floor, d) : threshold;
      kept += pass;
    }
    kept_ = kept;
    pre_threshold_ = threshold;
  }

  void measure() {
    const int kept = kept_;
    kept_ = 0;
    moved_ = false;
    if (!kept) return;
    SadArgs a{req_.block, req_.stride, req_.rows, limit_};
    if (sad_list_) {
      sad_list_(cand_, kept, &a, sums_);
      // Taking them in order, each below the limit of its turn, ends at the
      // first of the smallest sums (where that is below the limit), and a
      // take keeps nothing but the last one taken: take just that one. The
      // list kernel stops a sum early only once it has reached the limit of
      // its turn, so a sum cut short is never the one taken.
      int first = 0;
      int32_t least = sums_[0];
      for (int i = 1; i < kept; ++i) {
        const int32_t s = sums_[i];
        first = s < least ? i : first;
        least = s < least ? s : least;
      }
      take(first, least);
    } else {
      for (int i = 0; i < kept; ++i) {
        a.limit = limit_;
        take(i, sad_(cand_[i], &a));
      }
    }
    if (t_.source_plane && !polishing_ && moved_) hint_rec(bx_, by_);
  }

  const uint8_t* at(int x, int y) const {
    return plane_ + static_cast<ptrdiff_t>(y) * req_.stride + x;
  }

  void take(int i, int32_t s) {
    if (s < limit_) {
      bx_ = kx_[i];
      by_ = ky_[i];
      moved_ = true;
      limit_ = s;
      idle_ = 0;
      if (polishing_ || !t_.source_plane) result_ = s;
    }
  }

  // Ring k: row sy-k+1 rightwards, column sx+k downwards, row sy+k
  // leftwards, column sx-k upwards; each leg cut to the window, visiting
  // only the lattice's positions, in the walk's order.
  void ring(int k) {
    const Window& w = win_;
    int top = sy_ - k + 1, bottom = sy_ + k, left = sx_ - k, right = sx_ + k;
    if (top >= w.y0 && top <= w.y1 && row_ok(L, top)) {
      const int x = first_up(std::max(left + 1, w.x0), top, P), e = std::min(right - 1, w.x1);
      visit_leg(x, top, P, 0, count_up(x, e));
    }
    if (right >= w.x0 && right <= w.x1 && column_ok(L, right)) {
      const int y = first_up(std::max(top, w.y0), right, P), e = std::min(bottom - 1, w.y1);
      visit_leg(right, y, 0, P, count_up(y, e));
    }
    if (bottom >= w.y0 && bottom <= w.y1 && row_ok(L, bottom)) {
      const int x = first_down(std::min(right, w.x1), bottom, P), e = std::max(left + 1, w.x0);
      visit_leg(x, bottom, -P, 0, count_up(e, x));
    }
    if (left >= w.x0 && left <= w.x1 && column_ok(L, left)) {
      const int y = first_down(std::min(bottom, w.y1), left, P), e = std::max(top, w.y0);
      visit_leg(left, y, 0, -P, count_up(e, y));
    }
  }

  // Lattice positions of a leg from a to b, one period apart (the end it starts
  // from is on the lattice).
  static int count_up(int a, int b) { return a <= b ? (b - a) / P + 1 : 0; }

  void spiral() {
    // T in 64 bits: me_quant comes from the settings unchecked.
    int64_t T = static_cast<int64_t>(env_.me_quant) * req_.rows * 16 + t_.c;
    int patience = ((t_.k_mul * r_ + 7) >> 3) + t_.k_add;
    int budget = r_ + 1;
    plane_ = t_.source_plane ? src_ : rec_;
    pre_ = true;
    for (int k = 1;; ++k) {
      ring(k);
      measure();
      if (k >= budget || idle_ > patience || limit_ < T) break;
      limit_ -= t_.c;
      ++idle_;
    }
  }

  // Polishing: every evaluation on the reconstructed luma; a point replaces
  // the best only when strictly smaller (limit_ is the best's SAD here).
  void try_point(int x, int y) {
    if (win_.contains(x, y)) visit(x, y);
  }

  void step(const int (*d)[2], int step_size, bool pre) {
    int cx = bx_, cy = by_;
    pre_ = pre;
    for (int i = 0; i < 4; ++i) try_point(cx + d[i][0] * step_size, cy + d[i][1] * step_size);
    measure();
  }

  // Once a position has been measured, limit_ is the best's SAD and a
  // position is taken only below limit_, so the best itself never is: the
  // scan passes over it (it lies in the scanned area and in the window).
  void final_scan(int x0, int x1, int y0, int y1) {
    pre_ = false;
    const int left = std::max(x0, win_.x0), right = std::min(x1, win_.x1);
    const int cx = bx_, cy = limit_ < 65535 ? by_ : win_.y1 + 1;
    for (int y = std::max(y0, win_.y0); y <= std::min(y1, win_.y1); ++y) {
      if (y == cy) {
        visit_leg(left, y, 1, 0, cx - left);
        visit_leg(cx + 1, y, 1, 0, right - cx);
      } else {
        visit_leg(left, y, 1, 0, right - left + 1);
      }
    }
    measure();
  }

  void polish() {
    static const int diag[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    static const int cross[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    switch (t_.polish) {
      case Polish::None:
        return;
      case Polish::CrossOne:
        step(cross, 1, true);
        return;
      case Polish::DiagCrossShaped:
        step(diag, 2, false);
        break;
      default:
        break;
    }
    int cx = bx_, cy = by_;
    step(cross, 2, t_.pretest);
    bool moved_h = bx_ != cx, moved_v = by_ != cy;
    if (t_.polish == Polish::CrossSquare || (!moved_h && !moved_v))
      final_scan(bx_ - 1, bx_ + 1, by_ - 1, by_ + 1);
    else if (moved_h)
      final_scan(bx_ - 1, bx_ + 1, by_, by_);
    else
      final_scan(bx_, bx_, by_ - 1, by_ + 1);
  }

  const SearchEnv& env_;
  const SearchRequest& req_;
  SadFn sad_;
  SadListFn sad_list_;
  static constexpr int kKept = 64;
  int kx_[kKept], ky_[kKept];
  const uint8_t* cand_[kKept];
  int32_t sums_[kKept];
  int kept_ = 0;
  const uint8_t* plane_ = nullptr;
  bool pre_ = true;
  bool polishing_ = false;
  bool moved_ = false;  // a new best since the last measure()
  const uint8_t* rec_;
  const uint8_t* src_;
  const uint8_t* filtered_ = nullptr;
  Window win_;
  int sx_, sy_, r_;
  int bx_, by_;
  int32_t limit_ = 65535;
  int32_t result_ = 65535;
  int idle_ = 0;
  int32_t target_ = 0, floor_ = 0, pre_threshold_ = 511;
};

template <SearchStrategy S>
int32_t full_pel(const SearchEnv& env, const SearchRequest& req, int32_t* best_x, int32_t* best_y) {
  return Search<S>(env, req).run(best_x, best_y);
}

template <SearchStrategy S>
int32_t half_pel(const SearchEnv& env, const SearchRequest& req, int32_t* best_x, int32_t* best_y) {
  int32_t bx = 0, by = 0;
  full_pel<S>(env, req, &bx, &by);
  return refine_half_pel(env, req, bx, by, best_x, best_y);
}

constexpr SearchCoreFn kFull[SEARCH_STRATEGY_COUNT] = {
    full_pel<SEARCH_M2>,  full_pel<SEARCH_M5>,  full_pel<SEARCH_M7>,
    full_pel<SEARCH_M8>,  full_pel<SEARCH_M9>,  full_pel<SEARCH_M10>,
    full_pel<SEARCH_M12>, full_pel<SEARCH_M14>, full_pel<SEARCH_M16>,
};
constexpr SearchCoreFn kHalf[SEARCH_STRATEGY_COUNT] = {
    half_pel<SEARCH_M2>,  half_pel<SEARCH_M5>,  half_pel<SEARCH_M7>,
    half_pel<SEARCH_M8>,  half_pel<SEARCH_M9>,  half_pel<SEARCH_M10>,
    half_pel<SEARCH_M12>, half_pel<SEARCH_M14>, half_pel<SEARCH_M16>,
};

}  // namespace

SearchCoreFn full_pel_search_core(SearchStrategy s) { return kFull[s]; }
SearchCoreFn half_pel_search_core(SearchStrategy s) { return kHalf[s]; }

}  // namespace tarnenc
