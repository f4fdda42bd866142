// A zeroed encoder context with what motion estimation reads, over pictures
// owned by the fixture.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "motion/motion_estimation.h"
#include "motion_test_support.h"

namespace motion_test {

struct Picture {
  std::vector<uint8_t> y, cb, cr;
  Picture(int w, int h)
      : y(static_cast<size_t>(w) * h, 128),
        cb(static_cast<size_t>(w / 2) * (h / 2), 128),
        cr(cb.size(), 128) {}
};

class MotionContext {
 public:
  MotionContext(int w, int h, int mode_word, int threads = 1);
  ~MotionContext();
  MotionContext(const MotionContext&) = delete;
  MotionContext& operator=(const MotionContext&) = delete;

  EncoderContext* ctx() { return ctx_; }
  // Sets up the references and the current picture planes.
  void set_pictures(Picture* fwd, Picture* bwd, Picture* cur);
  // P (2), B (3) or I (1); runs estimate_picture_motion (macroblock activity
  // included) with search ranges `range`.
  void estimate(int picture_type, int range, int me_picture_type = 0);

  int w, h;
  std::vector<tarnenc::MbInfo> mb;
  std::vector<tarnenc::MbPInfo> mb_p;
  std::vector<uint8_t> pred;
  tarnenc::PixelKernelTable kernels;

 private:
  EncoderContext* ctx_;
};

}  // namespace motion_test
