// GOP structure: which queued picture becomes the next reference, I or P, GOP
// starts at scene cuts and listed breaks, closed GOPs, and the re-decision of a
// P picture into an I picture when its complexity jumps.
#include <cmath>

#include "common/context.h"
#include "common/picture_type.h"
#include "common/shared_words.h"
#include "pipeline/planner/planner.h"
#include "pipeline/sequencer.h"

namespace tarnenc {

namespace {

bool is_ref_type(int t) { return t == 1 || t == 2; }

// First listed break at or after frame: its distance (-1 when none) and flags.
void next_gop_break(const EncoderContext* ctx, int frame, int* distance, uint32_t* flags) {
  *distance = -1;
  *flags = 0;
  // The walk relies on ascending frame numbers ended by 0xFFFFFFFF. Without a list the distance
  // stays -1 and the flags 0; a break on the frame itself gives distance 0.
  const GopBreakEntry* item = ctx->params.gop_breaks;
  if (!item) return;
  while (item->frame_number != 0xFFFFFFFFu && item->frame_number < uint32_t(frame)) ++item;
  *flags = item->flags;
  if (item->frame_number != 0xFFFFFFFFu) *distance = int(item->frame_number - uint32_t(frame));
}

// With min_gop_distance 6, a break 0 to 5 frames ahead is too close and one 6 ahead is not; a
// distance of -1, no break ahead, passes.
bool listed_break_too_close(const EncoderContext* ctx, int frame) {
  int d;
  uint32_t f;
  next_gop_break(ctx, frame, &d, &f);
  return d >= 0 && d < ctx->params.min_gop_distance;
}

}  // namespace

int assign_picture_types(EncoderContext* ctx, int nb) {
  VContent* vc = ctx->sequencer->v_content;
  const int N = ctx->params.N, M = ctx->params.M > 0 ? ctx->params.M : 1;
  const int closed = (vc->closed_gop_countdown == 0 || nb == 0) ? 1 : 0;
  vc->history_length = nb + vc->window_length;
  const int L = N - M + 1 + nb;
  vc->window_length = L;
  int idx = find_plan_index(vc, vc->gop_start_frame);
  int typed = 0;
  for (; typed < L && typed < kPlanRing; ++typed, idx = (idx + 1) & kPlanMask) {
    int t;
    if (typed < nb)
      t = 3;
    else if (typed == nb)
      t = 1;
    else
      t = ((typed - nb) % M == 0) ? 2 : 3;
    vc->entries[idx].picture_type = t;
  }
  // Provisional projection over the rest of the ring.
  for (int k = 0; typed < kPlanRing; ++typed, ++k, idx = (idx + 1) & kPlanMask) {
    const int group = k / M, pos = k % M;
    vc->entries[idx].picture_type = pos != M - 1 ? 3 : (group == 0 ? 1 : 2);
  }
  return closed;
}

// Returns -1 while head waits as a B picture, 0 when head becomes the next reference, and 1 when
// the picture before head must become it first. choice names the entry and type that go with the
// answer.
int plan_next_picture_type(EncoderContext* ctx, PictureChoice* choice, int available, int flush) {
  VContent* vc = ctx->sequencer->v_content;
  const auto& s = ctx->params;
  int chosen = vc->head;
  PlanEntry* E = plan_entry(vc, chosen);
  int result = -1;
  bool step_back = false;
  bool to_finish = false;
  bool raw_ref = false;

  if (E->source_status & 0x4) {
    const int raw_type = E->raw_picture_info & 7;
    // A pre-encoded B picture waits for the reference after it, unless the
    // input ends or the queue has no room left: then it becomes one.
    if (raw_type == PICTURE_TYPE_I || raw_type == PICTURE_TYPE_P || flush) result = 0;
    if (((E->raw_picture_info >> 8) & 0x3ff) == 0) {
      vobu_add_gop(&vc->vobu, E->frame_number - vc->gop_start_frame, ctx->host_services.err_printf);
      vc->gop_start_frame = E->frame_number;
      vc->anchor_count = 0;
    }
    if (result < 0) {
      E->picture_type = PICTURE_TYPE_B;
      to_finish = true;
    } else {
      raw_ref = true;
    }
  }

  if (!to_finish && !raw_ref) {
    bool decided = false;
    // Spread the GOP lengths so that one starts exactly at a listed break.
    int d;
    uint32_t bflags;
    next_gop_break(ctx, E->frame_number, &d, &bflags);
    if (bflags & 0x10) {
      const int L = E->frame_number + d - vc->gop_start_frame;
      // Evens out the lengths when the remainder before the break is under min_gop_distance. With
      // N = 12, a minimum of 6 and L = 40, the remainder is 4, so 40 / (3 + 1) gives four GOPs of
      // 10. The length holds until a type 3 cut resets it.
      if (s.N > 0 && L % s.N < s.min_gop_distance && ctx->break_gop_length == -1)
        ctx->break_gop_length = int32_t((long double)L / (L / s.N + 1) + 0.5L);
      if (L > s.N && ctx->break_gop_length == E->frame_number - vc->gop_start_frame) {
        // The new GOP needs a reference right before it. If a B picture stands there, that one is
        // made the reference first, so the old GOP does not end on a B picture.
        if (!is_ref_type(plan_entry(vc, vc->head - 1)->picture_type)) {
          step_back = true;
          decided = true;
        } else {
          vc->anchor_count = 0;
        }
      }
    }
    if (!decided) {
      const int t = E->scene_cut_type;
      if (t == 3) ctx->break_gop_length = -1;
      bool force = false;
      // A type 2 cut starts a GOP just when the VOBU check, the minimum length and the distance to
      // a listed break all allow it; types from 3 up skip these tests.
      if (t == 2) {
        const int p = E->frame_number - vc->gop_start_frame;
        force = vobu_check_gop(&vc->vobu, p) != -1 &&
                p - ctx->picture.b_group_length >= s.min_gop_distance &&
                !listed_break_too_close(ctx, E->frame_number);
      } else if (t >= 3) {
        force = true;
      }
      if (force) {
        if (!is_ref_type(plan_entry(vc, vc->head - 1)->picture_type)) {
          step_back = true;
          decided = true;
        } else {
          vc->anchor_count = 0;
          // Bit 0 clear asks for a closed GOP: the zero countdown makes assign_picture_types
          // return 1. Bit 1 makes this picture the reference at once, so no B pictures lead it.
          if (!(E->break_flags & 1)) {
            vc->closed_gop = 0;
            vc->closed_gop_countdown = 0;
          }
          if (E->break_flags & 2) {
            result = 0;
            vc->closed_gop_countdown = 0;
          }
          if (E->break_flags & 4)
            ctx->sequencer->planner_frame_base =
                frame_difference(E->break_flags >> 8, E->frame_number);
        }
      }
    }
    if (!decided) {
      // With M = 3, a first GOP that does not open at once takes the third available picture,
      // while later references wait until available reaches 4, unless the projection has already
      // typed this picture P.
      if (flush || s.N == 1 || (vc->immediate_i && vc->anchor_count == 0)) result = 0;
      if (vc->first_gop && !vc->immediate_i && vc->anchor_count == 0 && available == s.M)
        result = 0;
      if (available > s.M) result = 0;
      if (E->picture_type == PICTURE_TYPE_P) result = 0;
      if (result == -1) {
        E->picture_type = PICTURE_TYPE_B;
        to_finish = true;
      }
    }
  }

  if (step_back) {
    available -= 1;
    chosen = (vc->head - 1) & kPlanMask;
    E = plan_entry(vc, chosen);
    result = 1;
  }

  if (!to_finish) {
    // Typing the chosen entry.
    if (vc->anchor_count == 0)
      vc->immediate_i = (s.settings_flags & SETTINGS_GOP_START_LATER) ? 1 : 0;
    const bool raw = (E->source_status & 0x4) != 0;
    // B pictures in front of the stream's first I picture have nothing to
    // predict from before it: that GOP is closed.
    const bool opening = vc->first_gop != 0;
    int type;
    if (raw) {
      type = E->raw_picture_info & 7;
      // The stream opens with an I picture whatever the host's first
      // reference is; a B picture made a reference is coded as one of ours.
      if (vc->first_gop || (type == PICTURE_TYPE_B && vc->anchor_count == 0))
        type = PICTURE_TYPE_I;
      else if (type == PICTURE_TYPE_B)
        type = PICTURE_TYPE_P;
      if (type == PICTURE_TYPE_I) {
        vc->anchor_count = 0;
        if (E->raw_picture_info & 0x10)
          vc->closed_gop_countdown = 0;
        else if (vc->closed_gop_countdown == 0)
          vc->closed_gop_countdown = 1;
      }
    } else {
      type = vc->anchor_count == 0 ? PICTURE_TYPE_I : PICTURE_TYPE_P;
    }
    E->picture_type = type;
    if (type == PICTURE_TYPE_I) {
      int count = 0;
      while (count < available - 1 &&
             plan_entry(vc, chosen - count - 1)->picture_type == PICTURE_TYPE_B)
        ++count;
      const int g = E->frame_number - count;
      vobu_add_gop(&vc->vobu, g - vc->gop_start_frame, ctx->host_services.err_printf);
      vc->gop_start_frame = g;
      vc->closed_gop = assign_picture_types(ctx, count);
      vc->first_gop = 0;
      // For a pre-encoded picture this replaces the result of assign_picture_types, which would
      // also call a GOP closed merely for having no leading B pictures.
      if (raw) vc->closed_gop = ((E->raw_picture_info & 0x10) || (opening && count > 0)) ? 1 : 0;
    }
  }

  if (E->scene_cut_type == 3) vobu_reset(&vc->vobu);
  choice->picture_type = E->picture_type;
  choice->index = chosen;
  return result;
}

int plan_store_picture_stats(EncoderContext* ctx, int frame, int redecide, double a, double b,
                             double c, double d, int type) {
  VContent* vc = ctx->sequencer->v_content;
  PlanEntry* E = plan_entry(vc, find_plan_index(vc, frame));
  WindowStats ws;
  average_window_stats(ctx, &ws, int(E - vc->entries), 0);
  const uint32_t A0 = uint32_t(ws.words[0]);
  const uint32_t ta = uint32_t(int64_t(a));
  int change = 0;
  if (type == PICTURE_TYPE_I || type == PICTURE_TYPE_P) {
    // Flags a jump beyond three times the window average or a drop below a third of it: with an
    // average of 30000, 90001 sets 1 and 9999 sets 2.
    if (3ull * A0 < ta) change = 1;
    if (3ull * ta < A0) change = 2;
  }
  if (type == PICTURE_TYPE_P) {
    const int64_t tb = int64_t(b), tc = int64_t(c);
    if ((tb >> 1) > tc + (tc >> 2)) change |= 8;
    if (5 * b + 4 * c + 3 * d > 6 * a) change |= 0x10;
  }
  // Bit 0 ends the averaging in fill_default_stats at this picture, so figures from before the
  // change do not reach later estimates.
  if (change) E->scene_flags |= 1;
  if (change & 0x18) E->scene_flags |= 4;
  E->picture_type = type;
  if (E->flags & 0x30) {
    const int32_t Ai = int32_t(a);
    // After a change the averaged figures no longer fit, so they are scaled from this picture:
    // 100000 gives P figures of 10000 and 40000. The branches below then overwrite those of its
    // own type with measured ones.
    if (change) {
      E->p_stats[0] = E->p_stats[3] = Ai / 10;
      E->p_stats[1] = E->p_stats[4] = int32_t(0.4 * Ai);
      E->b_stats[0] = Ai / 20;
      E->b_stats[1] = Ai / 10;
      E->b_stats[2] = Ai / 5;
    }
    if (type == PICTURE_TYPE_I) {
      E->complexity = int32_t(b);
      E->cost_intra = b;
      E->cost_inter = E->cost_bidir = 0;
    } else if (type == PICTURE_TYPE_P) {
      E->complexity = Ai;
      E->p_stats[0] = E->p_stats[3] = int32_t(b);
      E->p_stats[1] = E->p_stats[4] = int32_t(c);
      E->cost_intra = b;
      E->cost_inter = c;
      E->cost_bidir = 0;
    } else {
      E->complexity = Ai;
      E->b_stats[0] = int32_t(b);
      E->b_stats[1] = int32_t(c);
      E->b_stats[2] = int32_t(d);
      E->cost_intra = b;
      E->cost_inter = c;
      E->cost_bidir = d;
    }
    E->flags |= 0x21;
  } else {
    E->flags |= 1;
  }
  if (!redecide) return 0;
  if (vc->last_ref_at_cut) change &= 3;
  if (!change) return 0;
  // Length of the current GOP if the new one starts at the leading B pictures: frame 20 with two
  // of them and a start at 6 gives 12.
  const int p = frame - ctx->picture.b_group_length - vc->gop_start_frame;
  if (vobu_check_gop(&vc->vobu, p) == -1) change = 0;
  if (p < ctx->params.min_gop_distance || listed_break_too_close(ctx, frame) || !change) return 0;
  ctx->picture.picture_coding_type = PICTURE_TYPE_I;
  // Without leading B pictures the new GOP is closed. With them, a countdown of 0 is raised to 1
  // so that assign_picture_types reports it open.
  if (ctx->picture.b_group_length == 0)
    vc->closed_gop_countdown = 0;
  else if (vc->closed_gop_countdown == 0)
    vc->closed_gop_countdown = 1;
  const int g = frame - ctx->picture.b_group_length;
  vobu_add_gop(&vc->vobu, g - vc->gop_start_frame, ctx->host_services.err_printf);
  vc->gop_start_frame = g;
  vc->closed_gop = assign_picture_types(ctx, ctx->picture.b_group_length);
  return 1;
}

}  // namespace tarnenc
