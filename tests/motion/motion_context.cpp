#include "motion_context.h"

#include <cstring>

#include "kernels/prediction/motion_comp.h"
#include "test_context.h"

using namespace tarnenc;

namespace motion_test {

namespace {
int quiet_printf(const char*, ...) { return 0; }
}  // namespace

MotionContext::MotionContext(int w_, int h_, int mode_word, int threads) : w(w_), h(h_) {
  ctx_ = tarnenc_test::new_test_context();
  int mbs = (w / 16) * (h / 16);
  mb.assign(mbs, MbInfo{});
  mb_p.assign(mbs, MbPInfo{});
  pred.assign(static_cast<size_t>(mbs) * 6 * 64, 0);
  kernels = reference_kernels();
  ctx_->kernels = kernels;
  ctx_->host_services.malloc = std::malloc;
  ctx_->host_services.free = std::free;
  ctx_->host_services.err_printf = quiet_printf;
  ctx_->host_services.wrn_printf = quiet_printf;
  ctx_->geometry.coded_width = w;
  ctx_->geometry.coded_height = h;
  ctx_->geometry.picture_stride = w;
  ctx_->geometry.picture_chroma_stride = w / 2;
  ctx_->geometry.picture_height = h;
  ctx_->geometry.mb_width = w / 16;
  ctx_->geometry.mb_height = h / 16;
  ctx_->geometry.mb_count = mbs;
  ctx_->geometry.blocks_per_mb = 6;
  ctx_->geometry.last_mb_x = w - 16;
  ctx_->picture.picture_structure = 3;
  ctx_->picture.frame_pred_frame_dct = 1;
  ctx_->mpeg2_stream = 1;
  ctx_->motion->me_thread_count = static_cast<uint8_t>(threads);
  ctx_->params.motion_search_mode = mode_word;
  ctx_->params.me_quant = 2;
  ctx_->mb_P = mb_p.data();
  ctx_->mb = mb.data();
  ctx_->picture.b_group_length = 2;
  for (int i = 0; i < 4; ++i) ctx_->picture.vector_limits[i] = 64;
  install_encoder_pred(&ctx_->pred, 1, CPU_MMX | CPU_SSE2);
  setup_motion_estimation(ctx_);
}

MotionContext::~MotionContext() {
  motion_estimator_free(ctx_);
  tarnenc_test::free_test_context(ctx_);
}

void MotionContext::set_pictures(Picture* fwd, Picture* bwd, Picture* cur) {
  auto set = [](PicturePlanes& p, Picture* pic) {
    p.src_y = p.rec_y = pic->y.data();
    p.src_cb = p.rec_cb = pic->cb.data();
    p.src_cr = p.rec_cr = pic->cr.data();
  };
  set(ctx_->picture.fwd_ref, fwd);
  set(ctx_->picture.bwd_ref, bwd);
  set(ctx_->picture.cur_pic, cur);
  if (ctx_->fwd_filtered) {
    YCbCrPlanes f{fwd->y.data(), fwd->cb.data(), fwd->cr.data()};
    YCbCrPlanes b{bwd->y.data(), bwd->cb.data(), bwd->cr.data()};
    ctx_->motion->motion_slots.prepare_reference(ctx_, ctx_->fwd_filtered, &f);
    ctx_->motion->motion_slots.prepare_reference(ctx_, ctx_->bwd_filtered, &b);
    ctx_->picture.fwd_ref.filtered = ctx_->fwd_filtered;
    ctx_->picture.bwd_ref.filtered = ctx_->bwd_filtered;
  }
}

void MotionContext::estimate(int picture_type, int range, int me_picture_type) {
  ctx_->picture.picture_coding_type = picture_type;
  ctx_->picture.me_picture_type = me_picture_type ? me_picture_type : picture_type;
  YCbCrPlanes p{pred.data(), nullptr, nullptr};
  set_search_ranges(ctx_, range);
  estimate_picture_motion(ctx_, &p, mb.data());
}

}  // namespace motion_test
