// Row operations of the planar paths: the aligned row copier and the two row
// blends, whose four-bytes-per-word forms must equal the byte formulas.
#include "convert/planar_copy.h"

#include <gtest/gtest.h>

#include <vector>

#include "convert_test_support.h"

namespace {

TEST(RowOperations, CopyRowAlignedCopiesExactlyNBytesFromAnyAlignment) {
  alignas(64) uint8_t src[256];
  for (int i = 0; i < 256; ++i) src[i] = uint8_t(i * 7 + 1);
  for (int offset : {0, 1, 4, 31})
    for (int n : {0, 1, 7, 8, 10, 63, 64, 70, 130, 200}) {
      std::vector<uint8_t> dst(n + 16, 0xee);
      tarnenc::copy_row_aligned(dst.data() + 3, src + offset, n);
      for (int i = 0; i < n + 16; ++i)
        ASSERT_EQ(dst[i], i >= 3 && i < n + 3 ? src[offset + i - 3] : 0xee)
            << offset << " " << n << " " << i;
    }
}

TEST(RowOperations, BlendsEqualTheirByteFormulasForEveryPair) {
  // Every (a, b) byte pair, laid out so each lands in every byte lane of a word.
  const int n = 65536 + 3;
  std::vector<uint8_t> a(n), b(n), avg(n), i31(n);
  for (int i = 0; i < n; ++i) {
    a[i] = uint8_t(i >> 8);
    b[i] = uint8_t(i);
  }
  for (int shift : {0, 1, 2, 3}) {
    const int len = n - shift;
    tarnenc::average_rows(avg.data(), a.data() + shift, b.data() + shift, len);
    tarnenc::interpolate_rows_3to1(i31.data(), a.data() + shift, b.data() + shift, len);
    for (int i = 0; i < len; ++i) {
      const int x = a[i + shift], y = b[i + shift];
      ASSERT_EQ(avg[i], (x + y + 1) >> 1) << x << "," << y;
      ASSERT_EQ(i31[i], (3 * x + y + 2) >> 2) << x << "," << y;
    }
  }
  uint8_t out[3];
  const uint8_t lo[3] = {0, 255, 255}, hi[3] = {255, 0, 255};
  tarnenc::interpolate_rows_3to1(out, lo, hi, 3);
  EXPECT_EQ(out[0], 64);
  EXPECT_EQ(out[1], 191);
  EXPECT_EQ(out[2], 255);
}

}  // namespace
