#include "passthrough/ring_fifo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace tarnenc;

namespace {

struct FifoPtr {
  RingFifo* f;
  explicit FifoPtr(RingFifo* p) : f(p) {}
  ~FifoPtr() { fifo_destroy(f); }
};

}  // namespace

TEST(RingFifo, CreateChecksCapacityAgainstMargin) {
  FifoPtr equal(fifo_create(8, 8, 1));
  ASSERT_NE(equal.f, nullptr);
  EXPECT_EQ(fifo_filled(equal.f), 0u);
  EXPECT_EQ(fifo_space(equal.f), 8u);
  EXPECT_EQ(equal.f->margin, 7u);
  EXPECT_EQ(fifo_create(7, 8, 1), nullptr);
  EXPECT_EQ(fifo_destroy(nullptr), nullptr);
}

TEST(RingFifo, FillToCapacityThenRefuse) {
  FifoPtr p(fifo_create(100, 10, 1));
  uint8_t* b = static_cast<uint8_t*>(fifo_reserve(p.f, 100));
  ASSERT_NE(b, nullptr);
  std::memset(b, 7, 100);
  fifo_commit(p.f, 100);
  EXPECT_EQ(p.f->write_index.load(), p.f->end_index);
  EXPECT_EQ(fifo_filled(p.f), 100u);
  EXPECT_EQ(fifo_reserve(p.f, 1), nullptr);
  EXPECT_EQ(p.f->reserved_index, 0u);
  EXPECT_EQ(fifo_consume(p.f, 1000), 100u);
  EXPECT_EQ(fifo_filled(p.f), 0u);
}

TEST(RingFifo, ZeroOrOneMarginNeverWrapsAReservation) {
  for (uint32_t margin : {0u, 1u}) {
    FifoPtr p(fifo_create(16, margin, 1));
    EXPECT_EQ(p.f->margin, 0u);
    ASSERT_NE(fifo_reserve(p.f, 16), nullptr);
    fifo_commit(p.f, 16);
    fifo_consume(p.f, 8);
    EXPECT_EQ(fifo_reserve(p.f, 1), nullptr) << "margin " << margin;
    // fifo_write wraps without a margin, one element short of closing the ring
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(fifo_write(p.f, src, 8), 7u);
    EXPECT_EQ(fifo_filled(p.f), 15u);
  }
}

TEST(RingFifo, WrappedReservationReadsBackContiguously) {
  FifoPtr p(fifo_create(64, 16, 1));
  // advance to 50 elements into the ring
  ASSERT_NE(fifo_reserve(p.f, 50), nullptr);
  fifo_commit(p.f, 50);
  ASSERT_EQ(fifo_consume(p.f, 50), 50u);
  // 14 left before the ring end: a block of 30 wraps through the margin
  uint8_t* b = static_cast<uint8_t*>(fifo_reserve(p.f, 30));
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 30; ++i) b[i] = uint8_t(i + 1);
  fifo_commit(p.f, 30);
  EXPECT_EQ(fifo_filled(p.f), 30u);
  const uint8_t* r = static_cast<const uint8_t*>(fifo_peek(p.f, 30));
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(r[i], i + 1);
  EXPECT_EQ(fifo_consume(p.f, 30), 30u);
  EXPECT_EQ(fifo_filled(p.f), 0u);
}

TEST(RingFifo, WrapEndingAtReadIndexIsRefused) {
  FifoPtr p(fifo_create(64, 16, 1));
  const uint32_t m = p.f->margin;
  ASSERT_NE(fifo_reserve(p.f, 60), nullptr);
  fifo_commit(p.f, 60);
  fifo_consume(p.f, 10);  // r = m + 10; room = 4 + 10 = 14
  EXPECT_EQ(p.f->read_index.load(), m + 10);
  EXPECT_EQ(fifo_reserve(p.f, 14), nullptr);
  EXPECT_NE(fifo_reserve(p.f, 13), nullptr);
}

