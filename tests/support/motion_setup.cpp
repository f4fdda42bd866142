/*
 * Fills an encoder context by hand with what motion estimation reads, then points its pictures at
 * the caller's planes. setup_motion_context comes first, because set_motion_pictures calls through
 * the motion slots and looks at the filtered buffers; the latter can then be called again for each
 * new set of pictures.
 */
#include "motion_setup.h"

#include "common/context.h"
#include "kernels/prediction/motion_comp.h"
#include "motion/motion_estimation.h"
#include "motion/motion_estimator.h"

namespace tarnenc_test {

namespace {
int quiet_printf(const char*, ...) { return 0; }
}  // namespace

void setup_motion_context(::EncoderContext* ctx, const MotionSetup& s) {
  ctx->host_services.err_printf = quiet_printf;
  ctx->host_services.wrn_printf = quiet_printf;
  tarnenc::PictureGeometry& g = ctx->geometry;
  g.coded_width = s.width;
  g.coded_height = s.height;
  g.picture_stride = s.width;
  g.picture_chroma_stride = s.width / 2;
  g.picture_height = s.height;
  // Whole macroblocks only: 64x48 gives 4 x 3 = 12 macroblocks, and last_mb_x = 48 is the left
  // edge of the last column in pels.
  g.mb_width = s.width / 16;
  g.mb_height = s.height / 16;
  g.mb_count = g.mb_width * g.mb_height;
  g.blocks_per_mb = 6;
  g.last_mb_x = s.width - 16;
  ctx->picture.picture_structure = 3;
  ctx->picture.frame_pred_frame_dct = 1;
  ctx->picture.b_group_length = 2;
  for (int32_t& limit : ctx->picture.vector_limits) limit = s.vector_limit;
  ctx->mpeg2_stream = 1;
  ctx->motion->me_thread_count = static_cast<uint8_t>(s.threads);
  ctx->params.motion_search_mode = s.mode_word;
  ctx->params.me_quant = 2;
  ctx->mb = s.mb;
  ctx->mb_P = s.mb_p;
  tarnenc::install_encoder_pred(&ctx->pred, 1, CPU_MMX | CPU_SSE2);
  // Comes last, once the sizes, search mode, thread count and macroblock arrays it may depend on
  // are in place.
  tarnenc::setup_motion_estimation(ctx);
}

// Copies plane pointers, not pels, so the caller's planes must outlive their use by the context.
void set_picture_planes(tarnenc::PicturePlanes* p, const tarnenc::YCbCrPlanes& planes) {
  p->src_y = p->rec_y = planes.y;
  p->src_cb = p->rec_cb = planes.cb;
  p->src_cr = p->rec_cr = planes.cr;
}

void set_motion_pictures(::EncoderContext* ctx, const tarnenc::YCbCrPlanes& fwd,
                         const tarnenc::YCbCrPlanes& bwd, const tarnenc::YCbCrPlanes& cur) {
  set_picture_planes(&ctx->picture.fwd_ref, fwd);
  set_picture_planes(&ctx->picture.bwd_ref, bwd);
  set_picture_planes(&ctx->picture.cur_pic, cur);
  // Without a filtered forward buffer the plane pointers are all that is set. The forward buffer
  // is tested for both references, so the two are taken to exist together.
  if (!ctx->fwd_filtered) return;
  ctx->motion->motion_slots.prepare_reference(ctx, ctx->fwd_filtered, &fwd);
  ctx->motion->motion_slots.prepare_reference(ctx, ctx->bwd_filtered, &bwd);
  ctx->picture.fwd_ref.filtered = ctx->fwd_filtered;
  ctx->picture.bwd_ref.filtered = ctx->bwd_filtered;
}

}  // namespace tarnenc_test
