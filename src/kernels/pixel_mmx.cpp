// MMX-class block-matching, statistics, block-move and averaging members (SSE2).
#include "kernels/box_rows.h"
#include "kernels/half_pel_rows.h"
#include "kernels/pixel.h"
#include "kernels/sad_list.h"
#include "kernels/simd_ops.h"

namespace tarnenc {

using namespace simd;

namespace {

// Compares, measures, moves and averages pixel blocks with SSE2 instructions. The SAD members take
// the block, stride, row count and limit from SadArgs; several stop early once the limit is
// reached, and then return a partial sum that is good for rejecting a candidate but is not its
// full SAD. The half-pel squared-error members hand their row walk to shared templates and supply
// the accumulator. The rest compute block statistics, convert between 8-bit pixels and 16-bit
// blocks, reorder field lines, and run a sliding box average through caller-supplied scratch
// memory. The functions keep no state between calls.
inline __m128i row_sad(const uint8_t* a, const uint8_t* b) {
  return _mm_sad_epu8(load16u8(a), load16u8(b));
}

// The portable member's exit, row for row, tested once per two rows: the sum
// never falls, so when the sum after a pair is still below the limit, so was
// the sum after its first row.
int32_t sad_rows_early_exit(const uint8_t* cand, const SadArgs* args) {
  const uint8_t* blk = args->block;
  const ptrdiff_t stride = args->stride;
  const int32_t rows = args->rows, limit = args->limit;
  __m128i acc = _mm_setzero_si128();
  int32_t r = 0;
  for (; r + 2 <= rows; r += 2, cand += 2 * stride, blk += 2 * stride) {
    // The total after the first row of the pair is kept apart from acc so that it can still be
    // returned when that row alone reached the limit.
    const __m128i first = _mm_add_epi64(acc, row_sad(cand, blk));
    acc = _mm_add_epi64(first, row_sad(cand + stride, blk + stride));
    const int32_t sum = sad_total(acc);
    if (sum >= limit) {
      const int32_t after_first = sad_total(first);
      // With a limit of 1000 and totals of 1010 and 1400 after the two rows, 1010 is returned, the
      // value a test after each row would have given. With 990 and 1400 the answer is 1400.
      return after_first >= limit ? after_first : sum;
    }
  }
  // An odd row count leaves one row over. It needs no limit test, because the total is returned
  // next in either case.
  if (r < rows) acc = _mm_add_epi64(acc, row_sad(cand, blk));
  return sad_total(acc);
}

using half_pel_rows::average4;
using half_pel_rows::four_tap_row;
using half_pel_rows::half_pel_row;

// Sum of squared differences of 16 pixels as four 32-bit lanes.
inline __m128i row_sse(__m128i a, __m128i b) {
  const __m128i z = _mm_setzero_si128();
  // Widening to 16 bits comes before the subtraction so that differences from -255 to 255 keep
  // their sign.
  const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
  const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
  // Each 32-bit lane receives four squares per row, at most 4 * 65025 = 260100, so 16 rows stay
  // near 4.2 million, far below overflow.
  return _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi));
}

// Squared differences of 16 pixels summed in four 32-bit lanes.
struct SquaresAcc {
  using V = __m128i;
  // The row templates in half_pel_rows take this struct as a type parameter and reach the vector
  // width only through V, zero, add and total.
  static V zero() { return _mm_setzero_si128(); }
  static V add(V acc, __m128i a, __m128i b) { return _mm_add_epi32(acc, row_sse(a, b)); }
  static int32_t total(V v) { return hsum32(v); }
};

