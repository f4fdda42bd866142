/*
 * Computes block-matching costs with plain loops, makes synthetic pictures with known
 * displacement, and hands out memory bordered by inaccessible pages. The cost functions share one
 * half-pel interpolation and differ in block layout, early exit and error measure; a kernel table
 * collects them so that motion estimation can call them through its slots. The picture helpers
 * form a chain: a texture is generated from a seed, then resampled at a half-pel offset using the
 * same rounding as the cost functions, so an exact match costs zero.
 */
#include "motion_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/context.h"
#include "test_system.h"

using namespace tarnenc;

namespace motion_test {

void set_search_ranges(EncoderContext* ctx, int32_t r) {
  ctx->picture.sxf = ctx->picture.syf = ctx->picture.sxb = ctx->picture.syb = r;
}

namespace {

// The limit is tested after each complete row, so an early return is a partial sum that is at
// least the limit. Callers may only conclude that the candidate is no better than the limit, not
// read the value as its full SAD.
int32_t sad_rows(const uint8_t* cand, const SadArgs* a, int rows, bool early) {
  int32_t sum = 0;
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < 16; ++i)
      sum += std::abs(cand[r * a->stride + i] - a->block[r * a->stride + i]);
    if (early && sum >= a->limit) return sum;
  }
  return sum;
}
int32_t sad16(const uint8_t* c, const SadArgs* a) { return sad_rows(c, a, 16, true); }
int32_t sad8(const uint8_t* c, const SadArgs* a) { return sad_rows(c, a, 8, true); }

// Both outputs are reset before the loop, so callers need not initialise them and zero rows give 0
// and 0.
void against_value(const uint8_t* p, int32_t stride, int32_t rows, int32_t value, int32_t* mx,
                   int32_t* sum) {
  *mx = 0;
  *sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i) {
      int d = std::abs(value - p[r * stride + i]);
      *mx = std::max(*mx, d);
      *sum += d;
    }
}

// The candidate advances by the picture stride but the block is stored with its 16-byte rows back
// to back. Passing a block that still lies in a picture would compare the wrong rows from the
// second one on.
int32_t packed(const uint8_t* c, const SadArgs* a) {
  int32_t sum = 0;
  for (int r = 0; r < a->rows; ++r)
    for (int i = 0; i < 16; ++i) sum += std::abs(c[r * a->stride + i] - a->block[16 * r + i]);
  return sum;
}

// Writes n + 1 rows of 17 samples per plane and reads n + 2 rows of 18 from the source, since the
// last position still needs its right and lower neighbours. Rows are 32 bytes apart and planes 544
// = 17 x 32 bytes apart, so n must not exceed 16 or the planes overlap. Their order is full-pel,
// horizontal, vertical, diagonal half-pel.
void planes(const uint8_t* s, int32_t stride, uint8_t* d, int32_t n) {
  for (int r = 0; r <= n; ++r)
    for (int i = 0; i <= 16; ++i) {
      int a = s[r * stride + i], b = s[r * stride + i + 1], c = s[(r + 1) * stride + i],
          e = s[(r + 1) * stride + i + 1];
      d[32 * r + i] = static_cast<uint8_t>(a);
      d[544 + 32 * r + i] = static_cast<uint8_t>((a + b + 1) >> 1);
      d[1088 + 32 * r + i] = static_cast<uint8_t>((a + c + 1) >> 1);
      d[1632 + 32 * r + i] = static_cast<uint8_t>((a + b + c + e + 2) >> 2);
    }
}

void corners(const uint8_t* c, const SadArgs* a, int32_t out[4]) {
  for (int k = 0; k < 4; ++k) {
    // Bit 0 of k steps right and bit 1 steps down, so k = 3 is the candidate at c + 1 + stride.
    // The block must be packed, as for the single-candidate version.
    const uint8_t* p = c + (k & 1) + (k >> 1) * a->stride;
    out[k] = packed(p, a);
  }
}

// Reads only the samples the chosen phase needs. A full-pel block touching the right or bottom
// edge therefore never reaches past the plane, which matters when the plane ends at an
// inaccessible page.
inline int interp(const uint8_t* p, int s, int hx, int hy) {
  if (hx && hy) return (p[0] + p[1] + p[s] + p[s + 1] + 2) >> 2;
  if (hx) return (p[0] + p[1] + 1) >> 1;
  if (hy) return (p[0] + p[s] + 1) >> 1;
  return p[0];
}