TEST(RingFifo, ConsumingExactTailLeavesReadAtEnd) {
  FifoPtr p(fifo_create(32, 8, 1));
  ASSERT_NE(fifo_reserve(p.f, 28), nullptr);
  fifo_commit(p.f, 28);
  fifo_consume(p.f, 24);
  // 4 stored at the end, 4 free; a 6-block wraps
  uint8_t* b = static_cast<uint8_t*>(fifo_reserve(p.f, 6));
  ASSERT_NE(b, nullptr);
  fifo_commit(p.f, 6);
  EXPECT_EQ(fifo_filled(p.f), 10u);
  // the tail now holds the 4 old elements and the 4 copied from the margin
  EXPECT_EQ(fifo_consume(p.f, 8), 8u);
  EXPECT_EQ(p.f->read_index.load(), p.f->end_index);
  EXPECT_EQ(fifo_filled(p.f), 2u);
  EXPECT_NE(fifo_peek(p.f, 2), nullptr);
  EXPECT_EQ(p.f->read_index.load(), p.f->margin);
}

TEST(RingFifo, Samples8AsSigned16) {
  FifoPtr p(fifo_create(16, 4, 2));
  const uint8_t s[3] = {0, 128, 255};
  fifo_write_samples8(p.f, s, 3);
  const int16_t* r = static_cast<const int16_t*>(fifo_peek(p.f, 3));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], -32768);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 127 * 256);
}

// Start-up sizing example: VBV 112 units, 9.8 Mbit/s peak, 7 buffers, 25 fps.
TEST(RingFifo, StartupSizingAddsFourMarginsWhenLarger) {
  const uint32_t vbv_bytes = 112 * 2048;
  const uint32_t bps = (9800000u + 7) / 8;
  const uint32_t margin = vbv_bytes < bps ? vbv_bytes : bps;
  uint32_t capacity = vbv_bytes + uint32_t(double(bps * 7) * (1.0 / 25.0));
  EXPECT_EQ(margin, vbv_bytes);
  EXPECT_GT(4 * margin, capacity);
}

// One producer, one consumer, variable sizes: the bytes arrive in order.
TEST(RingFifo, ProducerConsumerKeepsOrder) {
  FifoPtr p(fifo_create(4096, 1024, 1));
  constexpr int kBlocks = 3000;
  std::thread producer([&] {
    std::mt19937 rng(5);
    for (int i = 0; i < kBlocks; ++i) {
      const uint32_t n = 4 + rng() % 1000;
      uint8_t* b;
      while (!(b = static_cast<uint8_t*>(fifo_reserve(p.f, n)))) std::this_thread::yield();
      b[0] = uint8_t(n);
      b[1] = uint8_t(n >> 8);
      for (uint32_t k = 2; k < n; ++k) b[k] = uint8_t(i + k);
      fifo_commit(p.f, n);
    }
  });
  int bad = 0;
  for (int i = 0; i < kBlocks; ++i) {
    const uint8_t* h;
    while (!(h = static_cast<const uint8_t*>(fifo_peek(p.f, 2)))) std::this_thread::yield();
    const uint32_t n = h[0] | (h[1] << 8);
    const uint8_t* b;
    while (!(b = static_cast<const uint8_t*>(fifo_peek(p.f, n)))) std::this_thread::yield();
    for (uint32_t k = 2; k < n; ++k) bad += b[k] != uint8_t(i + k);
    fifo_consume(p.f, n);
  }
  producer.join();
  EXPECT_EQ(bad, 0);
}

// The sample writer stops when neither the remainder nor one margin's piece
// can be reserved: it never spins on a FIFO without room.
TEST(RingFifo, Samples8StopsWhenNothingFits) {
  for (uint32_t margin : {0u, 4u}) {
    FifoPtr p(fifo_create(8, margin, 2));
    std::vector<uint8_t> s(64, 200);
    fifo_write_samples8(p.f, s.data(), 32);  // more than the ring holds
    EXPECT_LE(fifo_filled(p.f), 8u) << margin;
    const uint32_t before = fifo_filled(p.f);
    fifo_write_samples8(p.f, s.data(), 4);  // a full ring: returns at once
    EXPECT_EQ(fifo_filled(p.f), before) << margin;
  }
}
