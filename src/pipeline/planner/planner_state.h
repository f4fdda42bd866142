// The planner's entry points in the encoder instance (one implementation is
// installed at start-up; the reordering step calls them).
#pragma once

#include <cstdint>

struct EncoderContext;

namespace tarnenc {

struct VContent;

struct PictureChoice {
  int32_t picture_type;
  int32_t index;
};

struct PlannerSlots {
  void (*add_frame)(EncoderContext* ctx, int ring_index);
  int (*next_picture_type)(EncoderContext* ctx, PictureChoice* choice, int available, int flush);
  int (*scene_value_of)(VContent* vc, int frame);
  int (*scene_cut_of)(VContent* vc, int frame);
  int (*store_picture_stats)(EncoderContext* ctx, int frame, int redecide, double activity,
                             double intra, double inter, double bidir, int type);
  int (*picture_bit_target)(EncoderContext* ctx, int frame, int buffer);
  void (*picture_done)(EncoderContext* ctx, int frame);
  void (*clear_back)(VContent* vc, int index);
};

}  // namespace tarnenc
