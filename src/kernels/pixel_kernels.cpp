// The kernel table's two sets and the class the host is told.
#include "kernels/pixel_kernels.h"

#include <mmintrin.h>

#include "kernels/dct.h"
#include "kernels/pixel.h"
#include "kernels/quant.h"
#include "kernels/scan.h"
#include "platform/cpu.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

namespace {

// Fills a table of function pointers with pixel, transform, quantiser and scan kernels, and maps a
// CPU feature word to a class and its printable name. The sets are laid over one another: the
// portable set first, then the SSE2 set over the same slots, then the AVX2 members over some of
// those, so the order of the calls decides which member a slot ends up with. The reported class
// and the installed set are worked out separately from the same feature word, so a processor can
// report MMX and still run the portable members. Callers then work through the table's slots.
void install_portable(PixelKernelTable* t, bool mpeg2) {
  t->average_frame_8x16 = average_frame_8x16_c;
  t->split_fields_block_pair = split_fields_block_pair_c;
  t->block_energy_64 = block_energy_64_c;
  t->variance_8x8 = variance_8x8_c;
  t->sad_against_value_16 = sad_against_value_16_c;
  t->add_residual_clip_8x8 = add_residual_clip_8x8_c;
  t->store_clipped_8x8 = store_clipped_8x8_c;
  t->residual_8x8 = residual_8x8_c;
  t->load_block_8x8 = load_block_8x8_c;
  t->fdct_8x8 = fdct_8x8_c;
  t->fdct_blocks = fdct_blocks_c;
  // The stream type is settled here, once per table, so the quantiser slots carry no MPEG-1 or
  // MPEG-2 test when they are called.
  t->quantize_blocks = mpeg2 ? quantize_blocks_mpeg2_c : quantize_blocks_mpeg1_c;
  t->scan_nonzero = scan_nonzero_c;
  t->idct_8x8 = idct_8x8_c;
  t->dequantize_intra = mpeg2 ? dequantize_intra_mpeg2_c : dequantize_intra_mpeg1_c;
  t->dequantize_non_intra = mpeg2 ? dequantize_non_intra_mpeg2_c : dequantize_non_intra_mpeg1_c;
  t->sad_packed_16 = sad_packed_16_c;
  t->build_half_pel_planes = build_half_pel_planes_c;
  t->sad_half_pel_corners = sad_half_pel_corners_c;
  t->sad_half_pel_neighbours = sad_half_pel_neighbours_c;
  t->sad_half_pel = sad_half_pel_c;
  // In the portable set the fast SADs are the exact ones.
  t->sad_16x8_fast = sad_16x8_c;
  // Code that calls a fast slot therefore gets a full SAD here, whereas the SSE2 set puts a
  // sampled estimate in the same slot.
  t->sad_16x16_fast = sad_16x16_c;
  t->sad_16x8 = sad_16x8_c;
  t->sad_16x16 = sad_16x16_c;
  t->sad_16xn_x4 = sad_16xn_x4_c;
  t->sad_16xn_list = sad_16xn_list_c;
  t->sse_half_pel = sse_half_pel_c;
  t->sad_bidir_half_pel = sad_bidir_half_pel_c;
  t->sse_bidir_half_pel = sse_bidir_half_pel_c;
  t->sse_two_and_bidir_half_pel = sse_two_and_bidir_half_pel_c;
}

// The MMX-class members, written with SSE2 intrinsics.
void install_mmx(PixelKernelTable* t, bool mpeg2) {
  t->average_frame_8x16 = average_frame_8x16_mmx;
  t->split_fields_block_pair = split_fields_block_pair_mmx;
  t->block_energy_64 = block_energy_64_mmx;
  t->variance_8x8 = variance_8x8_mmx;
  t->sad_against_value_16 = sad_against_value_16_mmx;
  t->add_residual_clip_8x8 = add_residual_clip_8x8_mmx;
  t->store_clipped_8x8 = store_clipped_8x8_mmx;
  t->residual_8x8 = residual_8x8_mmx;
  t->load_block_8x8 = load_block_8x8_mmx;
  t->fdct_8x8 = fdct_8x8_mmx;
  t->fdct_blocks = fdct_blocks_mmx;
  // This has to pick by the same flag as the portable set, since it replaces the slot outright.
  t->quantize_blocks = mpeg2 ? quantize_blocks_mpeg2_mmx : quantize_blocks_mpeg1_mmx;
  t->scan_nonzero = scan_nonzero_mmx;
  t->idct_8x8 = idct_8x8_mmx;
  t->dequantize_intra = mpeg2 ? dequantize_intra_mpeg2_mmx : dequantize_intra_mpeg1_mmx;
  t->dequantize_non_intra = mpeg2 ? dequantize_non_intra_mpeg2_mmx : dequantize_non_intra_mpeg1_mmx;
  t->sad_packed_16 = sad_packed_16_mmx;
  t->build_half_pel_planes = build_half_pel_planes_mmx;
  t->sad_half_pel_corners = sad_half_pel_corners_mmx;
  t->sad_half_pel_neighbours = sad_half_pel_neighbours_mmx;
  t->sad_half_pel = sad_half_pel_mmx;
  t->sad_16x8_fast = sad_16x8_fast_mmx;
  t->sad_16x16_fast = sad_16x16_fast_mmx;
  t->sad_16x8 = sad_16x8_mmx;
  t->sad_16x16 = sad_16x16_mmx;
  t->sad_16xn_x4 = sad_16xn_x4_mmx;
  t->sad_16xn_list = sad_16xn_list_mmx;
  t->sse_half_pel = sse_half_pel_mmx;
  t->sad_bidir_half_pel = sad_bidir_half_pel_mmx;
  t->sse_bidir_half_pel = sse_bidir_half_pel_mmx;
  t->sse_two_and_bidir_half_pel = sse_two_and_bidir_half_pel_mmx;
}

// Members of later instruction sets inside the MMX class, each writing the
// bytes of the SSE2 member it replaces.
void install_wider(PixelKernelTable* t, bool mpeg2, uint32_t simd_extensions) {
#if TARNENC_AVX2_MEMBERS
  // Slots not assigned in this branch, such as sad_16x16 and block_energy_64, keep their SSE2
  // members, so the finished table mixes both sets.
  if (simd_extensions & SIMD_AVX2) {
    t->average_frame_8x16 = average_frame_8x16_avx2;
    t->fdct_8x8 = fdct_8x8_avx2;
    t->fdct_blocks = fdct_blocks_avx2;
    t->idct_8x8 = idct_8x8_avx2;
    t->quantize_blocks = mpeg2 ? quantize_blocks_mpeg2_avx2 : quantize_blocks_mpeg1_avx2;
    t->scan_nonzero = scan_nonzero_avx2;
    t->dequantize_intra = mpeg2 ? dequantize_intra_mpeg2_avx2 : dequantize_intra_mpeg1_avx2;
    t->dequantize_non_intra =
        mpeg2 ? dequantize_non_intra_mpeg2_avx2 : dequantize_non_intra_mpeg1_avx2;
    t->sad_16xn_x4 = sad_16xn_x4_avx2;
    t->sad_16xn_list = sad_16xn_list_avx2;
    t->sad_half_pel_neighbours = sad_half_pel_neighbours_avx2;
    t->sse_half_pel = sse_half_pel_avx2;
    t->sse_bidir_half_pel = sse_bidir_half_pel_avx2;
    t->sse_two_and_bidir_half_pel = sse_two_and_bidir_half_pel_avx2;
    t->residual_8x8 = residual_8x8_avx2;
    t->variance_8x8 = variance_8x8_avx2;
    t->sad_against_value_16 = sad_against_value_16_avx2;
  }
#else
  (void)t;
  (void)mpeg2;
  (void)simd_extensions;
#endif
}
}  // namespace

