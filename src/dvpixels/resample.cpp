#include "dvpixels/resample.h"

#include <emmintrin.h>

#include <cstring>

#include "platform/cpu.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {
namespace {

// Output n of a resampler is centred at source position (a + b n) / q. The
// weight of a tap depends on its distance alone; `list` holds the weights by
// increasing distance, and index() maps a distance numerator |q j - (a + b n)|
// to its entry.
struct Ratio {
  int src_per_step, out_per_step;
  int a, b, q;
  const int16_t* list;
  int (*index)(int distance);
  bool grouped;        // four outputs per group; false: 4:3 phases repeated
  bool exact_on_grid;  // outputs on a source sample take it (2:3)
};

constexpr int16_t weights_3to2[21] = {20779, 13753, 4066, -2841, -4291, -1691, 1368,
                                      2247,  932,   -776, -1295, -540,  448,   740,
                                      303,   -245,  -392, -154,  118,   176,   63};
constexpr int16_t weights_2to3[21] = {27062, 13450, -6571, -5166, 3521, 2991, -2227,
                                      -1940, 1487,  1305,  -1004, -878, 667,  578,
                                      -427,  -364,  258,   213,   -140, -110, 63};
constexpr int16_t weights_4to3[32] = {
    24604, 22086, 15520, 7237, 0, -4193, -4823, -2840, 0, 2056, 2507, 1536, 0, -1162, -1431, -881,
    0,     663,   810,   493,  0, -359,  -428,  -254,  0, 173,  198,  111,  0, -66,   -69,   -34};
constexpr int16_t weights_3to4[42] = {
    31928, 25655, 15321, 4504, -3473, -6786, -5668, -2004, 1738, 3680, 3257, 1202, -1077, -2338,
    -2109, -790,  715,   1565, 1419,  533,   -484,  -1058, -958, -359, 324,  704,  633,   235,
    -210,  -452,  -401,  -147, 129,   272,   237,   85,    -73,  -148, -124, -43,  35,    67};

constexpr int index_quarters(int d) { return (d - 1) / 2; }  // 1/4, 3/4, .. (3:2); 1/8, 3/8, ..
constexpr int index_thirds(int d) { return d - 1 - d / 3; }  // thirds that are not whole
constexpr int index_all_thirds(int d) { return d; }          // 0, 1/3, 2/3, ..

constexpr Ratio ratio_3to2{12, 8, 1, 6, 4, weights_3to2, index_quarters, true, false};
constexpr Ratio ratio_2to3{8, 12, 1, 2, 3, weights_2to3, index_thirds, true, true};
constexpr Ratio ratio_4to3{16, 12, 1, 4, 3, weights_4to3, index_all_thirds, false, false};
constexpr Ratio ratio_3to4{12, 16, 3, 6, 8, weights_3to4, index_quarters, true, false};

constexpr int nearest(const Ratio& r, int n) { return (2 * (r.a + r.b * n) + r.q) / (2 * r.q); }

// Start of the 24-sample window of output n of a step, counted from the step's
// first source position (its first output's first tap): the multiple of 4 at
// or below the output's first tap.
constexpr int window_start(const Ratio& r, int n) { return nearest(r, n) / 4 * 4; }

// Weight of window sample i of output n of the first step.
constexpr int16_t window_weight(const Ratio& r, int n, int i) {
  const int m = nearest(r, n);
  const int j = window_start(r, n) + i - 10;  // source position
  if (j < m - 10 || j > m + 10) return 0;
  const int centre = r.a + r.b * n;
  if (r.exact_on_grid && centre % r.q == 0) {
    // A 2:3 output that falls on a source sample: the sample itself, with the
    // one before it weighed in by the rounding remainder.
    return j == m ? 32767 : j == m - 1 ? 1 : 0;
  }
  const int d = r.q * j - centre;
  return r.list[r.index(d < 0 ? -d : d)];
}

template <size_t N>
constexpr std::array<int16_t, N> stored_table(const Ratio& r) {
  std::array<int16_t, N> t{};
  if (r.grouped) {
    // Group g of four outputs: quad 4j + k holds window samples 4j..4j+3 of
    // output 4g + k.
    for (int n = 0; n < r.out_per_step; ++n)
      for (int i = 0; i < 24; ++i)
        t[size_t(((n / 4) * 24 + 4 * (i / 4) + n % 4) * 4 + i % 4)] = window_weight(r, n, i);
  } else {
    // Three phases: quad 3j + k holds window samples 4j..4j+3 of phase k; two
    // quads of zeros follow.
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 24; ++i)
        t[size_t((3 * (i / 4) + k) * 4 + i % 4)] = window_weight(r, k, i);
  }
  return t;
}

void mirror_margins(uint8_t* src, uint32_t src_length) {
  for (uint32_t i = 0; i < resample_margin; ++i) {
    src[-1 - ptrdiff_t(i)] = src[i];
    src[src_length + i] = src[src_length - 1 - i];
  }
}

// The weights of one step, taken out of the stored quads into one contiguous
// row of 24 per output, and each output's window start.
template <const Ratio& R>
struct StepWeights {
  alignas(16) int16_t w[R.out_per_step][24];
  int start[R.out_per_step];
  explicit StepWeights(const int16_t* table) {
    for (int n = 0; n < R.out_per_step; ++n) {
      start[n] = R.grouped ? window_start(R, n) : 4 * (n / 3);
      for (int i = 0; i < 24; ++i) {
        w[n][i] = R.grouped ? table[((n / 4) * 24 + 4 * (i / 4) + n % 4) * 4 + i % 4]
                            : table[(3 * (i / 4) + n % 3) * 4 + i % 4];
      }
    }
  }
};

