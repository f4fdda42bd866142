// The quantiser tables of an encoder instance, built from its matrices.
#pragma once

#include <cstdint>

#include "kernels/quant.h"

struct EncoderContext;

namespace tarnenc {

// Brings the instance's quantiser tables up to date with its four matrices and
// chroma_format, and sets intra_quant_floor and non_intra_quant_floor. Only this
// instance's tables are written; rebuilding from unchanged matrices writes nothing.
void build_quant_tables(::EncoderContext* ctx);

// The tables picture coding quantises with (hand them to QuantizerState::tables).
const QuantTables* instance_quant_tables(const ::EncoderContext* ctx);

}  // namespace tarnenc
