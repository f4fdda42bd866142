/*
 * Brackets the buffer between two pages that are reserved but never opened, so a stray access
 * faults at once.
 */
#include "convert_guarded_buffer.h"

#include <cstdlib>

#include "test_system.h"

namespace tarnenc_test {

GuardedBuffer::GuardedBuffer(size_t size, Place place) : size_(size) {
  const size_t page = test_system::page_size();
  const size_t body = (size + page - 1) / page * page;
  mapping_size_ = body + 2 * page;
  void* m = test_system::reserve_pages(mapping_size_);
  if (m == nullptr) std::abort();
  mapping_ = static_cast<uint8_t*>(m);
  if (body != 0 && !test_system::make_accessible(mapping_ + page, body)) std::abort();
  // With 4096-byte pages and size 100, data_ starts 3996 bytes into the body, so data_[100] is the
  // guard's first byte.
  data_ = place == Place::against_end ? mapping_ + page + body - size : mapping_ + page;
}

GuardedBuffer::~GuardedBuffer() { test_system::release_pages(mapping_, mapping_size_); }

}  // namespace tarnenc_test