// Estimates a SAD from a quarter of the pixels: of each four rows it reads the left eight pixels
// of the first and the right eight of the second, then multiplies by four. Rows beyond the last
// full group of four are ignored, and fewer than four rows give 0.
int32_t fast_sad(const uint8_t* cand, const SadArgs* args) {
  const uint8_t* blk = args->block;
  const int32_t s = args->stride;
  // The limit is divided by four rounding up, so partial >= threshold holds exactly when partial *
  // 4 >= limit. For a limit of 1001 the threshold is 251: 251 * 4 = 1004 reaches it, while 250 * 4
  // = 1000 does not.
  const int32_t threshold = (args->limit + 3) >> 2;
  __m128i acc = _mm_setzero_si128();
  int32_t partial = 0;
  for (int32_t r = 0; r + 4 <= args->rows; r += 4, cand += 4 * s, blk += 4 * s) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load8u8(cand), load8u8(blk)));
    // The offset s + 8 moves one row down and eight columns right, so both halves of the block
    // contribute to the estimate.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(load8u8(cand + s + 8), load8u8(blk + s + 8)));
    partial = sad_total(acc);
    if (partial >= threshold) break;
  }
  // After an early break this scales only the rows read so far, which is already enough to be at
  // or above the limit.
  return partial * 4;
}

}  // namespace

// The height comes from args->rows, not from the name, so this and the 16x8 member share one body
// and the caller must set rows to match.
int32_t sad_16x16_mmx(const uint8_t* candidate, const SadArgs* args) {
  return sad_rows_early_exit(candidate, args);
}
int32_t sad_16x8_mmx(const uint8_t* candidate, const SadArgs* args) {
  return sad_rows_early_exit(candidate, args);
}
// The result is an estimate that can lie above or below the exact SAD, so it should not be
// compared with exact sums as if they were equal in kind.
int32_t sad_16x16_fast_mmx(const uint8_t* candidate, const SadArgs* args) {
  return fast_sad(candidate, args);
}
int32_t sad_16x8_fast_mmx(const uint8_t* candidate, const SadArgs* args) {
  return fast_sad(candidate, args);
}

// Measures four candidates against one block in a single walk, loading each block row once. Rows
// are taken in groups of four and the first group is read before the count is tested, so
// args->rows must be a positive multiple of four.
void sad_16xn_x4_mmx(const uint8_t* const candidates[4], const SadArgs* args, int32_t out[4]) {
  const uint8_t *c0 = candidates[0], *c1 = candidates[1], *c2 = candidates[2], *c3 = candidates[3],
                *blk = args->block;
  const ptrdiff_t stride = args->stride;
  const __m128i limit = _mm_set1_epi32(args->limit);
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0, sums;
  for (int32_t r = 0;;) {
    for (int j = 0; j < 4;
         ++j, blk += stride, c0 += stride, c1 += stride, c2 += stride, c3 += stride) {
      const __m128i b = load16u8(blk);
      a0 = _mm_add_epi64(a0, _mm_sad_epu8(load16u8(c0), b));
      a1 = _mm_add_epi64(a1, _mm_sad_epu8(load16u8(c1), b));
      a2 = _mm_add_epi64(a2, _mm_sad_epu8(load16u8(c2), b));
      a3 = _mm_add_epi64(a3, _mm_sad_epu8(load16u8(c3), b));
    }
    // The four running sums are folded into one vector, so a single comparison tests all
    // candidates and the same vector is stored as the result.
    sums = sad_totals4(a0, a1, a2, a3);
    r += 4;
    // The walk goes on while at least one candidate is below the limit. With a limit of 500, sums
    // of 600, 510, 499 and 900 continue because of the third. After an early stop all four outputs
    // are at or above the limit but may be partial.
    if (r >= args->rows || !_mm_movemask_epi8(_mm_cmpgt_epi32(limit, sums))) break;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sums);
}

void sad_16xn_list_mmx(const uint8_t* const* candidates, int32_t count, const SadArgs* args,
                       int32_t* out) {
  // The four-candidate kernel is passed as a template argument, which fixes the call at compile
  // time; the list itself is divided up by the shared helper.
  sad_list::by_fours<sad_16xn_x4_mmx>(candidates, count, args, out);
}

// The block is packed at 16 bytes per row while the candidate uses args->stride. The limit is not
// consulted, so the result is the complete sum.
int32_t sad_packed_16_mmx(const uint8_t* candidate, const SadArgs* args) {
  const uint8_t* blk = args->block;
  __m128i acc = _mm_setzero_si128();
  for (int32_t r = 0; r < args->rows; ++r, candidate += args->stride, blk += 16)
    acc = _mm_add_epi64(acc, row_sad(candidate, blk));
  return sad_total(acc);
}

