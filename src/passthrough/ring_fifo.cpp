/*
 * Passes fixed-size elements from a producer thread to a consumer thread through one heap buffer
 * and two atomic indexes. The producer either fills a block from fifo_reserve and publishes it
 * with fifo_commit, or copies with fifo_write, which must not come between those two; the consumer
 * reads through fifo_peek and then releases with fifo_consume. Equal indexes mean empty, so a
 * wrapped write stops one element short of the read index. Blocks that cross the ring end are made
 * contiguous in the margin: fifo_commit copies from it to the ring end, fifo_peek copies the ring
 * end into it.
 */
#include "passthrough/ring_fifo.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tarnenc {

namespace {

// Widening the index first keeps the byte offset from overflowing 32 bits.
uint8_t* at(const RingFifo* f, uint32_t index) {
  return f->buffer + size_t(index) * f->element_size;
}

void copy_elements(RingFifo* f, uint32_t to, uint32_t from, uint32_t n) {
  std::memmove(at(f, to), at(f, from), size_t(n) * f->element_size);
}

// Start index of a block of n elements, or -1 when it does not fit (reserve rules).
int64_t reservation_start(const RingFifo* f, uint32_t n) {
  const uint32_t r = f->read_index.load(std::memory_order_acquire);
  const uint32_t w = f->write_index.load(std::memory_order_relaxed);
  const uint32_t m = f->margin;
  // The strict comparison leaves one element free; otherwise write_index could reach read_index
  // and a full ring would read as empty.
  if (w < r) return n < r - w ? int64_t(w) : -1;
  const uint32_t room_end = f->end_index - w;
  if (n <= room_end) return w;
  const uint32_t room = room_end + (r > m ? r - m : 0);
  // The block must start inside the margin, so the part kept there has to be shorter than the
  // margin. With margin 3, end 11, w = 9, r = 7 and n = 4, room_end is 2 and the start is 1.
  if (n >= room || room_end >= m) return -1;
  return int64_t(m - room_end);
}

}  // namespace

RingFifo* fifo_create(uint32_t capacity, uint32_t margin, uint32_t element_size) {
  if (capacity < margin) return nullptr;
  void* rec = std::malloc(sizeof(RingFifo));
  if (!rec) return nullptr;
  // The atomics need construction in the raw memory, which is why fifo_destroy calls the
  // destructor before free.
  RingFifo* f = new (rec) RingFifo();
  // A wrapped block has at least one element in the ring itself, so one spare element fewer is
  // enough: capacity 8 and margin 4 give 3 spare, 11 in all, with both indexes starting at 3.
  const uint32_t m = margin ? margin - 1 : 0;
  const size_t bytes = size_t(element_size) * (size_t(capacity) + m);
  f->buffer = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
  if (!f->buffer) {
    f->~RingFifo();
    std::free(rec);
    return nullptr;
  }
  f->byte_size = uint32_t(bytes);
  f->element_size = element_size;
  f->margin = m;
  f->end_index = capacity + m;
  f->read_index.store(m);
  f->write_index.store(m);
  f->reserved_index = 0;
  return f;
}

RingFifo* fifo_destroy(RingFifo* f) {
  if (f) {
    std::free(f->buffer);
    f->~RingFifo();
    std::free(f);
  }
  return nullptr;
}

uint32_t fifo_filled(const RingFifo* f) {
  const uint32_t r = f->read_index.load(std::memory_order_acquire);
  const uint32_t w = f->write_index.load(std::memory_order_acquire);
  if (w < r) return (f->end_index - r) + (w - f->margin);
  return w - r;
}

uint32_t fifo_space(const RingFifo* f) {
  const uint32_t r = f->read_index.load(std::memory_order_acquire);
  const uint32_t w = f->write_index.load(std::memory_order_acquire);
  if (w < r) return r - w;
  return (f->end_index - w) + (r > f->margin ? r - f->margin : 0);
}

void* fifo_peek(RingFifo* f, uint32_t n) {
  uint32_t r = f->read_index.load(std::memory_order_relaxed);
  const uint32_t w = f->write_index.load(std::memory_order_acquire);
  const uint32_t m = f->margin;
  if (w < r) {
    const uint32_t tail = f->end_index - r;
    if (n <= tail) return at(f, r);
    // A tail longer than the margin cannot be moved, so this returns NULL even when n elements are
    // stored.
    if (tail > m) return nullptr;
    // Move the wrapped tail in front of the ring start; the stored data then
    // runs contiguously from the new read position.
    copy_elements(f, m - tail, r, tail);
    // With margin 3, end 11 and r = 9, the two tail elements move to 1 and 2 and reading continues
    // at 1, below the ring start.
    r = m - tail;
    f->read_index.store(r, std::memory_order_release);
    // The producer may have advanced in the meantime; only the value read
    // above matters for what this call may hand out.
  }
  // The 64-bit sum keeps a huge n from wrapping round and passing the test.
  if (uint64_t(r) + n > w) return nullptr;
  return at(f, r);
}

