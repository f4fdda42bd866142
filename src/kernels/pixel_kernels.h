// The pixel kernel sets and their selection from the CPU feature word; the
// table record and the slot contract are in common/kernel_table.h.
#pragma once

#include <cstdint>

#include "common/kernel_table.h"

namespace tarnenc {

// The kernel class an instance reports to the host (the start-up line and the
// class word), from the CPU feature word. It names the processor family; the
// members installed depend on the instructions they run (install_pixel_kernels).
enum PixelKernelClass : int32_t {
  KERNEL_CLASS_PORTABLE = 0,
  KERNEL_CLASS_MMX = 1,
  KERNEL_CLASS_3DNOW = 2,
};

// The class for a CPU feature word: 3DNow! (0x80) first, then MMX (0x20).
PixelKernelClass pixel_kernel_class(uint32_t cpu_flags);
// The line start-up prints for a class: "SIMD: 3DNow", "SIMD: MMX" or "NO SIMD".
const char* pixel_kernel_class_name(PixelKernelClass kernel_class);
// Fills the whole table once for an instance: the portable members, then the
// MMX-class members (SSE2 intrinsics) where cpu_flags has CPU_SSE2, and among
// those the members of later instruction sets this processor runs
// (detect_simd_extensions; they write the same bytes). The quantiser slots
// take their MPEG-2 members when mpeg2_stream is 1.
void install_pixel_kernels(PixelKernelTable* table, uint32_t cpu_flags, int32_t mpeg2_stream);
// The same with the later instruction sets given (SimdExtension bits).
void install_pixel_kernels(PixelKernelTable* table, uint32_t cpu_flags, int32_t mpeg2_stream,
                           uint32_t simd_extensions);

// Clears the processor's MMX state (emms) before floating-point work. The
// MMX-class members here use SSE2 registers, which do not alias the x87 stack,
// so the call costs little; callers keep it where the MMX state may be in use.
void leave_mmx();

}  // namespace tarnenc
