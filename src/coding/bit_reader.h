// Reading counterpart of the bit writer: bits most significant first from a
// block that a source refills chunk by chunk, and searches for byte-aligned
// codes such as start codes. The source is a bufstream-shaped object whose
// fourth operation (the write_bytes slot) is called as (source, block,
// capacity) to fill the block; it answers the number of bytes it put there,
// 0 at the end of input.
#pragma once
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct ChunkBitReader {
  uint8_t* data;
  int32_t capacity;
  bufstream* source;
  int32_t position;   // current byte in the block
  int32_t bits_left;  // of the current byte, 8 at a byte boundary
  int32_t filled;     // bytes of the block that hold input
  uint64_t bits_read;
  int32_t end;  // 0, or -1 once the source has run dry
};

// Sets the reader up over block and takes the first chunk from the source.
void chunk_reader_init(ChunkBitReader* r, uint8_t* block, int32_t capacity, bufstream* source);

// Each returns 1 when the value was read, 0 when the input had already ended.
int32_t chunk_read_bit(ChunkBitReader* r, uint32_t* out);
int32_t chunk_read_bits(ChunkBitReader* r, uint32_t* out, int32_t n);  // n <= 32
int32_t chunk_read_byte(ChunkBitReader* r, uint32_t* out);

// Skip to a byte boundary, read n bits, then append whole bytes until the low
// n bits equal value. Returns the bits word, 0 when the input ends first.
uint32_t chunk_seek_masked(ChunkBitReader* r, uint32_t value, int32_t n);
uint32_t chunk_find_code16(ChunkBitReader* r, uint32_t value);
uint32_t chunk_find_code24(ChunkBitReader* r, uint32_t value);
uint32_t chunk_find_code32(ChunkBitReader* r, uint32_t value);

}  // namespace tarnenc