// Gives the SADs at the candidate position, one column right, one row down, and both, in that
// order. The shifted loads read 17 columns and rows + 1 rows of the candidate. The block is packed
// at 16 bytes per row.
void sad_half_pel_corners_mmx(const uint8_t* candidate, const SadArgs* args, int32_t out[4]) {
  const int32_t s = args->stride;
  const uint8_t* blk = args->block;
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  for (int32_t r = 0; r < args->rows; ++r, candidate += s, blk += 16) {
    const __m128i b = load16u8(blk);
    a0 = _mm_add_epi64(a0, _mm_sad_epu8(load16u8(candidate), b));
    a1 = _mm_add_epi64(a1, _mm_sad_epu8(load16u8(candidate + 1), b));
    a2 = _mm_add_epi64(a2, _mm_sad_epu8(load16u8(candidate + s), b));
    a3 = _mm_add_epi64(a3, _mm_sad_epu8(load16u8(candidate + s + 1), b));
  }
  out[0] = sad_total(a0);
  out[1] = sad_total(a1);
  out[2] = sad_total(a2);
  out[3] = sad_total(a3);
}

// One row of the nine: the rows above (u), at (m) and below (d) the block row
// as loaded at columns -1, 0 and +1; the vertical and diagonal averages between
// m and d are those between u and m of the next row, so they are carried.
void sad_half_pel_neighbours_mmx(const uint8_t* centre, const SadArgs* args, int32_t out[9]) {
  // The results are ordered centre, left, right, up, down, up-left, up-right, down-left,
  // down-right, each half a pixel from the centre except the first. Pixels from column -1 to 16
  // and from row -1 to args->rows are read around the centre, so that border must be readable. The
  // block advances by args->stride here.
  const ptrdiff_t s = args->stride;
  const uint8_t* blk = args->block;
  const uint8_t* p = centre - s;
  const __m128i ul = load16u8(p - 1), uc = load16u8(p), ur = load16u8(p + 1);
  p += s;
  __m128i ml = load16u8(p - 1), mc = load16u8(p), mr = load16u8(p + 1);
  // The averages above the first row have no earlier iteration to come from, so they are computed
  // once before the loop.
  __m128i up = _mm_avg_epu8(uc, mc), up_left = average4(ul, uc, ml, mc),
          up_right = average4(uc, ur, mc, mr);
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0,
          a8 = a0;
  for (int32_t r = 0; r < args->rows; ++r, blk += s) {
    // p runs one row ahead of the block row: it now addresses the row below, which serves as the
    // middle row in the next iteration.
    p += s;
    const __m128i dl = load16u8(p - 1), dc = load16u8(p), dr = load16u8(p + 1);
    const __m128i down = _mm_avg_epu8(mc, dc), down_left = average4(ml, mc, dl, dc),
                  down_right = average4(mc, mr, dc, dr);
    const __m128i b = load16u8(blk);
    a0 = _mm_add_epi64(a0, _mm_sad_epu8(mc, b));
    a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_avg_epu8(ml, mc), b));
    a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_avg_epu8(mc, mr), b));
    a3 = _mm_add_epi64(a3, _mm_sad_epu8(up, b));
    a4 = _mm_add_epi64(a4, _mm_sad_epu8(down, b));
    a5 = _mm_add_epi64(a5, _mm_sad_epu8(up_left, b));
    a6 = _mm_add_epi64(a6, _mm_sad_epu8(up_right, b));
    a7 = _mm_add_epi64(a7, _mm_sad_epu8(down_left, b));
    a8 = _mm_add_epi64(a8, _mm_sad_epu8(down_right, b));
    // The carried rows and averages move up together; if one were left behind, the next row would
    // mix pixels of different lines.
    ml = dl;
    mc = dc;
    mr = dr;
    up = down;
    up_left = down_left;
    up_right = down_right;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sad_totals4(a0, a1, a2, a3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), sad_totals4(a4, a5, a6, a7));
  out[8] = sad_total(a8);
}

