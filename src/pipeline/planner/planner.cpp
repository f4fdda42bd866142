/*
 * Keeps the ring of plan entries behind the picture type and bit target decisions, with the newest
 * added frame at head, history behind it and projected frames ahead. A reset must come first: it
 * seeds the history and installs the functions the sequencer calls. Each added frame then moves
 * head on, numbers the entries ahead, copies words from the source queue, marks listed breaks and
 * refills estimated statistics from measured ones. Once a picture is coded, the closed GOP and
 * anchor counters advance, and they steer the type of the next reference.
 */
#include "pipeline/planner/planner.h"

#include <algorithm>
#include <cstring>

#include "common/context.h"
#include "common/picture_type.h"
#include "pipeline/planner/two_pass.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"

namespace tarnenc {

namespace {

constexpr int32_t kDefaultComplexity = 90000;
// The first three values repeat in the last three. prepare_window reads them as intra cost, inter
// cost and base bits per macroblock.
constexpr int32_t kDefaultPStats[6] = {900, 13456, 8, 900, 13456, 8};
constexpr int32_t kDefaultBStats[4] = {256, 900, 5476, 12};

bool in_use(const PlanEntry& e) { return (e.flags & PLAN_IN_USE) != 0; }

void seed_default_stats(PlanEntry& e) {
  e.complexity = kDefaultComplexity;
  std::memcpy(e.p_stats, kDefaultPStats, sizeof e.p_stats);
  std::memcpy(e.b_stats, kDefaultBStats, sizeof e.b_stats);
}

// Sums for the running averages of fill_default_stats.
struct StatSums {
  // P and B figures are summed just from pictures of their own type, so each has its own divisor;
  // complexity is summed over every picture added.
  uint32_t n = 0, np = 0, nb = 0;
  uint64_t complexity = 0, p[6] = {}, b[4] = {};
  void add(const PlanEntry& e) {
    ++n;
    complexity += uint32_t(e.complexity);
    if (e.picture_type == PICTURE_TYPE_P) {
      ++np;
      for (int i = 0; i < 6; ++i) p[i] += uint32_t(e.p_stats[i]);
    } else if (e.picture_type == PICTURE_TYPE_B) {
      ++nb;
      for (int i = 0; i < 4; ++i) b[i] += uint32_t(e.b_stats[i]);
    }
  }
};

// Rounds to nearest: a sum of 7 over 2 gives (7 + 1) / 2 = 4. n must not be 0, which the callers
// test first.
int32_t rounded_average(uint64_t sum, uint32_t n) { return int32_t(uint32_t((sum + n / 2) / n)); }

}  // namespace

PlanEntry* plan_entry(VContent* vc, int index) { return &vc->entries[index & kPlanMask]; }

// Searches from head backwards, so frames ahead of head are not found. A miss returns head, which
// is a valid index but belongs to another frame.
int find_plan_index(const VContent* vc, int frame) {
  for (int k = 0; k < vc->history_length; ++k) {
    const int i = (vc->head - k) & kPlanMask;
    if (in_use(vc->entries[i]) && vc->entries[i].frame_number == frame) return i;
  }
  return vc->head & kPlanMask;
}

void reset_planner(EncoderContext* ctx, int start) {
  VContent* vc = ctx->sequencer->v_content;
  const auto& s = ctx->params;
  std::memset(vc->entries, 0, sizeof vc->entries);
  vobu_init(&vc->vobu, s.frame_rate,
            (s.settings_flags & SETTINGS_VOBU_VERIFIER) ? kVobuActiveMode : s.video_type);
  vc->head = 0;
  vc->history_length = 16;
  vc->window_length = 16;
  vc->last_ref_at_cut = 0;
  if (start == 0) {
    vc->closed_gop = 1;
    vc->immediate_i = (s.settings_flags & SETTINGS_GOP_START_FIRST) ? 0 : 1;
  } else {
    vc->closed_gop = vc->immediate_i = (s.settings_flags & SETTINGS_GOP_START_LATER) ? 1 : 0;
  }
  vc->first_gop = 1;
  vc->gop_start_frame = -start;
  vc->closed_gop_countdown = 0;
  const int m = s.M > 0 ? s.M : 1;
  vc->anchor_count = int32_t((long double)s.anchors_per_gop - (long double)(s.N - start) / m);
  vc->head = kPlanRing - 1;
  // Seeds the sixteen entries that history_length covers. Their flags include 0x2000000, which
  // fill_default_stats accepts like a measurement, so the first frames have something to average.
  // With head on the last slot, the first added frame lands in slot 0.
  for (int k = 0; k < 16; ++k) {
    PlanEntry& e = vc->entries[(kPlanRing - 1 - k) & kPlanMask];
    seed_default_stats(e);
    e.flags = 0x3000030;
  }
  PlannerSlots& slots = ctx->sequencer->planner_slots;
  slots.add_frame = plan_add_frame;
  slots.next_picture_type = plan_next_picture_type;
  slots.scene_value_of = plan_scene_value_of;
  slots.scene_cut_of = plan_scene_cut_of;
  slots.store_picture_stats = plan_store_picture_stats;
  slots.picture_bit_target = (s.settings_flags & SETTINGS_IMX_CONSTANT_SIZE)
                                 ? plan_picture_bit_target_fixed
                                 : plan_picture_bit_target;
  slots.picture_done = plan_picture_done;
  slots.clear_back = plan_clear_back;
  select_multipass_members(ctx);
}

void plan_add_frame(EncoderContext* ctx, int ring_index) {
  VContent* vc = ctx->sequencer->v_content;
  SourceQueue* q = &ctx->sequencer->source_queue;
  vc->head = (vc->head + 1) & kPlanMask;
  SourceBuffer* buf = queue_slot(q, ring_index);
  if (!buf) return;
  plan_entry(vc, vc->head)->source_status = int32_t(buf->buffer_status.load());
  const int f = buf->frame_number;
  const int span = vc->window_length + ctx->params.M;
  for (int k = 0; k < span; ++k) {
    const int idx = (vc->head + k) & kPlanMask;
    PlanEntry& e = vc->entries[idx];
    if (!in_use(e)) {
      e.frame_number = f + k;
      e.flags = PLAN_ALLOCATED;
    } else if (e.frame_number != f + k) {
      ctx->host_services.inf_printf("SANITY: Planning queue err, idx=%d, frame =%d (%d)", idx,
                                    e.frame_number, f + k);
      e.frame_number = f + k;
    }
  }
  // Scene words are refreshed while the frame is queued; pass-through words once.
  // Only buffers made ready are read: the put thread still writes the scene
  // words of those in the analysis delay.
  const int ready = q->ready_index.load(std::memory_order_acquire);
  // Both rings are walked in step from the new frame. The end test follows the copy, so the new
  // frame itself is read before the ready index can stop the walk.
  for (int pass = 0; pass < 2; ++pass) {
    int pos = ring_index;
    int idx = vc->head;
    for (;;) {
      PlanEntry& e = vc->entries[idx];
      SourceBuffer* b = queue_slot(q, pos);
      if (!in_use(e) || !b) break;
      if (b->frame_number == e.frame_number) {
        if (pass == 0) {
          e.scene_cut_type = b->scene_cut_type;
          e.scene_flags = b->scene_values[0];
          e.break_flags = b->scene_values[1];
        } else if (!(e.flags & PLAN_RAW_COPIED)) {
          e.raw_picture_size = b->raw_picture_size;
          e.raw_picture_info = b->raw_picture_info;
          e.raw_tag = b->raw_tag;
          e.flags |= PLAN_RAW_COPIED;
        }
      }
      pos = (pos + 1) & kSourceRingMask;
      idx = (idx + 1) & kPlanMask;
      if (pos == ring_index || idx == vc->head || pos == ready) break;
    }
  }
  // Runs after the copy above, which would otherwise overwrite the cut type and flags set here.
  // One pass over the list is enough because list and entries both ascend.
  if (const GopBreakEntry* list = ctx->params.gop_breaks) {
    const GopBreakEntry* item = list;
    for (int k = 0; k < kPlanRing; ++k) {
      PlanEntry& e = vc->entries[(vc->head + k) & kPlanMask];
      if (!in_use(e)) break;
      while (item->frame_number != 0xFFFFFFFFu && item->frame_number < uint32_t(e.frame_number))
        ++item;
      if (item->frame_number == 0xFFFFFFFFu) break;
      if (item->frame_number == uint32_t(e.frame_number)) {
        // Frame 0 opens a GOP anyway, so it gets the break's flags but no forced cut.
        if (e.frame_number == 0) {
          e.break_flags = int32_t(item->flags);
          if (item->flags & 0x4) ctx->sequencer->planner_frame_base = int32_t(item->flags >> 8);
        } else {
          e.scene_cut_type = 3;
          e.break_flags = int32_t(item->flags);
        }
      }
    }
  }
  fill_default_stats(ctx);
}

void fill_default_stats(EncoderContext* ctx) {
  VContent* vc = ctx->sequencer->v_content;
  StatSums sums;
  int remaining = 0;
  bool seeded = false;
  for (int k = 0; k < vc->window_length; ++k) {
    const PlanEntry& e = vc->entries[(vc->head + k) & kPlanMask];
    if (e.flags & 0x2000001) {
      sums.add(e);
      // A change at the measured picture makes its figures stand alone; otherwise history fills up
      // the average.
      remaining = (e.scene_flags & 1) ? 0 : vc->history_length - 1;
      seeded = true;
      break;
    }
  }
  // Nothing ahead measured yet (the usual case: coded pictures lie behind the
  // head): average over the whole history.
  if (!seeded) remaining = vc->history_length;
  for (int k = 0; remaining > 0 && k < kPlanRing; ++k) {
    const PlanEntry& e = vc->entries[(vc->head - k) & kPlanMask];
    if (e.flags & 0x2000001) {
      sums.add(e);
      --remaining;
    }
    // The entry at the change still counts, but nothing older does. If head itself carries the bit
    // and is not measured, nothing is summed and the defaults stay.
    if (e.scene_flags & 1) break;
  }
  int32_t complexity = kDefaultComplexity;
  int32_t p[6], b[4];
  std::memcpy(p, kDefaultPStats, sizeof p);
  std::memcpy(b, kDefaultBStats, sizeof b);
  if (sums.n) complexity = rounded_average(sums.complexity, sums.n);
  if (sums.np)
    for (int i = 0; i < 6; ++i) p[i] = rounded_average(sums.p[i], sums.np);
  if (sums.nb)
    for (int i = 0; i < 4; ++i) b[i] = rounded_average(sums.b[i], sums.nb);
  // Entries get the figures for all picture types, since their type may still change before they
  // are coded.
  for (int k = 0; k < 2 * vc->window_length; ++k) {
    PlanEntry& e = vc->entries[(vc->head + k) & kPlanMask];
    if (!in_use(e) || (e.flags & PLAN_DEFAULT_STATS)) continue;
    e.complexity = complexity;
    std::memcpy(e.p_stats, p, sizeof p);
    std::memcpy(e.b_stats, b, sizeof b);
    e.flags = (e.flags & ~0xf0u) | PLAN_STATS_FILLED;
  }
}

void plan_picture_done(EncoderContext* ctx, int frame) {
  VContent* vc = ctx->sequencer->v_content;
  PlanEntry* e = plan_entry(vc, find_plan_index(vc, frame));
  e->flags |= PLAN_CODED;
  const int type = ctx->picture.picture_coding_type;
  if (type == PICTURE_TYPE_I || type == PICTURE_TYPE_P) vc->last_ref_at_cut = e->scene_flags & 1;
  if (type == PICTURE_TYPE_I) {
    // In 64 bits: the period is the host's word (INT_MIN counts down too).
    const int64_t from =
        vc->closed_gop_countdown > 0 ? vc->closed_gop_countdown : ctx->params.closed_gop_period;
    vc->closed_gop_countdown = int32_t(std::max<int64_t>(from - 1, INT32_MIN));
    vc->anchor_count = 0;
  }
  if (type == PICTURE_TYPE_I || type == PICTURE_TYPE_P) {
    vc->anchor_count += 1;
    if (vc->anchor_count >= ctx->params.anchors_per_gop) vc->anchor_count = 0;
  }
}

void plan_clear_back(VContent* vc, int index) {
  // Keeps index and the history_length entries behind it: index 20 and a history of 12 clear from
  // 7 down. An entry without flags ends the loop, as it is already empty.
  for (int k = 0; k < kPlanRing; ++k) {
    PlanEntry& e = vc->entries[(index - vc->history_length - 1 - k) & kPlanMask];
    if (!e.flags) break;
    e = PlanEntry{};
  }
}

int plan_scene_cut_of(VContent* vc, int frame) {
  return vc->entries[find_plan_index(vc, frame)].scene_cut_type;
}
int plan_scene_value_of(VContent* vc, int frame) {
  return vc->entries[find_plan_index(vc, frame)].scene_flags;
}

}  // namespace tarnenc
