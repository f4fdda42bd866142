// Destination planes and random sources shared by the converter tests.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "convert/convert.h"

namespace convert_test {

// Three planes of a picture, each with margins of random bytes around it, so
// that a comparison of whole buffers also catches stray writes.
struct TestPlanes {
  int32_t stride = 0;  // luma; chroma uses stride >> 1
  int32_t rows = 0;    // luma rows
  int32_t chroma_rows = 0;
  std::vector<uint8_t> y, cb, cr;

  TestPlanes(int32_t width, int32_t height, bool chroma_422, uint32_t seed) {
    stride = ((width + 1) & ~1) + 18;
    rows = height + 2;
    chroma_rows = (chroma_422 ? height : (height + 1) / 2) + 2;
    std::mt19937 rng(seed);
    auto fill = [&](std::vector<uint8_t>& v, size_t n) {
      v.resize(n);
      for (auto& b : v) b = uint8_t(rng());
    };
    fill(y, size_t(stride) * rows);
    fill(cb, size_t(stride >> 1) * chroma_rows);
    fill(cr, size_t(stride >> 1) * chroma_rows);
  }
  tarnenc::YCbCrPlanes view() { return {y.data(), cb.data(), cr.data()}; }
  uint8_t& luma(int r, int x) { return y[size_t(r) * stride + x]; }
  uint8_t& chroma_b(int r, int x) { return cb[size_t(r) * (stride >> 1) + x]; }
  uint8_t& chroma_r(int r, int x) { return cr[size_t(r) * (stride >> 1) + x]; }
  bool operator==(const TestPlanes& o) const { return y == o.y && cb == o.cb && cr == o.cr; }
};

// The x87 tag word: 0xffff when every register is empty, as it must be after
// any kernel (a kernel that left MMX state behind would show valid tags).
inline uint16_t x87_tag_word() {
  struct {
    uint16_t control, r0, status, r1, tags, r2;
    uint32_t rest[4];
  } env;
  asm volatile("fnstenv %0" : "=m"(env));
  asm volatile("fldenv %0" : : "m"(env));  // fnstenv masks exceptions; put them back
  return env.tags;
}

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// First differing position of two plane sets, for failure messages.
inline std::string first_difference(const TestPlanes& a, const TestPlanes& b) {
  const std::vector<uint8_t>* pa[3] = {&a.y, &a.cb, &a.cr};
  const std::vector<uint8_t>* pb[3] = {&b.y, &b.cb, &b.cr};
  const char* names[3] = {"Y", "Cb", "Cr"};
  for (int p = 0; p < 3; ++p) {
    const int32_t stride = p == 0 ? a.stride : a.stride >> 1;
    for (size_t i = 0; i < pa[p]->size(); ++i)
      if ((*pa[p])[i] != (*pb[p])[i])
        return std::string(names[p]) + " row " + std::to_string(i / stride) + " col " +
               std::to_string(i % stride) + ": " + std::to_string((*pa[p])[i]) + " vs " +
               std::to_string((*pb[p])[i]);
  }
  return "none";
}

}  // namespace convert_test