uint32_t fifo_consume(RingFifo* f, uint32_t n) {
  const uint32_t r = f->read_index.load(std::memory_order_relaxed);
  const uint32_t w = f->write_index.load(std::memory_order_acquire);
  const uint32_t m = f->margin;
  uint32_t k;
  if (w < r) {
    const uint32_t tail = f->end_index - r;
    const uint32_t filled = (w - m) + tail;
    k = n < filled ? n : filled;
    // Draining exactly to the ring end leaves read_index at end_index; the next fifo_peek that
    // needs data moves an empty tail and sets it to the margin.
    f->read_index.store(k <= tail ? r + k : m + (k - tail), std::memory_order_release);
  } else {
    k = n < w - r ? n : w - r;
    f->read_index.store(r + k, std::memory_order_release);
  }
  return k;
}

void* fifo_reserve(RingFifo* f, uint32_t n) {
  const int64_t start = reservation_start(f, n);
  if (start < 0) {
    f->reserved_index = 0;
    return nullptr;
  }
  f->reserved_index = uint32_t(start);
  return at(f, uint32_t(start));
}

uint32_t fifo_commit(RingFifo* f, uint32_t n) {
  const uint32_t w = f->write_index.load(std::memory_order_relaxed);
  const uint32_t res = f->reserved_index;
  const uint32_t m = f->margin;
  if (res == w) {
    f->write_index.store(w + n, std::memory_order_release);
  } else if (res + n < m) {
    // The committed elements all lie in the margin, so the ring end takes them and write_index
    // does not wrap.
    copy_elements(f, w, res, n);
    f->write_index.store(w + n, std::memory_order_release);
  } else {
    // The margin part goes to the ring end; the rest already lies at the ring start.
    copy_elements(f, w, res, m - res);
    // The margin part fills the ring end exactly. A start of 1 with n = 4 and margin 3 copies two
    // elements to 9 and 10, and writing goes on at 5.
    f->write_index.store(res + n, std::memory_order_release);
  }
  return n;
}

uint32_t fifo_write(RingFifo* f, const void* src, uint32_t n) {
  const uint32_t r = f->read_index.load(std::memory_order_acquire);
  const uint32_t w = f->write_index.load(std::memory_order_relaxed);
  const uint32_t m = f->margin;
  const auto* s = static_cast<const uint8_t*>(src);
  const size_t e = f->element_size;
  if (w < r) {
    const uint32_t free_n = r - w - 1;
    const uint32_t k = n < free_n ? n : free_n;
    std::memcpy(at(f, w), s, k * e);
    f->write_index.store(w + k, std::memory_order_release);
    return k;
  }
  const uint32_t room_end = f->end_index - w;
  const uint32_t room = room_end + (r > m ? r - m : 0);
  uint32_t k = n < room ? n : room;
  // Only a wrapped write can run into read_index. With margin 3, end 11, w = 9 and r = 5, room is
  // 4 but 3 are stored, leaving write_index at 4.
  if (r > m && k == room) k = room - 1;
  if (k <= room_end) {
    std::memcpy(at(f, w), s, k * e);
    f->write_index.store(w + k, std::memory_order_release);
  } else {
    std::memcpy(at(f, w), s, room_end * e);
    std::memcpy(at(f, m), s + room_end * e, (k - room_end) * e);
    f->write_index.store(m + (k - room_end), std::memory_order_release);
  }
  return k;
}

void fifo_write_samples8(RingFifo* f, const uint8_t* samples, uint32_t n) {
  const uint32_t per_element = f->element_size / 2;
  while (n > 0) {
    uint32_t piece = n;
    void* block = fifo_reserve(f, piece);
    if (!block) {
      piece = f->margin + 1;
      if (piece > n) piece = n;
      block = fifo_reserve(f, piece);
      if (!block) return;  // the caller must make the samples fit
    }
    auto* out = static_cast<int16_t*>(block);
    const uint32_t count = piece * per_element;
    // The cast to 16 bits discards the carry: 128 gives 0, 0 gives -32768 and 255 gives 32512.
    for (uint32_t i = 0; i < count; ++i) out[i] = int16_t(uint16_t((samples[i] + 128) << 8));
    fifo_commit(f, piece);
    samples += count;
    n -= piece;
  }
}

}  // namespace tarnenc
