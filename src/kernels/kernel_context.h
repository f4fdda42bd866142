// The kernel table and the quantiser tables of an encoder instance.
#pragma once

#include <cstdint>

#include "kernels/pixel_kernels.h"
#include "kernels/quant.h"

struct EncoderContext;

namespace tarnenc {

// Start-up: prints the class line ("SIMD: 3DNow", "SIMD: MMX" or "NO SIMD")
// through inf_printf and fills slots 4 to 32 of ctx->kernels by cpu_flags and
// mpeg2_stream. Slots 1 to 3 are left to picture coding.
void install_kernels_for_context(::EncoderContext* ctx);

// Brings the instance's quantiser tables up to date with its four matrices and
// chroma_format, and sets intra_quant_floor and non_intra_quant_floor. Only this
// instance's tables are written; rebuilding from unchanged matrices writes nothing.
void build_quant_tables(::EncoderContext* ctx);

// The tables picture coding quantises with (hand them to QuantizerState::tables).
const QuantTables* instance_quant_tables(const ::EncoderContext* ctx);

// quantiser raised to the floor of its macroblock type; the floor code f is
// nonlinear_quant_scale[f] with q_scale_type 1, else 2 f.
int32_t clamp_quant_to_floor(const ::EncoderContext* ctx, int32_t q_scale_type,
                             int32_t macroblock_type, int32_t quantiser);

}  // namespace tarnenc
