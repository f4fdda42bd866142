// Look-ahead picture planner: one PlanEntry per picture in coding and ahead of
// it, in a ring of 512. Decides picture types and GOP starts and gives each
// picture its bit target. Runs on the coding thread only. Computes in
// extended precision; every real-to-integer conversion truncates toward zero.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pipeline/planner/planner_state.h"
#include "pipeline/vobu_verifier.h"

struct EncoderContext;

namespace tarnenc {

constexpr int kPlanRing = 512;
constexpr int kPlanMask = 0x1ff;

enum PlanFlags : uint32_t {
  PLAN_MEASURED = 0x1,
  PLAN_ESTIMATED = 0x2,
  PLAN_DEFAULT_STATS = 0x10,
  PLAN_STATS_FILLED = 0x20,
  PLAN_RAW_COPIED = 0x10000,
  PLAN_ALLOCATED = 0x1000000,
  PLAN_CODED = 0x2000000,
  PLAN_IN_USE = 0xff000000u,
};

struct PlanEntry {
  int32_t frame_number;
  int32_t source_status;
  uint32_t flags;
  int32_t scene_cut_type;
  int32_t scene_flags;
  int32_t break_flags;
  int32_t pass_closed_gop;
  int32_t raw_picture_size;
  int32_t raw_picture_info;
  int32_t raw_tag;
  int32_t complexity;
  int32_t p_stats[6];
  int32_t b_stats[4];
  int32_t picture_type;
  double cost_intra, cost_inter, cost_bidir;
  int32_t target_bits;
  int32_t buffer_level;
  double complexity_estimate;
  double base_bits_per_mb;
};

struct VContent {
  void* (*malloc_fn)(size_t);
  void (*free_fn)(void*);
  int32_t history_length;
  int32_t window_length;
  int32_t head;
  int32_t gop_start_frame;
  int32_t anchor_count;
  int32_t immediate_i;
  int32_t first_gop;
  int32_t closed_gop_countdown;
  int32_t closed_gop;
  int32_t last_ref_at_cut;
  int32_t pass_state;  // multipass files: 0 not yet chosen, 1 first pass writing file 0, 2
                       // following file 1
  VOBU_Verifier vobu;
  PlanEntry entries[kPlanRing];
};

void reset_planner(EncoderContext* ctx, int start);
void plan_add_frame(EncoderContext* ctx, int ring_index);
int plan_next_picture_type(EncoderContext* ctx, PictureChoice* choice, int available, int flush);
int plan_scene_value_of(VContent* vc, int frame);
int plan_scene_cut_of(VContent* vc, int frame);
int plan_store_picture_stats(EncoderContext* ctx, int frame, int redecide, double activity,
                             double intra, double inter, double bidir, int type);
int plan_picture_bit_target(EncoderContext* ctx, int frame, int buffer);
int plan_picture_bit_target_fixed(EncoderContext* ctx, int frame, int buffer);
void plan_picture_done(EncoderContext* ctx, int frame);
void plan_clear_back(VContent* vc, int index);
int assign_picture_types(EncoderContext* ctx, int nb);

// Internal helpers shared by the planner's files.
PlanEntry* plan_entry(VContent* vc, int index);
int find_plan_index(const VContent* vc, int frame);
void fill_default_stats(EncoderContext* ctx);

// Window statistics and allocation (the rate model is rate control's).
struct WindowStats {
  int32_t counts[3];  // I, P, B measured entries
  double costs[6];    // I intra; P intra, inter; B intra, inter, bidir
  int32_t words[11];  // complexity, p_stats[6], b_stats[4]
};
int average_window_stats(EncoderContext* ctx, WindowStats* out, int index, int include_own);
int allocate_window_bits(EncoderContext* ctx, PlanEntry** list, int n, long double budget,
                         const long double w[3]);
int build_window_list(EncoderContext* ctx, int index, PlanEntry** list, int max);

}  // namespace tarnenc
