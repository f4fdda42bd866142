/*
 * Computes expected Y'CbCr samples in plain integer arithmetic, so that converter output can be
 * compared byte for byte. RGB pixels pass through a luma sum kept in 1/64 levels, and chroma is
 * derived from the difference between a colour component and that sum; other groups have their
 * stored samples picked out by byte position. The picture loop takes luma pixel by pixel and
 * chroma by pair or by two-row block, depending on the mode. Rounding differs between groups and
 * is part of the expected result, so equivalent-looking arithmetic cannot be substituted freely.
 */
#include "convert_oracle.h"

#include <algorithm>

namespace convert_oracle {
namespace {

// floor(a * k / 65536), the high half of a signed 16 x 16-bit product.
int hi(int a, int k) {
  // The product is formed in 64 bits. Negative values need the second branch because C++ division
  // truncates toward zero: p = -1 must give -1, not 0.
  const long long p = static_cast<long long>(a) * k;
  return static_cast<int>(p >= 0 ? p / 65536 : -((-p + 65535) / 65536));
}
// Requires d > 0. Rounds toward minus infinity, so -1 / 2 gives -1.
int floor_div(int a, int d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }
uint8_t sat8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

bool is_rgb(InputGroup g) {
  return g == InputGroup::bgr4 || g == InputGroup::r32c || g == InputGroup::bgr3 ||
         g == InputGroup::r24c;
}
bool is_studio(InputGroup g) { return g == InputGroup::r32c || g == InputGroup::r24c; }
bool is_yuy2_order(InputGroup g) {
  return g == InputGroup::yuy2 || g == InputGroup::yuy2_unclamped;
}
bool is_clamped(InputGroup g) { return g == InputGroup::yuy2 || g == InputGroup::uyvy; }

struct Rgb {
  int r, g, b;
};
Rgb rgb_at(InputGroup g, const uint8_t* row, int x) {
  const uint8_t* p = row + x * tarnenc::input_group_bytes_per_pixel(g);
  return {p[2], p[1], p[0]};
}
// Luma in 1/64 of a level.
int yq(const Rgb& c) { return hi(128 * c.g, 19237) + hi(64 * c.r, 19597) + hi(64 * c.b, 7471); }
// q is the sum from yq. White gives 9580 + 4880 + 1860 = 16320, hence 255 with the studio set; the
// other set gives (7008 + 528) / 32, hence 235. The 528 is an offset of 16 levels plus half a
// level, in 1/32 units.
int rgb_luma(bool studio, int q) {
  return studio ? sat8(floor_div(q + 32, 64)) : sat8(floor_div(hi(q, 28142) + 528, 32));
}
// d covers two pixels' worth of component minus luma, in 1/64 levels. 8224 is 128 * 64 + 32, so a
// grey with d = 0 lands on 128.
int rgb_chroma(bool studio, int d, bool red) {
  const int gain = red ? (studio ? 23906 : 20530) : (studio ? 18914 : 16244);
  return sat8(floor_div(hi(d, gain) + 8224, 64));
}

int clamp_luma(InputGroup g, int v) { return is_clamped(g) ? std::clamp(v, 16, 235) : v; }
int clamp_chroma(InputGroup g, int v) { return is_clamped(g) ? std::clamp(v, 16, 240) : v; }

// Cb, Cr of pair p of a packed 4:2:2 row, clamped where the group clamps.
void packed_pair_chroma(InputGroup g, const uint8_t* row, int p, int* cb, int* cr) {
  const uint8_t* u = row + 4 * p;
  *cb = clamp_chroma(g, is_yuy2_order(g) ? u[1] : u[0]);
  *cr = clamp_chroma(g, is_yuy2_order(g) ? u[3] : u[2]);
}

}  // namespace

uint8_t luma_at(InputGroup g, const uint8_t* row, int x) {
  if (is_rgb(g)) return uint8_t(rgb_luma(is_studio(g), yq(rgb_at(g, row, x))));
  if (g == InputGroup::vuya) return row[4 * x + 2];
  const uint8_t* u = row + 4 * (x / 2);
  const int y = is_yuy2_order(g) ? u[(x & 1) * 2] : u[1 + (x & 1) * 2];
  return uint8_t(clamp_luma(g, y));
}

void chroma_of_pair(InputGroup g, const uint8_t* row, int p, uint8_t* cb, uint8_t* cr) {
  if (is_rgb(g)) {
    const Rgb a = rgb_at(g, row, 2 * p), b = rgb_at(g, row, 2 * p + 1);
    const int ys = yq(a) + yq(b);
    *cr = uint8_t(rgb_chroma(is_studio(g), 64 * (a.r + b.r) - ys, true));
    *cb = uint8_t(rgb_chroma(is_studio(g), 64 * (a.b + b.b) - ys, false));
  } else if (g == InputGroup::vuya) {
    const uint8_t* a = row + 8 * p;
    *cb = uint8_t((a[1] + a[5]) >> 1);
    *cr = uint8_t((a[0] + a[4]) >> 1);
  } else {
    int b, r;
    packed_pair_chroma(g, row, p, &b, &r);
    *cb = uint8_t(b);
    *cr = uint8_t(r);
  }
}

void chroma_of_block(InputGroup g, const uint8_t* upper, const uint8_t* lower, int p, uint8_t* cb,
                     uint8_t* cr) {
  if (is_rgb(g)) {
    const Rgb a = rgb_at(g, upper, 2 * p), b = rgb_at(g, upper, 2 * p + 1);
    const Rgb c = rgb_at(g, lower, 2 * p), d = rgb_at(g, lower, 2 * p + 1);
    const int yu = yq(a) + yq(b), yl = yq(c) + yq(d);
    // The halves round differently: the upper difference is floored, while truncating yl / 2
    // before subtracting rounds an odd lower difference up. Swapping the two rows can therefore
    // change the result. Halving brings four pixels back to the two-pixel scale that rgb_chroma
    // expects.
    const int dr = floor_div(64 * (a.r + b.r) - yu, 2) + 32 * (c.r + d.r) - yl / 2;
    const int db = floor_div(64 * (a.b + b.b) - yu, 2) + 32 * (c.b + d.b) - yl / 2;
    *cr = uint8_t(rgb_chroma(is_studio(g), dr, true));
    *cb = uint8_t(rgb_chroma(is_studio(g), db, false));
  } else if (g == InputGroup::vuya) {
    const uint8_t* a = upper + 8 * p;
    const uint8_t* b = lower + 8 * p;
    *cb = uint8_t((a[1] + a[5] + b[1] + b[5] + 2) >> 2);
    *cr = uint8_t((a[0] + a[4] + b[0] + b[4] + 2) >> 2);
  } else {
    int cb_a, cr_a, cb_b, cr_b;
    // Each row is clamped before averaging, and the average truncates, unlike the rounded
    // four-sample mean above.
    packed_pair_chroma(g, upper, p, &cb_a, &cr_a);
    packed_pair_chroma(g, lower, p, &cb_b, &cr_b);
    *cb = uint8_t((cb_a + cb_b) >> 1);
    *cr = uint8_t((cr_a + cr_b) >> 1);
  }
}

void convert(InputGroup g, InputMode m, const uint8_t* src, int32_t ss, int32_t ds,
             const tarnenc::YCbCrPlanes& dst, int32_t width, int32_t height) {
  // An odd last column belongs to no pair and is left unwritten, luma included.
  const int pairs = width >> 1;
  const int32_t cs = ds >> 1;
  auto src_row = [&](int r) { return src + static_cast<ptrdiff_t>(ss) * r; };
  auto luma_row = [&](int r) { return dst.y + static_cast<ptrdiff_t>(ds) * r; };
  auto chroma_off = [&](int r) { return static_cast<ptrdiff_t>(cs) * r; };
  auto two_rows = [&](int ra, int rb, int chroma_row) {
    for (int x = 0; x < 2 * pairs; ++x) {
      luma_row(ra)[x] = luma_at(g, src_row(ra), x);
      luma_row(rb)[x] = luma_at(g, src_row(rb), x);
    }
    for (int p = 0; p < pairs; ++p)
      chroma_of_block(g, src_row(ra), src_row(rb), p, dst.cb + chroma_off(chroma_row) + p,
                      dst.cr + chroma_off(chroma_row) + p);
  };
  if (pairs <= 0) return;
  if (m == InputMode::m420_frame) {
    for (int k = 0; k < height / 2; ++k) two_rows(2 * k, 2 * k + 1, k);
  } else if (m == InputMode::m420_field) {
    // Rows of equal parity share chroma: rows 0 and 2 feed chroma row 0, rows 1 and 3 feed row 1.
    // Rows past the last multiple of four stay untouched.
    for (int q = 0; q < height / 4; ++q)
      for (int f = 0; f < 2; ++f) two_rows(4 * q + f, 4 * q + 2 + f, 2 * q + f);
  } else {
    for (int r = 0; r < height; ++r) {
      for (int x = 0; x < 2 * pairs; ++x) luma_row(r)[x] = luma_at(g, src_row(r), x);
      for (int p = 0; p < pairs; ++p)
        chroma_of_pair(g, src_row(r), p, dst.cb + chroma_off(r) + p, dst.cr + chroma_off(r) + p);
    }
  }
}

Ycc rgb_uniform(bool studio, int r, int g, int b) {
  const Rgb c{r, g, b};
  // Two equal pixels stand in for a pair, hence the factors of 2 on both the component and q.
  const int q = yq(c);
  return {rgb_luma(studio, q), rgb_chroma(studio, 64 * 2 * b - 2 * q, false),
          rgb_chroma(studio, 64 * 2 * r - 2 * q, true)};
}

}  // namespace convert_oracle