// Writes four planes of 32-byte rows: the source itself, then the horizontal, vertical and
// diagonal half-pel averages. A plane is 17 * 32 = 544 bytes, so last_row, which is inclusive, may
// be at most 16; row 17 would start at byte 544, inside the next plane. The source is read one row
// past last_row and up to column 17.
void build_half_pel_planes_mmx(const uint8_t* source, int32_t stride, uint8_t* destination,
                               int32_t last_row) {
  for (int32_t r = 0; r <= last_row; ++r) {
    const uint8_t* s = source + r * stride;
    uint8_t* d = destination + 32 * r;
    const __m128i a = load16u8(s), b = load16u8(s + 1), c = load16u8(s + stride),
                  e = load16u8(s + stride + 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 544), _mm_avg_epu8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1088), _mm_avg_epu8(a, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1632), average4(a, b, c, e));
    // Column 16 of the 17-wide area.
    const int32_t a16 = s[16], b16 = s[17], c16v = s[16 + stride], e16 = s[17 + stride];
    d[16] = static_cast<uint8_t>(a16);
    // Rounds up on a half as _mm_avg_epu8 does: 10 and 11 give (10 + 11 + 1) >> 1 = 11.
    d[544 + 16] = static_cast<uint8_t>((a16 + b16 + 1) >> 1);
    d[1088 + 16] = static_cast<uint8_t>((a16 + c16v + 1) >> 1);
    // The four pixels are summed before a single rounding: 10, 11, 12 and 14 give (47 + 2) >> 2 =
    // 12.
    d[1632 + 16] = static_cast<uint8_t>((a16 + b16 + c16v + e16 + 2) >> 2);
  }
}

// Interpolates each candidate row as it is needed and compares it with the block, so a rejected
// candidate costs no interpolation beyond the row where it failed.
int32_t sad_half_pel_mmx(const uint8_t* candidate, int32_t x_half, int32_t y_half,
                         const SadArgs* args) {
  const uint8_t* blk = args->block;
  __m128i acc = _mm_setzero_si128();
  for (int32_t r = 0; r < args->rows; ++r, candidate += args->stride, blk += args->stride) {
    acc = _mm_add_epi64(
        acc, _mm_sad_epu8(half_pel_row(candidate, args->stride, x_half, y_half), load16u8(blk)));
    const int32_t sum = sad_total(acc);
    // The limit is tested after each row, so the value returned here covers the rows up to this
    // one.
    if (sum >= args->limit) return sum;
  }
  return sad_total(acc);
}

int32_t sse_half_pel_mmx(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                         int32_t x_half, int32_t y_half, int32_t rows) {
  // There is no limit argument; the template receives the plain row count and the 128-bit
  // accumulator.
  return half_pel_rows::sse_rows<SquaresAcc>(candidate, block, stride, x_half, y_half, rows);
}

int32_t sad_bidir_half_pel_mmx(const uint8_t* forward, const uint8_t* backward,
                               const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                               int32_t bx, int32_t by, int32_t rows) {
  __m128i acc = _mm_setzero_si128();
  for (int32_t r = 0; r < rows; ++r, forward += stride, backward += stride, block += stride) {
    // Each direction is interpolated on its own and the two rows are then averaged rounding up, so
    // 10 and 13 give 12. Interpolating and averaging in one step would round differently.
    const __m128i p =
        _mm_avg_epu8(four_tap_row(forward, stride, fx, fy), four_tap_row(backward, stride, bx, by));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(p, load16u8(block)));
  }
  return sad_total(acc);
}

int32_t sse_bidir_half_pel_mmx(const uint8_t* forward, const uint8_t* backward,
                               const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                               int32_t bx, int32_t by, int32_t rows) {
  return half_pel_rows::sse_bidir_rows<SquaresAcc>(forward, backward, block, stride, fx, fy, bx, by,
                                                   rows);
}

// Only the accumulator type is chosen here; the template walks the rows and receives out directly,
// so out needs room for three values.
void sse_two_and_bidir_half_pel_mmx(const uint8_t* forward, const uint8_t* backward,
                                    const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                    int32_t bx, int32_t by, int32_t rows, int32_t out[3]) {
  half_pel_rows::sse_two_and_bidir_rows<SquaresAcc>(forward, backward, block, stride, fx, fy, bx,
                                                    by, rows, out);
}

