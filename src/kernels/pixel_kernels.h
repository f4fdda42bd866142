// The pixel kernel sets and their selection from the CPU feature word; the
// table record and the slot contract are in common/kernel_table.h.
#pragma once

#include <cstdint>

#include "common/kernel_table.h"

namespace tarnenc {

// Kernel classes chosen from the CPU feature word.
enum PixelKernelClass : int32_t {
  KERNEL_CLASS_PORTABLE = 0,
  KERNEL_CLASS_MMX = 1,
  KERNEL_CLASS_3DNOW = 2,
};

// The class for a CPU feature word: 3DNow! (0x80) first, then MMX (0x20).
PixelKernelClass pixel_kernel_class(uint32_t cpu_flags);
// The line start-up prints for a class: "SIMD: 3DNow", "SIMD: MMX" or "NO SIMD".
const char* pixel_kernel_class_name(PixelKernelClass kernel_class);
// Fills slots 4 to 32 with the set of the class (the 3DNow! class installs the
// MMX-class set); quantiser slots take their MPEG-2 members when mpeg2_stream is
// 1. Slots 1 to 3 are not touched.
void install_pixel_kernels(PixelKernelTable* table, PixelKernelClass kernel_class,
                           int32_t mpeg2_stream);

// Clears the processor's MMX state (emms) before floating-point work. The
// MMX-class members here use SSE2 registers, which do not alias the x87 stack,
// so the call costs little; callers keep it where the MMX state may be in use.
void leave_mmx();

}  // namespace tarnenc
