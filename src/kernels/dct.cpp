// Portable forward and inverse DCT, in the 16-bit steps of the SIMD members.
#include "kernels/dct.h"

#include "kernels/int16_ops.h"

namespace tarnenc {

// 65536 / S(u, v) measured on this transform.
const double dct_scale_factors[64] = {
    4096.0,    2728.256, 3134.943,  3218.191,  4095.999, 2408.171, 3784.208,  6857.886,
    2728.245,  1817.22,  2088.109,  2143.557,  2728.248, 1604.032, 2520.567,  4567.9,
    3134.941,  2088.11,  2399.378,  2463.093,  3134.942, 1843.142, 2896.309,  5248.83,
    3218.189,  2143.56,  2463.095,  2528.502,  3218.186, 1892.085, 2973.217,  5388.184,
    4096.0,    2728.249, 3134.944,  3218.189,  4096.0,   2408.179, 3784.21,   6857.915,
    4816.356,  3208.063, 3686.282,  3784.162,  4816.358, 2831.704, 4449.734,  8064.048,
    7568.417,  5041.145, 5792.62,   5946.437,  7568.401, 4449.736, 6992.313,  12671.756,
    13715.845, 9135.762, 10497.616, 10776.408, 13715.83, 8064.018, 12671.751, 22964.383,
};

// round(16384 M(r) sqrt2 c(k) cos((2j + 1) k pi / 16)), c(0) = 1/sqrt2, M(r) = 1 for
// rows 0/4 and sqrt2 cos(r pi / 16) for rows 1/7, 2/6, 3/5.
const int16_t idct_row_weights[4][4][8] = {
    {{16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
     {16384, 19266, 8867, -4520, -16384, -22725, -21407, -12873},
     {16384, 12873, -8867, -22725, -16384, 4520, 21407, 19266},
     {16384, 4520, -21407, -12873, 16384, 19266, -8867, -22725}},
    {{22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
     {22725, 26722, 12299, -6270, -22725, -31521, -29692, -17855},
     {22725, 17855, -12299, -31521, -22725, 6270, 29692, 26722},
     {22725, 6270, -29692, -17855, 22725, 26722, -12299, -31521}},
    {{21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
     {21407, 25172, 11585, -5906, -21407, -29692, -27969, -16819},
     {21407, 16819, -11585, -29692, -21407, 5906, 27969, 25172},
     {21407, 5906, -27969, -16819, 21407, 25172, -11585, -29692}},
    {{19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
     {19266, 22654, 10426, -5315, -19266, -26722, -25172, -15137},
     {19266, 15137, -10426, -26722, -19266, 5315, 25172, 22654},
     {19266, 5315, -25172, -15137, 19266, 22654, -10426, -26722}},
};

// Row 0 also carries the column pass's rounding (16 << 12, plus its own 1).
const int32_t idct_row_rounders[8] = {65537, 5795, 4512, 3383, 2048, 896, 1024, 752};

namespace {

// floor(x * c / 65536): the high half of a product, as the SIMD members form it.
inline int32_t mul_high(int32_t x, int32_t c) {
  return static_cast<int32_t>((static_cast<int64_t>(x) * c) >> 16);
}

// 8-point Arai-Agui-Nakajima forward transform with the odd part in tangent
// form (odd outputs carry an extra 1 / cos(pi/8)). The sums are kept in 32 bits:
// a full-contrast block drives odd-part sums and outputs past the int16 range
// (up to about 68000 for a residual block), where a 16-bit sum would wrap and
// flip the coefficient's sign. Within the int16 range the results equal those
// of 16-bit arithmetic.
void fdct_points(const int32_t x[8], int32_t y[8], bool halve_y4) {
  const int32_t s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];
  const int32_t d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];

  const int32_t t10 = s07 + s34, t13 = s07 - s34, t11 = s16 + s25, t12 = s16 - s25;
  y[0] = t10 + t11;
  y[4] = halve_y4 ? (t10 - t11 + 1) >> 1 : t10 - t11;
  const int32_t a = t12 + t13;
  const int32_t z1 = mul_high(a, 46341);  // a cos(pi/4), i.e. a + (a x -19195 >> 16)
  y[2] = t13 + z1;
  y[6] = t13 - z1;

  const int32_t z3 = mul_high(d25 + d16, 50160);  // 2 cos(3pi/8)
  const int32_t m = d07 + mul_high(d07, 5400);    // d07 / cos(pi/8)
  const int32_t z11 = m + z3, z13 = m - z3;
  const int32_t p34 = d34 + d25, p16 = d16 + d07;
  const int32_t z4 = p16 + mul_high(p34, 27146);  // tan(pi/8)
  const int32_t z2 = p34 - mul_high(p16, 27146);
  y[1] = z11 + z4;
  y[7] = z11 - z4;
  y[5] = z13 + z2;
  y[3] = z13 - z2;
}

}  // namespace

void fdct_row_pass(const int32_t* in, int32_t* scratch, int first_row) {
  for (int r = first_row; r < first_row + 4; ++r) {
    int32_t y[8];
    fdct_points(in + 8 * r, y, true);
    for (int k = 0; k < 8; ++k) scratch[8 * k + r] = y[k];
  }
}

void fdct_column_pass(const int32_t* scratch, int16_t* out, int first_row) {
  for (int k = first_row; k < first_row + 4; ++k) {
    int32_t y[8];
    fdct_points(scratch + 8 * k, y, false);
    for (int u = 0; u < 8; ++u) out[8 * u + k] = sat16(y[u]);
  }
}

void fdct_blocks_c(int16_t* const* blocks, int32_t count) {
  for (int32_t i = 0; i < count; ++i) fdct_8x8_c(blocks[i]);
}

void fdct_8x8_c(int16_t* block) {
  int32_t in[64];
  int32_t scratch[64];
  for (int i = 0; i < 64; ++i) in[i] = block[i] * 4;
  fdct_row_pass(in, scratch, 0);
  fdct_row_pass(in, scratch, 4);
  // Horizontal frequencies 0..3 are halved here (4 was halved in the row pass).
  for (int i = 0; i < 32; ++i) scratch[i] = (scratch[i] + 1) >> 1;
  fdct_column_pass(scratch, block, 0);
  fdct_column_pass(scratch, block, 4);
}

namespace {

int16_t idct_row_output(uint32_t sum) {
  // Arithmetic shift of the (wrapping) 32-bit sum, packed with saturation.
  return sat16(static_cast<int32_t>(sum) >> 12);
}

void idct_row(int16_t* row, int r) {
  static const int kRowClass[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  const int16_t(*w)[8] = idct_row_weights[kRowClass[r]];
  int32_t x[8];
  for (int k = 0; k < 8; ++k) x[k] = row[k];
  int16_t out[8];
  for (int j = 0; j < 4; ++j) {
    // Products fit 32 bits; the SIMD member adds them in wrapping 32-bit lanes.
    const uint32_t e = static_cast<uint32_t>(w[j][0] * x[0] + w[j][2] * x[2]) +
                       static_cast<uint32_t>(w[j][4] * x[4] + w[j][6] * x[6]) +
                       static_cast<uint32_t>(idct_row_rounders[r]);
    const uint32_t o = static_cast<uint32_t>(w[j][1] * x[1] + w[j][3] * x[3]) +
                       static_cast<uint32_t>(w[j][5] * x[5] + w[j][7] * x[7]);
    out[j] = idct_row_output(e + o);
    out[7 - j] = idct_row_output(e - o);
  }
  for (int k = 0; k < 8; ++k) row[k] = out[k];
}

// Column pass over one column (stride 8), 16-bit with saturating sums.
void idct_column(int16_t* c) {
  const int16_t y0 = c[0], y1 = c[8], y2 = c[16], y3 = c[24];
  const int16_t y4 = c[32], y5 = c[40], y6 = c[48], y7 = c[56];
  const int16_t tp04 = adds16(y0, y4), tm04 = subs16(y0, y4);
  const int16_t tp26 = adds16(y2, mulh16(y6, 27146)), tm26 = subs16(mulh16(y2, 27146), y6);
  const int16_t tp17 = adds16(y1, mulh16(y7, 13036)), tm17 = subs16(mulh16(y1, 13036), y7);
  // (y * 21895) >> 15 is the high half of y * 43790.
  const int16_t tp35 = adds16(y3, mulh16(y5, 43790)), tm35 = subs16(mulh16(y3, 43790), y5);
  const int16_t t7 = adds16(tp17, tp35), tp65 = subs16(tp17, tp35);
  const int16_t t4 = subs16(tm17, tm35), tm65 = adds16(tm17, tm35);
  const int16_t sp = adds16(tp65, tm65), sm = subs16(tp65, tm65);
  const int16_t t6 = mulh16(adds16(sp, sp), 23170), t5 = mulh16(adds16(sm, sm), 23170);
  const int16_t t0 = adds16(tp04, tp26), t3 = subs16(tp04, tp26);
  const int16_t t1 = adds16(tm04, tm26), t2 = subs16(tm04, tm26);
  c[0] = static_cast<int16_t>(adds16(t0, t7) >> 5);
  c[56] = static_cast<int16_t>(subs16(t0, t7) >> 5);
  c[8] = static_cast<int16_t>(adds16(t1, t6) >> 5);
  c[48] = static_cast<int16_t>(subs16(t1, t6) >> 5);
  c[16] = static_cast<int16_t>(adds16(t2, t5) >> 5);
  c[40] = static_cast<int16_t>(subs16(t2, t5) >> 5);
  c[24] = static_cast<int16_t>(adds16(t3, t4) >> 5);
  c[32] = static_cast<int16_t>(subs16(t3, t4) >> 5);
}

}  // namespace

void idct_8x8_c(int16_t* block) {
  for (int r = 0; r < 8; ++r) idct_row(block + 8 * r, r);
  for (int c = 0; c < 8; ++c) idct_column(block + c);
}

}  // namespace tarnenc
