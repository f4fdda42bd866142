// Ring FIFO of fixed-size elements with a front margin: a block that would wrap
// around the ring end is laid out across the margin and the ring start, so
// readers and writers always get one contiguous piece of memory.
//
// One producer (the put caller's thread: reserve/commit/write) and one consumer
// (the encoder thread: peek/consume). read_index is written only by the consumer,
// write_index and reserved_index only by the producer; each side publishes its
// index with release order after the copies the move makes visible.
#pragma once
#include <atomic>
#include <cstdint>

namespace tarnenc {

struct RingFifo {
  uint8_t* buffer;                    // end_index elements
  uint32_t byte_size;                 // element_size * end_index
  uint32_t element_size;              // bytes per element
  uint32_t margin;                    // elements in front of the ring (margin given - 1)
  std::atomic<uint32_t> read_index;   // oldest stored element (consumer)
  std::atomic<uint32_t> write_index;  // next element to store (producer)
  uint32_t end_index;                 // capacity + margin; ring is [margin, end_index)
  uint32_t reserved_index;            // start of the open reservation, 0 when none
};

// NULL when capacity < margin or the heap is exhausted (C runtime heap).
RingFifo* fifo_create(uint32_t capacity, uint32_t margin, uint32_t element_size);
// Releases buffer and record; NULL is ignored. Always returns NULL.
RingFifo* fifo_destroy(RingFifo* fifo);
uint32_t fifo_filled(const RingFifo* fifo);
uint32_t fifo_space(const RingFifo* fifo);
// n contiguous stored elements at the read position, or NULL.
void* fifo_peek(RingFifo* fifo, uint32_t n);
// Drops up to n of the oldest elements; returns the count dropped.
uint32_t fifo_consume(RingFifo* fifo, uint32_t n);
// Room for n contiguous elements, or NULL.
void* fifo_reserve(RingFifo* fifo, uint32_t n);
// Completes the open reservation with n (at most the reserved count) elements.
uint32_t fifo_commit(RingFifo* fifo, uint32_t n);
// Copies up to n elements in; returns the count copied. Needs no margin.
uint32_t fifo_write(RingFifo* fifo, const void* src, uint32_t n);
// Stores unsigned 8-bit samples as signed 16-bit ((x - 128) * 256); n elements.
void fifo_write_samples8(RingFifo* fifo, const uint8_t* samples, uint32_t n);

}  // namespace tarnenc
