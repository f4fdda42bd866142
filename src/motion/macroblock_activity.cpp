/*
 * Measures the pixel energy of a source macroblock and picks its frame or field DCT from it. Luma
 * is taken as four 8x8 blocks in frame line order and, if the picture permits field DCT and the
 * energy is high enough, again with the fields separated. The results land in the MbInfo, whose
 * luma sums the vector searches read later.
 */
#include "motion/macroblock_activity.h"

#include <initializer_list>

#include "common/context.h"

namespace tarnenc {

namespace {

struct BlockMeasures {
  uint32_t sum_e, min_e, max_e, top, bottom;
};

// The four 8x8 luma measures: blocks at lines `first` and `first + 8 * step / ...`.
BlockMeasures measure_luma(const PixelKernelTable& k, const uint8_t* y, int32_t stride,
                           bool fields) {
  const uint8_t* base[4];
  int32_t s = fields ? stride * 2 : stride;
  if (fields) {
    base[0] = y;
    base[1] = y + 8;
    base[2] = y + stride;
    base[3] = y + stride + 8;
  } else {
    base[0] = y;
    base[1] = y + 8;
    base[2] = y + 8 * stride;
    base[3] = y + 8 * stride + 8;
  }
  BlockMeasures m{0, 0xFFFFFFFFu, 0, 0, 0};
  uint32_t sums[4];
  for (int i = 0; i < 4; ++i) {
    int32_t out[2];
    k.variance_8x8(base[i], s, out);
    uint32_t e = static_cast<uint32_t>(out[0]);
    sums[i] = static_cast<uint32_t>(out[1]);
    m.sum_e += e;
    if (e < m.min_e) m.min_e = e;
    if (e > m.max_e) m.max_e = e;
  }
  // With fields set these are the sums of the two fields, otherwise of the upper and lower eight
  // lines; top + bottom covers the whole macroblock either way.
  m.top = sums[0] + sums[1];
  m.bottom = sums[2] + sums[3];
  return m;
}

}  // namespace

uint32_t compute_macroblock_activity(const ::EncoderContext* ctx, MbInfo& mb,
                                     const uint8_t* const planes[3], int32_t x, int32_t y,
                                     const void* const** prefetch_cursor) {
  const PixelKernelTable& k = ctx->kernels;
  const int32_t stride = ctx->geometry.picture_stride;
  const bool measure_fields =
      ctx->picture.picture_structure == 3 && !ctx->picture.frame_pred_frame_dct;
  // The cursor advances by the number of entries used, so the caller's list needs 8 per macroblock
  // when fields may be measured, else 4.
  if (prefetch_cursor && *prefetch_cursor) {
    int n = measure_fields ? 8 : 4;
    for (int i = 0; i < n; ++i) __builtin_prefetch((*prefetch_cursor)[i]);
    *prefetch_cursor += n;
  }
  const uint8_t* luma = planes[0] + x + static_cast<intptr_t>(y) * stride;
  BlockMeasures frame = measure_luma(k, luma, stride, false);
  uint32_t s = frame.sum_e, lo = frame.min_e, hi = frame.max_e;
  uint32_t top = frame.top, bottom = frame.bottom;
  mb.dct_type = 0;
  if (measure_fields && s > 0x23FFF) {
    BlockMeasures field = measure_luma(k, luma, stride, true);
    // Kept even when frame DCT wins below, because the field vector search needs per-field sums.
    top = field.top;
    bottom = field.bottom;
    // Field DCT must win by more than about 1/64: against s = 200000, 196900 passes (199976) but
    // 197000 does not (200078).
    if (field.sum_e + field.sum_e / 64 < s) {
      mb.dct_type = 1;
      lo = field.min_e;
      hi = field.max_e;
      s = field.sum_e;
    }
  }
  uint32_t s4 = (s + 2) >> 2;
  uint32_t cost = (s4 + 7) >> 4;
  if (ctx->mpeg2_stream) {
    mb.activity = cost;
  } else {
    const int32_t cstride = ctx->geometry.picture_chroma_stride;
    const intptr_t coff = x / 2 + static_cast<intptr_t>(y / 2) * cstride;
    int32_t cb[2], cr[2];
    k.variance_8x8(planes[1] + coff, cstride, cb);
    k.variance_8x8(planes[2] + coff, cstride, cr);
    for (uint32_t e : {static_cast<uint32_t>(cb[0]), static_cast<uint32_t>(cr[0])}) {
      if (e < lo) lo = e;
      if (e > hi) hi = e;
    }
    // Chroma raises activity but not cost: with s4, cb and cr all 1600, activity is 225 and cost
    // 100.
    uint32_t t = s4 + static_cast<uint32_t>(cb[0]) + static_cast<uint32_t>(cr[0]);
    mb.activity = (t + t / 2 + 7) >> 5;
  }
  mb.cost = cost;
  mb.var_min = static_cast<int32_t>((lo + 7) >> 4);
  mb.var_max = static_cast<int32_t>((hi + 7) >> 4);
  mb.luma_sum_top = static_cast<int16_t>(top);
  mb.luma_sum_bottom = static_cast<int16_t>(bottom);
  return cost;
}

}  // namespace tarnenc