// Plain integer form of the filter.
template <const Ratio& R>
void resample_line(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst) {
  constexpr int outs = R.out_per_step;
  const StepWeights<R> sw(table);
  mirror_margins(src, src_length);
  const uint32_t steps = src_length / uint32_t(R.src_per_step);
  const uint8_t* base = src - 10;
  for (uint32_t s = 0; s < steps; ++s, base += R.src_per_step, dst += outs) {
    for (int n = 0; n < outs; ++n) {
      const uint8_t* p = base + sw.start[n];
      int32_t acc = 0;
      for (int i = 0; i < 24; ++i) acc += int32_t(sw.w[n][i]) * p[i];
      const int32_t v = acc >> 15;
      dst[n] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

// SSE2 form: each output's 24 samples widened to 16 bits and multiplied
// pairwise with its weights (exact 32-bit sums), four outputs reduced side by
// side, shifted and saturated to bytes. The same bytes as the plain form.
__m128i window_sum(const uint8_t* p, const int16_t* w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  const __m128i s1 =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)), zero);
  const __m128i s2 =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)), zero);
  const __m128i* wv = reinterpret_cast<const __m128i*>(w);
  return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(s0, _mm_load_si128(wv)),
                                     _mm_madd_epi16(s1, _mm_load_si128(wv + 1))),
                       _mm_madd_epi16(s2, _mm_load_si128(wv + 2)));
}

template <const Ratio& R>
void resample_line_sse2(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst) {
  constexpr int outs = R.out_per_step;
  static_assert(outs % 4 == 0, "outputs in fours");
  const StepWeights<R> sw(table);
  mirror_margins(src, src_length);
  const uint32_t steps = src_length / uint32_t(R.src_per_step);
  const uint8_t* base = src - 10;
  for (uint32_t s = 0; s < steps; ++s, base += R.src_per_step, dst += outs) {
    for (int n = 0; n < outs; n += 4) {
      const __m128i a = window_sum(base + sw.start[n], sw.w[n]);
      const __m128i b = window_sum(base + sw.start[n + 1], sw.w[n + 1]);
      const __m128i c = window_sum(base + sw.start[n + 2], sw.w[n + 2]);
      const __m128i d = window_sum(base + sw.start[n + 3], sw.w[n + 3]);
      // Transpose-add: lane k becomes the whole sum of output n + k.
      const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
      const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
      const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
      const __m128i v = _mm_srai_epi32(sum, 15);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
      const int32_t four = _mm_cvtsi128_si32(bytes);
      std::memcpy(dst + n, &four, 4);
    }
  }
}

}  // namespace

const std::array<int16_t, 192> kernel_3to2 = stored_table<192>(ratio_3to2);
const std::array<int16_t, 288> kernel_2to3 = stored_table<288>(ratio_2to3);
const std::array<int16_t, 80> kernel_4to3 = stored_table<80>(ratio_4to3);
const std::array<int16_t, 384> kernel_3to4 = stored_table<384>(ratio_3to4);

void resample_line_3to2(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst) {
  resample_line<ratio_3to2>(src, table, src_length, dst);
}
void resample_line_2to3(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst) {
  resample_line<ratio_2to3>(src, table, src_length, dst);
}
void resample_line_4to3(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst) {
  resample_line<ratio_4to3>(src, table, src_length, dst);
}
void resample_line_3to4(uint8_t* src, const int16_t* table, uint32_t src_length, uint8_t* dst) {
  resample_line<ratio_3to4>(src, table, src_length, dst);
}

void resample_line_3to2_sse2(uint8_t* src, const int16_t* table, uint32_t src_length,
                             uint8_t* dst) {
  resample_line_sse2<ratio_3to2>(src, table, src_length, dst);
}
void resample_line_2to3_sse2(uint8_t* src, const int16_t* table, uint32_t src_length,
                             uint8_t* dst) {
  resample_line_sse2<ratio_2to3>(src, table, src_length, dst);
}
void resample_line_4to3_sse2(uint8_t* src, const int16_t* table, uint32_t src_length,
                             uint8_t* dst) {
  resample_line_sse2<ratio_4to3>(src, table, src_length, dst);
}
void resample_line_3to4_sse2(uint8_t* src, const int16_t* table, uint32_t src_length,
                             uint8_t* dst) {
  resample_line_sse2<ratio_3to4>(src, table, src_length, dst);
}

const LineResampler resampler_3to2{resample_line_3to2, kernel_3to2.data(), 12, 8};
const LineResampler resampler_2to3{resample_line_2to3, kernel_2to3.data(), 8, 12};
const LineResampler resampler_4to3{resample_line_4to3, kernel_4to3.data(), 16, 12};
const LineResampler resampler_3to4{resample_line_3to4, kernel_3to4.data(), 12, 16};
const LineResampler resampler_3to2_sse2{resample_line_3to2_sse2, kernel_3to2.data(), 12, 8};
const LineResampler resampler_2to3_sse2{resample_line_2to3_sse2, kernel_2to3.data(), 8, 12};
const LineResampler resampler_4to3_sse2{resample_line_4to3_sse2, kernel_4to3.data(), 16, 12};
const LineResampler resampler_3to4_sse2{resample_line_3to4_sse2, kernel_3to4.data(), 12, 16};

// The readers and writers belong to no encoder instance: the processor decides,
// asked once, not the profile at every set-up (the twins write the same bytes).
bool resamplers_sse2_usable() { return processor_runs_sse2(); }

}  // namespace tarnenc
