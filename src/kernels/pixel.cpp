// Portable block-matching, statistics, block-move and averaging members.
#include "kernels/pixel.h"

#include "kernels/int16_ops.h"
#include "kernels/sad_list.h"

namespace tarnenc {

namespace {
// Entry i holds the clipped value of i - 256, so the 768 entries cover -256 to 511: entry 100
// (value -156) is 0, entry 300 is 44 and entry 600 (value 344) is 255. The constexpr constructor
// lets the table be computed at compile time.
struct ClipTable {
  uint8_t v[768];
  constexpr ClipTable() : v() {
    for (int i = 0; i < 768; ++i)
      v[i] = static_cast<uint8_t>(i < 256 ? 0 : (i > 511 ? 255 : i - 256));
  }
};
constexpr ClipTable kClip;

inline int32_t absdiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Half-pel interpolation of candidate pixel (r, i) as MPEG prediction forms it.
inline int32_t half_pel(const uint8_t* p, int32_t stride, int32_t x, int32_t y) {
  const int32_t a = p[0];
  // Each case touches only the pixels it averages: the row below is read only with y set, the
  // column to the right only with x set.
  if (!x && !y) return a;
  if (x && !y) return (a + p[1] + 1) >> 1;
  if (!x) return (a + p[stride] + 1) >> 1;
  // The four pixels are summed before the single rounding. For 10, 11, 10, 10 this gives 43 >> 2 =
  // 10, whereas averaging two rounded pairs would give (11 + 10 + 1) >> 1 = 11.
  return (a + p[1] + p[stride] + p[stride + 1] + 2) >> 2;
}

// The four-tap form used for two-way prediction; equal to half_pel for every flag pair.
inline int32_t four_tap(const uint8_t* p, int32_t stride, int32_t x, int32_t y) {
  // A zero flag makes taps coincide: y = 0 gives (2a + 2b + 2) >> 2, the same as (a + b + 1) >> 1,
  // and two zeros give (4a + 2) >> 2 = a. The flags serve as offsets here, so the match with
  // half_pel rests on their being 0 or 1.
  return (p[0] + p[x] + p[y * stride] + p[y * stride + x] + 2) >> 2;
}

// The limit is tested after each whole row. Row sums cannot be negative, so a candidate that has
// reached the limit cannot drop below it again. A result under the limit is therefore the full
// sum, while one at or above it may be partial: with limit 1000 and rows of 600 and 500, the
// return is 1100 after two rows.
int32_t sad_rows_early_exit(const uint8_t* cand, const SadArgs* args, int32_t rows) {
  const uint8_t* blk = args->block;
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r) {
    for (int i = 0; i < 16; ++i) sum += absdiff(cand[i], blk[i]);
    if (sum >= args->limit) return sum;
    cand += args->stride;
    blk += args->stride;
  }
  return sum;
}

// Clip through the table where it reaches, by comparison beyond it.
inline uint8_t clip_pixel(int32_t v) {
  // The range test keeps the index inside the table, since a 16-bit residual can go far beyond it:
  // 255 + 600 = 855 is past 511 and goes to clip_u8.
  return v >= -256 && v <= 511 ? clip_table_centre[v] : clip_u8(v);
}
}  // namespace

// An array cannot be initialised from another array, so the macros spell out the elements of
// kClip: twelve groups of 64 make the 768 entries.
const uint8_t clip_table[768] = {
#define TARNENC_CLIP_ROW(base)                                                                   \
  kClip.v[base + 0], kClip.v[base + 1], kClip.v[base + 2], kClip.v[base + 3], kClip.v[base + 4], \
      kClip.v[base + 5], kClip.v[base + 6], kClip.v[base + 7]
#define TARNENC_CLIP_64(base)                                                                \
  TARNENC_CLIP_ROW(base), TARNENC_CLIP_ROW(base + 8), TARNENC_CLIP_ROW(base + 16),           \
      TARNENC_CLIP_ROW(base + 24), TARNENC_CLIP_ROW(base + 32), TARNENC_CLIP_ROW(base + 40), \
      TARNENC_CLIP_ROW(base + 48), TARNENC_CLIP_ROW(base + 56)
    TARNENC_CLIP_64(0),   TARNENC_CLIP_64(64),  TARNENC_CLIP_64(128), TARNENC_CLIP_64(192),
    TARNENC_CLIP_64(256), TARNENC_CLIP_64(320), TARNENC_CLIP_64(384), TARNENC_CLIP_64(448),
    TARNENC_CLIP_64(512), TARNENC_CLIP_64(576), TARNENC_CLIP_64(640), TARNENC_CLIP_64(704),
#undef TARNENC_CLIP_64
#undef TARNENC_CLIP_ROW
};

