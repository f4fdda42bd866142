/*
 * Checks a bit reader that pulls its input in pieces through a bufstream callback. A Reader ties
 * together a ChunkSource, a block and a ChunkBitReader, with fill installed as the refill
 * callback, so the chunk size decides where the refills fall. The cases compare the values read,
 * the running bits_read count and the end mark of -1, also for empty input and for a refill that
 * reports too many bytes.
 */
#include "coding/bit_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace tarnenc;

// A source handing out its bytes in chunks of at most `chunk` bytes.
struct ChunkSource {
  // Has to stay the first member: fill casts the bufstream pointer it receives back to the whole
  // ChunkSource.
  bufstream bs{};
  std::vector<uint8_t> bytes;
  size_t at = 0;
  int32_t chunk = 1;
  int32_t lie = 0;  // when nonzero, claims this many bytes once
  int refills = 0;
};

int32_t fill(bufstream* bs, const void* block, int32_t capacity) {
  auto* s = reinterpret_cast<ChunkSource*>(bs);
  ++s->refills;
  if (s->lie) {
    const int32_t n = s->lie;
    s->lie = 0;
    return n;
  }
  // The smallest of capacity, chunk and what is left wins: 7 bytes in chunks of 3 arrive as 3, 3,
  // 1 and then 0, which means end of input.
  const int32_t n =
      int32_t(std::min<size_t>(size_t(std::min(capacity, s->chunk)), s->bytes.size() - s->at));
  if (n > 0) std::memcpy(const_cast<void*>(block), s->bytes.data() + s->at, size_t(n));
  s->at += size_t(n);
  return n;
}

struct Reader {
  explicit Reader(std::vector<uint8_t> bytes, int32_t chunk, int32_t capacity = 64)
      : block(size_t(capacity)) {
    // The source must be complete before chunk_reader_init, which already refills: an empty source
    // shows end at -1 straight after construction.
    src.bytes = std::move(bytes);
    src.chunk = chunk;
    src.bs.write_bytes = fill;
    chunk_reader_init(&r, block.data(), capacity, &src.bs);
  }
  ChunkSource src;
  std::vector<uint8_t> block;
  ChunkBitReader r{};
};

TEST(ChunkReader, BitsAcrossChunkBoundariesComeMostSignificantFirst) {
  const std::vector<uint8_t> bytes = {0xA5, 0x3C, 0xFF, 0x00, 0x81, 0x7E, 0x12};
  for (int32_t chunk : {1, 2, 3, 7}) {
    Reader rd(bytes, chunk);
    uint32_t v = 0;
    ASSERT_EQ(chunk_read_bits(&rd.r, &v, 3), 1);
    EXPECT_EQ(v, 0x5u) << chunk;  // 101
    ASSERT_EQ(chunk_read_bits(&rd.r, &v, 13), 1);
    EXPECT_EQ(v, 0x053Cu) << chunk;  // 00101 00111100
    ASSERT_EQ(chunk_read_bits(&rd.r, &v, 32), 1);
    EXPECT_EQ(v, 0xFF00817Eu) << chunk;
    ASSERT_EQ(chunk_read_byte(&rd.r, &v), 1);
    EXPECT_EQ(v, 0x12u);
    EXPECT_EQ(rd.r.bits_read, 56u);
    EXPECT_EQ(rd.r.end, -1) << "the last byte used up the input";
    EXPECT_EQ(chunk_read_bit(&rd.r, &v), 0);
    EXPECT_EQ(chunk_read_byte(&rd.r, &v), 0);
    EXPECT_EQ(rd.r.bits_read, 56u);
  }
}

TEST(ChunkReader, StartCodeStraddlingTwoRefillsIsFound) {
  // 0x000001B3 split between the refills at every possible byte.
  for (size_t lead = 1; lead <= 6; ++lead) {
    std::vector<uint8_t> bytes(lead, 0x47);
    const size_t code_at = bytes.size();
    bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB3, 0x16});
    for (int32_t chunk : {2, 3, 4}) {
      Reader rd(bytes, chunk);
      uint32_t bit;
      ASSERT_EQ(chunk_read_bit(&rd.r, &bit), 1);  // unaligned start: the search aligns first
      // With lead 1, one bit is read and the other 7 of that byte are skipped, so the code matches
      // at once and bits_read is (1 + 4) * 8 = 40.
      EXPECT_EQ(chunk_find_code32(&rd.r, 0x000001B3u), 0x000001B3u) << lead << " " << chunk;
      EXPECT_EQ(rd.r.bits_read, uint64_t(code_at + 4) * 8) << "alignment bits count too";
      uint32_t next = 0;
      ASSERT_EQ(chunk_read_byte(&rd.r, &next), 1);
      EXPECT_EQ(next, 0x16u);
    }
  }
}

TEST(ChunkReader, ShortSearchesCompareTheLowBits) {
  Reader rd({0x11, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x01}, 3);
  // The first 24 bits are 0x110000; appending 0x01 gives 0x11000001, whose low 24 bits match. The
  // result keeps the older byte on top.
  EXPECT_EQ(chunk_find_code24(&rd.r, 0x000001u), 0x11000001u)
      << "24 bits read, then one byte appended";
  uint32_t b;
  ASSERT_EQ(chunk_read_byte(&rd.r, &b), 1);
  EXPECT_EQ(b, 0xB8u);
  EXPECT_EQ(chunk_find_code16(&rd.r, 0x0001u), 0x0001u) << "matches at once";
}

TEST(ChunkReader, ASearchThatMeetsTheEndReturnsZeroWithEverythingCounted) {
  Reader rd({0x00, 0x00, 0x02, 0x00, 0x00}, 2);
  EXPECT_EQ(chunk_find_code32(&rd.r, 0x000001B3u), 0u);
  EXPECT_EQ(rd.r.end, -1);
  EXPECT_EQ(rd.r.bits_read, 40u);
  // A search after the end consumes nothing, so the count stays at 5 * 8 = 40.
  EXPECT_EQ(chunk_find_code32(&rd.r, 0x000001B3u), 0u);
  EXPECT_EQ(rd.r.bits_read, 40u);
}

TEST(ChunkReader, EmptyInputAndABadSourceAnswerEndTheInput) {
  Reader empty({}, 4);
  uint32_t v;
  EXPECT_EQ(empty.r.end, -1);
  EXPECT_EQ(chunk_read_bit(&empty.r, &v), 0);

  // A source claiming more than the block holds must not make the reader run
  // past its block.
  Reader liar({0x01, 0x02}, 2, 8);
  // Construction has already loaded the two real bytes, so the false count of 9 for a block of 8
  // comes with the next refill, once both are used up.
  liar.src.lie = 9;
  uint32_t b;
  ASSERT_EQ(chunk_read_byte(&liar.r, &b), 1);
  ASSERT_EQ(chunk_read_byte(&liar.r, &b), 1);
  EXPECT_EQ(liar.r.end, -1);
  EXPECT_EQ(chunk_read_byte(&liar.r, &b), 0);
}

}  // namespace
