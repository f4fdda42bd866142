/*
 * Takes pictures one at a time through motion search and slice coding on a test encoder's context.
 * The constructor sets up the search for one mode word and the destructor frees it. Each code()
 * call fills in the picture state, searches, tallies the decisions and codes the slices, so a
 * reference has to be coded before the pictures that predict from it.
 */
#include "motion_coder.h"

#include <cstdlib>

#include "coding/slice_coder.h"
#include "coding/slice_workers.h"
#include "kernels/prediction/motion_comp.h"
#include "motion/motion_estimation.h"
#include "motion_test_support.h"
#include "rate/rate_control.h"

namespace tarnenc::test {

MotionCoder::MotionCoder(const CodingOptions& o, int mode_word, int me_threads) : enc(o) {
  EncoderContext* c = enc.ctx();
  if (!c->host_services.malloc) {
    c->host_services.malloc = std::malloc;
    c->host_services.free = std::free;
  }
  // A position in pels, not a macroblock index: a coded width of 176 gives 160, the left edge of
  // the last column.
  c->geometry.last_mb_x = c->geometry.coded_width - 16;
  c->params.motion_search_mode = mode_word;
  c->params.me_quant = 0;
  c->motion->me_thread_count = static_cast<uint8_t>(me_threads);
  for (int i = 0; i < 4; ++i) c->picture.vector_limits[i] = 32;
  c->picture.b_group_length = 2;
  install_encoder_pred(&c->pred, o.chroma_format, o.cpu_flags);
  setup_motion_estimation(c);
}

MotionCoder::~MotionCoder() {
  EncoderContext* c = enc.ctx();
  motion_estimator_free(c);
}

long MotionCoder::code(int type, int tr, int index, int fwd, int bwd, int b_index) {
  EncoderContext* c = enc.ctx();
  const CodingOptions& o = enc.options();
  c->picture.picture_coding_type = type;
  c->picture.me_picture_type = type;
  c->picture.temporal_reference = tr;
  c->picture.b_index = b_index;
  // 15 is the MPEG-2 value for an unused f_code; the three-bit MPEG-1 field holds at most 7.
  int fi = o.mpeg2 ? 15 : 7;
  c->picture.forw_hor_f_code = c->picture.forw_vert_f_code = c->picture.back_hor_f_code =
      c->picture.back_vert_f_code = fi;
  c->picture.intra_dc_precision = o.mpeg2 ? o.intra_dc_precision : 0;
  c->picture.picture_structure = 3;
  c->picture.top_field_first = flags.top_field_first;
  c->picture.frame_pred_frame_dct = flags.frame_pred_frame_dct;
  c->picture.q_scale_type = 0;
  c->picture.intra_vlc_format = 0;
  c->picture.alternate_scan = 0;
  c->picture.repeat_first_field = 0;
  c->picture.progressive_frame = flags.progressive_frame;
  c->picture.vbv_delay = 0xFFFF;
  c->picture.display_number = tr;
  c->picture.recon_needed = 1;
  c->rate->vbv_fullness = INT32_MAX;
  c->slice_coder->current_quant = o.quant;
  c->rate->picture_target_bits = 400.0 * c->geometry.mb_count;  // 400 bits per macroblock
  c->picture.cur_pic = enc.picture(index).planes();
  // An index of -1 leaves the planes set by an earlier call in place.
  if (fwd >= 0) c->picture.fwd_ref = enc.picture(fwd).planes();
  if (bwd >= 0) c->picture.bwd_ref = enc.picture(bwd).planes();
  // Filtered planes are made only when both references are given, and from the source luma, not
  // the reconstruction. This has to follow the two assignments above, which replace the whole
  // plane sets.
  if (c->fwd_filtered && fwd >= 0 && bwd >= 0) {
    YCbCrPlanes f{enc.picture(fwd).src[0].data(), nullptr, nullptr};
    YCbCrPlanes b{enc.picture(bwd).src[0].data(), nullptr, nullptr};
    c->motion->motion_slots.prepare_reference(c, c->fwd_filtered, &f);
    c->motion->motion_slots.prepare_reference(c, c->bwd_filtered, &b);
    c->picture.fwd_ref.filtered = c->fwd_filtered;
    c->picture.bwd_ref.filtered = c->bwd_filtered;
  }
  // Starts from default decisions so that nothing carries over from the previous picture.
  for (int n = 0; n < c->geometry.mb_count; ++n) {
    c->mb[n] = MbInfo{};
    c->mb[n].mquant = static_cast<int16_t>(o.quant);
  }
  if (type == 1)
    for (int n = 0; n < c->geometry.mb_count; ++n) c->mb_P[n].macroblock_type = 0;
  motion_test::set_search_ranges(c, 16);
  estimate_picture_motion(c, &c->pred_planes, c->mb);
  // The tallies add up over calls. A bidirectional macroblock counts in both forward and backward,
  // and moving looks only at the first vector of each direction.
  for (int n = 0; n < c->geometry.mb_count; ++n) {
    const MbInfo& e = c->mb[n];
    if (e.macroblock_type & MB_FORWARD) ++forward;
    if (e.macroblock_type & MB_BACKWARD) ++backward;
    if ((e.macroblock_type & (MB_FORWARD | MB_BACKWARD)) &&
        (e.vectors[0][0][0] | e.vectors[0][0][1] | e.vectors[0][1][0] | e.vectors[0][1][1]))
      ++moving;
    if (type != 1 && !(e.macroblock_type & MB_INTRA)) {
      ++predicted[type - 2];
      if (e.motion_type == MOTION_FIELD) ++field[type - 2];
    }
  }
  // The writer's count runs on across pictures, so the difference is this picture's share.
  uint64_t before = c->bit_writer.bit_count;
  if (encode_picture_slices(c, 0) != 1) return -1;
  return static_cast<long>(c->bit_writer.bit_count - before);
}

}  // namespace tarnenc::test
