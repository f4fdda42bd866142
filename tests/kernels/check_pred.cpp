// Half-pel prediction kernels: each entry of a class's set against the
// portable entry on random and extreme sources, unaligned and at several
// strides, writing into a guarded destination that the averaging entries also
// read. (The entries against the formulas: tests/motion/prediction_test.cpp.)
#include <gtest/gtest.h>

#include "slot_checks.h"

using namespace tarnenc;
using kernels_check::GuardedBytes;
using kernels_check::Random;

namespace {

// Sources: random, all 255, all 0, and 0/255 alternating by pixel.
void fill_source(uint8_t* p, size_t n, int mode, Random& rng) {
  for (size_t i = 0; i < n; ++i)
    p[i] = mode == 0 ? rng.byte() : mode == 1 ? 255 : mode == 2 ? 0 : ((i & 1) ? 255 : 0);
}

void check_entry(PredKernelFn portable, PredKernelFn tested, Random& rng) {
  for (int width : {8, 16})
    for (int mode = 0; mode < 4; ++mode)
      for (int rows : {4, 8, 16})
        for (int src_stride : {16, 24, 33, 40, 720})
          for (int dst_stride : {width, 16, 27}) {
            const int offset = rng.uniform(0, 7);  // unaligned sources and destinations
            GuardedBytes src(static_cast<size_t>(src_stride) * (rows + 1) + 2 * width);
            fill_source(src.data(), src.size(), mode, rng);
            GuardedBytes want(static_cast<size_t>(dst_stride) * rows + width), got(want.size());
            rng.fill(want.data(), want.size());
            std::memcpy(got.data(), want.data(), want.size());
            const int dst_offset = offset & 3;
            const size_t area = static_cast<size_t>(dst_stride) * (rows - 1) + width + dst_offset;
            ASSERT_LE(area, want.size());
            portable(src.data() + offset, want.data() + dst_offset, width, rows, src_stride,
                     dst_stride);
            tested(src.data() + offset, got.data() + dst_offset, width, rows, src_stride,
                   dst_stride);
            ASSERT_EQ(want.first_difference(got), -1)
                << "width " << width << " rows " << rows << " strides " << src_stride << "/"
                << dst_stride << " mode " << mode << " offset " << offset;
          }
}

}  // namespace

std::vector<PredSlotCheck> pred_slot_checks() {
  static const char* const kNames[8] = {"pred_copy",       "pred_copy_avg",   "pred_half_v",
                                        "pred_half_v_avg", "pred_half_h",     "pred_half_h_avg",
                                        "pred_half_hv",    "pred_half_hv_avg"};
  std::vector<PredSlotCheck> checks;
  for (size_t e = 0; e < 8; ++e)
    checks.push_back(
        {kNames[e], e,
         [e](const PredKernelTable& portable, const PredKernelTable& tested, Random& rng) {
           for (int n = 0; n < 20; ++n) check_entry(portable.entry[e], tested.entry[e], rng);
         }});
  return checks;
}
