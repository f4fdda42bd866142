/*
 * Copies a cropped planar picture from the caller's single buffer into three destination planes,
 * converting between 4:2:0 and 4:2:2 chroma where the layouts differ. Each copy function first has
 * the source plane pointers worked out, then moves luma unchanged, and then copies, blends or
 * averages the chroma rows. Dimensions are the smaller of source and destination, and chroma sizes
 * are halves rounded down. Row helpers take a byte count and neither read nor write past it.
 */
#include "convert/planar_copy.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace tarnenc {
namespace {

// Going through memcpy allows any alignment; rows start wherever the crop puts them.
inline uint32_t load_word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_word(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Averages four bytes at once, rounding up. Each byte is halved before the sum so that no carry
// reaches its neighbour, and the low-bit term restores the rounding: 3 and 4 give 1 + 2 + 1 = 4.
inline uint32_t average_word(uint32_t a, uint32_t b) {
  return ((a >> 1) & 0x7f7f7f7fu) + ((b >> 1) & 0x7f7f7f7fu) + ((a | b) & 0x01010101u);
}

// Bytes 0 and 2, then 1 and 3, in separate lanes so no lane carries into the next.
inline uint32_t interpolate_word(uint32_t a, uint32_t b) {
  // A 16-bit lane holds at most 3 x 255 + 255 + 2 = 1022. The final mask drops the bits that the
  // shift brings down from the lane above.
  const uint32_t even =
      ((3 * (a & 0x00ff00ffu) + (b & 0x00ff00ffu) + 0x00020002u) >> 2) & 0x00ff00ffu;
  // These bytes are shifted down by two first, since three times the top byte would overflow 32
  // bits. The rounding 2 therefore sits at bits 7 and 23 as 0x80 in each lane. With a = 10 and b =
  // 20 a byte becomes (30 + 20 + 2) >> 2 = 13.
  const uint32_t odd =
      (3 * ((a & 0xff00ff00u) >> 2) + ((b & 0xff00ff00u) >> 2) + 0x00800080u) & 0xff00ff00u;
  return even | odd;
}

inline uint8_t* row(uint8_t* base, int32_t stride, int32_t r) {
  return base + static_cast<ptrdiff_t>(stride) * r;
}
inline const uint8_t* row(const uint8_t* base, int32_t stride, int32_t r) {
  return base + static_cast<ptrdiff_t>(stride) * r;
}

// The caller's three planes, already moved to the crop, in Cb/Cr terms.
struct SourcePlanes {
  // The pointers borrow the caller's buffer; nothing here owns or frees it.
  const uint8_t* y;
  const uint8_t* cb;
  const uint8_t* cr;
  int32_t luma_stride;
  int32_t chroma_stride;
};

// chroma_rows_in_plane: rows of each caller chroma plane (SH/2 or SH);
// chroma_crop_rows: the crop in chroma rows.
SourcePlanes source_planes(const PlanarCopyArgs& a, ChromaOrder order, int32_t chroma_rows_in_plane,
                           int32_t chroma_crop_rows) {
  const int32_t s = a.src_stride, cs = a.src_stride >> 1;
  // The planes lie back to back, and their positions follow from the full source height, not the
  // copied one. With stride 640 and 480 rows of 4:2:0, the first chroma plane starts at byte
  // 307200 and the second at 307200 + 320 x 240 = 384000.
  const uint8_t* first = a.src + static_cast<ptrdiff_t>(s) * a.src_height;
  const uint8_t* second = first + static_cast<ptrdiff_t>(cs) * chroma_rows_in_plane;
  const ptrdiff_t chroma_offset = static_cast<ptrdiff_t>(chroma_crop_rows) * cs + (a.crop_x >> 1);
  SourcePlanes p;
  p.y = a.src + static_cast<ptrdiff_t>(a.crop_y) * s + a.crop_x;
  p.cb = (order == ChromaOrder::cb_first ? first : second) + chroma_offset;
  p.cr = (order == ChromaOrder::cb_first ? second : first) + chroma_offset;
  p.luma_stride = s;
  p.chroma_stride = cs;
  return p;
}

// The crop is not subtracted here, so the crop offset plus this width must still lie inside a
// source row.
int32_t copied_width(const PlanarCopyArgs& a) {
  return int32_t(std::min(a.dst_width, a.src_width));
}
int32_t copied_height(const PlanarCopyArgs& a) {
  return int32_t(std::min(a.dst_height, a.src_height));
}

// The caller's layout equals the destination's and the rows hold no padding,
// so each plane is one block of exactly the picture's bytes.
bool whole_plane_copy(const PlanarCopyArgs& a) {
  // The sign test comes before the cast, so a negative stride cannot match as a huge unsigned
  // width.
  return a.dst_stride == a.src_stride && a.dst_width == a.src_width &&
         a.dst_height == a.src_height && a.crop_x == 0 && a.crop_y == 0 && a.src_stride > 0 &&
         uint32_t(a.src_stride) == a.src_width;
}

void copy_luma_rows(const PlanarCopyArgs& a, const SourcePlanes& s) {
  const int32_t w = copied_width(a), h = copied_height(a);
  for (int32_t r = 0; r < h; ++r)
    copy_row_aligned(row(a.dst->y, a.dst_stride, r), row(s.y, s.luma_stride, r), w);
}

void copy_chroma_rows(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
                      int32_t rows, int32_t width) {
  // A negative width is raised to 0, because converted to size_t it would become an enormous
  // length.
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(row(dst, dst_stride, r), row(src, src_stride, r), size_t(std::max(width, 0)));
}

// One chroma plane of a 4:2:0 source into 2C rows of a 4:2:2 target, weighted
// 3:1 toward the nearer source row; the first and last rows are copies. The
// source rows are s[0], s[step], s[2 step], ... (count of them) and the target
// rows t[0], t[step], ... so the same rule serves a frame (step 1) and each
// field of an interlaced frame (step 2, first row f). Rows at or beyond
// target_limit are not written.
void interpolate_chroma_plane(uint8_t* t, int32_t ts, const uint8_t* s, int32_t ss, int32_t first,
                              int32_t step, int32_t count, int32_t target_limit, int32_t width) {
  auto target = [&](int32_t q) { return first + step * q; };
  auto src_row = [&](int32_t k) { return row(s, ss, first + step * k); };
  auto put_copy = [&](int32_t q, int32_t k) {
    if (target(q) < target_limit) copy_row_aligned(row(t, ts, target(q)), src_row(k), width);
  };
  // The near row carries weight 3 and the far row weight 1, so the argument order matters.
  auto put_blend = [&](int32_t q, int32_t near, int32_t far) {
    if (target(q) < target_limit)
      interpolate_rows_3to1(row(t, ts, target(q)), src_row(near), src_row(far), width);
  };
  if (count <= 0) return;
  put_copy(0, 0);
  // Each neighbouring pair of source rows yields the two target rows between them. With three
  // source rows, targets 0 to 5 are s0, (3 s0 + s1), (3 s1 + s0), (3 s1 + s2), (3 s2 + s1) and s2,
  // the sums being divided by 4 with rounding. A single source row is simply copied to both
  // targets.
  for (int32_t k = 1; k < count; ++k) {
    put_blend(2 * k - 1, k - 1, k);
    put_blend(2 * k, k, k - 1);
  }
  put_copy(2 * count - 1, count - 1);
}

}  // namespace

// Copies n bytes, or nothing when n is zero or negative. Single bytes lead up to a 32-byte
// boundary of the source, then come blocks of 64, words of 8 and a byte tail. A source 3 bytes
// short of a boundary with n = 100 is copied as 3 + 64 + 4 x 8 + 1.
void copy_row_aligned(uint8_t* dst, const uint8_t* src, int32_t n) {
  while (n > 0 && (reinterpret_cast<uintptr_t>(src) & 31) != 0) {
    *dst++ = *src++;
    --n;
  }
  while (n >= 64) {
    __m128i v[4];
    // The aligned load faults on an address that is not a multiple of 16, so it depends on the
    // loop above. The destination may have any alignment and is stored unaligned.
    for (int i = 0; i < 4; ++i) v[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(src) + i);
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst) + i, v[i]);
    src += 64;
    dst += 64;
    n -= 64;
  }
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    std::memcpy(dst, &v, 8);
    src += 8;
    dst += 8;
    n -= 8;
  }
  while (n > 0) {
    *dst++ = *src++;
    --n;
  }
}

