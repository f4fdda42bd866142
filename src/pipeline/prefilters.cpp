/*
 * Smooths source pictures in place before they are coded, and gives repeated frames pixels copied
 * from an earlier frame. For each ring index, prefilter_source_frame runs the noise filter, the
 * smoothing and the horizontal filter in that order, then hands the buffer to the repeat fill. The
 * status bits steer both steps: a buffer with pixels is filtered and the fill leaves it alone,
 * while a repeat without pixels skips the filters and may be filled. The two 3x3 filters share one
 * in-place row walker and differ in the operation they pass to it. Frames must be processed in an
 * order that gives a repeat's source its pixels first.
 */
#include "pipeline/prefilters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/context.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"

namespace tarnenc {

namespace {

// The edge and corner weights each apply to four neighbours, so a row's sum is centre + 4 x edge +
// 4 x corner: {28, 5, 4} gives 28 + 20 + 16 = 64. A changed row must keep its sum, or flat areas
// change brightness.
struct Weights3x3 {
  int32_t centre, edge, corner;
};

// Smoothing per strength 0..9; each row sums to 64.
constexpr Weights3x3 kSmoothWeights[10] = {{60, 1, 0}, {56, 2, 0}, {52, 3, 0}, {48, 4, 0},
                                           {44, 4, 1}, {40, 4, 2}, {36, 5, 2}, {32, 5, 3},
                                           {28, 5, 4}, {24, 6, 4}};

// Noise filter per edge index 0..18; each row sums to 128 (larger index, weaker filter).
constexpr Weights3x3 kDenoiseWeights[19] = {
    {48, 12, 8}, {52, 11, 8}, {56, 11, 7}, {60, 10, 7}, {64, 10, 6}, {68, 10, 5}, {72, 10, 4},
    {76, 9, 4},  {80, 8, 4},  {84, 8, 3},  {88, 8, 2},  {92, 8, 1},  {96, 7, 1},  {100, 6, 1},
    {104, 5, 1}, {112, 4, 0}, {116, 3, 0}, {120, 2, 0}, {124, 1, 0}};

// Runs op(above, current, below, x) over rows 1 .. height-2 and columns
// 1 .. width-2 in place. above and current are copies taken before their row
// was filtered; below is still unfiltered in the plane.
template <typename Op>
void filter_3x3(uint8_t* plane, int32_t stride, int32_t width, int32_t height, Op op) {
  // The width test also protects the two fixed-size line copies below from being overrun.
  if (width < 3 || height < 3 || width > kPrefilterMaxWidth) return;
  uint8_t line_a[kPrefilterMaxWidth], line_b[kPrefilterMaxWidth];
  uint8_t* above = line_a;
  uint8_t* current = line_b;
  std::memcpy(above, plane, size_t(width));
  for (int32_t y = 1; y < height - 1; ++y) {
    uint8_t* row = plane + ptrdiff_t(y) * stride;
    std::memcpy(current, row, size_t(width));
    const uint8_t* below = row + stride;
    for (int32_t x = 1; x < width - 1; ++x) row[x] = op(above, current, below, x);
    // The unfiltered copy of this row becomes the next row's above, so no result feeds into a
    // later one; the old above buffer is reused.
    std::swap(above, current);
  }
}

struct Plane {
  uint8_t* origin;
  int32_t stride, width, height;
};

// The plane as a whole (frame-wise) or as its two fields.
template <typename Fn>
void per_field(const Plane& p, bool frame_wise, Fn fn) {
  if (frame_wise) {
    fn(p.origin, p.stride, p.width, p.height);
  } else {
    // Doubling the stride makes vertical neighbours come from the same field, so lines taken at
    // different times are not mixed.
    fn(p.origin, 2 * p.stride, p.width, p.height / 2);
    fn(p.origin + p.stride, 2 * p.stride, p.width, p.height / 2);
  }
}

Plane plane_of(SourceBuffer* b, int c) {
  const SourcePlane& s = b->planes.plane[c];
  return {s.origin, s.stride, s.width, s.height};
}

}  // namespace

void smooth_plane_3x3(uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                      int32_t strength) {
  // The clamp lets callers pass strengths beyond the table, as the chroma call does with strength
  // + 1.
  const Weights3x3 w = kSmoothWeights[std::clamp(strength, 0, 9)];
  filter_3x3(plane, stride, width, height,
             [w](const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t x) {
               const int32_t edges = c[x - 1] + c[x + 1] + a[x] + b[x];
               const int32_t corners = a[x - 1] + a[x + 1] + b[x - 1] + b[x + 1];
               // With weights summing to 64, a flat area of value v gives (64v + 31) >> 6 = v, and
               // the result cannot exceed 255.
               return uint8_t((w.centre * c[x] + w.edge * edges + w.corner * corners + 31) >> 6);
             });
}

void denoise_plane_adaptive(uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                            int32_t level) {
  // Level 0 must stop here: L would be 342, the weakest filtering rather than none.
  if (level <= 0) return;
  // In 64 bits: 2 x level + 1 does not fit 32 bits from level 2^30 on (where
  // L is 0 as for every level from 342 on).
  const int32_t L = int32_t((int64_t(level) + 342) / (2 * int64_t(level) + 1));
  filter_3x3(plane, stride, width, height,
             [L](const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t x) {
               const int32_t a = up[x - 1], b = up[x], c = up[x + 1];
               const int32_t d = mid[x - 1], e = mid[x], f = mid[x + 1];
               const int32_t g = down[x - 1], h = down[x], i = down[x + 1];
               const int32_t E4 = b + d + f + h, D4 = a + c + g + i;
               // The twelve weighted samples divided by 4 make G about three times the local mean,
               // comparable with the three-sample side sums below. On a flat area the differences
               // are 0.
               const int32_t G = (E4 + 4 * e + D4 + 2) >> 2;
               const int32_t top = a + b + c - G, bottom = g + h + i - G;
               const int32_t left = a + d + g - G, right = c + f + i - G;
               const int32_t m =
                   std::max(std::abs(top) + std::abs(bottom), std::abs(left) + std::abs(right));
               // L scales the contrast m to a table index. At level 1, L is 343 / 3 = 114: m = 42
               // gives 4788 >> 8 = 18, the weakest filter, while m = 43 gives 19 and keeps the
               // sample. Once L is 0, every sample gets the strongest row.
               const int32_t t = (m * L) >> 8;
               if (t > 18) return uint8_t(e);  // an edge or texture: kept
               const Weights3x3& w = kDenoiseWeights[t];
               return uint8_t((w.centre * e + w.edge * E4 + w.corner * D4 + 63) >> 7);
             });
}

void filter_rows_121(uint8_t* plane, int32_t stride, int32_t width, int32_t rows) {
  if (width <= 2) return;
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = plane + ptrdiff_t(y) * stride;
    // Carries the unfiltered left neighbour, because row[x - 1] has already been overwritten when
    // x is reached.
    int32_t left = row[0];
    for (int32_t x = 1; x < width - 1; ++x) {
      const int32_t centre = row[x];
      row[x] = uint8_t((left + 6 * centre + row[x + 1] + 4) >> 3);
      left = centre;
    }
  }
}

