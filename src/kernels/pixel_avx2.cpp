// Block-matching members of the MMX class in AVX2: the squared differences of
// a 16-pixel row in one register of 16-bit lanes. Compiled with -mavx2 and
// installed only where the processor has AVX2; every helper here has internal
// linkage (see dct_avx2.cpp).
#include <immintrin.h>

#include "kernels/half_pel_rows.h"
#include "kernels/pixel.h"

namespace tarnenc {

namespace {

// Squared differences of 16 pixels summed in eight 32-bit lanes.
struct SquaresAcc {
  using V = __m256i;
  static V zero() { return _mm256_setzero_si256(); }
  static V add(V acc, __m128i a, __m128i b) {
    const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b));
    return _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
  }
  static int32_t total(V v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
  }
};

}  // namespace

int32_t sse_half_pel_avx2(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                          int32_t x_half, int32_t y_half, int32_t rows) {
  return half_pel_rows::sse_rows<SquaresAcc>(candidate, block, stride, x_half, y_half, rows);
}

int32_t sse_bidir_half_pel_avx2(const uint8_t* forward, const uint8_t* backward,
                                const uint8_t* block, int32_t stride, int32_t fx, int32_t fy,
                                int32_t bx, int32_t by, int32_t rows) {
  return half_pel_rows::sse_bidir_rows<SquaresAcc>(forward, backward, block, stride, fx, fy, bx, by,
                                                   rows);
}

}  // namespace tarnenc
