// The kernel table: the class the host is told, the members by the
// instructions they run, the slot equalities of each set; the instance's
// quantiser tables and floors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "coding/instance_quant.h"
#include "common/context.h"
#include "kernels/dct.h"
#include "kernels/pixel.h"
#include "kernels/quant.h"
#include "kernels/scan.h"
#include "platform/cpu.h"

using namespace tarnenc;

namespace {

std::unique_ptr<EncoderContext> make_context(uint32_t cpu_flags, int32_t mpeg2_stream) {
  std::unique_ptr<EncoderContext> ctx(new EncoderContext());
  ctx->cpu_flags = cpu_flags;
  ctx->mpeg2_stream = mpeg2_stream;
  return ctx;
}

constexpr size_t kSlots = sizeof(PixelKernelTable) / sizeof(void*);

// The slot values as raw words, in order.
std::vector<const void*> slots(const PixelKernelTable& t) {
  std::vector<const void*> v(kSlots);
  std::memcpy(v.data(), &t, sizeof t);
  return v;
}

PixelKernelTable table_for(uint32_t cpu_flags, int32_t mpeg2_stream) {
  PixelKernelTable t;
  std::memset(&t, 0x5a, sizeof t);  // the fill leaves nothing of what was there
  install_pixel_kernels(&t, cpu_flags, mpeg2_stream);
  return t;
}

// The table without the members of later instruction sets.
PixelKernelTable sse2_table_for(uint32_t cpu_flags, int32_t mpeg2_stream) {
  PixelKernelTable t;
  std::memset(&t, 0x5a, sizeof t);
  install_pixel_kernels(&t, cpu_flags, mpeg2_stream, 0);
  return t;
}

// The class line names the processor family the host asked for or has; the
// SIMD members (SSE2 code) come with the SSE2 bit and only with it, so MMX or
// 3DNow! alone keep the portable set.
TEST(KernelTable, ClassLineByFamilyMembersBySse2) {
  struct Case {
    uint32_t flags;
    const char* line;
    bool simd;
  } cases[] = {
      {0x0, "NO SIMD", false},
      {CPU_MMX, "SIMD: MMX", false},
      {CPU_3DNOW, "SIMD: 3DNow", false},  // 3DNow! without the MMX bit
      {CPU_MMX | CPU_3DNOW, "SIMD: 3DNow", false},
      {CPU_MMX | CPU_SSE2 | 0x7, "SIMD: MMX", true},
      {CPU_MMX | CPU_3DNOW | CPU_SSE2, "SIMD: 3DNow", true},
      {CPU_SSE2, "NO SIMD", true},
      {0x607, "NO SIMD", false},
      {0xffff & ~(CPU_MMX | CPU_3DNOW | CPU_SSE2), "NO SIMD", false},
  };
  for (const auto& c : cases)
    for (int32_t mpeg2 : {0, 1}) {
      EXPECT_STREQ(pixel_kernel_class_name(pixel_kernel_class(c.flags)), c.line)
          << std::hex << c.flags;
      const std::vector<const void*> got = slots(table_for(c.flags, mpeg2));
      const std::vector<const void*> portable = slots(table_for(0, mpeg2));
      for (size_t i = 0; i < kSlots; ++i) {
        EXPECT_NE(got[i], nullptr) << "slot " << i;
        // Every slot has a SIMD member of its own.
        if (c.simd)
          EXPECT_NE(got[i], portable[i]) << std::hex << c.flags << " slot " << i;
        else
          EXPECT_EQ(got[i], portable[i]) << std::hex << c.flags << " slot " << i;
      }
    }
}

TEST(KernelTable, QuantiserMembersFollowTheStandardAndFastSadsArePortableExact) {
  for (uint32_t flags : {0u, CPU_MMX | CPU_SSE2}) {
    const bool simd = flags != 0;
    const PixelKernelTable m1 = sse2_table_for(flags, 0), m2 = sse2_table_for(flags, 1);
    EXPECT_EQ(m1.quantize_blocks, simd ? quantize_blocks_mpeg1_mmx : quantize_blocks_mpeg1_c);
    EXPECT_EQ(m2.quantize_blocks, simd ? quantize_blocks_mpeg2_mmx : quantize_blocks_mpeg2_c);
    EXPECT_EQ(m1.dequantize_intra, simd ? dequantize_intra_mpeg1_mmx : dequantize_intra_mpeg1_c);
    EXPECT_EQ(m2.dequantize_intra, simd ? dequantize_intra_mpeg2_mmx : dequantize_intra_mpeg2_c);
    EXPECT_EQ(m1.dequantize_non_intra,
              simd ? dequantize_non_intra_mpeg1_mmx : dequantize_non_intra_mpeg1_c);
    EXPECT_EQ(m2.dequantize_non_intra,
              simd ? dequantize_non_intra_mpeg2_mmx : dequantize_non_intra_mpeg2_c);
    // In the portable set the fast SADs are the exact ones; the SIMD ones approximate.
    EXPECT_EQ(m2.sad_16x8_fast == m2.sad_16x8, !simd);
    EXPECT_EQ(m2.sad_16x16_fast == m2.sad_16x16, !simd);
  }
}

// Members of later instruction sets replace SSE2 members inside the MMX
// class only, and only with their instruction set reported; the class line
// does not change with them.
TEST(KernelTable, WiderMembersOnlyInsideTheSimdSetWithTheirInstructions) {
  auto table = [](uint32_t flags, uint32_t extensions) {
    PixelKernelTable t;
    std::memset(&t, 0x5a, sizeof t);
    install_pixel_kernels(&t, flags, 1, extensions);
    return slots(t);
  };
  const uint32_t all = SIMD_SSSE3 | SIMD_SSE41 | SIMD_AVX2;
  EXPECT_EQ(table(CPU_MMX, all), table(CPU_MMX, 0));
  EXPECT_EQ(table(0, all), table(0, 0));
  EXPECT_EQ(table(CPU_MMX | CPU_SSE2, SIMD_SSSE3 | SIMD_SSE41), table(CPU_MMX | CPU_SSE2, 0));
  PixelKernelTable wide;
  install_pixel_kernels(&wide, CPU_MMX | CPU_SSE2, 1, SIMD_AVX2);
#if TARNENC_AVX2_MEMBERS
  EXPECT_EQ(wide.fdct_8x8, fdct_8x8_avx2);
  EXPECT_EQ(wide.fdct_blocks, fdct_blocks_avx2);
  EXPECT_EQ(wide.idct_8x8, idct_8x8_avx2);
  EXPECT_EQ(wide.sse_half_pel, sse_half_pel_avx2);
  EXPECT_EQ(wide.sse_bidir_half_pel, sse_bidir_half_pel_avx2);
  EXPECT_EQ(wide.sse_two_and_bidir_half_pel, sse_two_and_bidir_half_pel_avx2);
  EXPECT_EQ(wide.average_frame_8x16, average_frame_8x16_avx2);
  EXPECT_EQ(wide.sad_16xn_x4, sad_16xn_x4_avx2);
  EXPECT_EQ(wide.sad_16xn_list, sad_16xn_list_avx2);
  EXPECT_EQ(wide.sad_half_pel_neighbours, sad_half_pel_neighbours_avx2);
  EXPECT_EQ(wide.quantize_blocks, quantize_blocks_mpeg2_avx2);
  EXPECT_EQ(wide.dequantize_intra, dequantize_intra_mpeg2_avx2);
  EXPECT_EQ(wide.dequantize_non_intra, dequantize_non_intra_mpeg2_avx2);
  EXPECT_EQ(wide.scan_nonzero, scan_nonzero_avx2);
  EXPECT_EQ(wide.residual_8x8, residual_8x8_avx2);
  EXPECT_EQ(wide.variance_8x8, variance_8x8_avx2);
  EXPECT_EQ(wide.sad_against_value_16, sad_against_value_16_avx2);
  PixelKernelTable wide1;
  install_pixel_kernels(&wide1, CPU_MMX | CPU_SSE2, 0, SIMD_AVX2);
  EXPECT_EQ(wide1.quantize_blocks, quantize_blocks_mpeg1_avx2);
  EXPECT_EQ(wide1.dequantize_intra, dequantize_intra_mpeg1_avx2);
  EXPECT_EQ(wide1.dequantize_non_intra, dequantize_non_intra_mpeg1_avx2);
#else
  EXPECT_EQ(wide.fdct_8x8, fdct_8x8_mmx);
  EXPECT_EQ(wide.sad_16xn_x4, sad_16xn_x4_mmx);
  EXPECT_EQ(wide.sad_16xn_list, sad_16xn_list_mmx);
#endif
  EXPECT_EQ(wide.sad_16x16, sad_16x16_mmx);

  PixelKernelTable plain;
  install_pixel_kernels(&plain, CPU_MMX | CPU_SSE2, 1, 0);
  EXPECT_EQ(plain.fdct_8x8, fdct_8x8_mmx);
  EXPECT_EQ(plain.fdct_blocks, fdct_blocks_mmx);
  EXPECT_STREQ(pixel_kernel_class_name(pixel_kernel_class(CPU_MMX | CPU_SSE2)), "SIMD: MMX");
}

TEST(KernelTable, InstanceQuantTablesAndFloors) {
  auto a = make_context(0x20, 1), b = make_context(0x20, 1);
  for (auto* ctx : {a.get(), b.get()}) {
    ctx->params.chroma_format = 1;
    for (int k = 0; k < 64; ++k) {
      ctx->params.intra_matrix[k] = ctx->params.chroma_intra_matrix[k] =
          static_cast<int16_t>(16 + k);
      ctx->params.non_intra_matrix[k] = ctx->params.chroma_non_intra_matrix[k] = 16;
    }
  }
  for (int k = 0; k < 64; ++k) b->params.intra_matrix[k] = b->params.non_intra_matrix[k] = 1;
  build_quant_tables(a.get());
  const QuantTables before = *instance_quant_tables(a.get());
  build_quant_tables(b.get());
  EXPECT_EQ(0, std::memcmp(&before, instance_quant_tables(a.get()), sizeof before));
  EXPECT_EQ(a->intra_quant_floor, 1);
  EXPECT_EQ(a->non_intra_quant_floor, 1);
  EXPECT_EQ(b->intra_quant_floor, 12);
  EXPECT_EQ(b->non_intra_quant_floor, 12);
  // A floor of code 12 holds every quantiser at 24 (linear) or 16 (non-linear) and above.
  auto clamp = [&](int32_t q_scale_type, int32_t macroblock_type, int32_t quantiser) {
    return clamp_quant_to_floor_value(b->intra_quant_floor, b->non_intra_quant_floor, q_scale_type,
                                      macroblock_type, quantiser);
  };
  EXPECT_EQ(clamp(0, 1, 2), 24);
  EXPECT_EQ(clamp(1, 0, 2), 16);
  EXPECT_EQ(clamp(0, 0, 40), 40);
}

TEST(KernelTable, LeaveMmxAllowsFloatingPoint) {
  int16_t block[64] = {100};
  idct_8x8_mmx(block);
  leave_mmx();
  volatile double x = 0.1;
  EXPECT_DOUBLE_EQ(x * 10.0, 1.0);
}

}  // namespace
