#include "convert_guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace tarnenc_test {

GuardedBuffer::GuardedBuffer(size_t size, Place place) : size_(size) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t body = (size + page - 1) / page * page;
  mapping_size_ = body + 2 * page;
  void* m = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  mapping_ = static_cast<uint8_t*>(m);
  if (body != 0 && mprotect(mapping_ + page, body, PROT_READ | PROT_WRITE) != 0) std::abort();
  data_ = place == Place::against_end ? mapping_ + page + body - size : mapping_ + page;
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mapping_size_); }

}  // namespace tarnenc_test
