// The conversion step shared by every class of input kernel: sixteen pixels
// (eight pixel pairs) of one row, or of two rows for a 4:2:0 target, become
// sixteen luma bytes per row and eight Cb and eight Cr bytes.
//
// A step reads exactly 16 x bytes_per_pixel bytes from each row pointer and
// writes 16 bytes to each luma pointer and 8 bytes to each chroma pointer.
// Arithmetic is in 16-bit lanes (SSE2 registers standing in for two MMX
// registers), exact to the bit: high-half products, arithmetic shifts, and one
// saturating pack to bytes at the end.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "common/colour.h"
#include "convert/input_kernels.h"

namespace tarnenc {
namespace input_steps {

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i broadcast(const int16_t (&lanes)[4]) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes));
  return _mm_unpacklo_epi64(v, v);
}

// Byte `shift / 8` of each 32-bit lane of two vectors of four pixels, as eight
// 16-bit lanes in pixel order.
inline __m128i channel16(__m128i lo, __m128i hi, int shift) {
  const __m128i mask = _mm_set1_epi32(0xff);
  const __m128i a = _mm_and_si128(_mm_srl_epi32(lo, _mm_cvtsi32_si128(shift)), mask);
  const __m128i b = _mm_and_si128(_mm_srl_epi32(hi, _mm_cvtsi32_si128(shift)), mask);
  return _mm_packs_epi32(a, b);
}

// Sums of neighbouring 16-bit lanes (pixel 2i + pixel 2i+1) of sixteen pixels
// held as two vectors of eight; every sum here fits in 0..32640.
inline __m128i pair_sums(__m128i lo, __m128i hi) {
  const __m128i ones = _mm_set1_epi16(1);
  return _mm_packs_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));
}

// Sixteen pixels of 32-bit B, G, R, x as four vectors of four pixels.
struct Pixels16 {
  __m128i v[4];
};

inline Pixels16 load_bgr4(const uint8_t* p) {
  return {{load16(p), load16(p + 16), load16(p + 32), load16(p + 48)}};
}

// Four 24-bit pixels at bytes 0, 3, 6, 9 of v spread to one per 32-bit lane
// (the lane's fourth byte is the next pixel's blue and is never used).
inline __m128i spread_bgr3(__m128i v) {
  const __m128i lo = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
  const __m128i hi = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
  return _mm_unpacklo_epi64(lo, hi);
}

// Reads exactly the 48 bytes of sixteen 24-bit pixels.
inline Pixels16 load_bgr3(const uint8_t* p) {
  return {{spread_bgr3(load16(p)), spread_bgr3(load16(p + 12)), spread_bgr3(load16(p + 24)),
           spread_bgr3(_mm_srli_si128(load16(p + 32), 4))}};
}

// Per-row quantities of the RGB step.
struct RgbRow {
  __m128i yq[2];     // luma sums of pixels 0..7 and 8..15, in 1/64 of a level
  __m128i r_pairs;   // R(2i) + R(2i+1)
  __m128i b_pairs;   // B(2i) + B(2i+1)
  __m128i yq_pairs;  // Yq(2i) + Yq(2i+1)
};

inline RgbRow rgb_row(const Pixels16& px, const RgbToYcbcrCoeffs& k) {
  const __m128i gw = broadcast(k.g_weight), rw = broadcast(k.r_weight), bw = broadcast(k.b_weight);
  RgbRow row;
  __m128i r[2], b[2];
  for (int h = 0; h < 2; ++h) {
    b[h] = channel16(px.v[2 * h], px.v[2 * h + 1], 0);
    const __m128i g = channel16(px.v[2 * h], px.v[2 * h + 1], 8);
    r[h] = channel16(px.v[2 * h], px.v[2 * h + 1], 16);
    row.yq[h] = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(g, 7), gw),
                                            _mm_mulhi_epi16(_mm_slli_epi16(r[h], 6), rw)),
                              _mm_mulhi_epi16(_mm_slli_epi16(b[h], 6), bw));
  }
  row.r_pairs = pair_sums(r[0], r[1]);
  row.b_pairs = pair_sums(b[0], b[1]);
  row.yq_pairs = pair_sums(row.yq[0], row.yq[1]);
  return row;
}

template <bool Studio>
inline __m128i rgb_luma(const RgbRow& row, const RgbToYcbcrCoeffs& k) {
  const __m128i offset = broadcast(k.luma_offset);
  __m128i y[2];
  for (int h = 0; h < 2; ++h) {
    if (Studio)
      y[h] = _mm_srai_epi16(_mm_add_epi16(row.yq[h], offset), 6);
    else
      y[h] = _mm_srai_epi16(
          _mm_add_epi16(_mm_mulhi_epi16(row.yq[h], broadcast(k.luma_gain)), offset), 5);
  }
  return _mm_packus_epi16(y[0], y[1]);
}

