// A byte buffer with an unreadable page on each side, for proving that code
// reads or writes nothing outside it. The bytes are placed against the end
// guard (so the first byte past the buffer faults) or against the start guard.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tarnenc_test {

class GuardedBuffer {
 public:
  enum class Place { against_end, against_start };
  GuardedBuffer(size_t size, Place place);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tarnenc_test
