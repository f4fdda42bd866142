// The pixel arithmetic of the output kernels, one core per format group,
// shared by every row mode, every class and the macroblock writers.
//
// A core converts one block of 16 pixels: Chroma holds the block's eight
// chroma pairs (prepared once and shared by the rows that use them), block()
// turns sixteen luma samples into 16 x kBytes output bytes, written through
// the Store policy as 16-byte vectors. `phase` is the 16-bit RGB dither
// phase: pixel i of the block is dithered where (i + phase) is odd.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "common/colour.h"

namespace tarnenc {
namespace output_pixels {

inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i lanes(const int16_t (&v)[4]) {
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
  return _mm_unpacklo_epi64(x, x);
}

// Plain unaligned stores (local blocks, macroblock writers, most classes).
struct PlainStore {
  static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

// Y'CbCr to 32- or 24-bit RGB: BT.601 in 16-bit lanes, every product the
// floored high half, the rounding half carried by the luma term.
template <bool Studio, int Bytes>
struct RgbCore {
  static constexpr int kBytes = Bytes;
  static const YcbcrToRgbCoeffs& coeffs() {
    return Studio ? ycbcr_to_rgb_studio_range : ycbcr_to_rgb_full_range;
  }
  struct Chroma {
    __m128i r, g, b;  // terms of pairs 0..7
  };
  static Chroma chroma(const uint8_t* cb, const uint8_t* cr) {
    const YcbcrToRgbCoeffs& k = coeffs();
    const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
    const __m128i u = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(load8(cb), zero), c128), 7);
    const __m128i v = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(load8(cr), zero), c128), 7);
    Chroma c;
    c.r = _mm_mulhi_epi16(v, lanes(k.cr_to_r));
    c.g = _mm_srai_epi16(
        _mm_sub_epi16(_mm_mulhi_epi16(v, lanes(k.cr_to_g)), _mm_mulhi_epi16(u, lanes(k.cb_to_g))),
        1);
    c.b = _mm_slli_epi16(_mm_mulhi_epi16(u, lanes(k.cb_to_b)), 1);
    return c;
  }
  // 32 x the luma contribution, the rounding half included.
  static __m128i luma_term(__m128i y) {
    const YcbcrToRgbCoeffs& k = coeffs();
    if (Studio) return _mm_add_epi16(_mm_slli_epi16(y, 5), lanes(k.bias));
    const __m128i scaled = _mm_slli_epi16(_mm_sub_epi16(y, lanes(k.bias)), 7);
    return _mm_add_epi16(_mm_mulhi_epi16(scaled, lanes(k.y_gain)), lanes(k.bias));
  }
  // One channel of the sixteen pixels, bytes in pixel order.
  static __m128i channel(__m128i le, __m128i lo, __m128i term) {
    const __m128i e = _mm_srai_epi16(_mm_add_epi16(le, term), 5);
    const __m128i o = _mm_srai_epi16(_mm_add_epi16(lo, term), 5);
    return _mm_unpacklo_epi8(_mm_packus_epi16(e, e), _mm_packus_epi16(o, o));
  }
  template <class Store>
  static void block(const Chroma& c, const uint8_t* y, int /*phase*/, uint8_t* out) {
    const __m128i luma = load16(y);
    const __m128i le = luma_term(_mm_and_si128(luma, _mm_set1_epi16(0xff)));
    const __m128i lo = luma_term(_mm_srli_epi16(luma, 8));
    const __m128i r = channel(le, lo, c.r), g = channel(le, lo, c.g), b = channel(le, lo, c.b);
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
    const __m128i ra_lo = _mm_unpacklo_epi8(r, ones), ra_hi = _mm_unpackhi_epi8(r, ones);
    const __m128i px[4] = {_mm_unpacklo_epi16(bg_lo, ra_lo), _mm_unpackhi_epi16(bg_lo, ra_lo),
                           _mm_unpacklo_epi16(bg_hi, ra_hi), _mm_unpackhi_epi16(bg_hi, ra_hi)};
    if (Bytes == 4) {
      for (int i = 0; i < 4; ++i) Store::store(out + 16 * i, px[i]);
      return;
    }
    // Three-byte pixels: each pair of B G R 255 pixels packed into six bytes.
    alignas(16) uint8_t wide[64];
    alignas(16) uint8_t packed[48 + 8];
    for (int i = 0; i < 4; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(wide + 16 * i), px[i]);
    for (int i = 0; i < 8; ++i) {
      uint64_t q;
      std::memcpy(&q, wide + 8 * i, 8);
      q = (q & 0xffffffull) | ((q >> 8) & 0xffffff000000ull);
      std::memcpy(packed + 6 * i, &q, 8);
    }
    for (int i = 0; i < 3; ++i) Store::store(out + 16 * i, load16(packed + 16 * i));
  }
};