int fill_repeated_frame(EncoderContext* ctx, SourceBuffer* buf, int index) {
  const uint32_t status = buf->buffer_status.load();
  // A frame with pixels of its own, or one carried by a pre-encoded picture, needs no fill and
  // counts as success.
  if (!(status & SRC_REPEATED) || (status & (SRC_PIXELS | SRC_PRE_ENCODED))) return 0;
  // In a non-zero zero_motion_mode only repeats marked SRC_KEPT are filled; the others succeed
  // without gaining pixels.
  if (ctx->picture.zero_motion_mode != 0 && !(status & SRC_KEPT)) return 0;
  SourceQueue* q = &ctx->sequencer->source_queue;
  SourceBuffer* from = nullptr;
  // Walks back from the nearest slot, the mask wrapping the index, and covers at most the other
  // slots of the ring. An empty slot ends the search.
  for (int k = 1; k < kSourceRingSize; ++k) {
    SourceBuffer* b = queue_slot(q, (index - k) & kSourceRingMask);
    if (!b) break;
    if (b->buffer_status.load() & SRC_PIXELS) {
      from = b;
      break;
    }
  }
  if (!from) {
    ctx->host_services.err_printf("can't insert! previous framebuffer does not exists!\n");
    return -1;
  }
  const auto& s = ctx->params;
  const bool progressive = s.pulldown ? true : s.progressive_frame != 0;
  for (int c = 0; c < 3; ++c) {
    const SourcePlane& src = from->planes.plane[c];
    const SourcePlane& dst = buf->planes.plane[c];
    // The visible picture: the chroma planes as far as the buffer holds them.
    const int32_t w = std::min(c ? s.horizontal_size / 2 : s.horizontal_size, dst.width);
    // A chroma plane lower than the luma plane has half the rows; otherwise it has the full
    // vertical size.
    const int32_t h_full =
        c ? (dst.height < buf->planes.plane[0].height ? s.vertical_size / 2 : s.vertical_size)
          : s.vertical_size;
    const int32_t h = std::min(h_full, dst.height);
    if (w <= 0 || h <= 0) continue;
    if (progressive || s.line_double) {
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(dst.origin + ptrdiff_t(y) * dst.stride, src.origin + ptrdiff_t(y) * src.stride,
                    size_t(w));
    } else {
      // One field, line-doubled: the second field in time is the one shown again.
      const int32_t parity = s.topfirst ? 1 : 0;
      // With topfirst set, the odd rows are the later field: k = 3 copies source row 7 to rows 6
      // and 7.
      for (int32_t k = 0; k < h / 2; ++k) {
        const uint8_t* from_row = src.origin + ptrdiff_t(2 * k + parity) * src.stride;
        std::memcpy(dst.origin + ptrdiff_t(2 * k) * dst.stride, from_row, size_t(w));
        std::memcpy(dst.origin + ptrdiff_t(2 * k + 1) * dst.stride, from_row, size_t(w));
      }
    }
  }
  // SRC_PIXELS lets a following repeat take this copy as its own source, so runs of repeats chain.
  buf->buffer_status.fetch_or(SRC_COPIED | SRC_PIXELS);
  return 0;
}

