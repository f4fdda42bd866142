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

// The f_codes (horizontal, vertical) and search window of one prediction
// direction of a motion data entry.
struct MotionDirection {
  int32_t f_codes[2];
  int32_t window[2];
};

MotionDirection motion_direction(const MotionData& md, int dir) {
  if (dir == 0) return {{md.forw_hor_f_code, md.forw_vert_f_code}, {md.sxf, md.syf}};
  return {{md.back_hor_f_code, md.back_vert_f_code}, {md.sxb, md.syb}};
}

// The words of one prediction direction (0 forward, 1 backward) of the
// picture's parameters.
struct Direction {
  int32_t* f_codes[2];
  int32_t* window[2];
  int32_t* limits;  // two entries of vector_limits
};

Direction direction_of(PictureParams& p, int dir) {
  if (dir == 0)
    return {{&p.forw_hor_f_code, &p.forw_vert_f_code}, {&p.sxf, &p.syf}, &p.vector_limits[0]};
  return {{&p.back_hor_f_code, &p.back_vert_f_code}, {&p.sxb, &p.syb}, &p.vector_limits[2]};
}

// A direction the picture does not predict from: f_codes 15, a window of one
// pel.
void clear_direction(const Direction& d) {
  *d.f_codes[0] = *d.f_codes[1] = 15;
  *d.window[0] = *d.window[1] = 1;
}

// The motion data's f_codes and window; MPEG-1 codes one f_code for both
// components, the larger.
void take_direction(const Direction& d, const MotionDirection& m, bool mpeg1) {
  const int32_t one = std::max(m.f_codes[0], m.f_codes[1]);
  for (int k = 0; k < 2; ++k) {
    *d.f_codes[k] = mpeg1 ? one : m.f_codes[k];
    *d.window[k] = m.window[k];
  }
}

// The vector limits of the direction's f_codes, and its window clipped to them.
void limit_direction(const Direction& d) {
  for (int k = 0; k < 2; ++k) {
    d.limits[k] = vector_limit(*d.f_codes[k]);
    *d.window[k] = std::min(*d.window[k], d.limits[k]);
  }
}

}  // namespace

void set_picture_parameters(EncoderContext* ctx) {
  const auto& s = ctx->params;
  PictureParams& p = ctx->picture;
  const int type = p.picture_coding_type;
  const bool mpeg1 = !ctx->mpeg2_stream;
  if (type == PICTURE_TYPE_I) {
    p.gop_start = p.coded_count;
    p.gop_i_display = p.display_number;
    clear_direction(direction_of(p, 0));
    clear_direction(direction_of(p, 1));
  } else {
    const int idx = type == PICTURE_TYPE_P ? 0 : (p.b_index + 1 < 8 ? p.b_index + 1 : 7);
    const MotionData& md = s.motion_data[idx];
    for (int dir = 0; dir < 2; ++dir) {
      const Direction d = direction_of(p, dir);
      if (dir == 1 && type == PICTURE_TYPE_P)
        clear_direction(d);
      else
        take_direction(d, motion_direction(md, dir), mpeg1);
      limit_direction(d);
    }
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
