/*
 * Connects one encoder instance to the kernel and quantiser modules: the functions pass context
 * fields to those modules and store or return the results. The floors that clamp_quant_to_floor
 * applies are the ones build_quant_tables last stored in the context, so they follow a matrix
 * change only after a rebuild.
 */
#include "kernels/kernel_context.h"

#include "common/context.h"

namespace tarnenc {

void install_kernels_for_context(::EncoderContext* ctx) {
  const PixelKernelClass kernel_class = pixel_kernel_class(ctx->cpu_flags);
  ctx->host_services.inf_printf("%s", pixel_kernel_class_name(kernel_class));
  install_pixel_kernels(&ctx->kernels, kernel_class, ctx->mpeg2_stream);
}

void build_quant_tables(::EncoderContext* ctx) {
  const EncoderParams& p = ctx->params;
  const QuantMatrices m{p.intra_matrix, p.non_intra_matrix, p.chroma_intra_matrix,
                        p.chroma_non_intra_matrix};
  const QuantTables* t = update_quant_table_set(&ctx->quant_tables, m, p.chroma_format);
  // The floors come from the set just updated, so this call stays after the update.
  find_quant_floors(t, &ctx->intra_quant_floor, &ctx->non_intra_quant_floor);
}

const QuantTables* instance_quant_tables(const ::EncoderContext* ctx) {
  return quant_tables_in_use(&ctx->quant_tables);
}

int32_t clamp_quant_to_floor(const ::EncoderContext* ctx, int32_t q_scale_type,
                             int32_t macroblock_type, int32_t quantiser) {
  return clamp_quant_to_floor_value(ctx->intra_quant_floor, ctx->non_intra_quant_floor,
                                    q_scale_type, macroblock_type, quantiser);
}

}  // namespace tarnenc
