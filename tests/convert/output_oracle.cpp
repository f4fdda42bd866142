/*
 * Computes the expected bytes of one converted row, a pixel at a time. output_row drives it:
 * row_samples first picks and averages the source rows into one luma value per pixel and one Cb
 * and Cr per two pixels. Then pixel turns each position into bytes, through rgb or through rgb16
 * with the phase from dithered, while the 4:2:2 groups are interleaved in output_row itself.
 * Nothing is kept between calls, so rows can be asked for in any order.
 */
#include "output_oracle.h"

namespace output_oracle {
namespace {

// Halves round up, so avg(1, 2) is 2; avg(a, a) is a, which lets row_samples send single rows
// through the same call.
int avg(int a, int b) { return (a + b + 1) >> 1; }
// Rounds toward minus infinity, as an arithmetic right shift does: for -1 and 512 the division
// gives 0 with remainder -1, and the step down makes it -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Planes {
  const Source& s;
  int luma(int row, int x) const { return s.y[int64_t(row) * s.stride + x]; }
  int chroma(const uint8_t* p, int row, int j) const {
    return p[int64_t(row) * (s.stride >> 1) + j];
  }
};

bool frame_like(OutputMode m) {
  return m == OutputMode::m420_frame || m == OutputMode::m420_half ||
         m == OutputMode::m420_line_double || m == OutputMode::m420_line_double_copy;
}

}  // namespace

// The frame_like modes alternate in both directions, a checkerboard. The field modes use r >> 1,
// so rows 0 and 1 share one phase and rows 2 and 3 the other.
bool dithered(OutputMode m, int32_t x, int32_t r) {
  if (frame_like(m)) return ((x + r) & 1) != 0;
  if (m == OutputMode::m420_field || m == OutputMode::m420_half_fields)
    return ((x + (r >> 1)) & 1) != 0;
  return (x & 1) != 0;
}

bool row_samples(OutputMode m, const Source& s, int32_t w, int32_t h, uint32_t field_flags,
                 int32_t r, std::vector<uint8_t>* y, std::vector<uint8_t>* cb,
                 std::vector<uint8_t>* cr) {
  const Planes p{s};
  const int32_t pairs = w >> 1;
  y->assign(size_t(w), 0);
  cb->assign(size_t((w + 1) / 2), 0);
  cr->assign(size_t((w + 1) / 2), 0);
  // Luma row description: rows a and b averaged (a == b: the row itself);
  // halved rows take two columns.
  int la = 0, lb = 0, ca = 0, cbr = 0;
  bool half = false;
  switch (m) {
    case OutputMode::m420_frame:
      if (r >= 2 * (h >> 1)) return false;
      la = lb = r;
      ca = cbr = r >> 1;
      break;
    case OutputMode::m420_field:
      if (r >= 4 * (h >> 2)) return false;
      la = lb = r;
      // Rows 0 to 3 take chroma rows 0, 1, 0, 1 and rows 4 to 7 take 2, 3, 2, 3, so a row meets
      // only chroma of its own parity.
      ca = cbr = 2 * (r >> 2) + (r & 1);
      break;
    case OutputMode::m420_line_double:
    case OutputMode::m420_line_double_copy: {
      const int32_t steps = h >> 2;
      if (r >= 4 * steps) return false;
      const int32_t k = r >> 2, q = r & 3;
      const bool last = k == steps - 1;
      // Only even source rows are read. With h 16, row 5 averages luma rows 4 and 6, while row 15
      // repeats row 14, because row 16 would lie past the picture.
      const int32_t rows[4][2] = {{4 * k, 4 * k},
                                  {4 * k, 4 * k + 2},
                                  {4 * k + 2, 4 * k + 2},
                                  {4 * k + 2, last ? 4 * k + 2 : 4 * k + 4}};
      la = rows[q][0];
      lb = rows[q][1];
      ca = 2 * k;
      cbr = (q < 2 || last) ? 2 * k : 2 * k + 2;
      break;
    }
    case OutputMode::m422:
      if (r >= h) return false;
      la = lb = ca = cbr = r;
      break;
    case OutputMode::m420_half:
      if (r >= 2 * (h >> 1)) return false;
      half = true;
      // This equals 2 * r, so the source needs twice the output's width and height; row 3 reads
      // luma row 6 and chroma row 2.
      la = lb = 4 * (r >> 1) + 2 * (r & 1);
      ca = cbr = 2 * (r >> 1);
      break;
    case OutputMode::m420_half_fields: {
      if (r >= 4 * (h >> 2)) return false;
      half = true;
      const int32_t pass = r & 1;
      // f is the parity of the source rows. Without flags even output rows read parity 0 and odd
      // ones parity 1; 0x20 moves the even rows to 1, 0x10 the odd rows to 0. Row 6 without flags
      // reads luma row 12 and chroma row 4.
      const int32_t f = pass == 0 ? ((field_flags & 0x20) ? 1 : 0) : ((field_flags & 0x10) ? 0 : 1);
      const int32_t k = r >> 2, second = (r >> 1) & 1;
      la = lb = 8 * k + 4 * second + f;
      ca = cbr = 4 * k + f;
      break;
    }
    case OutputMode::m422_half:
      if (r >= h) return false;
      half = true;
      la = lb = ca = cbr = 2 * r;
      break;
  }
  for (int32_t x = 0; x < w; ++x)
    (*y)[size_t(x)] = uint8_t(half ? avg(p.luma(la, 2 * x), p.luma(la, 2 * x + 1))
                                   : avg(p.luma(la, x), p.luma(lb, x)));
  for (int32_t j = 0; j < pairs; ++j) {
    const uint8_t* planes[2] = {s.cb, s.cr};
    std::vector<uint8_t>* out[2] = {cb, cr};
    for (int c = 0; c < 2; ++c)
      (*out[c])[size_t(j)] =
          uint8_t(half ? avg(p.chroma(planes[c], ca, 2 * j), p.chroma(planes[c], ca, 2 * j + 1))
                       : avg(p.chroma(planes[c], ca, j), p.chroma(planes[c], cbr, j)));
  }
  if (w & 1) {
    (*cb)[size_t(pairs)] = pairs ? (*cb)[size_t(pairs - 1)] : 128;
    (*cr)[size_t(pairs)] = pairs ? (*cr)[size_t(pairs - 1)] : 128;
  }
  return true;
}