int prefilter_source_frame(EncoderContext* ctx, int index) {
  SourceBuffer* buf = queue_slot(&ctx->sequencer->source_queue, index);
  if (!buf) return 0;
  const uint32_t status = buf->buffer_status.load();
  if ((status & SRC_PIXELS) && !(status & SRC_PREFILTERED)) {
    const auto& s = ctx->params;
    const bool frame_wise = s.pulldown ? true : s.progressive_frame != 0;
    const Plane y = plane_of(buf, 0), cb = plane_of(buf, 1), cr = plane_of(buf, 2);
    const int32_t W = ctx->geometry.coded_width;
    const int32_t d = s.denoise_strength;
    if (d != 0 && W <= kPrefilterMaxWidth) {
      // Chroma is filtered at one and a half times the luma level, rounded down: 5 becomes 7. The
      // product is formed in 64 bits because 3 x d can overflow 32.
      const int64_t dc64 = (3 * int64_t(d)) >> 1;
      const int32_t dc = dc64 > INT32_MAX ? INT32_MAX : int32_t(dc64);
      per_field(y, frame_wise, [d](uint8_t* p, int32_t st, int32_t w, int32_t h) {
        denoise_plane_adaptive(p, st, w, h, d);
      });
      for (const Plane& c : {cb, cr})
        per_field(c, frame_wise, [dc](uint8_t* p, int32_t st, int32_t w, int32_t h) {
          denoise_plane_adaptive(p, st, w, h, dc);
        });
    }
    if (s.smoothing_level > 0) {
      const int32_t strength = s.smoothing_level & 15;
      // Strengths above 9 add passes instead of weight: 12 runs three passes, each clamped to
      // table row 9, while 10 still runs one.
      const int passes = strength > 9 ? strength - 9 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        per_field(y, frame_wise, [strength](uint8_t* p, int32_t st, int32_t w, int32_t h) {
          smooth_plane_3x3(p, st, w, h, strength);
        });
        for (const Plane& c : {cb, cr})
          per_field(c, frame_wise, [strength](uint8_t* p, int32_t st, int32_t w, int32_t h) {
            smooth_plane_3x3(p, st, w, h, strength + 1);
          });
      }
    }
    // This filter stays within a row, so it needs no split into fields and has no width limit.
    if (buf->put_flags & PUT_HORIZONTAL_FILTER) {
      filter_rows_121(y.origin, y.stride, y.width, y.height);
      for (const Plane& c : {cb, cr}) filter_rows_121(c.origin, c.stride, c.width, c.height);
    }
    // Marks the buffer so that another call does not filter the same pixels twice.
    buf->buffer_status.fetch_or(SRC_PREFILTERED);
  }
  return fill_repeated_frame(ctx, buf, index);
}

}  // namespace tarnenc
