/*
 * Turns the queue's display order into coded order. A normal step tells the planner about the
 * newest frame; while the planner answers a negative number the frame joins a waiting group, and
 * once it picks a reference, that picture is coded first and the frames waiting before it follow
 * as B pictures. last_ref_index marks where the group starts and b_group_length its size, and both
 * carry over from step to step. Coding goes through the ReorderCoders table, whose encoder version
 * rotates the two reference plane sets before a reference is coded.
 */
#include "pipeline/reorder.h"

#include <utility>

#include "coding/stream_headers.h"
#include "common/bit_writer.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "common/shared_words.h"
#include "pipeline/picture_driver.h"
#include "pipeline/planner/planner.h"
#include "pipeline/pre_encoded.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

// The mask wraps negative differences, so the distance is counted forwards: from the last ring
// position to position 1 it is 2.
int ring_dist(int from, int to) { return (to - from) & kSourceRingMask; }

// Changes the source pointers only; the reconstruction pointers in p stay. b must not be null.
void set_planes(PicturePlanes& p, const SourceBuffer* b) {
  p.src_y = b->planes.plane[0].origin;
  p.src_cb = b->planes.plane[1].origin;
  p.src_cr = b->planes.plane[2].origin;
}

// Skip control of a put (PUT_SKIP_CONTROL): 1 to 4 ask the planner to skip
// at that level, and three codes rule skipping out.
enum SkipControl : uint32_t {
  SKIP_NEVER_ABORT_ON_UNDERFLOW = 13,  // never skip; a vbv_delay underflow aborts
  SKIP_FORBIDDEN = 14,                 // a picture that would need a skip aborts
  SKIP_NEVER = 15,
};

// The abort flag is cleared first, so code 13 on one picture does not carry over to the next.
// Codes 0 and 5 to 12 end as automatic.
void skip_control(EncoderContext* ctx, uint32_t code) {
  PictureParams& p = ctx->picture;
  p.abort_on_vbv_underflow = 0;
  if (code >= 1 && code <= 4)
    p.skip_level = int32_t(code);
  else if (code == SKIP_NEVER_ABORT_ON_UNDERFLOW)
    p.skip_level = SKIP_LEVEL_NEVER, p.abort_on_vbv_underflow = 1;
  else if (code == SKIP_FORBIDDEN)
    p.skip_level = SKIP_LEVEL_FORBIDDEN;
  else if (code == SKIP_NEVER)
    p.skip_level = SKIP_LEVEL_NEVER;
  else
    p.skip_level = SKIP_LEVEL_AUTOMATIC;
}

// The buffer at ring position ref becomes the backward reference: the old
// backward reference moves forward and its reconstruction planes and
// filtered luma buffer go to the new one.
void take_backward_reference(EncoderContext* ctx, int ref) {
  PictureParams& p = ctx->picture;
  std::swap(ctx->fwd_filtered, ctx->bwd_filtered);
  // Saved before fwd_ref is overwritten: these planes belong to the reference that drops out, and
  // the new backward reference reuses them.
  const PicturePlanes old_fwd = p.fwd_ref;
  p.fwd_ref = p.bwd_ref;
  p.bwd_ref.rec_y = old_fwd.rec_y;
  p.bwd_ref.rec_cb = old_fwd.rec_cb;
  p.bwd_ref.rec_cr = old_fwd.rec_cr;
  set_planes(p.bwd_ref, queue_slot(&ctx->sequencer->source_queue, ref));
  p.cur_pic = p.bwd_ref;
  p.fwd_ref.filtered = ctx->fwd_filtered;
  p.bwd_ref.filtered = ctx->bwd_filtered;
}

// The rotation comes before coding and is not undone on failure. On success this coder closes the
// unit itself, which is why reorder_step calls end_picture after B pictures only.
int code_reference_picture(EncoderContext* ctx, int ref, int prev, int picture_type) {
  take_backward_reference(ctx, ref);
  ctx->picture.picture_coding_type = picture_type;
  const int failure = code_picture(ctx, ref, prev, true);
  if (!failure) {
    note_reference_picture(ctx, ref);
    end_picture_unit(ctx);
  }
  return failure;
}

// B pictures reconstruct into planes of their own, so both references stay intact for the rest of
// the group.
int code_b_picture(EncoderContext* ctx, int pos, int prev) {
  PictureParams& p = ctx->picture;
  set_planes(p.cur_pic, queue_slot(&ctx->sequencer->source_queue, pos));
  p.cur_pic.rec_y = ctx->b_recon_planes.y;
  p.cur_pic.rec_cb = ctx->b_recon_planes.cb;
  p.cur_pic.rec_cr = ctx->b_recon_planes.cr;
  p.picture_coding_type = PICTURE_TYPE_B;
  return code_picture(ctx, pos, prev, false);
}