void sad_against_value_16_mmx(const uint8_t* pixels, int32_t stride, int32_t rows, int32_t value,
                              int32_t* out_maximum, int32_t* out_sum) {
  // Just the low eight bits of value are used, so it has to be in 0..255.
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  __m128i acc = _mm_setzero_si128(), mx = _mm_setzero_si128();
  for (int32_t r = 0; r < rows; ++r, pixels += stride) {
    const __m128i p = load16u8(pixels);
    // Unsigned saturating subtraction gives 0 where the result would be negative, so one side is
    // zero and the OR is the absolute difference. For a value of 100 and a pixel of 90 the sides
    // are 10 and 0.
    const __m128i d = _mm_or_si128(_mm_subs_epu8(v, p), _mm_subs_epu8(p, v));
    // A SAD against zero adds up the bytes of d without widening them first.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(d, _mm_setzero_si128()));
    mx = _mm_max_epu8(mx, d);
  }
  // Folds the sixteen maxima into the lowest byte by halves: 8, 4, 2, then 1 byte apart. The other
  // bytes keep intermediate values, hence the mask on the result.
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 4));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 2));
  mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 1));
  *out_maximum = _mm_cvtsi128_si32(mx) & 0xFF;
  *out_sum = sad_total(acc);
}

// Yields the pixel sum in out[1] and 64 times the sum of squares minus the squared sum in out[0].
// That is 4096 times the variance, kept as an integer so nothing is rounded away.
void variance_8x8_mmx(const uint8_t* pixels, int32_t stride, int32_t out[2]) {
  __m128i s = _mm_setzero_si128(), s2 = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, pixels += stride) {
    const __m128i p = load8u8(pixels);
    s = _mm_add_epi64(s, _mm_sad_epu8(p, _mm_setzero_si128()));
    const __m128i w = _mm_unpacklo_epi8(p, _mm_setzero_si128());
    s2 = _mm_add_epi32(s2, _mm_madd_epi16(w, w));
  }
  const int32_t sum = _mm_cvtsi128_si32(s), squares = hsum32(s2);
  out[1] = sum;
  // A flat block of value 10 has sum 640 and squares 6400, giving 409600 - 409600 = 0. The largest
  // product, for pixels all 255, is 266342400 and fits in 32 bits.
  out[0] = 64 * squares - sum * sum;
}

// Returns the sum of squares minus the squared sum over 256, which is 256 times the variance, a
// different scale from the 8x8 member.
int32_t variance_16x16_mmx(const uint8_t* pixels, int32_t stride) {
  const __m128i z = _mm_setzero_si128();
  __m128i s = z, s2 = z;
  for (int r = 0; r < 16; ++r, pixels += stride) {
    const __m128i p = load16u8(pixels);
    s = _mm_add_epi64(s, _mm_sad_epu8(p, z));
    const __m128i lo = _mm_unpacklo_epi8(p, z), hi = _mm_unpackhi_epi8(p, z);
    s2 = _mm_add_epi32(s2, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  const uint32_t sum = static_cast<uint32_t>(sad_total(s));
  // The arithmetic is unsigned because the sum can be 65280, whose square 4261478400 exceeds a
  // signed 32-bit integer but still fits an unsigned one.
  return static_cast<int32_t>(static_cast<uint32_t>(hsum32(s2)) - ((sum * sum) >> 8));
}

// Adds the squares of 64 coefficients in 32-bit lanes. The total is exact while it stays below
// 2^32, which holds when no coefficient exceeds 8191 in magnitude.
uint32_t block_energy_64_mmx(const int16_t* block) {
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 8) {
    const __m128i x = load8x16(block + k);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(x, x));
  }
  return static_cast<uint32_t>(hsum32(acc));
}

void load_block_8x8_mmx(const uint8_t* source, int32_t stride, int16_t* out) {
  for (int r = 0; r < 8; ++r, source += stride, out += 8) store8x16(out, widen8u8(source));
}