// Y'CbCr to 16-bit RGB through the lookup tables, with the ordered dither.
// Lanes (B, G, R, 0) of two pixels per register: the sums are formed with
// signed saturation, which clamps only sums of 32767 and more (255 either
// way), shifted by 6 and saturated to bytes, then packed to 16-bit words.
template <bool Rgb565>
struct Rgb16Core {
  static constexpr int kBytes = 2;
  struct Chroma {
    __m128i pair[8];  // the chroma entry of pair j, for both of its pixels
  };
  static __m128i entry(const Rgb16Entry& e) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e.lane));
  }
  static Chroma chroma(const uint8_t* cb, const uint8_t* cr) {
    Chroma c;
    for (int j = 0; j < 8; ++j) {
      const __m128i t = _mm_add_epi16(entry(rgb16_cb_table[cb[j]]), entry(rgb16_cr_table[cr[j]]));
      c.pair[j] = _mm_unpacklo_epi64(t, t);
    }
    return c;
  }
  // Four pixels as 32-bit lanes of bytes B, G, R, 0, to four 16-bit words in
  // the low halves of the lanes.
  static __m128i pack_words(__m128i v) {
    if (Rgb565)
      return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xf800)),
                                       _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(0x07e0))),
                          _mm_and_si128(_mm_srli_epi32(v, 3), _mm_set1_epi32(0x001f)));
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 9), _mm_set1_epi32(0x7c00)),
                                     _mm_and_si128(_mm_srli_epi32(v, 6), _mm_set1_epi32(0x03e0))),
                        _mm_and_si128(_mm_srli_epi32(v, 3), _mm_set1_epi32(0x001f)));
  }
  // Eight words from two vectors of four (the 32-bit pack is signed, so the
  // words are moved into its range and back).
  static __m128i words8(__m128i a, __m128i b) {
    const __m128i bias32 = _mm_set1_epi32(0x8000), bias16 = _mm_set1_epi16(-0x8000);
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32)),
                         bias16);
  }
  template <class Store>
  static void block(const Chroma& c, const uint8_t* y, int phase, uint8_t* out) {
    const Rgb16Entry& d = Rgb565 ? rgb565_dither_consts : rgb555_dither_consts;
    const __m128i dither = entry(d);
    // Pixel 2j is dithered when phase is odd, pixel 2j+1 when it is even.
    const __m128i pair_dither =
        (phase & 1) ? dither : _mm_unpacklo_epi64(_mm_setzero_si128(), dither);
    __m128i px[8];  // two pixels each
    for (int j = 0; j < 8; ++j) {
      const __m128i luma = _mm_unpacklo_epi64(entry(rgb16_luma_table[y[2 * j]]),
                                              entry(rgb16_luma_table[y[2 * j + 1]]));
      const __m128i sum = _mm_adds_epi16(_mm_adds_epi16(c.pair[j], luma), pair_dither);
      px[j] = _mm_srai_epi16(sum, 6);
    }
    __m128i w[4];
    for (int q = 0; q < 4; ++q) w[q] = pack_words(_mm_packus_epi16(px[2 * q], px[2 * q + 1]));
    Store::store(out, words8(w[0], w[1]));
    Store::store(out + 16, words8(w[2], w[3]));
  }
};