int32_t half(const uint8_t* c, int32_t hx, int32_t hy, const SadArgs* a) {
  int32_t sum = 0;
  for (int r = 0; r < a->rows; ++r) {
    for (int i = 0; i < 16; ++i)
      sum +=
          std::abs(interp(c + r * a->stride + i, a->stride, hx, hy) - a->block[r * a->stride + i]);
    // Only the full-pel case stops at the limit; the three interpolated cases always return the
    // complete sum.
    if (!hx && !hy && sum >= a->limit) return sum;
  }
  return sum;
}

// The centre and its eight half-pel neighbours, each as the interpolated
// candidate whose top-left sample lies at or above-left of the centre.
void neighbours(const uint8_t* c, const SadArgs* a, int32_t out[9]) {
  // Sixteen rows of 16 samples differ by at most 256 x 255 = 65280, so a limit of 65535 is never
  // reached and the centre gets a full sum like its neighbours.
  const SadArgs whole{a->block, a->stride, a->rows, 65535};
  const int32_t s = a->stride;
  const struct {
    const uint8_t* at;
    int hx, hy;
  } n[9] = {{c, 0, 0},         {c - 1, 1, 0}, {c, 1, 0},     {c - s, 0, 1}, {c, 0, 1},
            {c - s - 1, 1, 1}, {c - s, 1, 1}, {c - 1, 1, 1}, {c, 1, 1}};
  for (int k = 0; k < 9; ++k) out[k] = half(n[k].at, n[k].hx, n[k].hy, &whole);
}

int32_t sse_half(const uint8_t* c, const uint8_t* b, int32_t stride, int32_t hx, int32_t hy,
                 int32_t rows) {
  int32_t sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i) {
      int d = interp(c + r * stride + i, stride, hx, hy) - b[r * stride + i];
      sum += d * d;
    }
  return sum;
}

// Each prediction is rounded to an integer before the two are averaged with rounding up, so 10 and
// 13 give 12. Averaging unrounded interpolations would give different results.
template <bool Square>
int32_t bidir(const uint8_t* f, const uint8_t* bw, const uint8_t* blk, int32_t stride, int32_t fx,
              int32_t fy, int32_t bx, int32_t by, int32_t rows) {
  int32_t sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i) {
      int p = (interp(f + r * stride + i, stride, fx, fy) +
               interp(bw + r * stride + i, stride, bx, by) + 1) >>
              1;
      int d = p - blk[r * stride + i];
      sum += Square ? d * d : std::abs(d);
    }
  return sum;
}

void sse_two_and_bidir(const uint8_t* f, const uint8_t* bw, const uint8_t* blk, int32_t stride,
                       int32_t fx, int32_t fy, int32_t bx, int32_t by, int32_t rows,
                       int32_t out[3]) {
  out[0] = sse_half(f, blk, stride, fx, fy, rows);
  out[1] = sse_half(bw, blk, stride, bx, by, rows);
  // The third error comes from the averaged prediction itself; it cannot be derived from the two
  // single-direction errors.
  out[2] = bidir<true>(f, bw, blk, stride, fx, fy, bx, by, rows);
}

void average(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t w, int32_t h, uint8_t*) {
  // Only positions whose whole 16x8 window fits are written; the right and bottom margins of dst
  // keep their contents.
  for (int y = 0; y + 8 <= h; ++y)
    for (int x = 0; x + 16 <= w; ++x) {
      int s = 0;
      for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 16; ++i) s += src[(y + r) * stride + x + i];
      // Adding 63 rather than 64 rounds an exact half down: a sum of 64 over the 128 samples gives
      // 0, while 65 gives 1.
      dst[y * stride + x] = static_cast<uint8_t>((s + 63) >> 7);
    }
}

}  // namespace

PixelKernelTable reference_kernels() {
  PixelKernelTable t{};
  // Must come before the assignments below, which replace some of the slots it installs.
  install_pixel_kernels(&t, 0, 1);  // the slots motion estimation does not call
  t.average_frame_8x16 = average;
  t.sad_against_value_16 = against_value;
  t.sad_packed_16 = packed;
  t.build_half_pel_planes = planes;
  t.sad_half_pel_corners = corners;
  t.sad_half_pel_neighbours = neighbours;
  t.sad_half_pel = half;
  // Fast and exact slots share one function, so with this table the choice between them does not
  // change a SAD.
  t.sad_16x8_fast = sad8;
  t.sad_16x16_fast = sad16;
  t.sad_16x8 = sad8;
  t.sad_16x16 = sad16;
  t.sse_half_pel = sse_half;
  t.sad_bidir_half_pel = bidir<false>;
  t.sse_bidir_half_pel = bidir<true>;
  t.sse_two_and_bidir_half_pel = sse_two_and_bidir;
  return t;
}

