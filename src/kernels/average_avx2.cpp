// The 16 x 8 box average of the MMX class in AVX2: the SSE2 member's running
// box sum with sixteen positions per step. Compiled with -mavx2 and installed
// only where the processor has AVX2; every helper here has internal linkage
// (see dct_avx2.cpp).
#include <immintrin.h>

#include "kernels/box_rows.h"
#include "kernels/pixel.h"

namespace tarnenc {

namespace {

using V = __m256i;

inline V load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void store(uint16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }

// Lane 7 of each 128-bit half in all eight lanes of that half.
inline V last_of_halves(V t) {
  const V h = _mm256_shufflehi_epi16(t, 0xFF);
  return _mm256_unpackhi_epi64(h, h);
}

// Horizontal 16-pixel sums of one row, h[x] for x < width - 15: differences
// of running sums 16 pixels apart, kept modulo 2^16 (the differences, at most
// 16 * 255, are exact); the last positions, whose running sums would read
// past the row, slide the window.
void row_sums(const uint8_t* s, int32_t width, uint16_t* h) {
  const int32_t n = width - 15;
  int32_t x = 0;
  if (width >= 32) {
    V carry = _mm256_setzero_si256();
    auto running = [&](int32_t at) {  // sums of s[0..at + j - 1], j = 0..15
      const V v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)));
      V t = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
      t = _mm256_add_epi16(t, _mm256_slli_si256(t, 4));
      t = _mm256_add_epi16(t, _mm256_slli_si256(t, 8));
      // The low half's total carried into the high half, then the row so far.
      t = _mm256_add_epi16(t,
                           _mm256_permute2x128_si256(last_of_halves(t), last_of_halves(t), 0x08));
      t = _mm256_add_epi16(t, carry);
      carry = _mm256_permute4x64_epi64(last_of_halves(t), 0xFF);
      return _mm256_sub_epi16(t, v);
    };
    V e0 = running(0);
    for (; x + 31 < width; x += 16) {
      const V e1 = running(x + 16);
      store(h + x, _mm256_sub_epi16(e1, e0));
      e0 = e1;
    }
  }
  box_rows::slide_sums(s, n, x, h);
}

}  // namespace

void average_rows_8x16_avx2(uint8_t* destination, const uint8_t* source, int32_t stride,
                            int32_t width, int32_t height, uint8_t* scratch) {
  constexpr int32_t H = 8;
  if (width < 16 || height < H) return;
  const int32_t n = width - 15;  // output positions per row
  const int32_t n16 = n & ~15;
  uint16_t* col = reinterpret_cast<uint16_t*>(scratch);
  uint16_t* ring = col + width;
  for (int32_t y = 0; y < H; ++y) row_sums(source + y * stride, width, ring + y * width);
  for (int32_t x = 0; x < n; ++x) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < H; ++y) sum += ring[y * width + x];
    col[x] = static_cast<uint16_t>(sum);
  }
  const V round = _mm256_set1_epi16(8 * H - 1);
  for (int32_t y = 0;; ++y) {
    uint8_t* d = destination + y * stride;
    int32_t x = 0;
    for (; x < n16; x += 16) {
      const V v = _mm256_srli_epi16(_mm256_add_epi16(load(col + x), round), 7);
      const __m128i packed =
          _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), packed);
    }
    for (; x < n; ++x) d[x] = static_cast<uint8_t>((col[x] + 8 * H - 1) >> 7);
    if (y + H >= height) break;
    uint16_t* slot = ring + (y % H) * width;
    for (x = 0; x < n16; x += 16) store(col + x, _mm256_sub_epi16(load(col + x), load(slot + x)));
    for (; x < n; ++x) col[x] = static_cast<uint16_t>(col[x] - slot[x]);
    row_sums(source + (y + H) * stride, width, slot);
    for (x = 0; x < n16; x += 16) store(col + x, _mm256_add_epi16(load(col + x), load(slot + x)));
    for (; x < n; ++x) col[x] = static_cast<uint16_t>(col[x] + slot[x]);
  }
}

}  // namespace tarnenc
