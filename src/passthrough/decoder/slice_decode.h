// Slice and macroblock decoding (ISO/IEC 13818-2 clauses 6.2.4 to 6.2.6 and
// 7.2 to 7.6; ISO/IEC 11172-2 for MPEG-1 streams).
#pragma once

#include <cstdint>

#include "passthrough/decoder/decoder.h"

namespace tarnenc {

// Decodes macroblocks from mb_address on: SLICE_ENDED, SLICE_PICTURE_COMPLETE
// or SLICE_NEED_DATA (768 or fewer bytes unread before a macroblock, or the
// macroblock ran past the end of the data; it is then read again next call).
int32_t decode_slice(DecoderContext* dec, DecoderParseState* ps);

// macroblock_address_increment (Table B-1) with escapes and stuffing: the
// increment, -1 on a bad code (fault_flag set) or data running out after an
// escape, -2 when bits_available ran out before any escape.
int32_t decode_mb_address_increment(DecoderContext* dec, int32_t bits_available);
int32_t read_mb_address_increment(DecoderContext* dec);

int32_t read_macroblock_type(DecoderContext* dec);
void read_macroblock_modes(DecoderContext* dec, int32_t* macroblock_type, int32_t* motion_type,
                           int32_t* motion_vector_count, int32_t* mv_format, int32_t* dmv,
                           int32_t* mvscale, int32_t* dct_type);
int32_t read_coded_block_pattern(DecoderContext* dec);
int32_t read_motion_code(DecoderContext* dec);
int32_t read_dual_prime_vector(DecoderContext* dec);
void read_motion_vector(DecoderContext* dec, int32_t pmv[2], int32_t dmvector[2], int32_t h_r_size,
                        int32_t v_r_size, int32_t dmv, int32_t mvscale, int32_t full_pel_vector);
void read_motion_vectors(DecoderContext* dec, int32_t PMV[2][2][2], int32_t dmvector[2],
                         int32_t field_select[2][2], int32_t s, int32_t motion_vector_count,
                         int32_t mv_format, int32_t h_r_size, int32_t v_r_size, int32_t dmv,
                         int32_t mvscale);

}  // namespace tarnenc
