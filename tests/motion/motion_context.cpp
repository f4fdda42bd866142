/*
 * Runs motion estimation by itself, without coding, on pictures the caller owns and on result
 * buffers that this object holds and lends to the context.
 */
#include "motion_context.h"

#include "motion_setup.h"
#include "test_context.h"

using namespace tarnenc;

namespace motion_test {

MotionContext::MotionContext(int w_, int h_, int mode_word, int threads) : w(w_), h(h_) {
  ctx_ = tarnenc_test::new_test_context();
  int mbs = (w / 16) * (h / 16);
  mb.assign(mbs, MbInfo{});
  mb_p.assign(mbs, MbPInfo{});
  // Six blocks of 64 samples per macroblock: 176x144 has 99 macroblocks and takes 38016 bytes.
  pred.assign(static_cast<size_t>(mbs) * 6 * 64, 0);
  kernels = reference_kernels();
  ctx_->kernels = kernels;
  tarnenc_test::setup_motion_context(ctx_, {w, h, mode_word, threads, 64, mb.data(), mb_p.data()});
}

MotionContext::~MotionContext() {
  motion_estimator_free(ctx_);
  tarnenc_test::free_test_context(ctx_);
}

void MotionContext::set_pictures(Picture* fwd, Picture* bwd, Picture* cur) {
  auto planes = [](Picture* p) { return YCbCrPlanes{p->y.data(), p->cb.data(), p->cr.data()}; };
  tarnenc_test::set_motion_pictures(ctx_, planes(fwd), planes(bwd), planes(cur));
}

void MotionContext::estimate(int picture_type, int range, int me_picture_type) {
  ctx_->picture.picture_coding_type = picture_type;
  ctx_->picture.me_picture_type = me_picture_type ? me_picture_type : picture_type;
  YCbCrPlanes p{pred.data(), nullptr, nullptr};
  set_search_ranges(ctx_, range);
  estimate_picture_motion(ctx_, &p, mb.data());
}

}  // namespace motion_test
