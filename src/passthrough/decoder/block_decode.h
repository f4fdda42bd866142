// Coefficient decoding and inverse quantisation of one 8x8 block (ISO/IEC
// 11172-2 clause 2.4.4, ISO/IEC 13818-2 clauses 7.2 to 7.4) and the store of
// reconstructed blocks into the frame and the macroblock buffer.
#pragma once

#include <cstdint>

#include "passthrough/decoder/decoder.h"

namespace tarnenc {

// The working area of one macroblock: Y 16x16 (stride 16), then Cb and Cr:
// 8x8 stride 8 (4:2:0), 8x16 stride 8 (4:2:2), 16x16 stride 16 (4:4:4).
struct alignas(16) MacroblockBuffer {
  uint8_t samples[256 * 3];
};
void macroblock_buffer_planes(MacroblockBuffer* buffer, int32_t chroma_format, uint8_t* planes[3]);

void Decode_MPEG1_Intra_Block(DecoderContext* dec, int32_t block_index, int32_t dc_dct_pred[3],
                              int16_t* block);
void Decode_MPEG1_Non_Intra_Block(DecoderContext* dec, int32_t block_index, int16_t* block);
void Decode_MPEG2_Intra_Block(DecoderContext* dec, int32_t block_index, int32_t dc_dct_pred[3],
                              int16_t* block);
void Decode_MPEG2_Non_Intra_Block(DecoderContext* dec, int32_t block_index, int16_t* block);

// dct_dc_differential of an intra block (Tables B-12, B-13).
int32_t read_dc_luma(DecoderContext* dec);
int32_t read_dc_chroma(DecoderContext* dec);

void clear_blocks(DecoderContext* dec, int16_t* blocks, int32_t n);

// Writes block block_index of the macroblock at (x, y) (field lines in a field
// picture) into the target frame and the macroblock buffer: add 1 adds the
// buffer's prediction, add 0 stores the intra samples (block + 128).
void add_block_to_frame(DecoderContext* dec, uint8_t* const buffer[3], int32_t macroblock_stride,
                        int32_t block_index, int32_t x, int32_t y, int32_t dct_type, int32_t add,
                        const int16_t* block);

void write_intra_block_8x8(uint8_t* dst, int32_t dst_stride, uint8_t* copy, int32_t copy_stride,
                           const int16_t* block);
void write_inter_block_8x8(uint8_t* dst, int32_t dst_stride, uint8_t* pred, int32_t pred_stride,
                           const int16_t* block);

void emit_macroblock_pixels(void* planes, void* strides, int32_t x, int32_t y,
                            uint8_t* const frame_planes[3], const int32_t frame_strides[3],
                            DecoderPixelHook on_mb_pixels);

}  // namespace tarnenc
