// The work buffer of a reader or writer: one malloc block, kept for free, and
// its start rounded up to an alignment plus a front margin.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tarnenc {

inline bool allocate_work_buffer(uint8_t** allocation, uint8_t** buffer, size_t bytes, size_t align,
                                 size_t offset) {
  auto* block = static_cast<uint8_t*>(std::malloc(bytes));
  if (!block) return false;
  *allocation = block;
  *buffer = block + (align - uintptr_t(block) % align) % align + offset;
  return true;
}

inline void free_work_buffer(uint8_t** allocation, uint8_t** buffer) {
  std::free(*allocation);
  *allocation = nullptr;
  *buffer = nullptr;
}

}  // namespace tarnenc
