// Words of the context shared between the put caller's thread and the encoder
// thread (fatal status, abort flag) are plain int32_t fields; every access from
// the pipeline goes through these atomic helpers.
#pragma once
#include <cstdint>

namespace tarnenc {

inline int32_t load_shared(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void store_shared(int32_t* p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

}  // namespace tarnenc

#define store_abort(ctx) ::tarnenc::store_shared(&(ctx)->abort_flag, 1)
#define abort_raised(ctx) (::tarnenc::load_shared(&(ctx)->abort_flag) != 0)