void rgb(bool studio, int y, int cb, int cr, int* b, int* g, int* r) {
  // Coefficients: cr_to_r Q14, cr_to_g Q15, cb_to_b Q13, cb_to_g Q15, y_gain Q14.
  const int64_t cr_to_r = studio ? 22458 : 26150, cr_to_g = studio ? -22878 : -26639;
  const int64_t cb_to_b = studio ? 14192 : 16525, cb_to_g = studio ? 11025 : 12836;
  // All terms end at 32 per output step: dividing by 512 brings Q14 there directly, Q15 needs the
  // further halving in g_term, and Q13 the doubling in b_term. Merging the divisions would change
  // the rounding.
  const int64_t r_term = floor_div(cr_to_r * (cr - 128), 512);
  const int64_t g_term =
      floor_div(floor_div(cr_to_g * (cr - 128), 512) - floor_div(cb_to_g * (cb - 128), 512), 2);
  const int64_t b_term = 2 * floor_div(cb_to_b * (cb - 128), 512);
  // The 16 is half of 32 and rounds the final division. Grey at y 235 gives 8160 + 16, so 255, in
  // the full set and 7520 + 16, so 235, in the studio set.
  const int64_t l = studio ? 32 * y + 16 : floor_div(19079 * int64_t(y - 16), 512) + 16;
  *r = clamp(int(floor_div(l + r_term, 32)), 0, 255);
  *g = clamp(int(floor_div(l + g_term, 32)), 0, 255);
  *b = clamp(int(floor_div(l + b_term, 32)), 0, 255);
}

void rgb16_entry(int table, int index, int lanes[3]) {
  const int64_t k = table == 0 ? index - 16 : index - 128;
  if (table == 0) {
    // Lanes count in 64ths of an output step. Index 91 has k 75, and 56199900 / 10000 floors to
    // 5619; up then raises only the B lane, to 5620.
    const int g = int(floor_div(745208 * k + 309300, 10000));
    const int r = index <= 16 ? g + 1 : g;
    const bool up = index == 91 || index == 139 || index == 187 || index == 210 || index == 235;
    lanes[0] = up ? r + 1 : r;
    lanes[1] = g;
    lanes[2] = r;
  } else if (table == 1) {
    // For k -1 this gives -129 + 1 = -128, where floor_div would lead to -129.
    lanes[0] = int(1291115 * k / 10000 + 1);  // C++ division truncates toward zero
    lanes[1] = int(floor_div(-2507235 * k, 100000));
    lanes[2] = 0;
  } else {
    lanes[0] = 0;
    lanes[1] = int(floor_div(-5202995 * k, 100000));
    lanes[2] = int(1021516 * k / 10000 + 1);
  }
}

