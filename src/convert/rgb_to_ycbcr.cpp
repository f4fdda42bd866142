/*
 * Supplies the constant weight, gain and offset sets for full-range and studio-range RGB, each
 * value repeated across four 16-bit lanes.
 */
#include "convert/rgb_to_ycbcr.h"

namespace tarnenc {

#define TARNENC_X4(v) \
  { v, v, v, v }

const RgbToYcbcrCoeffs rgb_to_ycbcr_full_range = {
    TARNENC_X4(19237), TARNENC_X4(19597), TARNENC_X4(7471),  TARNENC_X4(28142),
    TARNENC_X4(528),   TARNENC_X4(20530), TARNENC_X4(16244), TARNENC_X4(4112)};

// Chroma gains are the full-range ones times 255/219.
const RgbToYcbcrCoeffs rgb_to_ycbcr_studio_range = {
    TARNENC_X4(19237), TARNENC_X4(19597), TARNENC_X4(7471),  TARNENC_X4(32767),
    TARNENC_X4(32),    TARNENC_X4(23906), TARNENC_X4(18914), TARNENC_X4(4112)};

#undef TARNENC_X4

}  // namespace tarnenc
