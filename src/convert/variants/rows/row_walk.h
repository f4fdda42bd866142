// The pixel layouts of the row converters and the walk over a row: whole
// steps straight from source to destination, the ragged end through a
// scratch step on the stack.
#pragma once
#include <cstdint>
#include <cstring>

namespace tarnenc {
namespace rows {

struct Rgb {
  int r, g, b, a;
};
struct Ycc {
  int y, cb, cr, a;
};

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Layouts: bytes of a pixel pair, reading and writing pixel k (0 or 1) of a
// pair, and how a pair whose second half lies past the count is completed.
struct Bgrx {
  static constexpr int kPairBytes = 8;
  static Rgb get(const uint8_t* p, int k) {
    p += 4 * k;
    return {p[2], p[1], p[0], p[3]};
  }
  static void complete(uint8_t* pair) { std::memcpy(pair + 4, pair, 4); }
};
struct Argb {
  static constexpr int kPairBytes = 8;
  static Rgb get(const uint8_t* p, int k) {
    p += 4 * k;
    return {p[1], p[2], p[3], p[0]};
  }
  static void complete(uint8_t* pair) { std::memcpy(pair + 4, pair, 4); }
};
struct Bgr24 {
  static constexpr int kPairBytes = 6;
  static Rgb get(const uint8_t* p, int k) {
    p += 3 * k;
    return {p[2], p[1], p[0], 0};
  }
  static void complete(uint8_t* pair) { std::memcpy(pair + 3, pair, 3); }
};
struct Vuya {
  static constexpr int kPairBytes = 8;
  static Ycc get(const uint8_t* p, int k) {
    p += 4 * k;
    return {p[2], p[1], p[0], p[3]};
  }
  static void complete(uint8_t* pair) { std::memcpy(pair + 4, pair, 4); }
};
// 4:2:2 groups: positions of Y0, Cb, Y1, Cr in the four bytes.
template <int Y0, int Cb, int Y1, int Cr>
struct Packed422 {
  static constexpr int kPairBytes = 4;
  static Ycc get(const uint8_t* p, int k) { return {p[k ? Y1 : Y0], p[Cb], p[Cr], 255}; }
  static void put(uint8_t* p, int y0, int y1, int cb, int cr) {
    p[Y0] = uint8_t(y0);
    p[Y1] = uint8_t(y1);
    p[Cb] = uint8_t(cb);
    p[Cr] = uint8_t(cr);
  }
  // Only the first two bytes of a half group are read: its second luma is
  // the first one, its Cr neutral.
  static void complete(uint8_t* pair) {
    pair[Y1] = pair[Y0];
    pair[Cr] = 128;
  }
};
using Yuy2 = Packed422<0, 1, 2, 3>;
using Uyvy = Packed422<1, 0, 3, 2>;

inline void put_bgrx(uint8_t* p, const Rgb& c, int a) {
  p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = uint8_t(a);
}
inline void put_argb(uint8_t* p, const Rgb& c, int a) {
  p[0] = uint8_t(a), p[1] = uint8_t(c.r), p[2] = uint8_t(c.g), p[3] = uint8_t(c.b);
}
inline void put_bgr24(uint8_t* p, const Rgb& c) {
  p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
}
inline void put_vuya(uint8_t* p, const Ycc& c) {
  p[0] = uint8_t(c.cr), p[1] = uint8_t(c.cb), p[2] = uint8_t(c.y), p[3] = uint8_t(c.a);
}
inline void put_word(uint8_t* p, uint16_t w) { p[0] = uint8_t(w), p[1] = uint8_t(w >> 8); }
// Truncation to 16-bit RGB (no dither, no rounding).
inline uint16_t rgb565(const Rgb& c) {
  return uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
}
inline uint16_t rgb555(const Rgb& c) {
  return uint16_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
}

// Layout-only pair moves (the same bytes in both sets): VUYA to 4:2:2 takes
// the truncated mean of the pair's chroma; 4:2:2 to VUYA repeats it, A = 255.
template <class Dst>
void vuya_pair_to_422(uint8_t* d, const uint8_t* s) {
  const Ycc a = Vuya::get(s, 0), b = Vuya::get(s, 1);
  Dst::put(d, a.y, b.y, (a.cb + b.cb) >> 1, (a.cr + b.cr) >> 1);
}
template <class Src>
void packed422_pair_to_vuya(uint8_t* d, const uint8_t* s) {
  for (int k = 0; k < 2; ++k) put_vuya(d + 4 * k, Src::get(s, k));
}

// Pair converters over an arithmetic A (A::to_ycc from RGB, A::to_rgb to RGB).
// A 32-bit RGB pixel takes the source's alpha: VUYA's own, 255 from 4:2:2.
template <class A, class Src>
void rgb_pair_to_vuya(uint8_t* d, const uint8_t* s) {
  put_vuya(d, A::to_ycc(Src::get(s, 0)));
  put_vuya(d + 4, A::to_ycc(Src::get(s, 1)));
}
template <class A, class Src, bool Argb>
void ycc_pair_to_rgb32(uint8_t* d, const uint8_t* s) {
  for (int k = 0; k < 2; ++k) {
    const Ycc c = Src::get(s, k);
    if (Argb)
      put_argb(d + 4 * k, A::to_rgb(c), c.a);
    else
      put_bgrx(d + 4 * k, A::to_rgb(c), c.a);
  }
}
template <class A, class Src>
void ycc_pair_to_bgr24(uint8_t* d, const uint8_t* s) {
  put_bgr24(d, A::to_rgb(Src::get(s, 0)));
  put_bgr24(d + 3, A::to_rgb(Src::get(s, 1)));
}
template <class A, bool Six>
void vuya_pair_to_rgb16(uint8_t* d, const uint8_t* s) {
  for (int k = 0; k < 2; ++k) {
    const Rgb c = A::to_rgb(Vuya::get(s, k));
    put_word(d + 2 * k, Six ? rgb565(c) : rgb555(c));
  }
}
template <class Src, bool Six>
void rgb_pair_to_rgb16(uint8_t* d, const uint8_t* s) {
  for (int k = 0; k < 2; ++k) {
    const Rgb c = Src::get(s, k);
    put_word(d + 2 * k, Six ? rgb565(c) : rgb555(c));
  }
}

// Converts count pixels: Pair(dst, src) converts one pixel pair; a step is
// Step pixels (a multiple of 2); DstPairBytes is the destination's pair size.
template <class Src, int DstPairBytes, int Step, void (*Pair)(uint8_t*, const uint8_t*)>
void walk(uint8_t* dst, const uint8_t* src, int32_t count) {
  constexpr int kSrcStep = Src::kPairBytes * Step / 2, kDstStep = DstPairBytes * Step / 2;
  for (; count >= Step; count -= Step, src += kSrcStep, dst += kDstStep)
    for (int i = 0; i < Step / 2; ++i) Pair(dst + i * DstPairBytes, src + i * Src::kPairBytes);
  if (count <= 0) return;
  alignas(16) uint8_t in[kSrcStep] = {}, out[kDstStep];
  const size_t src_bytes = size_t(count) * Src::kPairBytes / 2;
  std::memcpy(in, src, src_bytes);
  if (count & 1) Src::complete(in + (count - 1) / 2 * Src::kPairBytes);
  const int pairs = (count + 1) / 2;
  for (int i = 0; i < pairs; ++i) Pair(out + i * DstPairBytes, in + i * Src::kPairBytes);
  std::memcpy(dst, out, size_t(count) * DstPairBytes / 2);
}

}  // namespace rows
}  // namespace tarnenc
