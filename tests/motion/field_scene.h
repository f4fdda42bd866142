// An interlaced scene for the field-motion tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "motion_context.h"

namespace motion_test {

// A textured object with a sharp vertical edge, filmed by an interlaced
// camera: line j of a frame belongs to field j & 1 and shows the scene at that
// field's time, displaced by the object's position then (full pels).
class InterlacedScene {
 public:
  InterlacedScene(int w, int h, unsigned seed)
      : w_(w), h_(h), cw_(w + 2 * kMargin), canvas_(smooth_texture(cw_, h + 2 * kMargin, seed)) {
    for (int y = 0; y < h + 2 * kMargin; ++y)
      for (int x = cw_ / 2; x < cw_; ++x) {
        uint8_t& p = canvas_[static_cast<size_t>(y) * cw_ + x];
        p = static_cast<uint8_t>(std::min(255, p + 60));
      }
  }
  // Frame whose top field shows the object at (tx, ty) and bottom field at (bx, by).
  Picture frame(int tx, int ty, int bx, int by) const {
    Picture p(w_, h_);
    for (int y = 0; y < h_; ++y) {
      int dx = y & 1 ? bx : tx, dy = y & 1 ? by : ty;
      for (int x = 0; x < w_; ++x)
        p.y[static_cast<size_t>(y) * w_ + x] =
            canvas_[static_cast<size_t>(y - dy + kMargin) * cw_ + x - dx + kMargin];
    }
    return p;
  }

 private:
  static constexpr int kMargin = 32;
  int w_, h_, cw_;
  std::vector<uint8_t> canvas_;
};

}  // namespace motion_test