void touch_row(const uint8_t* r, int32_t n) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(r);
  // Starting at the first 32-byte boundary at or after r keeps each read inside the row. For a row
  // at address 40 with n = 64 the reads are at 64 and 96. The volatile access stops the compiler
  // from dropping them.
  for (uintptr_t a = (begin + 31) & ~uintptr_t(31); a < begin + uintptr_t(std::max(n, 0)); a += 32)
    (void)*reinterpret_cast<const volatile uint8_t*>(a);
}

void average_rows(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n) {
  touch_row(b, n);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) store_word(dst + i, average_word(load_word(a + i), load_word(b + i)));
  // The tail rounds exactly as average_word does, so a byte's value does not depend on which loop
  // handled it.
  for (; i < n; ++i) dst[i] = uint8_t((a[i] + b[i] + 1) >> 1);
}

// Row a is the nearer one with weight 3. The word loop and the byte tail use the same rounding.
void interpolate_rows_3to1(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n) {
  touch_row(b, n);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4)
    store_word(dst + i, interpolate_word(load_word(a + i), load_word(b + i)));
  for (; i < n; ++i) dst[i] = uint8_t((3 * a[i] + b[i] + 2) >> 2);
}

void copy_planar_420(const PlanarCopyArgs& a, ChromaOrder order) {
  // An odd vertical crop rounds down for chroma: crop_y = 5 starts luma at row 5 and chroma at row
  // 2, the row shared by luma rows 4 and 5.
  const SourcePlanes s = source_planes(a, order, int32_t(a.src_height >> 1), a.crop_y >> 1);
  if (whole_plane_copy(a)) {
    const int32_t luma_bytes = a.src_stride * int32_t(a.src_height);
    const int32_t chroma_bytes = (a.src_stride >> 1) * int32_t(a.src_height >> 1);
    copy_row_aligned(a.dst->y, s.y, luma_bytes);
    copy_row_aligned(a.dst->cb, s.cb, chroma_bytes);
    copy_row_aligned(a.dst->cr, s.cr, chroma_bytes);
  } else {
    copy_luma_rows(a, s);
    const int32_t ch = copied_height(a) >> 1, cw = copied_width(a) >> 1, ds = a.dst_stride >> 1;
    copy_chroma_rows(a.dst->cb, ds, s.cb, s.chroma_stride, ch, cw);
    copy_chroma_rows(a.dst->cr, ds, s.cr, s.chroma_stride, ch, cw);
  }
  _mm_empty();
}

