// The portable and MMX-class (SSE2) members of scan_nonzero.
#include "kernels/scan.h"

#include <emmintrin.h>

#include "common/coding_tables.h"

namespace tarnenc {

namespace {

const uint8_t* scan_of(int32_t alternate) { return alternate ? alternate_scan : zigzag_scan; }

// Raster bits of the levels: bit i where coefficient i is not zero.
inline uint64_t raster_nonzero(const int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t bits = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    bits |= static_cast<uint64_t>(~_mm_movemask_epi8(zeros) & 0xFFFF) << i;
  }
  return bits;
}

// Raster bits to scan bits four raster positions at a time: of[j][v] holds the
// scan positions of those raster positions 4j .. 4j + 3 that are set in v.
struct ScanBits {
  uint64_t of[16][16];
  explicit ScanBits(const uint8_t* scan) : of() {
    for (int k = 0; k < 64; ++k)
      for (int v = 0; v < 16; ++v)
        if ((v >> (scan[k] & 3)) & 1) of[scan[k] >> 2][v] |= uint64_t{1} << k;
  }
};

}  // namespace

uint64_t scan_nonzero_c(const int16_t* block, int32_t alternate) {
  const uint8_t* scan = scan_of(alternate);
  uint64_t bits = 0;
  for (int k = 0; k < 64; ++k) bits |= uint64_t{block[scan[k]] != 0} << k;
  return bits;
}

uint64_t scan_nonzero_mmx(const int16_t* block, int32_t alternate) {
  static const ScanBits zigzag(zigzag_scan), other(alternate_scan);
  const ScanBits& t = alternate ? other : zigzag;
  const uint64_t raster = raster_nonzero(block);
  uint64_t bits = 0;
  for (int j = 0; j < 16; ++j) bits |= t.of[j][(raster >> (4 * j)) & 15];
  return bits;
}

}  // namespace tarnenc
