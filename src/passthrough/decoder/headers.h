// Parsers of the headers above the macroblock layer (ISO/IEC 11172-2 and
// ISO/IEC 13818-2 clause 6.2). Each is entered after its start code was
// consumed and leaves the reader after its last field; what follows (user
// data, stuffing, unsupported extensions) is passed over by the caller's next
// start-code search. Values are stored as read; marker bits are dropped.
#pragma once

#include <cstdint>

#include "kernels/quant.h"
#include "passthrough/decoder/decoder.h"

namespace tarnenc {

void parse_sequence_header(DecoderContext* dec);
// Reads the 4-bit extension identifier and dispatches.
void parse_extension(DecoderContext* dec);
void parse_sequence_extension(DecoderContext* dec);
void parse_sequence_display_extension(DecoderContext* dec);
void parse_quant_matrix_extension(DecoderContext* dec);
void parse_copyright_extension(DecoderContext* dec);
void parse_picture_coding_extension(DecoderContext* dec);
void parse_picture_display_extension(DecoderContext* dec);

// The GOP and picture header fields as the picture decoder reads them.
void read_gop_header(DecoderContext* dec);
void read_picture_header(DecoderContext* dec);
// Slice header fields after the start code: returns slice_vertical_position_extension.
int32_t read_slice_header(DecoderContext* dec);

// A header walker for callers that go through the headers one by one.
int32_t seek_start_code(DecoderContext* dec);
int32_t seek_start_code_flag(DecoderContext* dec);
uint32_t parse_extensions_and_user_data(DecoderContext* dec);
void parse_gop_header(DecoderContext* dec);
void parse_picture_header(DecoderContext* dec);
int32_t parse_slice_header(DecoderContext* dec);
// Reads headers until the wanted kind: 1 a sequence or GOP header, 2 a picture
// header. Returns 0 when it stopped at the wanted kind, 1 otherwise (sequence
// end, end of data, or a picture header when wanted is not 2).
int32_t get_header(DecoderContext* dec, int32_t wanted);

// Fills a picture header record from the context.
void copy_decoder_header_info(DecodedPictureHeader* dst, const DecoderContext* dec);

// quantiser_scale for a 5-bit quantiser_scale_code (Table 7-6 when q_scale_type is 1).
inline int32_t quantiser_scale_of(const DecoderContext* dec, int32_t code) {
  if (!dec->mpeg2) return code;
  return dec->q_scale_type ? nonlinear_quant_scale[code & 31] : code * 2;
}
}  // namespace tarnenc