void copy_yv12_to_422(const PlanarCopyArgs& a, ChromaOrder order) {
  const SourcePlanes s = source_planes(a, order, int32_t(a.src_height >> 1), a.crop_y >> 1);
  copy_luma_rows(a, s);
  const int32_t h = copied_height(a), c = h >> 1, cw = copied_width(a) >> 1, ds = a.dst_stride >> 1;
  // The 4:2:2 target needs a chroma row per luma row, so c source rows become 2c.
  interpolate_chroma_plane(a.dst->cb, ds, s.cb, s.chroma_stride, 0, 1, c, h, cw);
  interpolate_chroma_plane(a.dst->cr, ds, s.cr, s.chroma_stride, 0, 1, c, h, cw);
  _mm_empty();
}

void copy_yv12_to_422_interlaced(const PlanarCopyArgs& a, ChromaOrder order) {
  const SourcePlanes s = source_planes(a, order, int32_t(a.src_height >> 1), a.crop_y >> 1);
  copy_luma_rows(a, s);
  const int32_t h = copied_height(a), c = h >> 1, cw = copied_width(a) >> 1, ds = a.dst_stride >> 1;
  // Field f has the source rows f, f + 2, ... below c and fills target rows
  // f, f + 2, ... below 2c (with c even, exactly the rows 0 .. 2c - 1).
  for (int32_t f = 0; f < 2; ++f) {
    // Counts the rows f, f + 2, ... below c. With c = 4, field 0 turns source rows 0 and 2 into
    // targets 0, 2, 4 and 6, and field 1 turns rows 1 and 3 into targets 1, 3, 5 and 7. The fields
    // are never blended with each other.
    const int32_t count = (c - f + 1) >> 1;
    interpolate_chroma_plane(a.dst->cb, ds, s.cb, s.chroma_stride, f, 2, count, 2 * c, cw);
    interpolate_chroma_plane(a.dst->cr, ds, s.cr, s.chroma_stride, f, 2, count, 2 * c, cw);
  }
  _mm_empty();
}