// The height is fixed at 16 rows here and at 8 in sad_16x8_c, whatever args->rows holds; only
// sad_16xn_c takes it from there.
int32_t sad_16x16_c(const uint8_t* candidate, const SadArgs* args) {
  return sad_rows_early_exit(candidate, args, 16);
}
int32_t sad_16x8_c(const uint8_t* candidate, const SadArgs* args) {
  return sad_rows_early_exit(candidate, args, 8);
}
int32_t sad_16xn_c(const uint8_t* candidate, const SadArgs* args) {
  return sad_rows_early_exit(candidate, args, args->rows);
}

// The candidates advance together, and one still under the limit keeps all four accumulating. A
// sum below the limit is thus complete, but one above it can differ from what sad_16xn_c returns,
// which stops at the first row that reaches the limit.
void sad_16xn_x4_c(const uint8_t* const candidates[4], const SadArgs* args, int32_t out[4]) {
  int32_t sum[4] = {0, 0, 0, 0};
  const ptrdiff_t stride = args->stride;
  for (int32_t r = 0; r < args->rows; ++r) {
    const uint8_t* blk = args->block + r * stride;
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 16; ++i) sum[c] += absdiff(candidates[c][r * stride + i], blk[i]);
    const bool all_reached = sum[0] >= args->limit && sum[1] >= args->limit &&
                             sum[2] >= args->limit && sum[3] >= args->limit;
    // The exit is considered only after every fourth row, so for 16 rows after 4, 8 and 12. An
    // implementation that stops at other rows would return different partial sums.
    if ((r & 3) == 3 && r + 1 < args->rows && all_reached) break;
  }
  for (int c = 0; c < 4; ++c) out[c] = sum[c];
}

void sad_16xn_list_c(const uint8_t* const* candidates, int32_t count, const SadArgs* args,
                     int32_t* out) {
  sad_list::by_fours<sad_16xn_x4_c>(candidates, count, args, out);
}

// The block is packed, its rows 16 bytes apart, while the candidate keeps args->stride. The limit
// is not consulted, so the sum is complete.
int32_t sad_packed_16_c(const uint8_t* candidate, const SadArgs* args) {
  const uint8_t* blk = args->block;
  int32_t sum = 0;
  for (int32_t r = 0; r < args->rows; ++r, candidate += args->stride, blk += 16)
    for (int i = 0; i < 16; ++i) sum += absdiff(candidate[i], blk[i]);
  return sum;
}

// Scores the packed block at four whole-pixel offsets of the given plane, in the order (0,0),
// (1,0), (0,1), (1,1) as (dx, dy). Together they read 17 columns and args->rows + 1 rows from
// candidate.
void sad_half_pel_corners_c(const uint8_t* candidate, const SadArgs* args, int32_t out[4]) {
  static const int kDx[4] = {0, 1, 0, 1}, kDy[4] = {0, 0, 1, 1};
  for (int c = 0; c < 4; ++c) {
    const uint8_t* cand = candidate + kDx[c] + kDy[c] * args->stride;
    const uint8_t* blk = args->block;
    int32_t sum = 0;
    for (int32_t r = 0; r < args->rows; ++r, cand += args->stride, blk += 16)
      for (int i = 0; i < 16; ++i) sum += absdiff(cand[i], blk[i]);
    out[c] = sum;
  }
}