const ReorderCoders kEncoderCoders = {code_reference_picture, code_b_picture, end_picture_unit};

}  // namespace

void end_picture_unit(EncoderContext* ctx) {
  BitWriter* w = ctx->writer;
  if (!w) return;
  // Positions are whole bytes. With the unit starting at 1000, picture data at 1040 and the end at
  // 5000, the record holds 4000 bytes and a data offset of 40; the offsets are cut to 16 bits.
  const uint32_t pos = uint32_t(w->bit_count / 8);
  PictureEndRecord r{};
  r.unit_bytes = pos - ctx->picture.unit_start_pos;
  r.picture_coding_type = uint16_t(ctx->picture.picture_coding_type);
  r.unit_flags = uint16_t(ctx->unit_flags);
  r.picture_data_offset = uint16_t(ctx->picture_data_pos - ctx->picture.unit_start_pos);
  r.picture_start_offset = uint16_t(ctx->picture_start_pos - ctx->picture.unit_start_pos);
  r.i_picture_delay = ctx->picture.i_picture_delay;
  r.decoding_time = ctx->picture.picture_dts;
  r.presentation_time = ctx->picture.picture_pts;
  w->end_unit(w, &r);
  ctx->unit_flags = 0;
  ctx->picture.unit_start_pos = ctx->picture_start_pos = ctx->picture_data_pos = pos;
}

