// Words of the context shared between the put caller's thread and the encoder
// thread (fatal status, abort flag) are atomics; the pipeline reads and writes
// them with acquire/release order.
#pragma once
#include <atomic>
#include <cstdint>

namespace tarnenc {

// Frame numbers are the host's words (frame_offset, frame_number_base, GOP
// break records): their sums wrap around 32 bits as the stream's counters do,
// instead of overflowing.
inline int32_t frame_sum(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t frame_difference(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

inline int32_t load_shared(const std::atomic<int32_t>* p) {
  return p->load(std::memory_order_acquire);
}
inline void store_shared(std::atomic<int32_t>* p, int32_t v) {
  p->store(v, std::memory_order_release);
}

// Per-frame requests (buffer target and floor, bit-rate overrides) live in
// plain int32_t fields of the context. They travel with their source buffer
// and the encoder thread writes them when it codes that frame; these relaxed
// accessors remain for the planner's reads and count-downs.
inline int32_t load_request(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void store_request(int32_t* p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

}  // namespace tarnenc

#define store_abort(ctx) ::tarnenc::store_shared(&(ctx)->abort_flag, 1)
#define abort_raised(ctx) (::tarnenc::load_shared(&(ctx)->abort_flag) != 0)