// Packed 4:2:2: Y Cb Y Cr (LumaFirst) or Cb Y Cr Y, optionally clamped to
// the studio ranges (luma 16..235, chroma 16..240) byte by byte.
template <bool LumaFirst, bool Clamped>
struct Packed422Core {
  static constexpr int kBytes = 2;
  struct Chroma {
    __m128i cbcr;  // Cb0 Cr0 Cb1 Cr1 ...
  };
  static Chroma chroma(const uint8_t* cb, const uint8_t* cr) {
    return {_mm_unpacklo_epi8(load8(cb), load8(cr))};
  }
  // min(v + a, 255), then max(. - (a + 16), 0), then + 16: v limited to
  // 16..235 for luma (a = 20) and to 16..240 for chroma (a = 15).
  static __m128i clamp(__m128i v) {
    const __m128i luma_a = _mm_set1_epi16(LumaFirst ? 0x0f14 : 0x140f);
    const __m128i luma_b = _mm_set1_epi16(LumaFirst ? 0x1f24 : 0x241f);
    return _mm_add_epi8(_mm_subs_epu8(_mm_adds_epu8(v, luma_a), luma_b), _mm_set1_epi8(16));
  }
  template <class Store>
  static void block(const Chroma& c, const uint8_t* y, int /*phase*/, uint8_t* out) {
    const __m128i luma = load16(y);
    __m128i lo = LumaFirst ? _mm_unpacklo_epi8(luma, c.cbcr) : _mm_unpacklo_epi8(c.cbcr, luma);
    __m128i hi = LumaFirst ? _mm_unpackhi_epi8(luma, c.cbcr) : _mm_unpackhi_epi8(c.cbcr, luma);
    if (Clamped) {
      lo = clamp(lo);
      hi = clamp(hi);
    }
    Store::store(out, lo);
    Store::store(out + 16, hi);
  }
};

// Packed 4:4:4 Cr Cb Y A, chroma repeated over each pixel pair, A = 255.
struct VuyaCore {
  static constexpr int kBytes = 4;
  struct Chroma {
    __m128i lo, hi;  // Cr Cb of pixels 0..7 and 8..15
  };
  static Chroma chroma(const uint8_t* cb, const uint8_t* cr) {
    const __m128i crcb = _mm_unpacklo_epi8(load8(cr), load8(cb));
    return {_mm_unpacklo_epi16(crcb, crcb), _mm_unpackhi_epi16(crcb, crcb)};
  }
  template <class Store>
  static void block(const Chroma& c, const uint8_t* y, int /*phase*/, uint8_t* out) {
    const __m128i luma = load16(y), ones = _mm_set1_epi8(-1);
    const __m128i ya_lo = _mm_unpacklo_epi8(luma, ones), ya_hi = _mm_unpackhi_epi8(luma, ones);
    Store::store(out, _mm_unpacklo_epi16(c.lo, ya_lo));
    Store::store(out + 16, _mm_unpackhi_epi16(c.lo, ya_lo));
    Store::store(out + 32, _mm_unpacklo_epi16(c.hi, ya_hi));
    Store::store(out + 48, _mm_unpackhi_epi16(c.hi, ya_hi));
  }
};

using R32cCore = RgbCore<true, 4>;
using Bgr4Core = RgbCore<false, 4>;
using Bgr3Core = RgbCore<false, 3>;
using R24cCore = RgbCore<true, 3>;
using R565Core = Rgb16Core<true>;
using R555Core = Rgb16Core<false>;
using Yuy2Core = Packed422Core<true, true>;
using Yuy2UnclampedCore = Packed422Core<true, false>;
using UyvyCore = Packed422Core<false, true>;

}  // namespace output_pixels
}  // namespace tarnenc