uint16_t rgb16(bool rgb565, int y, int cb, int cr, bool dither) {
  int l[3], u[3], v[3];
  rgb16_entry(0, y, l);
  rgb16_entry(1, cb, u);
  rgb16_entry(2, cr, v);
  // Added in 64ths before the floor, 127 raises a lane by one or two steps and 63 by at most one.
  const int d[3] = {127, rgb565 ? 63 : 127, 127};
  int c[3];
  for (int i = 0; i < 3; ++i)
    c[i] = clamp(int(floor_div(l[i] + u[i] + v[i] + (dither ? d[i] : 0), 64)), 0, 255);
  if (rgb565) return uint16_t((c[2] >> 3) << 11 | (c[1] >> 2) << 5 | (c[0] >> 3));
  return uint16_t((c[2] >> 3) << 10 | (c[1] >> 3) << 5 | (c[0] >> 3));
}

void pixel(OutputGroup g, int y, int cb, int cr, bool dither, uint8_t* out) {
  int b, gr, r;
  switch (g) {
    case OutputGroup::bgr4:
    case OutputGroup::r32c:
    case OutputGroup::bgr3:
    case OutputGroup::r24c: {
      const bool studio = g == OutputGroup::r32c || g == OutputGroup::r24c;
      rgb(studio, y, cb, cr, &b, &gr, &r);
      out[0] = uint8_t(b);
      out[1] = uint8_t(gr);
      out[2] = uint8_t(r);
      if (g == OutputGroup::bgr4 || g == OutputGroup::r32c) out[3] = 255;
      return;
    }
    case OutputGroup::r565:
    case OutputGroup::r555: {
      const uint16_t w = rgb16(g == OutputGroup::r565, y, cb, cr, dither);
      out[0] = uint8_t(w);
      out[1] = uint8_t(w >> 8);
      return;
    }
    case OutputGroup::vuya:
      out[0] = uint8_t(cr);
      out[1] = uint8_t(cb);
      out[2] = uint8_t(y);
      out[3] = 255;
      return;
    default:
      return;  // the 4:2:2 groups are written per pair by output_row
  }
}

std::vector<uint8_t> output_row(OutputMode m, OutputGroup g, const Source& s, int32_t w, int32_t h,
                                uint32_t field_flags, int32_t r, bool* written) {
  std::vector<uint8_t> y, cb, cr;
  *written = row_samples(m, s, w, h, field_flags, r, &y, &cb, &cr);
  const int bpp = tarnenc::output_group_bytes_per_pixel(g);
  std::vector<uint8_t> out(size_t(w) * bpp);
  // A skipped row still returns w * bpp zero bytes, so only *written tells it from a converted
  // row.
  if (!*written) return out;
  const bool packed422 =
      g == OutputGroup::yuy2 || g == OutputGroup::yuy2_unclamped || g == OutputGroup::uyvy;
  for (int32_t x = 0; x < w; ++x) {
    const int j = x >> 1;
    if (!packed422) {
      pixel(g, y[size_t(x)], cb[size_t(j)], cr[size_t(j)], dithered(m, x, r),
            &out[size_t(x) * bpp]);
      continue;
    }
    const bool clamped = g != OutputGroup::yuy2_unclamped;
    const int luma = clamped ? clamp(y[size_t(x)], 16, 235) : y[size_t(x)];
    const int chroma_sample = (x & 1) ? cr[size_t(j)] : cb[size_t(j)];
    const int chroma = clamped ? clamp(chroma_sample, 16, 240) : chroma_sample;
    const bool luma_first = g != OutputGroup::uyvy;
    out[size_t(2 * x)] = uint8_t(luma_first ? luma : chroma);
    out[size_t(2 * x + 1)] = uint8_t(luma_first ? chroma : luma);
  }
  return out;
}

}  // namespace output_oracle
