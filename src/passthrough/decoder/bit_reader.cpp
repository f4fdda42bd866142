// Bit reader of the pass-through decoder.
#include "passthrough/decoder/bit_reader.h"

namespace tarnenc {

// Loads nothing: the cache stays empty until a refill or next_start_code fills it. Null data is
// treated as an empty buffer, so the first refill yields zero bits and sets both flags.
void init_bit_reader(DecoderBitReader* r, const uint8_t* data, int32_t length) {
  r->start = data;
  r->cursor = data;
  r->length = data ? length : 0;
  r->cache = 0;
  r->valid_bits = 0;
  r->bits_consumed = 0;
  r->bytes_consumed = 0;
  r->end_of_data = 0;
  r->error = 0;
}

void rebase_bit_reader(DecoderBitReader* r, const uint8_t* data, int32_t length,
                       int32_t skip_bits) {
  r->start = data;
  r->cursor = data;
  r->length = data ? length : 0;
  r->end_of_data = 0;
  r->error = 0;
  r->cache = 0;
  r->valid_bits = 0;
  // Whole bytes must be cached before the shift can discard the skipped bits. Those bits are not
  // added to bits_consumed.
  refill_bits(r);
  r->cache <<= skip_bits;
  r->valid_bits -= skip_bits;
  refill_bits(r);
}

// Expects a full, byte-aligned cache of 32 valid bits, as next_start_code leaves it. The cache is
// replaced rather than shifted, because shifting a 32-bit value by 32 is undefined.
void flush_bits32(DecoderBitReader* r) {
  r->bits_consumed += 32;
  r->bytes_consumed = (r->bits_consumed + 7) >> 3;
  if (bytes_left(r) >= 4) {
    const uint8_t* p = r->cursor;
    r->cache = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
    r->valid_bits = 32;
    r->cursor += 4;
  } else {
    // Fewer than four bytes: take what remains and read zeros after it.
    r->cache = 0;
    r->valid_bits = 0;
    refill_bits(r);
  }
}

uint32_t take_start_code(DecoderBitReader* r) {
  // Must be read before the flush, which overwrites the cache.
  uint32_t code = r->cache;
  flush_bits32(r);
  return code;
}

void align_and_refill(DecoderBitReader* r) {
  // Bytes are loaded whole, so the bits cached beyond a multiple of 8 are the rest of a partly
  // read byte: 29 valid bits drop 5.
  int drop = r->valid_bits & 7;
  if (drop) {
    r->cache <<= drop;
    r->valid_bits -= drop;
  }
  refill_bits(r);
}

uint32_t next_start_code(DecoderBitReader* r, uint32_t mask, uint32_t value) {
  // Byte-align. Zero fill from an earlier read past the end is not stream data.
  int drop = r->valid_bits & 7;
  r->cache = drop < 32 ? r->cache << drop : 0;
  r->valid_bits -= drop;
  if (r->error) {
    r->end_of_data = 1;
    return 0;
  }
  const uint8_t* end = r->start + r->length;
  // Unlike refill_bits, this never pads with zeros, so a match consists of real bytes.
  while (r->valid_bits < 32) {
    if (r->cursor >= end) {
      r->end_of_data = 1;
      r->error = 1;
      return 0;
    }
    r->cache |= static_cast<uint32_t>(*r->cursor++) << (24 - r->valid_bits);
    r->valid_bits += 8;
  }
  // Slides the window one byte at a time. On a match the cursor stands just past the window's four
  // bytes.
  while ((r->cache & mask) != value) {
    if (r->cursor >= end) {
      r->end_of_data = 1;
      r->error = 1;
      return 0;
    }
    r->cache = (r->cache << 8) | *r->cursor++;
  }
  return r->cache;
}

}  // namespace tarnenc