std::vector<uint8_t> smooth_texture(int w, int h, unsigned seed, int noise) {
  // Overlapping round blobs of a few pixels' radius: an isotropic texture
  // whose SAD surface falls towards the true match from every side.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> acc(static_cast<size_t>(w) * h, 128.0);
  int blobs = std::max(8, w * h / 60);
  for (int b = 0; b < blobs; ++b) {
    double cx = u(rng) * (w + 16) - 8, cy = u(rng) * (h + 16) - 8;
    double sigma = 3.0 + 4.0 * u(rng), amp = (u(rng) - 0.5) * 120.0;
    // Cuts each blob off just beyond three sigma, where its weight is about 0.011; with an
    // amplitude of at most 60, less than one grey level is lost.
    int r = static_cast<int>(3 * sigma) + 1;
    for (int y = std::max(0, static_cast<int>(cy) - r);
         y < std::min(h, static_cast<int>(cy) + r + 1); ++y)
      for (int x = std::max(0, static_cast<int>(cx) - r);
           x < std::min(w, static_cast<int>(cx) + r + 1); ++x) {
        double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        acc[static_cast<size_t>(y) * w + x] += amp * std::exp(-d2 / (2 * sigma * sigma));
      }
  }
  std::vector<uint8_t> out(acc.size());
  for (size_t i = 0; i < acc.size(); ++i) {
    // With noise 2 this draws from -2 to 2. Zero noise skips the generator and leaves the blobs
    // alone.
    int n = noise ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0;
    out[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(acc[i]) + n, 0, 255));
  }
  return out;
}

std::vector<uint8_t> displaced(const std::vector<uint8_t>& src, int w, int h, int hx, int hy) {
  std::vector<uint8_t> out(src.size());
  auto at = [&](int x, int y) {
    return static_cast<int>(
        src[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int px = 2 * x + hx, py = 2 * y + hy;
      // The shift rounds towards minus infinity and the mask gives the matching half, so negative
      // positions work too: px = -3 yields ix = -2 and fx = 1, which is -1.5.
      int ix = px >> 1, iy = py >> 1, fx = px & 1, fy = py & 1;
      int a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
      int v = fx && fy ? (a + b + c + d + 2) >> 2
              : fx     ? (a + b + 1) >> 1
              : fy     ? (a + c + 1) >> 1
                       : a;
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
    }
  return out;
}

std::vector<uint8_t> filtered_luma(const std::vector<uint8_t>& y, int w, int h) {
  std::vector<uint8_t> out(y.size(), 0);
  // Doubling the stride and halving the height makes each call see one field, the second starting
  // a line lower. Positions without a full window stay 0 from the initial fill.
  average(out.data(), y.data(), 2 * w, w, h / 2, nullptr);
  average(out.data() + w, y.data() + w, 2 * w, w, h / 2, nullptr);
  return out;
}

FencedPlane::FencedPlane(size_t bytes, bool at_end) {
  size_t page = test_system::page_size();
  // Rounds up to whole pages: with 4096-byte pages, 256 bytes give a body of 4096 and a mapping of
  // 12288. The first and last pages are never made accessible and act as the fences.
  size_t body = (bytes + page - 1) / page * page;
  map_bytes_ = body + 2 * page;
  void* m = test_system::reserve_pages(map_bytes_);
  if (m == nullptr) throw std::runtime_error("reserve_pages");
  map_ = static_cast<uint8_t*>(m);
  if (!test_system::make_accessible(map_ + page, body)) throw std::runtime_error("make_accessible");
  // Only the chosen side is guarded to the byte, because rounding leaves accessible slack on the
  // other. Covering both directions takes one plane of each kind.
  data_ = at_end ? map_ + page + body - bytes : map_ + page;
}

FencedPlane::~FencedPlane() { test_system::release_pages(map_, map_bytes_); }

}  // namespace motion_test
