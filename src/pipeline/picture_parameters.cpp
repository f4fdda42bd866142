// Picture parameters: what the picture's type, its place in the B group and
// the settings make of its f_codes, search windows and flags, and the 3:2
// pulldown flags of its place in the sequence.
#include "pipeline/picture_parameters.h"

#include <algorithm>

#include "common/context.h"
#include "common/picture_type.h"
#include "pipeline/planner/planner.h"
#include "pipeline/sequencer.h"

namespace tarnenc {

namespace {

int vector_limit(int f_code) { return (4 << f_code) - 1; }

int clip_window(int w, int limit) { return w > limit ? limit : w; }

}  // namespace

void set_picture_parameters(EncoderContext* ctx) {
  const auto& s = ctx->params;
  PictureParams& p = ctx->picture;
  const int type = p.picture_coding_type;
  const bool mpeg1 = !ctx->mpeg2_stream;
  if (type == PICTURE_TYPE_I) {
    p.gop_start = p.coded_count;
    p.gop_i_display = p.display_number;
    p.forw_hor_f_code = p.forw_vert_f_code = p.back_hor_f_code = p.back_vert_f_code = 15;
    p.sxf = p.syf = p.sxb = p.syb = 1;
  } else {
    const int idx = type == PICTURE_TYPE_P ? 0 : (p.b_index + 1 < 8 ? p.b_index + 1 : 7);
    const MotionData& md = s.motion_data[idx];
    p.forw_hor_f_code = md.forw_hor_f_code;
    p.forw_vert_f_code = md.forw_vert_f_code;
    if (mpeg1)
      p.forw_hor_f_code = p.forw_vert_f_code = std::max(md.forw_hor_f_code, md.forw_vert_f_code);
    p.sxf = md.sxf;
    p.syf = md.syf;
    if (type == PICTURE_TYPE_P) {
      p.back_hor_f_code = p.back_vert_f_code = 15;
      p.sxb = p.syb = 1;
    } else {
      p.back_hor_f_code = md.back_hor_f_code;
      p.back_vert_f_code = md.back_vert_f_code;
      if (mpeg1)
        p.back_hor_f_code = p.back_vert_f_code = std::max(md.back_hor_f_code, md.back_vert_f_code);
      p.sxb = md.sxb;
      p.syb = md.syb;
    }
    p.vector_limits[0] = vector_limit(p.forw_hor_f_code);
    p.vector_limits[1] = vector_limit(p.forw_vert_f_code);
    p.vector_limits[2] = vector_limit(p.back_hor_f_code);
    p.vector_limits[3] = vector_limit(p.back_vert_f_code);
    p.sxf = clip_window(p.sxf, p.vector_limits[0]);
    p.syf = clip_window(p.syf, p.vector_limits[1]);
    p.sxb = clip_window(p.sxb, p.vector_limits[2]);
    p.syb = clip_window(p.syb, p.vector_limits[3]);
  }
  if (type != PICTURE_TYPE_B && s.N > 1)
    p.recon_needed = 1;
  else
    p.recon_needed = (s.quality_report_level || ctx->stats_log) ? 1 : 0;
  p.temporal_reference = p.display_number - p.gop_start;
  const bool closed = ctx->sequencer->v_content && ctx->sequencer->v_content->closed_gop;
  p.me_picture_type = (type == PICTURE_TYPE_B && p.display_number < p.gop_i_display && closed)
                          ? ME_PICTURE_BACKWARD_ONLY
                          : type;
  const int t = (type >= PICTURE_TYPE_I && type <= PICTURE_TYPE_B) ? type - 1 : 2;
  p.frame_pred_frame_dct = s.frame_pred_dct_tab[t];
  p.q_scale_type = s.qscale_tab[t];
  p.intra_vlc_format = s.intravlc_tab[t];
  p.alternate_scan = s.altscan_tab[t];
}

void pulldown_flags(EncoderContext* ctx) {
  const auto& s = ctx->params;
  ctx->picture.picture_structure = 3;
  if (s.pulldown == 0) return;
  if (s.pulldown == 6 || s.pulldown == 7) {
    ctx->picture.progressive_frame = 1;
    ctx->picture.top_field_first = 0;
    ctx->picture.repeat_first_field = 1;
    return;
  }
  ctx->picture.progressive_frame = 1;
  const bool inverted = s.pulldown == 2 || s.pulldown == 5;
  const int p = ctx->picture.pulldown_phase;
  if (s.progressive_sequence) {
    ctx->picture.repeat_first_field = 1;
    ctx->picture.top_field_first = inverted ? 1 - (p & 1) : (p & 1);
    return;
  }
  const int m = p % 4;
  if (m < 0) return;
  static const int kPlain[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
  static const int kInverted[4][2] = {{1, 1}, {0, 0}, {0, 1}, {1, 0}};
  const int(*t)[2] = inverted ? kInverted : kPlain;
  ctx->picture.top_field_first = t[m][0];
  ctx->picture.repeat_first_field = t[m][1];
}

}  // namespace tarnenc
