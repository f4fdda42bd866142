// scan_nonzero in AVX2: the zero masks of the 64 coefficients packed to bytes
// and shuffled into scan order, 32 scan positions per register, one byte
// shuffle per quarter of the block. Compiled with -mavx2 and installed only
// where the processor has AVX2: every helper here has internal linkage (see
// dct_avx2.cpp).
#include <immintrin.h>

#include "common/coding_tables.h"
#include "kernels/scan.h"

namespace tarnenc {

namespace {

using V = __m256i;

// The byte shuffles of one scan: for the scan positions 32 o .. 32 o + 31,
// control[o][q] takes those whose coefficient sits in quarter q of the packed
// masks (a byte with its top bit set, 0x80, elsewhere).
struct ScanShuffles {
  alignas(32) uint8_t control[2][4][32];
  explicit ScanShuffles(const uint8_t* scan) {
    for (auto& half : control)
      for (auto& quarter : half)
        for (uint8_t& b : quarter) b = 0x80;
    for (int k = 0; k < 64; ++k) {
      // The packs below put raster r (of each 32) in the lower 128 bits for
      // bit 3 of r clear, the upper ones for it set, at byte 8 (r >> 4) + (r & 7).
      const int r = scan[k], rr = r & 31;
      const int quarter = (r >> 5) * 2 + ((rr >> 3) & 1);
      control[k >> 5][quarter][k & 31] = static_cast<uint8_t>((rr >> 4) * 8 + (rr & 7));
    }
  }
};

inline V load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }

// 0xFF bytes where coefficients base .. base + 31 are zero, in the order above.
inline V zero_bytes(const int16_t* block) {
  const V zero = _mm256_setzero_si256();
  return _mm256_packs_epi16(_mm256_cmpeq_epi16(load(block), zero),
                            _mm256_cmpeq_epi16(load(block + 16), zero));
}

}  // namespace

uint64_t scan_nonzero_avx2(const int16_t* block, int32_t alternate) {
  static const ScanShuffles zigzag(zigzag_scan), other(alternate_scan);
  const ScanShuffles& s = alternate ? other : zigzag;
  const V low = zero_bytes(block), high = zero_bytes(block + 32);
  // Each quarter in both 128-bit halves, for the in-half byte shuffle.
  const V quarter[4] = {_mm256_permute4x64_epi64(low, 0x44), _mm256_permute4x64_epi64(low, 0xEE),
                        _mm256_permute4x64_epi64(high, 0x44), _mm256_permute4x64_epi64(high, 0xEE)};
  uint64_t zeros = 0;
  for (int o = 0; o < 2; ++o) {
    V z = _mm256_setzero_si256();
    for (int q = 0; q < 4; ++q)
      z = _mm256_or_si256(
          z, _mm256_shuffle_epi8(quarter[q],
                                 _mm256_load_si256(reinterpret_cast<const V*>(s.control[o][q]))));
    zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(z))) << (32 * o);
  }
  return ~zeros;
}

}  // namespace tarnenc