// Scores the centre and its eight half-pel neighbours in one pass. The order of out is centre,
// left, right, up, down, up-left, up-right, down-left, down-right. Interpolation reaches one pixel
// beyond the block on every side, so columns -1 to 16 and rows -1 to args->rows must be readable.
// Unlike the corner kernel, the block here uses args->stride.
void sad_half_pel_neighbours_c(const uint8_t* centre, const SadArgs* args, int32_t out[9]) {
  const ptrdiff_t s = args->stride;
  int32_t sum[9] = {};
  for (int32_t r = 0; r < args->rows; ++r)
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = centre + r * s + i;
      const int32_t b = args->block[r * s + i];
      const int32_t v[9] = {
          p[0],
          (p[-1] + p[0] + 1) >> 1,
          (p[0] + p[1] + 1) >> 1,
          (p[-s] + p[0] + 1) >> 1,
          (p[0] + p[s] + 1) >> 1,
          (p[-s - 1] + p[-s] + p[-1] + p[0] + 2) >> 2,
          (p[-s] + p[-s + 1] + p[0] + p[1] + 2) >> 2,
          (p[-1] + p[0] + p[s - 1] + p[s] + 2) >> 2,
          (p[0] + p[1] + p[s] + p[s + 1] + 2) >> 2,
      };
      for (int k = 0; k < 9; ++k) sum[k] += absdiff(v[k], b);
    }
  for (int k = 0; k < 9; ++k) out[k] = sum[k];
}

// Writes four planes with 32-byte rows, 544 = 17 x 32 bytes apart: the copy, then the horizontal,
// vertical and diagonal half-pel pixels. last_row is inclusive and must not exceed 16, because row
// 17 would start at byte 544, inside the next plane.
void build_half_pel_planes_c(const uint8_t* source, int32_t stride, uint8_t* destination,
                             int32_t last_row) {
  for (int32_t r = 0; r <= last_row; ++r) {
    const uint8_t* s = source + r * stride;
    uint8_t* d = destination + 32 * r;
    // Seventeen columns leave room for a 16-pixel block to start one column to the right. Forming
    // them reads source columns 0 to 17 and one row below last_row.
    for (int i = 0; i <= 16; ++i) {
      const int32_t a = s[i], b = s[i + 1], c = s[i + stride], e = s[i + stride + 1];
      d[i] = static_cast<uint8_t>(a);
      d[544 + i] = static_cast<uint8_t>((a + b + 1) >> 1);
      d[1088 + i] = static_cast<uint8_t>((a + c + 1) >> 1);
      d[1632 + i] = static_cast<uint8_t>((a + b + c + e + 2) >> 2);
    }
  }
}

int32_t sad_half_pel_c(const uint8_t* candidate, int32_t x_half, int32_t y_half,
                       const SadArgs* args) {
  // Only the whole-pel case can stop at the limit and return a partial sum; the interpolated cases
  // below run through all rows.
  if (!x_half && !y_half) return sad_rows_early_exit(candidate, args, args->rows);
  const uint8_t* blk = args->block;
  int32_t sum = 0;
  for (int32_t r = 0; r < args->rows; ++r, candidate += args->stride, blk += args->stride)
    for (int i = 0; i < 16; ++i)
      sum += absdiff(half_pel(candidate + i, args->stride, x_half, y_half), blk[i]);
  return sum;
}

int32_t sse_half_pel_c(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                       int32_t x_half, int32_t y_half, int32_t rows) {
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r, candidate += stride, block += stride)
    for (int i = 0; i < 16; ++i) {
      const int32_t d = half_pel(candidate + i, stride, x_half, y_half) - block[i];
      // A row adds at most 16 x 255 x 255 = 1040400, so the signed sum holds up to 2064 rows.
      sum += d * d;
    }
  return sum;
}

namespace {
template <bool kSquared>
int32_t bidir(const uint8_t* f, const uint8_t* b, const uint8_t* block, int32_t stride, int32_t fx,
              int32_t fy, int32_t bx, int32_t by, int32_t rows) {
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r, f += stride, b += stride, block += stride)
    for (int i = 0; i < 16; ++i) {
      // Each prediction is rounded to a pixel before the two are averaged, with halves going up:
      // 10 and 13 give 12. Merging this into one eight-pixel average would round differently.
      const int32_t p =
          (four_tap(f + i, stride, fx, fy) + four_tap(b + i, stride, bx, by) + 1) >> 1;
      const int32_t d = p - block[i];
      sum += kSquared ? d * d : (d < 0 ? -d : d);
    }
  return sum;
}
}  // namespace

