// Tables of ISO/IEC 13818-2 that several stages share: the encoder's block
// and header coders, the pre-encoded input's header reader, the pass-through
// decoder, the rate control and the presets. One copy each.
#pragma once

#include <cstdint>

namespace tarnenc {

// Coefficient scans (7.3.1, figures 7-2 and 7-3): scan position -> raster index.
extern const uint8_t zigzag_scan[64];
extern const uint8_t alternate_scan[64];
// Default intra quantiser matrix (6.3.11), raster order.
extern const uint8_t default_intra_matrix[64];
// quantiser_scale of each quantiser_scale_code for q_scale_type 1 (table 7-6).
extern const int32_t nonlinear_quant_scale[32];

}  // namespace tarnenc
