/*
 * Picks and prints the seed of a kernel test, and prints two blocks row by row for comparing a
 * mismatch by eye.
 */
#include "kernels_check.h"

namespace kernels_check {

uint32_t test_seed(const char* test_name) {
  uint32_t seed = 20261226u;
  // Base 0 lets the variable be decimal, hexadecimal with 0x or octal with a leading 0.
  if (const char* env = std::getenv("TARNENC_KERNEL_SEED"))
    seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
  std::printf("[ seed     ] %s: TARNENC_KERNEL_SEED=%u\n", test_name, seed);
  return seed;
}

void print_block_pair(const int16_t* a, const int16_t* b) {
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) std::printf("%6d", a[8 * r + i]);
    std::printf("   |");
    for (int i = 0; i < 8; ++i) std::printf("%6d", b[8 * r + i]);
    std::printf("\n");
  }
}

}  // namespace kernels_check
