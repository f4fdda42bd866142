// Most-significant-bit-first reader over one memory buffer, with a 32-bit cache
// refilled in whole bytes, for the pass-through decoder.
//
// Reading past the end of the buffer never touches memory outside it: the
// missing bits read as zero and both end_of_data and error are set. The cache
// keeps its bits when the reader is pointed at a new buffer that continues the
// old one (rebase_bit_reader), which is how decoding resumes across chunks.
#pragma once

#include <cstdint>

namespace tarnenc {

struct DecoderBitReader {
  const uint8_t* start;   // first byte of the buffer
  const uint8_t* cursor;  // next byte to load into the cache
  uint32_t cache;         // next stream bits, left-aligned (next bit is bit 31)
  int32_t length;         // bytes in the buffer
  int32_t valid_bits;     // how many cache bits are stream bits (or zero fill past the end)
  int32_t bits_consumed;  // by flush_bits, get_bits, get_bit, flush_bits32
  int32_t bytes_consumed;
  int32_t end_of_data;  // 1 once an operation met the end of the buffer
  int32_t error;        // 1 once an operation met the end of the buffer
};

void init_bit_reader(DecoderBitReader* r, const uint8_t* data, int32_t length);
// Points the reader at a buffer that continues the stream skip_bits (0..7)
// into its first byte, keeping the counters; clears both flags.
void rebase_bit_reader(DecoderBitReader* r, const uint8_t* data, int32_t length, int32_t skip_bits);

inline int32_t bytes_left(const DecoderBitReader* r) {
  return static_cast<int32_t>(r->start + r->length - r->cursor);
}

inline uint32_t show_bits(const DecoderBitReader* r, int n) { return r->cache >> (32 - n); }

// Loads whole bytes while 24 or fewer bits are cached; past the end of the
// buffer the cache is filled with zero bits and both flags are set.
inline void refill_bits(DecoderBitReader* r) {
  const uint8_t* end = r->start + r->length;
  while (r->valid_bits <= 24) {
    if (r->cursor < end) {
      r->cache |= static_cast<uint32_t>(*r->cursor++) << (24 - r->valid_bits);
    } else {
      r->end_of_data = 1;
      r->error = 1;
    }
    r->valid_bits += 8;
  }
}

// Consumes n bits, 1 <= n <= 31.
inline void flush_bits(DecoderBitReader* r, int n) {
  r->cache <<= n;
  r->valid_bits -= n;
  r->bits_consumed += n;
  r->bytes_consumed = (r->bits_consumed + 7) >> 3;
  if (r->valid_bits <= 24) refill_bits(r);
}

// n from 1 to 25.
inline uint32_t get_bits(DecoderBitReader* r, int n) {
  uint32_t v = show_bits(r, n);
  flush_bits(r, n);
  return v;
}

inline uint32_t get_bit(DecoderBitReader* r) { return get_bits(r, 1); }

// Drops a whole cached start code and loads the next four bytes.
void flush_bits32(DecoderBitReader* r);
uint32_t take_start_code(DecoderBitReader* r);

// Moves to the next byte-aligned 32-bit window whose bits under mask equal
// value; returns it (cached, not consumed), or 0 when the buffer ends first.
// Scanned bytes are not counted in bits_consumed.
uint32_t next_start_code(DecoderBitReader* r, uint32_t mask, uint32_t value);

// Drops bits up to the next byte boundary and refills.
void align_and_refill(DecoderBitReader* r);

}  // namespace tarnenc
