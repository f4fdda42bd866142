/*
 * Keeps an encoder instance's quantiser tables in step with its matrices and hands them out
 * read-only.
 */
#include "coding/instance_quant.h"

#include "common/context.h"

namespace tarnenc {

void build_quant_tables(::EncoderContext* ctx) {
  const EncoderParams& p = ctx->params;
  const QuantMatrices m{p.intra_matrix, p.non_intra_matrix, p.chroma_intra_matrix,
                        p.chroma_non_intra_matrix};
  const QuantTables* t = update_quant_table_set(&ctx->quant_tables, m, p.chroma_format);
  // The floors derive from the tables just updated, so this must come second.
  find_quant_floors(t, &ctx->intra_quant_floor, &ctx->non_intra_quant_floor);
}

const QuantTables* instance_quant_tables(const ::EncoderContext* ctx) {
  return quant_tables_in_use(&ctx->quant_tables);
}

}  // namespace tarnenc
