// The walk of the SIMD forward quantisers over a macroblock's blocks, written
// once over the block steps of a member: which tables each block takes, the
// coded-block bits and the cache hint after each block.
//
// Blocks provides intra(c, recip, round, intra_dc_precision, limit) and
// non_intra(c, recip, limit) -> coded. Each member instantiates it with a
// type of its own file's anonymous namespace, so that every instantiation
// stays inside the file built with its flags.
#pragma once

#include <xmmintrin.h>

#include "kernels/quant.h"

namespace tarnenc {

template <class Blocks>
inline uint32_t quantize_macroblock(QuantizerState* w, int16_t* const* blocks, int32_t type,
                                    int32_t quantiser, bool mpeg2) {
  const int32_t row = quant_row_of(w->q_scale_type, quantiser);
  const bool intra = (type & 1) != 0;
  const int32_t limit = mpeg2 ? kMpeg2LevelLimit : kMpeg1LevelLimit;
  const QuantTables* t = w->tables;
  uint32_t bits = 0;
  for (int b = 0; b < w->blocks_per_mb; ++b) {
    const bool chroma = mpeg2 && b >= 4;
    if (intra) {
      Blocks::intra(blocks[b], chroma ? t->chroma_intra_recip[row] : t->intra_recip[row],
                    chroma ? t->chroma_intra_round[row] : t->intra_round[row],
                    w->intra_dc_precision, limit);
    } else {
      const bool coded = Blocks::non_intra(
          blocks[b], chroma ? t->chroma_non_intra_recip[row] : t->non_intra_recip[row], limit);
      bits = (bits << 1) | (coded ? 1u : 0u);
    }
    if (w->prefetch_cursor) {
      _mm_prefetch(static_cast<const char*>(*w->prefetch_cursor), _MM_HINT_T0);
      ++w->prefetch_cursor;
    }
  }
  return intra ? 0 : bits;
}

}  // namespace tarnenc