void copy_yv16_to_420(const PlanarCopyArgs& a) {
  // In 4:2:2 the chroma planes have full height, so neither the plane rows nor the vertical crop
  // is halved.
  const SourcePlanes s = source_planes(a, ChromaOrder::cr_first, int32_t(a.src_height), a.crop_y);
  copy_luma_rows(a, s);
  const int32_t ch = copied_height(a) >> 1, cw = copied_width(a) >> 1, ds = a.dst_stride >> 1;
  for (int32_t k = 0; k < ch; ++k) {
    average_rows(row(a.dst->cb, ds, k), row(s.cb, s.chroma_stride, 2 * k),
                 row(s.cb, s.chroma_stride, 2 * k + 1), cw);
    average_rows(row(a.dst->cr, ds, k), row(s.cr, s.chroma_stride, 2 * k),
                 row(s.cr, s.chroma_stride, 2 * k + 1), cw);
  }
  _mm_empty();
}

// Writes only even destination rows and leaves the odd ones as they were. Chroma row 2k averages
// source rows 4k and 4k + 2, both even, so no odd source row is mixed in: row 2 comes from rows 4
// and 6.
void copy_yv16_to_420_even_rows(const PlanarCopyArgs& a) {
  const SourcePlanes s = source_planes(a, ChromaOrder::cr_first, int32_t(a.src_height), a.crop_y);
  const int32_t w = copied_width(a), h = copied_height(a), cw = w >> 1, ds = a.dst_stride >> 1;
  for (int32_t r = 0; 2 * r < (h & ~1); ++r)
    copy_row_aligned(row(a.dst->y, a.dst_stride, 2 * r), row(s.y, s.luma_stride, 2 * r), w);
  for (int32_t k = 0; k < (h >> 2); ++k) {
    average_rows(row(a.dst->cb, ds, 2 * k), row(s.cb, s.chroma_stride, 4 * k),
                 row(s.cb, s.chroma_stride, 4 * k + 2), cw);
    average_rows(row(a.dst->cr, ds, 2 * k), row(s.cr, s.chroma_stride, 4 * k),
                 row(s.cr, s.chroma_stride, 4 * k + 2), cw);
  }
  _mm_empty();
}

void copy_yv16_to_422(const PlanarCopyArgs& a) {
  const SourcePlanes s = source_planes(a, ChromaOrder::cr_first, int32_t(a.src_height), a.crop_y);
  // Chroma needs no resampling here, so unpadded planes of equal size go over as three blocks.
  if (whole_plane_copy(a)) {
    const int32_t luma_bytes = a.src_stride * int32_t(a.src_height);
    const int32_t chroma_bytes = (a.src_stride >> 1) * int32_t(a.src_height);
    copy_row_aligned(a.dst->y, s.y, luma_bytes);
    copy_row_aligned(a.dst->cb, s.cb, chroma_bytes);
    copy_row_aligned(a.dst->cr, s.cr, chroma_bytes);
  } else {
    copy_luma_rows(a, s);
    const int32_t h = copied_height(a), cw = copied_width(a) >> 1, ds = a.dst_stride >> 1;
    copy_chroma_rows(a.dst->cb, ds, s.cb, s.chroma_stride, h, cw);
    copy_chroma_rows(a.dst->cr, ds, s.cr, s.chroma_stride, h, cw);
  }
  _mm_empty();
}

}  // namespace tarnenc
