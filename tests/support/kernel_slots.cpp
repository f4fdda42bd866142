/*
 * Describes each kernel class by two feature words and turns them into the tables that the
 * library's installers build for it. The slot checks walk the classes in list order, skip those
 * this processor cannot run, and count failed assertions before and after a check to tell its
 * outcome.
 */
#include "kernel_slots.h"

#include "kernels/pixel_kernels.h"
#include "kernels/prediction/pred_kernels.h"
#include "platform/cpu.h"
#include "tarnenc/tarnenc.h"

namespace kernels_check {

using namespace tarnenc;

// The later instruction sets come on top of SSE2 in the order processors
// gained them; a class holds the ones below it too.
const std::vector<KernelClass>& kernel_classes() {
  static const std::vector<KernelClass> classes = {
      {"portable", 0, 0},
      {"SSE2", CPU_MMX | CPU_SSE2, 0},
      {"3DNow", CPU_MMX | CPU_3DNOW | CPU_SSE2, 0},
      {"SSSE3", CPU_MMX | CPU_SSE2, SIMD_SSSE3},
      {"SSE41", CPU_MMX | CPU_SSE2, SIMD_SSSE3 | SIMD_SSE41},
      {"AVX2", CPU_MMX | CPU_SSE2, SIMD_SSSE3 | SIMD_SSE41 | SIMD_AVX2},
  };
  return classes;
}

bool kernel_class_runs_here(const KernelClass& kernel_class) {
  if ((kernel_class.cpu_flags & CPU_SSE2) && !processor_runs_sse2()) return false;
  // Keeps the required bits the processor lacks: a class needing SSSE3 and SSE41 on a processor
  // with SSSE3 alone leaves SSE41, so the answer is false.
  return (kernel_class.simd_extensions & ~detect_simd_extensions()) == 0;
}

PixelKernelTable pixel_kernels_of(const KernelClass& kernel_class, int32_t mpeg2_stream) {
  PixelKernelTable table;
  install_pixel_kernels(&table, kernel_class.cpu_flags, mpeg2_stream, kernel_class.simd_extensions);
  return table;
}

// Selection goes by cpu_flags alone, so SSE2, SSSE3, SSE41 and AVX2 get the same table.
PredKernelTable pred_kernels_of(const KernelClass& kernel_class) {
  return *select_pred_kernels(kernel_class.cpu_flags);
}

int failures_so_far() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, and the count is 0.
  if (!info) return 0;
  const ::testing::TestResult* result = info->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i)
    if (result->GetTestPartResult(i).failed()) ++failed;
  return failed;
}

}  // namespace kernels_check