// The order of the tests matters for a word with both bits set: 0xA0 holds 0x80 and 0x20 and gives
// the 3DNow! class, which the MMX test would otherwise claim.
PixelKernelClass pixel_kernel_class(uint32_t cpu_flags) {
  if (cpu_flags & CPU_3DNOW) return KERNEL_CLASS_3DNOW;
  if (cpu_flags & CPU_MMX) return KERNEL_CLASS_MMX;
  return KERNEL_CLASS_PORTABLE;
}

// The result is a string literal, so the caller must not free or modify it. A value outside the
// enum falls into the default case and reads as the portable class.
const char* pixel_kernel_class_name(PixelKernelClass kernel_class) {
  switch (kernel_class) {
    case KERNEL_CLASS_3DNOW:
      return "SIMD: 3DNow";
    case KERNEL_CLASS_MMX:
      return "SIMD: MMX";
    default:
      return "NO SIMD";
  }
}

void install_pixel_kernels(PixelKernelTable* table, uint32_t cpu_flags, int32_t mpeg2_stream,
                           uint32_t simd_extensions) {
  // Exactly 1 selects MPEG-2; 0, 2 or a negative value all select the MPEG-1 members.
  const bool mpeg2 = mpeg2_stream == 1;
  *table = PixelKernelTable{};
  // The portable set goes in before the feature test, so the early return below leaves a usable
  // table.
  install_portable(table, mpeg2);
  // The SIMD members run SSE2 instructions: the MMX and 3DNow! bits alone keep
  // the portable set (a processor with MMX but no SSE2 would fault on them).
  if (!(cpu_flags & CPU_SSE2)) return;
  install_mmx(table, mpeg2);
  // This runs last because it overwrites SSE2 entries. It also sits behind the SSE2 test, so AVX2
  // bits passed without CPU_SSE2 have no effect.
  install_wider(table, mpeg2, simd_extensions);
}

// Asks the running processor for its extensions and hands over to the overload above; a caller
// wanting a fixed set passes the bits itself.
void install_pixel_kernels(PixelKernelTable* table, uint32_t cpu_flags, int32_t mpeg2_stream) {
  install_pixel_kernels(table, cpu_flags, mpeg2_stream, detect_simd_extensions());
}

// MMX registers share storage with the x87 stack, and x87 code run after MMX code without this
// instruction can find the stack marked full.
void leave_mmx() { _mm_empty(); }

}  // namespace tarnenc
