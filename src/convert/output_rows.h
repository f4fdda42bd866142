// The row modes of the output kernels, written once for every format group
// (Core, output_pixels.h) and class (Class: how source rows are brought into
// the cache, how the frame is stored, what is done on the way out).
//
// Each step prepares, per segment of at most kSegment + 16 pixels, the luma
// of its one or two output rows and their shared chroma row in stack
// buffers (copied, averaged over two rows, or halved over two columns), then
// converts them block by block. A block that would pass the row's end is
// converted into a local block and only its first pixels are copied out, so
// every output row receives exactly w x kBytes bytes.
#pragma once
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "convert/output_kernels.h"
#include "convert/output_pixels.h"

namespace tarnenc {
namespace output_rows {

constexpr int32_t kSegment = 1024;  // pixels; a multiple of 16
constexpr int32_t kMaxSegment = kSegment + 16;
constexpr int32_t kLumaBuffer = kMaxSegment + 32;
constexpr int32_t kChromaBuffer = kMaxSegment / 2 + 32;

// Reads one byte per 32 of the row: the line is in the cache before the copy.
struct TouchClass {
  static void warm(const uint8_t* p, int32_t n) {
    for (int32_t t = 0; t + 32 <= n; t += 32) (void)*static_cast<const volatile uint8_t*>(p + t);
  }
  static void store(uint8_t* p, __m128i v) { output_pixels::PlainStore::store(p, v); }
  static void finish() { _mm_empty(); }
};

// A prefetch per 32 bytes (the SSE prefetch instruction).
struct PrefetchClass {
  static void warm(const uint8_t* p, int32_t n) {
    for (int32_t t = 0; t + 32 <= n; t += 32)
      _mm_prefetch(reinterpret_cast<const char*>(p + t), _MM_HINT_T0);
  }
  static void store(uint8_t* p, __m128i v) { output_pixels::PlainStore::store(p, v); }
  static void finish() { _mm_empty(); }
};

// Non-temporal: source rows prefetched past the caches, aligned frame stores
// streamed, and a store fence before the kernel returns.
struct StreamingClass {
  static void warm(const uint8_t* p, int32_t n) {
    for (int32_t t = 0; t + 32 <= n; t += 32)
      _mm_prefetch(reinterpret_cast<const char*>(p + t), _MM_HINT_NTA);
  }
  static void store(uint8_t* p, __m128i v) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if ((a & 15) == 0) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    } else if ((a & 3) == 0) {  // 24-bit and odd-stride rows: four 32-bit streams
      int* q = reinterpret_cast<int*>(p);
      _mm_stream_si32(q, _mm_cvtsi128_si32(v));
      _mm_stream_si32(q + 1, _mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
      _mm_stream_si32(q + 2, _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
      _mm_stream_si32(q + 3, _mm_cvtsi128_si32(_mm_srli_si128(v, 12)));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
  }
  static void finish() {
    _mm_sfence();
    _mm_empty();
  }
};

// Where the samples of a prepared row come from.
enum class Take { copy, average, halve };
struct RowSource {
  Take take;
  const uint8_t* a;  // the row (average: the upper row)
  const uint8_t* b;  // average: the lower row
};

inline RowSource copy_of(const uint8_t* a) { return {Take::copy, a, nullptr}; }
inline RowSource average_of(const uint8_t* a, const uint8_t* b) { return {Take::average, a, b}; }
inline RowSource halved(const uint8_t* a) { return {Take::halve, a, nullptr}; }

// Samples [x0, x0 + n) of a prepared row into buf, followed by zeroed slack.
template <class Class>
void prepare(uint8_t* buf, const RowSource& s, int32_t x0, int32_t n) {
  int32_t i = 0;
  switch (s.take) {
    case Take::copy:
      Class::warm(s.a + x0, n);
      std::memcpy(buf, s.a + x0, size_t(n));
      break;
    case Take::average: {
      const uint8_t* a = s.a + x0;
      const uint8_t* b = s.b + x0;
      Class::warm(a, n);
      Class::warm(b, n);
      for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i),
                         _mm_avg_epu8(output_pixels::load16(a + i), output_pixels::load16(b + i)));
      for (; i < n; ++i) buf[i] = uint8_t((a[i] + b[i] + 1) >> 1);
      break;
    }
    case Take::halve: {
      const uint8_t* a = s.a + 2 * ptrdiff_t(x0);
      Class::warm(a, 2 * n);
      const __m128i low = _mm_set1_epi16(0xff);
      for (; i + 16 <= n; i += 16) {
        const __m128i p = output_pixels::load16(a + 2 * i);
        const __m128i q = output_pixels::load16(a + 2 * i + 16);
        const __m128i hp = _mm_avg_epu16(_mm_and_si128(p, low), _mm_srli_epi16(p, 8));
        const __m128i hq = _mm_avg_epu16(_mm_and_si128(q, low), _mm_srli_epi16(q, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), _mm_packus_epi16(hp, hq));
      }
      for (; i < n; ++i) buf[i] = uint8_t((a[2 * i] + a[2 * i + 1] + 1) >> 1);
      break;
    }
  }
  std::memset(buf + n, 0, 32);
}

// One step: output rows r0 and (unless r1 < 0) r1, sharing one chroma row.
struct Step {
  int32_t r0, r1;
  RowSource luma0, luma1, cb, cr;
  int32_t phase0, phase1;  // 16-bit dither phase of each row
};

template <class Core, class Class>
struct Kernel {
  uint8_t* dst;
  int32_t dst_stride;
  int32_t width;

