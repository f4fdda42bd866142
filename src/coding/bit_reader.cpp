/*
 * Serves bits from a caller-owned block and refills it on demand. Each finished byte goes through
 * advance_byte, which fetches the next chunk as soon as the last filled byte is used, so while end
 * is 0 position points at valid input. The searches build on the bit and byte reads.
 */
#include "coding/bit_reader.h"

namespace tarnenc {

namespace {

// Refills the block from the source; an answer outside 1..capacity ends the
// input (a source must not claim more bytes than the block holds).
void refill(ChunkBitReader* r) {
  r->position = 0;
  r->bits_left = 8;
  int32_t n = 0;
  if (r->source != nullptr && r->source->write_bytes != nullptr && r->data != nullptr &&
      r->capacity > 0)
    n = r->source->write_bytes(r->source, r->data, r->capacity);
  if (n <= 0 || n > r->capacity) {
    r->filled = 0;
    // The end is sticky: the reads return early once it is set, and only chunk_reader_init clears
    // it.
    r->end = -1;
  } else {
    r->filled = n;
  }
}

void advance_byte(ChunkBitReader* r) {
  r->bits_left = 8;
  if (++r->position >= r->filled) refill(r);
}

}  // namespace

void chunk_reader_init(ChunkBitReader* r, uint8_t* block, int32_t capacity, bufstream* source) {
  *r = ChunkBitReader{};
  r->data = block;
  r->capacity = capacity;
  r->source = source;
  refill(r);
}

int32_t chunk_read_bit(ChunkBitReader* r, uint32_t* out) {
  if (r->end) return 0;
  *out = (r->data[r->position] >> (r->bits_left - 1)) & 1u;
  ++r->bits_read;
  if (r->bits_left == 1)
    advance_byte(r);
  else
    --r->bits_left;
  return 1;
}

int32_t chunk_read_bits(ChunkBitReader* r, uint32_t* out, int32_t n) {
  if (r->end) return 0;
  uint32_t v = 0;
  for (int32_t i = 0; i < n && i < 32; ++i) {
    uint32_t bit;
    // Input ending midway leaves *out unwritten, though the bits taken so far are consumed.
    if (!chunk_read_bit(r, &bit)) return 0;
    v = v << 1 | bit;
  }
  *out = v;
  return 1;
}

// Takes the whole current byte whatever bits_left says, so call it on a byte boundary.
int32_t chunk_read_byte(ChunkBitReader* r, uint32_t* out) {
  if (r->end) return 0;
  *out = r->data[r->position];
  r->bits_read += 8;
  advance_byte(r);
  return 1;
}

uint32_t chunk_seek_masked(ChunkBitReader* r, uint32_t value, int32_t n) {
  if (n <= 0 || n > 32) return 0;
  while (r->bits_left != 8) {
    uint32_t bit;
    if (!chunk_read_bit(r, &bit)) return 0;
  }
  uint32_t bits;
  if (!chunk_read_bits(r, &bits, n)) return 0;
  // 1 << 32 is undefined: the 32-bit search compares the whole word.
  const uint32_t mask = n == 32 ? 0xffffffffu : (1u << n) - 1;
  // The value must fit in n bits or nothing matches. Searching 16 bits for 0x01B3 in 00 00 01 B3
  // gives 0x0000, 0x000001, then 0x000001B3, which is returned with its earlier bytes unmasked.
  while ((bits & mask) != value) {
    uint32_t byte;
    if (!chunk_read_byte(r, &byte)) return 0;
    bits = bits << 8 | byte;
  }
  return bits;
}

uint32_t chunk_find_code16(ChunkBitReader* r, uint32_t value) {
  return chunk_seek_masked(r, value, 16);
}
uint32_t chunk_find_code24(ChunkBitReader* r, uint32_t value) {
  return chunk_seek_masked(r, value, 24);
}
uint32_t chunk_find_code32(ChunkBitReader* r, uint32_t value) {
  return chunk_seek_masked(r, value, 32);
}

}  // namespace tarnenc
