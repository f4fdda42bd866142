// Shared helpers of the kernel checks and the kernel benchmark: a seeded random
// source that prints its seed, and byte buffers with guard zones that catch
// writes (and let reads run) outside the area a kernel may touch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace kernels_check {

// Seed from TARNENC_KERNEL_SEED when set, else a fixed default; printed once per
// test so that a failure can be replayed.
uint32_t test_seed(const char* test_name);

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  int32_t uniform(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(engine_);
  }
  uint8_t byte() { return static_cast<uint8_t>(uniform(0, 255)); }
  void fill(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = byte();
  }
  void fill(int16_t* p, size_t n, int32_t lo, int32_t hi) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<int16_t>(uniform(lo, hi));
  }

 private:
  std::mt19937 engine_;
};

constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kGuardSize = 64;

// A byte area with guard zones before and after; the area itself starts at
// data(), 16-byte aligned where asked.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size, bool align16 = false)
      : size_(size), storage_(size + 2 * kGuardSize + 15, kGuardByte), start_(kGuardSize) {
    if (align16)
      start_ += (16 - ((reinterpret_cast<uintptr_t>(storage_.data()) + kGuardSize) & 15)) & 15;
  }
  uint8_t* data() { return storage_.data() + start_; }
  const uint8_t* data() const { return storage_.data() + start_; }
  size_t size() const { return size_; }
  bool guards_intact() const {
    for (size_t i = 0; i < storage_.size(); ++i)
      if ((i < start_ || i >= start_ + size_) && storage_[i] != kGuardByte) return false;
    return true;
  }
  // First differing byte offset of the areas and the guard zones next to them
  // (relative to data()), or -1.
  long first_difference(const GuardedBytes& o) const {
    const long from = -static_cast<long>(kGuardSize);
    const long to = static_cast<long>(std::min(size_, o.size_) + kGuardSize);
    for (long i = from; i < to; ++i)
      if (data()[i] != o.data()[i]) return i;
    return -1;
  }

 private:
  size_t size_;
  std::vector<uint8_t> storage_;
  size_t start_;
};

// A set of 64-coefficient blocks with guards; block(i) is 16-byte aligned or not as asked.
// The area starts aligned whatever the allocator gives (8 bytes on 32-bit Windows), so
// two sets compared byte by byte hold their blocks at the same offsets.
class GuardedBlocks {
 public:
  GuardedBlocks(int count, bool misalign = false)
      : count_(count), offset_(misalign ? 2 : 0), bytes_(count * 128 + 16, true) {}
  int16_t* block(int i) { return reinterpret_cast<int16_t*>(base() + 128 * i); }
  int count() const { return count_; }
  bool guards_intact() const { return bytes_.guards_intact(); }
  GuardedBytes& bytes() { return bytes_; }
  const GuardedBytes& bytes() const { return bytes_; }

 private:
  uint8_t* base() {
    const uintptr_t p = reinterpret_cast<uintptr_t>(bytes_.data());
    return bytes_.data() + ((16 - (p & 15)) & 15) + offset_;
  }
  int count_;
  int offset_;
  GuardedBytes bytes_;
};

// Printable dump of two 8x8 int16 blocks side by side.
void print_block_pair(const int16_t* a, const int16_t* b);

}  // namespace kernels_check
