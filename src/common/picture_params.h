// PictureParams: what every stage reads of the picture being coded. The
// picture driver and the reordering step write it, once per picture, before
// motion estimation runs; motion estimation and slice coding only read it
// (re-typing by the planner rewrites it, then estimates again). Embedded by
// value in EncoderContext, so it is zeroed with the context and keeps its
// values from one picture to the next (the vector limits of an I picture, the
// picture counters, the per-picture flags of a pulldown mode that leaves them).
#pragma once
#include <cstdint>

#include "common/mb_info.h"

namespace tarnenc {

// skip_level below 1: whether the planner may skip pictures on its own
enum SkipLevel : int32_t {
  SKIP_LEVEL_NEVER = -2,
  SKIP_LEVEL_FORBIDDEN = -1,  // a skip the planner would need aborts the encode
  SKIP_LEVEL_AUTOMATIC = 0,
};

struct PictureParams {
  int32_t picture_coding_type;  // 1 I, 2 P, 3 B
  int32_t me_picture_type;      // 1 I, 2 P, 3 B, 5 B predicted backward only
  int32_t zero_motion_mode;
  int32_t recon_needed;
  int32_t b_group_length;
  int32_t b_index;
  int32_t vector_limits[4];  // forward h, v, backward h, v; full pels
  int32_t temporal_reference;
  int32_t forw_hor_f_code;
  int32_t forw_vert_f_code;
  int32_t back_hor_f_code;
  int32_t back_vert_f_code;
  // search windows in full pels (forward h, v, backward h, v), clipped to the
  // vector limits; 1 where the picture has no such direction
  int32_t sxf;
  int32_t syf;
  int32_t sxb;
  int32_t syb;
  int32_t intra_dc_precision;
  int32_t picture_structure;
  int32_t top_field_first;
  int32_t frame_pred_frame_dct;
  int32_t q_scale_type;
  int32_t intra_vlc_format;
  int32_t alternate_scan;
  int32_t repeat_first_field;
  int32_t progressive_frame;
  int32_t display_number;
  int32_t coded_count;
  int32_t gop_start;
  int32_t gop_i_display;
  int32_t frames_coded;
  double vbv_delay;
  int64_t picture_dts;  // time_unit ticks
  int64_t picture_pts;
  int32_t i_picture_delay;
  int32_t pulldown_phase;  // display_number + planner_frame_base
  int32_t closed_gop;      // closed_gop of the current GOP
  int32_t skip_level;      // SkipLevel, or 1..4 the level the host asks for
  int32_t abort_on_vbv_underflow;
  uint32_t unit_start_pos;  // byte position where the current picture unit starts

  // the forward and backward references and the picture being coded
  PicturePlanes fwd_ref;
  PicturePlanes bwd_ref;
  PicturePlanes cur_pic;
};

}  // namespace tarnenc