// Cr from D_R (or Cb from D_B): sat8((hi(D, gain) + 2 x chroma_offset) >> 6).
inline __m128i rgb_chroma(__m128i diff, const int16_t (&gain)[4], const RgbToYcbcrCoeffs& k) {
  const __m128i offset = _mm_slli_epi16(broadcast(k.chroma_offset), 1);
  const __m128i c =
      _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(diff, broadcast(gain)), offset), 6);
  return _mm_packus_epi16(c, c);
}

// 64 x (P(2i) + P(2i+1)) - Yq(2i) - Yq(2i+1): 128 times (mean P - mean luma).
inline __m128i pair_difference(__m128i p_pairs, __m128i yq_pairs) {
  return _mm_sub_epi16(_mm_slli_epi16(p_pairs, 6), yq_pairs);
}

// 2x2 block: the upper row's difference halved after it is formed, the lower
// row entering at half scale. The two rows are not interchangeable.
inline __m128i block_difference(__m128i p_upper, __m128i yq_upper, __m128i p_lower,
                                __m128i yq_lower) {
  const __m128i upper = _mm_srai_epi16(pair_difference(p_upper, yq_upper), 1);
  return _mm_sub_epi16(_mm_add_epi16(upper, _mm_slli_epi16(p_lower, 5)),
                       _mm_srli_epi16(yq_lower, 1));
}

template <Pixels16 (*Load)(const uint8_t*), bool Studio>
struct RgbStep {
  static const RgbToYcbcrCoeffs& coeffs() {
    return Studio ? rgb_to_ycbcr_studio_range : rgb_to_ycbcr_full_range;
  }

  static void step420(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* cb,
                      uint8_t* cr) {
    const RgbToYcbcrCoeffs& k = coeffs();
    const RgbRow upper = rgb_row(Load(a), k);
    const RgbRow lower = rgb_row(Load(b), k);
    store16(ya, rgb_luma<Studio>(upper, k));
    store16(yb, rgb_luma<Studio>(lower, k));
    store8(cb, rgb_chroma(
                   block_difference(upper.b_pairs, upper.yq_pairs, lower.b_pairs, lower.yq_pairs),
                   k.cb_gain, k));
    store8(cr, rgb_chroma(
                   block_difference(upper.r_pairs, upper.yq_pairs, lower.r_pairs, lower.yq_pairs),
                   k.cr_gain, k));
  }

  static void step422(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const RgbToYcbcrCoeffs& k = coeffs();
    const RgbRow row = rgb_row(Load(s), k);
    store16(y, rgb_luma<Studio>(row, k));
    store8(cb, rgb_chroma(pair_difference(row.b_pairs, row.yq_pairs), k.cb_gain, k));
    store8(cr, rgb_chroma(pair_difference(row.r_pairs, row.yq_pairs), k.cr_gain, k));
  }
};

// "VUYA": bytes Cr, Cb, Y, A per pixel; alpha never used.
struct VuyaStep {
  static constexpr int kBytesPerPixel = 4;

  static void luma(const Pixels16& px, uint8_t* y) {
    store16(y, _mm_packus_epi16(channel16(px.v[0], px.v[1], 16), channel16(px.v[2], px.v[3], 16)));
  }
  static __m128i chroma_pairs(const Pixels16& px, int shift) {
    return pair_sums(channel16(px.v[0], px.v[1], shift), channel16(px.v[2], px.v[3], shift));
  }
  static void step420(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* cb,
                      uint8_t* cr) {
    const Pixels16 pa = load_bgr4(a), pb = load_bgr4(b);
    luma(pa, ya);
    luma(pb, yb);
    const __m128i two = _mm_set1_epi16(2);
    for (int c = 0; c < 2; ++c) {
      const int shift = c == 0 ? 8 : 0;  // Cb is byte 1, Cr byte 0
      const __m128i sum =
          _mm_add_epi16(_mm_add_epi16(chroma_pairs(pa, shift), chroma_pairs(pb, shift)), two);
      const __m128i v = _mm_srli_epi16(sum, 2);
      store8(c == 0 ? cb : cr, _mm_packus_epi16(v, v));
    }
  }
  static void step422(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const Pixels16 p = load_bgr4(s);
    luma(p, y);
    for (int c = 0; c < 2; ++c) {
      const __m128i v = _mm_srli_epi16(chroma_pairs(p, c == 0 ? 8 : 0), 1);
      store8(c == 0 ? cb : cr, _mm_packus_epi16(v, v));
    }
  }
};