int32_t sad_bidir_half_pel_c(const uint8_t* forward, const uint8_t* backward, const uint8_t* block,
                             int32_t stride, int32_t fx, int32_t fy, int32_t bx, int32_t by,
                             int32_t rows) {
  return bidir<false>(forward, backward, block, stride, fx, fy, bx, by, rows);
}
int32_t sse_bidir_half_pel_c(const uint8_t* forward, const uint8_t* backward, const uint8_t* block,
                             int32_t stride, int32_t fx, int32_t fy, int32_t bx, int32_t by,
                             int32_t rows) {
  return bidir<true>(forward, backward, block, stride, fx, fy, bx, by, rows);
}

void sse_two_and_bidir_half_pel_c(const uint8_t* forward, const uint8_t* backward,
                                  const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                  int32_t bx, int32_t by, int32_t rows, int32_t out[3]) {
  // The order of out is forward, backward, then their average. With flags of 0 or 1 the single and
  // two-way scores rest on the same interpolated pixels, because half_pel and four_tap agree
  // there.
  out[0] = sse_half_pel_c(forward, block, stride, fx, fy, rows);
  out[1] = sse_half_pel_c(backward, block, stride, bx, by, rows);
  out[2] = bidir<true>(forward, backward, block, stride, fx, fy, bx, by, rows);
}

void sad_against_value_16_c(const uint8_t* pixels, int32_t stride, int32_t rows, int32_t value,
                            int32_t* out_maximum, int32_t* out_sum) {
  int32_t maximum = 0, sum = 0;
  for (int32_t r = 0; r < rows; ++r, pixels += stride)
    for (int i = 0; i < 16; ++i) {
      // Both results start from zero, so no rows yield a maximum and a sum of 0.
      const int32_t d = absdiff(value, pixels[i]);
      sum += d;
      if (d > maximum) maximum = d;
    }
  *out_maximum = maximum;
  *out_sum = sum;
}

void variance_8x8_c(const uint8_t* pixels, int32_t stride, int32_t out[2]) {
  int32_t s = 0, s2 = 0;
  for (int r = 0; r < 8; ++r, pixels += stride)
    for (int i = 0; i < 8; ++i) {
      s += pixels[i];
      s2 += pixels[i] * pixels[i];
    }
  out[1] = s;
  // This is 64 x 64 times the variance, kept whole by not dividing. Half the pixels 0 and half 2
  // give s = 64 and s2 = 128, so 8192 - 4096 = 4096 for a variance of 1. Each term is at most
  // 266342400, which fits int32_t.
  out[0] = 64 * s2 - s * s;
}

int32_t variance_16x16_c(const uint8_t* pixels, int32_t stride) {
  uint32_t s = 0, s2 = 0;
  for (int r = 0; r < 16; ++r, pixels += stride)
    for (int i = 0; i < 16; ++i) {
      s += pixels[i];
      s2 += static_cast<uint32_t>(pixels[i] * pixels[i]);
    }
  // The scale here is 256 times the variance, unlike the 8x8 form. The sums are unsigned because s
  // can reach 65280, whose square 4261478400 fits 32 unsigned bits but not signed ones.
  return static_cast<int32_t>(s2 - ((s * s) >> 8));
}

uint32_t block_energy_64_c(const int16_t* block) {
  uint32_t e = 0;
  // The total is taken modulo 2^32. It is exact for magnitudes up to 8191; 64 values of 8192 would
  // sum to exactly 2^32 and give 0.
  for (int k = 0; k < 64; ++k) e += static_cast<uint32_t>(block[k] * block[k]);
  return e;
}

void load_block_8x8_c(const uint8_t* source, int32_t stride, int16_t* out) {
  for (int r = 0; r < 8; ++r, source += stride, out += 8)
    for (int i = 0; i < 8; ++i) out[i] = source[i];
}

void residual_8x8_c(const uint8_t* prediction, int32_t prediction_stride, const uint8_t* source,
                    int32_t source_stride, int16_t* out) {
  for (int r = 0; r < 8; ++r, prediction += prediction_stride, source += source_stride, out += 8)
    for (int i = 0; i < 8; ++i) out[i] = static_cast<int16_t>(source[i] - prediction[i]);
}

void store_clipped_8x8_c(uint8_t* destination, int32_t stride, const int16_t* block) {
  for (int r = 0; r < 8; ++r, destination += stride, block += 8)
    for (int i = 0; i < 8; ++i) destination[i] = clip_pixel(block[i]);
}