void residual_8x8_mmx(const uint8_t* prediction, int32_t prediction_stride, const uint8_t* source,
                      int32_t source_stride, int16_t* out) {
  // The difference is source minus prediction, from -255 to 255, the sign that
  // add_residual_clip_8x8_mmx expects when it adds the residual back.
  for (int r = 0; r < 8; ++r, prediction += prediction_stride, source += source_stride, out += 8)
    store8x16(out, _mm_sub_epi16(widen8u8(source), widen8u8(prediction)));
}

void store_clipped_8x8_mmx(uint8_t* destination, int32_t stride, const int16_t* block) {
  for (int r = 0; r < 8; r += 2, destination += 2 * stride, block += 16) {
    // Packs two rows at once with unsigned saturation, so -5 is stored as 0 and 300 as 255. The
    // low eight bytes are the first row and the high eight the second.
    const __m128i p = _mm_packus_epi16(load8x16(block), load8x16(block + 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + stride), _mm_srli_si128(p, 8));
  }
}

void add_residual_clip_8x8_mmx(const uint8_t* prediction, int32_t prediction_stride,
                               uint8_t* destination, int32_t destination_stride,
                               const int16_t* residual) {
  // A saturating 16-bit add is exact before the clip: prediction is 0..255.
  for (int r = 0; r < 8;
       ++r, prediction += prediction_stride, destination += destination_stride, residual += 8) {
    // With a wrapping add, 200 + 32767 would turn negative and clip to 0; saturation holds it at
    // 32767, which clips to 255.
    const __m128i v = _mm_adds_epi16(widen8u8(prediction), load8x16(residual));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_packus_epi16(v, v));
  }
}

// The second stride parameter is ignored: the prediction is walked with the destination's stride,
// so both must share one row spacing.
void add_residual_clip_8x8_alt_mmx(const uint8_t* prediction, int32_t, uint8_t* destination,
                                   int32_t stride, const int16_t* residual) {
  add_residual_clip_8x8_mmx(prediction, stride, destination, stride, residual);
}

// Treats the two blocks as sixteen lines, upper followed by lower, and rewrites them in place with
// the even lines in upper and the odd lines in lower.
void split_fields_block_pair_mmx(int16_t* upper, int16_t* lower) {
  __m128i lines[16];
  for (int l = 0; l < 8; ++l) {
    lines[l] = load8x16(upper + 8 * l);
    lines[8 + l] = load8x16(lower + 8 * l);
  }
  for (int l = 0; l < 8; ++l) {
    store8x16(upper + 8 * l, lines[2 * l]);
    store8x16(lower + 8 * l, lines[2 * l + 1]);
  }
}