// Packed 4:2:2: YUY2 order (Y0 Cb Y1 Cr) when LumaFirst, else UYVY order
// (Cb Y0 Cr Y1); Clamp limits luma to 16..235 and chroma to 16..240 on reading.
template <bool LumaFirst, bool Clamp>
struct Packed422Step {
  static constexpr int kBytesPerPixel = 2;

  // Unsigned saturating add of 20 (luma) / 15 (chroma), saturating subtract of
  // 36 / 31, then add 16: equal to the clamp for every byte value.
  static __m128i load(const uint8_t* p) {
    __m128i v = load16(p);
    if (Clamp) {
      const __m128i luma_lanes =
          LumaFirst ? _mm_set1_epi16(0x00ff) : _mm_set1_epi16(int16_t(0xff00));
      const __m128i up = _mm_or_si128(_mm_and_si128(luma_lanes, _mm_set1_epi8(20)),
                                      _mm_andnot_si128(luma_lanes, _mm_set1_epi8(15)));
      const __m128i down = _mm_or_si128(_mm_and_si128(luma_lanes, _mm_set1_epi8(36)),
                                        _mm_andnot_si128(luma_lanes, _mm_set1_epi8(31)));
      v = _mm_add_epi8(_mm_subs_epu8(_mm_adds_epu8(v, up), down), _mm_set1_epi8(16));
    }
    return v;
  }
  static __m128i luma16(__m128i v) {
    return LumaFirst ? _mm_and_si128(v, _mm_set1_epi16(0xff)) : _mm_srli_epi16(v, 8);
  }
  // Chroma as 16-bit lanes Cb0 Cr0 Cb1 Cr1 Cb2 Cr2 Cb3 Cr3.
  static __m128i chroma16(__m128i v) {
    return LumaFirst ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, _mm_set1_epi16(0xff));
  }
  static void store_chroma(__m128i lo, __m128i hi, uint8_t* cb, uint8_t* cr) {
    const __m128i low_word = _mm_set1_epi32(0xffff);
    const __m128i b = _mm_packs_epi32(_mm_and_si128(lo, low_word), _mm_and_si128(hi, low_word));
    const __m128i r = _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16));
    store8(cb, _mm_packus_epi16(b, b));
    store8(cr, _mm_packus_epi16(r, r));
  }
  static void step420(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* cb,
                      uint8_t* cr) {
    const __m128i a0 = load(a), a1 = load(a + 16), b0 = load(b), b1 = load(b + 16);
    store16(ya, _mm_packus_epi16(luma16(a0), luma16(a1)));
    store16(yb, _mm_packus_epi16(luma16(b0), luma16(b1)));
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(chroma16(a0), chroma16(b0)), 1);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(chroma16(a1), chroma16(b1)), 1);
    store_chroma(lo, hi, cb, cr);
  }
  static void step422(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const __m128i v0 = load(s), v1 = load(s + 16);
    store16(y, _mm_packus_epi16(luma16(v0), luma16(v1)));
    store_chroma(chroma16(v0), chroma16(v1), cb, cr);
  }
};

struct Bgr4Step : RgbStep<load_bgr4, false> {
  static constexpr int kBytesPerPixel = 4;
};
struct R32cStep : RgbStep<load_bgr4, true> {
  static constexpr int kBytesPerPixel = 4;
};
struct Bgr3Step : RgbStep<load_bgr3, false> {
  static constexpr int kBytesPerPixel = 3;
};
struct R24cStep : RgbStep<load_bgr3, true> {
  static constexpr int kBytesPerPixel = 3;
};
using Yuy2Step = Packed422Step<true, true>;
using Yuy2UnclampedStep = Packed422Step<true, false>;
using UyvyStep = Packed422Step<false, true>;
using UyvyUnclampedStep = Packed422Step<false, false>;

// The largest step in bytes (sixteen 4-byte pixels).
constexpr int kMaxStepBytes = 64;

// Row walks of the three target modes, shared by the kernel classes. Pass is a
// class with pass420(a, b, ya, yb, cb, cr, width) and pass422(s, y, cb, cr, width).
template <class Step, class Pass>
struct ModeWalk {
  static const uint8_t* row(const uint8_t* src, int32_t stride, int32_t r) {
    return src + static_cast<ptrdiff_t>(stride) * r;
  }
  static uint8_t* row(uint8_t* dst, int32_t stride, int32_t r) {
    return dst + static_cast<ptrdiff_t>(stride) * r;
  }

