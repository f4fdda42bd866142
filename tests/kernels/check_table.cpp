// The kernel table: class choice by the CPU feature word, the printed class
// line, the slot equalities of each set and the empty slots; the instance's
// quantiser tables and floors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/context.h"
#include "foundation_printers.h"
#include "kernels/dct.h"
#include "kernels/kernel_context.h"
#include "kernels/pixel.h"
#include "kernels/quant.h"

using namespace tarnenc;

namespace {

std::unique_ptr<EncoderContext> make_context(uint32_t cpu_flags, int32_t mpeg2_stream) {
  std::unique_ptr<EncoderContext> ctx(new EncoderContext());
  ctx->cpu_flags = cpu_flags;
  ctx->mpeg2_stream = mpeg2_stream;
  ctx->host_services.inf_printf = tarnenc_test::record_inf_printf;
  ctx->host_services.err_printf = tarnenc_test::record_err_printf;
  return ctx;
}

void picture_scan(const int16_t*, RunLevel*) {}

// The slot values as raw words, in order.
std::vector<const void*> slots(const PixelKernelTable& t) {
  std::vector<const void*> v(32);
  std::memcpy(v.data(), &t, sizeof t);
  return v;
}

PixelKernelTable expected_set(bool mmx, bool mpeg2) {
  PixelKernelTable t{};
  if (mmx) {
    t.average_frame_8x16 = average_frame_8x16_mmx;
    t.split_fields_block_pair = split_fields_block_pair_mmx;
    t.block_energy_64 = block_energy_64_mmx;
    t.variance_8x8 = variance_8x8_mmx;
    t.sad_against_value_16 = sad_against_value_16_mmx;
    t.add_residual_clip_8x8 = add_residual_clip_8x8_mmx;
    t.store_clipped_8x8 = store_clipped_8x8_mmx;
    t.residual_8x8 = residual_8x8_mmx;
    t.load_block_8x8 = load_block_8x8_mmx;
    t.fdct_8x8 = fdct_8x8_mmx;
    t.quantize_blocks = mpeg2 ? quantize_blocks_mpeg2_mmx : quantize_blocks_mpeg1_mmx;
    t.idct_8x8 = idct_8x8_mmx;
    t.dequantize_intra = mpeg2 ? dequantize_intra_mpeg2_mmx : dequantize_intra_mpeg1_mmx;
    t.dequantize_non_intra =
        mpeg2 ? dequantize_non_intra_mpeg2_mmx : dequantize_non_intra_mpeg1_mmx;
    t.sad_packed_16 = sad_packed_16_mmx;
    t.build_half_pel_planes = build_half_pel_planes_mmx;
    t.sad_half_pel_corners = sad_half_pel_corners_mmx;
    t.sad_half_pel = sad_half_pel_mmx;
    t.sad_16x8_fast = sad_16x8_fast_mmx;
    t.sad_16x16_fast = sad_16x16_fast_mmx;
    t.sad_16x8 = sad_16x8_mmx;
    t.sad_16x16 = sad_16x16_mmx;
    t.sse_half_pel = sse_half_pel_mmx;
    t.sad_bidir_half_pel = sad_bidir_half_pel_mmx;
    t.sse_bidir_half_pel = sse_bidir_half_pel_mmx;
  } else {
    t.average_frame_8x16 = average_frame_8x16_c;
    t.split_fields_block_pair = split_fields_block_pair_c;
    t.block_energy_64 = block_energy_64_c;
    t.variance_8x8 = variance_8x8_c;
    t.sad_against_value_16 = sad_against_value_16_c;
    t.add_residual_clip_8x8 = add_residual_clip_8x8_c;
    t.store_clipped_8x8 = store_clipped_8x8_c;
    t.residual_8x8 = residual_8x8_c;
    t.load_block_8x8 = load_block_8x8_c;
    t.fdct_8x8 = fdct_8x8_c;
    t.quantize_blocks = mpeg2 ? quantize_blocks_mpeg2_c : quantize_blocks_mpeg1_c;
    t.idct_8x8 = idct_8x8_c;
    t.dequantize_intra = mpeg2 ? dequantize_intra_mpeg2_c : dequantize_intra_mpeg1_c;
    t.dequantize_non_intra = mpeg2 ? dequantize_non_intra_mpeg2_c : dequantize_non_intra_mpeg1_c;
    t.sad_packed_16 = sad_packed_16_c;
    t.build_half_pel_planes = build_half_pel_planes_c;
    t.sad_half_pel_corners = sad_half_pel_corners_c;
    t.sad_half_pel = sad_half_pel_c;
    t.sad_16x8_fast = sad_16x8_c;
    t.sad_16x16_fast = sad_16x16_c;
    t.sad_16x8 = sad_16x8_c;
    t.sad_16x16 = sad_16x16_c;
    t.sse_half_pel = sse_half_pel_c;
    t.sad_bidir_half_pel = sad_bidir_half_pel_c;
    t.sse_bidir_half_pel = sse_bidir_half_pel_c;
  }
  return t;
}

TEST(KernelTable, ClassByCpuFlags) {
  struct Case {
    uint32_t flags;
    const char* line;
    bool mmx;
  } cases[] = {
      {0x0, "NO SIMD", false},
      {0x80, "SIMD: 3DNow", true},  // 3DNow! without the MMX bit
      {0xa0, "SIMD: 3DNow", true},
      {0x27, "SIMD: MMX", true},
      {0x607, "NO SIMD", false},
      {0x2000 | 0x7, "NO SIMD", false},
      {0xffff & ~0xa0u, "NO SIMD", false},
  };
  for (const auto& c : cases)
    for (int32_t mpeg2 : {0, 1}) {
      auto ctx = make_context(c.flags, mpeg2);
      // Slots 1 to 3 belong to picture coding and keep what they hold.
      ctx->kernels.run_level_scan = picture_scan;
      tarnenc_test::clear_printed_lines();
      install_kernels_for_context(ctx.get());
      const auto lines = tarnenc_test::printed_lines();
      ASSERT_EQ(lines.inf.size(), 1u);
      EXPECT_EQ(lines.inf[0], c.line) << std::hex << c.flags;
      PixelKernelTable want = expected_set(c.mmx, mpeg2 == 1);
      want.run_level_scan = ctx->kernels.run_level_scan;
      EXPECT_EQ(slots(ctx->kernels), slots(want)) << std::hex << c.flags << " mpeg2 " << mpeg2;
    }
}

TEST(KernelTable, SlotEqualitiesAndEmptySlots) {
  for (uint32_t flags : {0x0u, 0x20u, 0x80u}) {
    auto ctx = make_context(flags, 1);
    install_kernels_for_context(ctx.get());
    const PixelKernelTable& t = ctx->kernels;
    EXPECT_EQ(t.spare_kernel_1, nullptr);
    EXPECT_EQ(t.spare_kernel_2, nullptr);
    EXPECT_EQ(t.sad_three_way, nullptr);
    EXPECT_EQ(t.sad_three_way_fast, nullptr);
    if (flags == 0) {
      EXPECT_EQ(t.sad_16x8_fast, t.sad_16x8);
      EXPECT_EQ(t.sad_16x16_fast, t.sad_16x16);
    } else {
      EXPECT_NE(t.sad_16x8_fast, t.sad_16x8);
      EXPECT_EQ(t.block_energy_64, block_energy_64_mmx);
    }
  }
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
  EXPECT_EQ(clamp_quant_to_floor(b.get(), 0, 1, 2), 24);
  EXPECT_EQ(clamp_quant_to_floor(b.get(), 1, 0, 2), 16);
  EXPECT_EQ(clamp_quant_to_floor(b.get(), 0, 0, 40), 40);
}

TEST(KernelTable, LeaveMmxAllowsFloatingPoint) {
  int16_t block[64] = {100};
  idct_8x8_mmx(block);
  leave_mmx();
  volatile double x = 0.1;
  EXPECT_DOUBLE_EQ(x * 10.0, 1.0);
}

}  // namespace