namespace {
// The portable running box sum, eight positions per instruction.
template <int H>
void box_average_rows(uint8_t* destination, const uint8_t* source, int32_t stride, int32_t width,
                      int32_t height, uint8_t* scratch) {
  // An area smaller than one 16 by H box has no output position, so the destination is left
  // untouched.
  if (width < 16 || height < H) return;
  // The box holds 16 * H pixels, so the shift is 7 for 128 and 8 for 256. The rounding term is one
  // less than half, so exact halves go down: for H = 8 a sum of 64 gives 0 and 65 gives 1.
  constexpr int32_t kRound = 8 * H - 1, kShift = H == 8 ? 7 : 8;
  const int32_t n = width - 15;  // output positions per row
  const int32_t n8 = n & ~7;
  // Scratch holds one row of column sums followed by H rows of horizontal sums, each width entries
  // long. It needs 2 * width * (H + 1) bytes, 12960 for a width of 720 and H = 8, aligned for
  // uint16_t.
  uint16_t* col = reinterpret_cast<uint16_t*>(scratch);
  uint16_t* ring = col + width;
  auto load = [](const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  auto store = [](uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  auto horizontal = [&](int32_t y) {
    const uint8_t* s = source + y * stride;
    uint16_t* h = ring + (y % H) * width;
    // Eight sums at once as differences of running sums 16 pixels apart; the
    // running sums wrap at 2^16, the differences (at most 16 * 255) do not.
    // The last positions, whose running sums would read past the row, slide
    // the window: add the entering, take off the leaving pixel.
    int32_t x = 0;
    // The vector path reads 24 pixels before its first store, so narrower rows go straight to the
    // sliding sums.
    if (width >= 24) {
      __m128i carry = _mm_setzero_si128();
      auto running = [&](int32_t at) {  // sums of s[0..at + j - 1], j = 0..7
        const __m128i v = widen8u8(s + at);
        // Shifting by 2, 4 and 8 bytes and adding each time makes lane j the sum of lanes 0 to j.
        __m128i t = _mm_add_epi16(v, _mm_slli_si128(v, 2));
        t = _mm_add_epi16(t, _mm_slli_si128(t, 4));
        t = _mm_add_epi16(_mm_add_epi16(t, _mm_slli_si128(t, 8)), carry);
        // Spreads the last lane, the total up to here, over all eight lanes for the next call. The
        // calls must therefore go through the row in steps of eight without a gap.
        carry = _mm_unpackhi_epi64(_mm_shufflehi_epi16(t, 0xFF), _mm_shufflehi_epi16(t, 0xFF));
        // Taking v off again leaves out the pixel at the position itself, so the difference of two
        // such sums covers exactly 16 pixels.
        return _mm_sub_epi16(t, v);
      };
      __m128i e0 = running(0), e1 = running(8);
      for (; x + 23 < width; x += 8) {
        const __m128i e2 = running(x + 16);
        // Lane j becomes the sum of pixels x + j to x + j + 15; at x = 0 the first lane covers
        // pixels 0 to 15.
        store(h + x, _mm_sub_epi16(e2, e0));
        e0 = e1;
        e1 = e2;
      }
    }
    box_rows::slide_sums(s, n, x, h);
  };
  // The ring has to hold the first H rows before their column sums can be formed.
  for (int32_t y = 0; y < H; ++y) horizontal(y);
  for (int32_t x = 0; x < n; ++x) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < H; ++y) sum += ring[y * width + x];
    // The largest sum, 256 * 255 = 65280, fits in 16 bits, and so does that sum plus the rounding
    // term of 127.
    col[x] = static_cast<uint16_t>(sum);
  }
  const __m128i round = c16(kRound);
  // Each pass writes one output row and then moves the box down one line. The result has height -
  // H + 1 rows, nine for a height of 16 and H = 8.
  for (int32_t y = 0;; ++y) {
    uint8_t* d = destination + y * stride;
    int32_t x = 0;
    for (; x < n8; x += 8) {
      const __m128i v = _mm_srli_epi16(_mm_add_epi16(load(col + x), round), kShift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(v, v));
    }
    // Columns past the last multiple of eight use the same rounding in scalar form, so the output
    // does not depend on where the vector part ends.
    for (; x < n; ++x) d[x] = static_cast<uint8_t>((col[x] + kRound) >> kShift);
    if (y + H >= height) break;
    // Row y + H maps to the same ring slot as row y. The old row must be subtracted before
    // horizontal overwrites the slot, and the new one added after it.
    uint16_t* slot = ring + (y % H) * width;
    for (x = 0; x < n8; x += 8) store(col + x, _mm_sub_epi16(load(col + x), load(slot + x)));
    for (; x < n; ++x) col[x] = static_cast<uint16_t>(col[x] - slot[x]);
    horizontal(y + H);
    for (x = 0; x < n8; x += 8) store(col + x, _mm_add_epi16(load(col + x), load(slot + x)));
    for (; x < n; ++x) col[x] = static_cast<uint16_t>(col[x] + slot[x]);
  }
}
}  // namespace

void average_rows_8x16_mmx(uint8_t* destination, const uint8_t* source, int32_t stride,
                           int32_t width, int32_t height, uint8_t* scratch) {
  box_average_rows<8>(destination, source, stride, width, height, scratch);
}

void average_rows_16x16_mmx(uint8_t* destination, const uint8_t* source, int32_t stride,
                            int32_t width, int32_t height, uint8_t* scratch) {
  box_average_rows<16>(destination, source, stride, width, height, scratch);
}

}  // namespace tarnenc