void add_residual_clip_8x8_c(const uint8_t* prediction, int32_t prediction_stride,
                             uint8_t* destination, int32_t destination_stride,
                             const int16_t* residual) {
  for (int r = 0; r < 8;
       ++r, prediction += prediction_stride, destination += destination_stride, residual += 8)
    for (int i = 0; i < 8; ++i) destination[i] = clip_pixel(prediction[i] + residual[i]);
}

void split_fields_block_pair_c(int16_t* upper, int16_t* lower) {
  int16_t lines[16][8];
  for (int l = 0; l < 8; ++l)
    for (int i = 0; i < 8; ++i) {
      lines[l][i] = upper[8 * l + i];
      lines[8 + l][i] = lower[8 * l + i];
    }
  for (int l = 0; l < 8; ++l)
    for (int i = 0; i < 8; ++i) {
      upper[8 * l + i] = lines[2 * l][i];
      lower[8 * l + i] = lines[2 * l + 1][i];
    }
}

namespace {
// Running box sum over H rows of 16-pixel horizontal sums. The scratch holds one
// row of column sums and a ring of H rows of horizontal sums (16-bit; a sum is
// at most 16 x 16 x 255): the leaving row's sums are taken off the column sums
// before its ring row receives the entering row.
template <int H>
void box_average_rows(uint8_t* destination, const uint8_t* source, int32_t stride, int32_t width,
                      int32_t height, uint8_t* scratch) {
  if (width < 16 || height < H) return;
  // The rounder is one less than half the window's pixel count, so exact halves go down: for H =
  // 8, a sum of 64 gives (64 + 63) >> 7 = 0 and 65 gives 1.
  constexpr int32_t kRound = 8 * H - 1, kShift = H == 8 ? 7 : 8;
  // Each output is the average of the 16 columns starting at x, so the last 15 columns of a row
  // have no full window and are not written.
  const int32_t n = width - 15;
  // Scratch must be aligned for uint16_t and hold (H + 1) x width of them: one row of column sums,
  // then the ring.
  uint16_t* col = reinterpret_cast<uint16_t*>(scratch);
  uint16_t* ring = col + width;
  auto horizontal = [&](int32_t y) {
    const uint8_t* s = source + y * stride;
    uint16_t* h = ring + (y % H) * width;
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += s[i];
    h[0] = static_cast<uint16_t>(sum);
    // Sliding by one pixel adds the entering pixel and drops the leaving one; the result stays
    // within 16 x 255 = 4080.
    for (int32_t x = 1; x < n; ++x) h[x] = static_cast<uint16_t>(h[x - 1] + s[x + 15] - s[x - 1]);
  };
  for (int32_t y = 0; y < H; ++y) horizontal(y);
  for (int32_t x = 0; x < n; ++x) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < H; ++y) sum += ring[y * width + x];
    col[x] = static_cast<uint16_t>(sum);
  }
  for (int32_t y = 0;; ++y) {
    uint8_t* d = destination + y * stride;
    for (int32_t x = 0; x < n; ++x) d[x] = static_cast<uint8_t>((col[x] + kRound) >> kShift);
    // Tested after the output row is written, so height - H + 1 rows are produced and no source
    // row past height - 1 is read.
    if (y + H >= height) break;
    uint16_t* slot = ring + (y % H) * width;
    for (int32_t x = 0; x < n; ++x) col[x] = static_cast<uint16_t>(col[x] - slot[x]);
    // Row y + H lands in the slot of row y, since both have the same remainder modulo H: with H =
    // 8, row 11 replaces row 3. Rows up to y + H - 1 were summed before output row y was written,
    // so destination may equal source.
    horizontal(y + H);
    for (int32_t x = 0; x < n; ++x) col[x] = static_cast<uint16_t>(col[x] + slot[x]);
  }
}
}  // namespace

// Windows are 8 rows by 16 columns; scratch takes 18 x width bytes.
void average_rows_8x16_c(uint8_t* destination, const uint8_t* source, int32_t stride, int32_t width,
                         int32_t height, uint8_t* scratch) {
  box_average_rows<8>(destination, source, stride, width, height, scratch);
}

// Windows are 16 rows by 16 columns; scratch takes 34 x width bytes.
void average_rows_16x16_c(uint8_t* destination, const uint8_t* source, int32_t stride,
                          int32_t width, int32_t height, uint8_t* scratch) {
  box_average_rows<16>(destination, source, stride, width, height, scratch);
}

}  // namespace tarnenc
