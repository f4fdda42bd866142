// Two-pass variable-bit-rate planning: the first pass records one
// PassStatsRecord per coded picture (multipass file 0, coding order); before
// the second pass the whole sequence is planned from them into file 1
// (display order, planned size in the last word), which the second pass's
// planner members then follow picture by picture.
#pragma once
#include <cstddef>
#include <cstdint>

struct EncoderContext;

namespace tarnenc {

struct PictureChoice;

// One picture of the multipass files: twelve little-endian 32-bit words.
struct PassStatsRecord {
  int32_t picture_type;    // 1 I, 2 P, 3 B
  int32_t closed_gop;      // of the GOP, I pictures only
  int32_t scene_cut_type;  // 0, 2, 3
  int32_t scene_flags;
  int32_t frame_number;  // frame number + planner_frame_base
  int32_t complexity_estimate;
  int32_t bits_per_mb;  // slice-data bits / mb_count the picture took
  int32_t sqrt_complexity;
  int32_t sqrt_cost_intra;
  int32_t sqrt_cost_inter;
  int32_t sqrt_cost_bidir;
  int32_t target_bits;  // 0 in file 0; the planned size in file 1
};
static_assert(sizeof(PassStatsRecord) == 48, "multipass file record");
static_assert(offsetof(PassStatsRecord, frame_number) == 16, "multipass file record");
static_assert(offsetof(PassStatsRecord, bits_per_mb) == 24, "multipass file record");
static_assert(offsetof(PassStatsRecord, sqrt_cost_bidir) == 40, "multipass file record");
static_assert(offsetof(PassStatsRecord, target_bits) == 44, "multipass file record");

// One picture of the second-pass plan.
struct PassPlanRecord {
  int32_t picture_type;
  int32_t target_bits;
  int32_t buffer_level;
  int32_t marked;
};

void plan_picture_done_pass1(EncoderContext* ctx, int frame);
// Reads file 0 and writes file 1; returns the number of pictures planned.
int plan_second_pass(EncoderContext* ctx);
int32_t clamp_plan_to_vbv(PassPlanRecord* plan, int n, int32_t start, int32_t size, int32_t bpp);
// Display order <-> coding order of plan records (each reference before the
// B pictures shown before it) and back.
void plan_display_to_coding(PassPlanRecord* plan, int n);

void plan_add_frame_pass2(EncoderContext* ctx, int ring_index);
int plan_next_picture_type_pass2(EncoderContext* ctx, PictureChoice* choice, int available,
                                 int flush);
int plan_store_picture_stats_pass2(EncoderContext* ctx, int frame, int redecide, double activity,
                                   double intra, double inter, double bidir, int type);
int plan_picture_bit_target_pass2(EncoderContext* ctx, int frame, int buffer);

// The multipass step of reset_planner: chooses the pass and installs the
// members of the planner slots that differ from one-pass coding. Returns 1
// when the second-pass members were installed.
int select_multipass_members(EncoderContext* ctx);
// Closes files 0 and 1 when a multipass mode is on (shutdown).
void close_pass_files(EncoderContext* ctx);

}  // namespace tarnenc
