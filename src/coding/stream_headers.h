// Writers of the syntax above the slice layer: sequence header and its MPEG-2
// extensions, GOP header with time code, picture header and its extensions,
// user data. They write through ctx->writer and make no room themselves.
#pragma once

#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

void put_sequence_header(::EncoderContext* ctx);
void put_gop_header(::EncoderContext* ctx, int32_t frame, int32_t closed_gop);
void put_picture_header(::EncoderContext* ctx);
// Drops the whole blob when it holds a start code other than user data's.
void put_user_data(::EncoderContext* ctx, const uint8_t* data, uint32_t size);
void put_time_code_user_data(::EncoderContext* ctx);
void put_sequence_end_code(::EncoderContext* ctx);

// The 25-bit time_code of a frame number.
uint32_t drop_frame_time_code(const ::EncoderContext* ctx, int32_t frame);
uint32_t non_drop_time_code(const ::EncoderContext* ctx, int32_t frame);
// The time code of put_gop_header step 2; *drop_form tells which form was used.
uint32_t gop_time_code(const ::EncoderContext* ctx, int32_t frame, bool* drop_form);
// True when a blob would put a start code other than user data's into the stream.
bool user_data_has_start_code(const uint8_t* data, uint32_t size);

// The SuperVCD scan-information user data written after every I picture header.
extern const uint8_t svcd_scan_info[14];

}  // namespace tarnenc