  uint8_t* out_row(int32_t r) const { return dst + ptrdiff_t(r) * dst_stride; }

  static void convert(uint8_t* out, const typename Core::Chroma& c, const uint8_t* y, int phase,
                      int32_t pixels) {
    if (pixels == 16) {
      Core::template block<Class>(c, y, phase, out);
      return;
    }
    alignas(16) uint8_t part[16 * Core::kBytes];
    Core::template block<output_pixels::PlainStore>(c, y, phase, part);
    std::memcpy(out, part, size_t(pixels) * Core::kBytes);
  }

  void run(const Step& s) const {
    alignas(16) uint8_t y0[kLumaBuffer], y1[kLumaBuffer];
    alignas(16) uint8_t cb[kChromaBuffer], cr[kChromaBuffer];
    for (int32_t x0 = 0; x0 < width;) {
      const int32_t rest = width - x0;
      const int32_t n = rest <= kMaxSegment ? rest : kSegment;
      const int32_t cn = n >> 1;
      prepare<Class>(y0, s.luma0, x0, n);
      if (s.r1 >= 0) prepare<Class>(y1, s.luma1, x0, n);
      prepare<Class>(cb, s.cb, x0 >> 1, cn);
      prepare<Class>(cr, s.cr, x0 >> 1, cn);
      if (n & 1) {
        // The unpaired last pixel repeats the chroma of the pair to its left
        // (segments after the first hold at least 17 pixels).
        cb[cn] = cn ? cb[cn - 1] : 128;
        cr[cn] = cn ? cr[cn - 1] : 128;
      }
      uint8_t* o0 = out_row(s.r0) + ptrdiff_t(x0) * Core::kBytes;
      uint8_t* o1 = s.r1 >= 0 ? out_row(s.r1) + ptrdiff_t(x0) * Core::kBytes : nullptr;
      for (int32_t x = 0; x < n; x += 16) {
        const auto c = Core::chroma(cb + x / 2, cr + x / 2);
        const int32_t pixels = std::min<int32_t>(16, n - x);
        convert(o0 + ptrdiff_t(x) * Core::kBytes, c, y0 + x, s.phase0, pixels);
        if (o1) convert(o1 + ptrdiff_t(x) * Core::kBytes, c, y1 + x, s.phase1, pixels);
      }
      x0 += n;
    }
  }
};

// Every row mode over one core and class.
template <class Core, class Class, OutputMode Mode>
void planar_to_packed(uint8_t* dst, int32_t dst_stride, int32_t src_stride, const YCbCrPlanes* src,
                      int32_t width, int32_t height, uint32_t field_flags) {
  struct Exit {
    ~Exit() { Class::finish(); }
  } on_exit;
  if (width <= 0 || height <= 0) return;
  const Kernel<Core, Class> k{dst, dst_stride, width};
  const int32_t cs = src_stride >> 1;
  auto y = [&](int32_t r) -> const uint8_t* { return src->y + ptrdiff_t(r) * src_stride; };
  auto cb = [&](int32_t r) -> const uint8_t* { return src->cb + ptrdiff_t(r) * cs; };
  auto cr = [&](int32_t r) -> const uint8_t* { return src->cr + ptrdiff_t(r) * cs; };
  auto frame_phase = [](int32_t r) { return r & 1; };
  auto field_phase = [](int32_t r) { return (r >> 1) & 1; };

  switch (Mode) {
    case OutputMode::m420_frame:
      for (int32_t k2 = 0; k2 < (height >> 1); ++k2) {
        const int32_t r = 2 * k2;
        k.run({r, r + 1, copy_of(y(r)), copy_of(y(r + 1)), copy_of(cb(k2)), copy_of(cr(k2)),
               frame_phase(r), frame_phase(r + 1)});
      }
      break;
    case OutputMode::m420_field:
      for (int32_t p = 0; p < 2; ++p)
        for (int32_t g = 0; g < (height >> 2); ++g) {
          const int32_t r = 4 * g + p;
          k.run({r, r + 2, copy_of(y(r)), copy_of(y(r + 2)), copy_of(cb(2 * g + p)),
                 copy_of(cr(2 * g + p)), field_phase(r), field_phase(r + 2)});
        }
      break;
    case OutputMode::m420_line_double:
    case OutputMode::m420_line_double_copy: {
      const int32_t steps = height >> 2;
      for (int32_t g = 0; g < steps; ++g) {
        const int32_t r = 4 * g;
        const bool last = g == steps - 1;
        k.run({r, r + 1, copy_of(y(r)), average_of(y(r), y(r + 2)), copy_of(cb(2 * g)),
               copy_of(cr(2 * g)), frame_phase(r), frame_phase(r + 1)});
        const RowSource below = last ? copy_of(y(r + 2)) : average_of(y(r + 2), y(r + 4));
        const RowSource cbs = last ? copy_of(cb(2 * g)) : average_of(cb(2 * g), cb(2 * g + 2));
        const RowSource crs = last ? copy_of(cr(2 * g)) : average_of(cr(2 * g), cr(2 * g + 2));
        k.run({r + 2, r + 3, copy_of(y(r + 2)), below, cbs, crs, frame_phase(r + 2),
               frame_phase(r + 3)});
      }
      break;
    }
    case OutputMode::m422:
      for (int32_t r = 0; r < height; ++r)
        k.run({r, -1, copy_of(y(r)), copy_of(y(r)), copy_of(cb(r)), copy_of(cr(r)), 0, 0});
      break;
    case OutputMode::m420_half:
      for (int32_t k2 = 0; k2 < (height >> 1); ++k2) {
        const int32_t r = 2 * k2;
        k.run({r, r + 1, halved(y(4 * k2)), halved(y(4 * k2 + 2)), halved(cb(2 * k2)),
               halved(cr(2 * k2)), frame_phase(r), frame_phase(r + 1)});
      }
      break;
    case OutputMode::m420_half_fields:
      for (int32_t p = 0; p < 2; ++p) {
        const int32_t f = p == 0 ? ((field_flags & OUTPUT_FIRST_PASS_BOTTOM) ? 1 : 0)
                                 : ((field_flags & OUTPUT_SECOND_PASS_TOP) ? 0 : 1);
        for (int32_t g = 0; g < (height >> 2); ++g) {
          const int32_t r = 4 * g + p;
          k.run({r, r + 2, halved(y(8 * g + f)), halved(y(8 * g + 4 + f)), halved(cb(4 * g + f)),
                 halved(cr(4 * g + f)), field_phase(r), field_phase(r + 2)});
        }
      }
      break;
    case OutputMode::m422_half:
      for (int32_t r = 0; r < height; ++r)
        k.run({r, -1, halved(y(2 * r)), halved(y(2 * r)), halved(cb(2 * r)), halved(cr(2 * r)), 0,
               0});
      break;
  }
}

}  // namespace output_rows
}  // namespace tarnenc