int reorder_step(EncoderContext* ctx, SourceQueue* q, int flush, const ReorderCoders& coders) {
  auto& p = ctx->params;
  auto& hs = ctx->host_services;
  const int cur = (q->taken_index.load() - 1) & kSourceRingMask;
  if (abort_raised(ctx)) return -1;
  if (flush == STEP_REFERENCE_NOW) {
    // The frames taken so far cannot wait for a later reference: the
    // newest becomes one (the frame was told to the planner when taken).
    if (ctx->picture.b_group_length == 0 || !queue_slot(q, cur)) return 0;
  } else if (flush) {
    // b_group_length counts the frames taken but not yet coded, so 0 means nothing is left and
    // only the sequence end code may follow.
    if (ctx->picture.b_group_length == 0) goto sequence_end;
    if (!queue_slot(q, cur)) {
      hs.inf_printf("ERR:last_frame_buffer = NULL");
      return -1;
    }
  } else {
    if (!queue_slot(q, cur)) {
      hs.inf_printf("ERR:curr_frame_buffer = NULL");
      store_shared(&ctx->fatal_status, 2);
      return 2;
    }
    ctx->sequencer->planner_slots.add_frame(ctx, cur);
    // A bit-rate override seen in the queue: rate control keeps it in view
    // from now on (it applies when its frame is coded, at an I picture).
    const SourceBuffer* nb = queue_slot(q, cur);
    if (nb->requests.present & REQUEST_BIT_RATES)
      ctx->rate->upcoming_bit_rate = nb->requests.bit_rate;
  }
  for (;;) {
    int available = 0;
    for (int i = ctx->sequencer->last_ref_index; i != q->taken_index.load();
         i = (i + 1) & kSourceRingMask)
      available += queue_slot(q, i) != nullptr;
    PictureChoice choice{};
    // A negative n asks for more frames; otherwise n is how far the reference lies behind the
    // newest frame.
    const int n = ctx->sequencer->planner_slots.next_picture_type(ctx, &choice, available, flush);
    if (n < 0) {
      ctx->picture.b_group_length += 1;
      return 0;
    }
    const int ref = (cur - n) & kSourceRingMask;
    if (!queue_slot(q, ctx->sequencer->last_ref_index) && ctx->sequencer->v_content->anchor_count) {
      hs.inf_printf("ERR: last_ref_frame_pointer for P frame = NULL\n");
      ctx->sequencer->v_content->anchor_count = 0;
    }
    const int dist = ring_dist(ctx->sequencer->last_ref_index, ref);
    // With the last reference at 3 and the new one at 6, the distance is 3 and the group holds 2 B
    // pictures: coded order 6, 4, 5.
    ctx->picture.b_group_length = dist ? dist - 1 : 0;
    // M grows to fit the planner's group, and N follows if the group no longer fits it: N = 4 with
    // a group of 4 gives M = 5 and N = 10.
    if (ctx->picture.b_group_length + 1 > p.M) {
      p.M = ctx->picture.b_group_length + 1;
      if (ctx->picture.b_group_length + 1 > p.N) p.N = 2 * (ctx->picture.b_group_length + 1);
    }
    SourceBuffer* rb = queue_slot(q, ref);
    if (!rb) {
      hs.inf_printf("ERR:top_frame_buffer = NULL");
      store_shared(&ctx->fatal_status, 2);
      return 2;
    }
    const int prev = ctx->sequencer->last_ref_index;
    SourceBuffer* after_prev = queue_slot(q, prev + 1);
    // Must come before skip_control, which reads the same low bits: a code of 0 becomes 4.
    if (rb->stream_record[4] > 0 && after_prev && after_prev->stream_record[4])
      rb->put_flags |= 0x4;
    ctx->picture.zero_motion_mode = 0;
    skip_control(ctx, rb->put_flags & PUT_SKIP_CONTROL);
    ctx->sequencer->last_ref_index = ref;
    int failure = 0;
    // A reference already coded is not coded again, but the B pictures before it still are.
    if (!(rb->buffer_status.load() & SRC_CODED)) {
      failure = coders.code_reference(ctx, ref, prev, choice.picture_type);
      if (!failure) {
        rb->buffer_status.fetch_or(SRC_CODED);
        ctx->picture.zero_motion_mode = 0;
      }
    }
    if (!failure) {
      // Read after the reference is coded, so a level changed by the coder counts. Codes 13 to 15
      // lift level above 4, which leaves a repeated first B as the only copy chosen by level or
      // repetition.
      int level = ctx->picture.skip_level;
      if (int(rb->put_flags & PUT_SKIP_CONTROL) > level)
        level = int(rb->put_flags & PUT_SKIP_CONTROL);
      // Marks the picture before each repeated one, up to the reference itself. This must be
      // finished before the B loop, which releases every coded buffer without SRC_KEPT.
      for (int j = ctx->picture.b_group_length; j >= 1; --j) {
        SourceBuffer* b = queue_slot(q, prev + j);
        SourceBuffer* next = queue_slot(q, prev + j + 1);
        if (b && next && (next->buffer_status.load() & SRC_REPEATED))
          b->buffer_status.fetch_or(SRC_KEPT);
      }
      const int bg = ctx->picture.b_group_length;
      for (int j = 1; j <= bg && !failure; ++j) {
        const int pos = (prev + j) & kSourceRingMask;
        SourceBuffer* b = queue_slot(q, pos);
        if (!b) continue;
        ctx->picture.b_index = j - 1;
        const bool repeated = b->buffer_status.load() & SRC_REPEATED;
        // 1 copies the forward reference, 2 the backward one, 0 codes normally. Levels 3 and 4
        // split the group: with 4 B pictures the values are 1, 1, 2, 2, with 3 they are 1, 2, 2.
        // Level 2 copies only the first and the last.
        int zm = 0;
        if (j == 1 && ((level >= 1 && level <= 4) || repeated)) zm = 1;
        // A repeated frame shows the frame before it: only the first B of a
        // group can be coded as a copy of a reference (the forward one).
        else if (j == bg && level == 2)
          zm = 2;
        else if (level == 3 || level == 4)
          zm = (bg >> 1) < j ? 2 : 1;
        ctx->picture.zero_motion_mode = zm;
        SourceBuffer* pb = queue_slot(q, prev);
        if (b->stream_record[4] > 0 && pb && pb->stream_record[4]) {
          // The lowered level holds for the rest of the group, not just for this picture.
          level = 1;
          ctx->picture.zero_motion_mode = 1;
        }
        failure = coders.code_b_picture(ctx, pos, prev);
        if (failure) break;
        b->buffer_status.fetch_or(SRC_CODED);
        if (!(b->buffer_status.load() & SRC_KEPT)) mark_src_buffer_as_empty(q, pos);
        coders.end_picture(ctx);
      }
    }
    if (failure) {
      if (queue_slot(q, cur)) {
        hs.inf_printf("encode_reordering_buffer::mark_src_buffer_as_empty");
        mark_src_buffer_as_empty(q, cur);
      }
      return failure;
    }
    ctx->picture.b_index = 0;
    // Releases the previous reference and the kept B pictures. ref stays, since it is the previous
    // reference of the next group.
    for (int j = 0; j <= ctx->picture.b_group_length; ++j)
      if (((prev + j) & kSourceRingMask) != ref && queue_slot(q, prev + j))
        mark_src_buffer_as_empty(q, prev + j);
    ctx->picture.b_group_length = 0;
    ctx->sequencer->planner_slots.clear_back(ctx->sequencer->v_content, choice.index);
    // Frames newer than the reference remain, so the planner is asked again with ref as the new
    // starting point.
    if (n > 0) continue;
    if (flush != STEP_FLUSH) return 0;
    if (queue_slot(q, cur)) mark_src_buffer_as_empty(q, cur);
    break;
  }
sequence_end:
  if (p.write_sequence_end_code && ctx->writer) put_sequence_end_code(ctx);
  return 0;
}

const ReorderCoders& encoder_coders() { return kEncoderCoders; }

int encode_reordering_buffer(SourceQueue* q, int flush) {
  return reorder_step(q->ctx, q, flush, kEncoderCoders);
}

}  // namespace tarnenc
