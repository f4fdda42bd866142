// The quantiser reciprocal tables of an encoder instance. The forward quantiser
// never divides: it multiplies by int16 reciprocals built per quantiser_scale
// value from the matrices, with the forward DCT's scale factors folded in. Each
// instance owns its tables (QuantTableSet), so instances with different
// matrices never disturb each other.
#pragma once

#include <cstdint>

namespace tarnenc {

constexpr int kQuantRows = 42;

struct QuantTables {
  int16_t intra_recip[kQuantRows][64];
  int16_t non_intra_recip[kQuantRows][64];
  int16_t intra_round[kQuantRows][64];
  int16_t chroma_intra_recip[kQuantRows][64];
  int16_t chroma_non_intra_recip[kQuantRows][64];
  int16_t chroma_intra_round[kQuantRows][64];
};

// The four matrices of an instance, raster order.
struct QuantMatrices {
  const int16_t* intra;
  const int16_t* non_intra;
  const int16_t* chroma_intra;
  const int16_t* chroma_non_intra;
};

// Two table buffers per instance: a rebuild from unchanged matrices writes
// nothing; a rebuild from changed matrices fills the buffer not in use and then
// switches to it, so a reader holding the previous pointer keeps consistent
// tables until the next change.
struct QuantTableSet {
  QuantTables buffers[2];
  int16_t built_matrices[4][64];
  int32_t built_chroma_format;
  int32_t active;  // index of the buffer in use
  int32_t built;   // 0 until the first build
};

// The buffer in use (the encoder thread switches it with release order).
inline const QuantTables* quant_tables_in_use(const QuantTableSet* set) {
  return &set->buffers[__atomic_load_n(&set->active, __ATOMIC_ACQUIRE)];
}

}  // namespace tarnenc
