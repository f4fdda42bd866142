// 3DNow class of the input kernels: the row-copying pass with prefetches into
// the caches and ordinary stores. (The 3DNow! prefetch and femms of the
// original class are an SSE prefetch and emms here.)
#include "convert/input_row_copy.h"

namespace tarnenc {
namespace {

struct CachedMemory {
  static constexpr bool kStageFirstRow = false;
  static void prefetch(const char* p) { _mm_prefetch(p, _MM_HINT_T0); }
  static void copy_out(uint8_t* dst, const uint8_t* src, int32_t n) {
    std::memcpy(dst, src, size_t(n));
  }
  static void finish() { _mm_empty(); }
};

}  // namespace

TARNENC_DEFINE_INPUT_KERNEL_CLASS(3dnow, input_row_copy::RowCopyPass<CachedMemory>)

}  // namespace tarnenc