  static void frame420(const uint8_t* src, int32_t ss, int32_t ds, const YCbCrPlanes* dst,
                       int32_t w, int32_t h) {
    const YCbCrPlanes p = *dst;
    const int32_t cs = ds >> 1;
    if ((w >> 1) > 0)
      for (int32_t k = 0; k < (h >> 1); ++k)
        Pass::template pass420<Step>(row(src, ss, 2 * k), row(src, ss, 2 * k + 1),
                                     row(p.y, ds, 2 * k), row(p.y, ds, 2 * k + 1), row(p.cb, cs, k),
                                     row(p.cr, cs, k), w);
    Pass::finish();
  }

  static void field420(const uint8_t* src, int32_t ss, int32_t ds, const YCbCrPlanes* dst,
                       int32_t w, int32_t h) {
    const YCbCrPlanes p = *dst;
    const int32_t cs = ds >> 1;
    if ((w >> 1) > 0)
      for (int32_t g = 0; g < (h >> 2); ++g)
        for (int32_t f = 0; f < 2; ++f)
          Pass::template pass420<Step>(row(src, ss, 4 * g + f), row(src, ss, 4 * g + 2 + f),
                                       row(p.y, ds, 4 * g + f), row(p.y, ds, 4 * g + 2 + f),
                                       row(p.cb, cs, 2 * g + f), row(p.cr, cs, 2 * g + f), w);
    Pass::finish();
  }

  static void planar422(const uint8_t* src, int32_t ss, int32_t ds, const YCbCrPlanes* dst,
                        int32_t w, int32_t h) {
    const YCbCrPlanes p = *dst;
    const int32_t cs = ds >> 1;
    if ((w >> 1) > 0)
      for (int32_t r = 0; r < h; ++r)
        Pass::template pass422<Step>(row(src, ss, r), row(p.y, ds, r), row(p.cb, cs, r),
                                     row(p.cr, cs, r), w);
    Pass::finish();
  }
};

}  // namespace input_steps
}  // namespace tarnenc

// Defines the three kernels <group>_to_planar_<mode>_<cls> of one group on a
// pass class.
#define TARNENC_DEFINE_INPUT_KERNELS(group, cls, StepType, PassType)                               \
  void group##_to_planar_420_frame_##cls(const uint8_t* s, int32_t ss, int32_t ds,                 \
                                         const YCbCrPlanes* d, int32_t w, int32_t h) {             \
    input_steps::ModeWalk<input_steps::StepType, PassType>::frame420(s, ss, ds, d, w, h);          \
  }                                                                                                \
  void group##_to_planar_420_field_##cls(const uint8_t* s, int32_t ss, int32_t ds,                 \
                                         const YCbCrPlanes* d, int32_t w, int32_t h) {             \
    input_steps::ModeWalk<input_steps::StepType, PassType>::field420(s, ss, ds, d, w, h);          \
  }                                                                                                \
  void group##_to_planar_422_##cls(const uint8_t* s, int32_t ss, int32_t ds, const YCbCrPlanes* d, \
                                   int32_t w, int32_t h) {                                         \
    input_steps::ModeWalk<input_steps::StepType, PassType>::planar422(s, ss, ds, d, w, h);         \
  }

#define TARNENC_DEFINE_INPUT_KERNEL_CLASS(cls, PassType)                         \
  TARNENC_DEFINE_INPUT_KERNELS(bgr4, cls, Bgr4Step, PassType)                    \
  TARNENC_DEFINE_INPUT_KERNELS(r32c, cls, R32cStep, PassType)                    \
  TARNENC_DEFINE_INPUT_KERNELS(bgr3, cls, Bgr3Step, PassType)                    \
  TARNENC_DEFINE_INPUT_KERNELS(r24c, cls, R24cStep, PassType)                    \
  TARNENC_DEFINE_INPUT_KERNELS(vuya, cls, VuyaStep, PassType)                    \
  TARNENC_DEFINE_INPUT_KERNELS(yuy2, cls, Yuy2Step, PassType)                    \
  TARNENC_DEFINE_INPUT_KERNELS(yuy2_unclamped, cls, Yuy2UnclampedStep, PassType) \
  TARNENC_DEFINE_INPUT_KERNELS(uyvy, cls, UyvyStep, PassType)                    \
  TARNENC_DEFINE_INPUT_KERNELS(uyvy_unclamped, cls, UyvyUnclampedStep, PassType)
