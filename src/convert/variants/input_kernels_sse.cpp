// SSE class of the input kernels: the 3DNow class's row-copying pass with
// prefetches that pass the caches by and non-temporal plane stores for the
// whole steps (every plane row of a step staged, then streamed out), with one
// store fence on the kernel's way out. Writes the same bytes as its twin.
#include <emmintrin.h>

#include "convert/input_row_copy.h"

namespace tarnenc {
namespace {

struct StreamingMemory {
  static constexpr bool kStageFirstRow = true;
  static void prefetch(const char* p) { _mm_prefetch(p, _MM_HINT_NTA); }
  // Ordinary stores up to the first 16-byte boundary and for the last bytes,
  // non-temporal 16-byte stores between.
  static void copy_out(uint8_t* dst, const uint8_t* src, int32_t n) {
    int32_t i = int32_t((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15);
    if (i > n) i = n;
    std::memcpy(dst, src, size_t(i));
    for (; i + 16 <= n; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    std::memcpy(dst + i, src + i, size_t(n - i));
  }
  static void finish() {
    _mm_sfence();
    _mm_empty();
  }
};

}  // namespace

TARNENC_DEFINE_INPUT_KERNEL_CLASS(sse, input_row_copy::RowCopyPass<StreamingMemory>)

}  // namespace tarnenc
