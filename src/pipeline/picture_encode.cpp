// Picture driver: motion estimation, re-typing by the planner, headers at I
// pictures, the buffer bookkeeping before the picture, the bit target, slice
// coding, rate control after it, and the host's records and copies.
#include <cmath>
#include <cstring>

#include "coding/slice_workers.h"
#include "coding/stream_headers.h"
#include "common/bit_writer.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "common/planes.h"
#include "common/shared_words.h"
#include "convert/convert.h"
#include "motion/motion_estimation.h"
#include "pipeline/frame_encode.h"
#include "pipeline/frame_input.h"
#include "pipeline/picture_services.h"
#include "pipeline/planner/planner.h"
#include "pipeline/pre_encoded.h"
#include "pipeline/source_queue.h"
#include "rate/rate.h"

namespace tarnenc {

namespace {

// Does nothing when there is no writer, stream or notify hook, so callers send their records
// without checking first.
void notify(EncoderContext* ctx, int32_t offset, uint32_t id, void* rec, int32_t size) {
  BitWriter* w = ctx->writer;
  if (w && w->stream && w->stream->notify) w->stream->notify(w->stream, offset, id, rec, size);
}

// Hands the sums of the latest motion search to rate control. They are totals over the picture;
// store_stats and the host report divide them by the macroblock count.
void take_motion_sums(EncoderContext* ctx) {
  const MotionStats& m = ctx->motion_stats;
  ctx->rc.motion_sums[0] = double(m.activity_sum);
  ctx->rc.motion_sums[1] = double(m.intra_cost_sum);
  ctx->rc.motion_sums[2] = double(m.inter_cost_sum);
  ctx->rc.motion_sums[3] = double(m.bidir_cost_sum);
}

// Returns 0 on failure. Windows are read from ctx->picture at each call, so a search after
// set_picture_parameters works with the new ones. The sums are taken over whatever the result.
int run_motion(EncoderContext* ctx, const YCbCrPlanes* pred, MbInfo* mb) {
  const PictureParams& p = ctx->picture;
  const int r = estimate_picture_motion(ctx, pred, mb, p.sxf, p.syf, p.sxb, p.syb);
  take_motion_sums(ctx);
  return r;
}

// Gives the planner the four sums as means per macroblock; a macroblock count of 0 divides by 1
// instead. A nonzero result makes encode_picture derive the parameters again and repeat the motion
// search.
int store_stats(EncoderContext* ctx, int frame, int flag) {
  const double n = ctx->geometry.mb_count > 0 ? ctx->geometry.mb_count : 1;
  const auto& m = ctx->rc.motion_sums;
  return ctx->planner_slots.store_picture_stats(ctx, frame, flag, m[0] / n, m[1] / n, m[2] / n,
                                                m[3] / n, ctx->picture.picture_coding_type);
}

YCbCrPlanes buffer_planes(const SourceBuffer* b) {
  return YCbCrPlanes{b->planes.plane[0].origin, b->planes.plane[1].origin,
                     b->planes.plane[2].origin};
}

}  // namespace

// Returns 2 for an empty queue slot or a raised abort without touching fatal_status here; the
// other failures store 2 there before returning. Later steps rely on what earlier ones leave in
// ctx->picture and ctx->rc, so their order matters.
int encode_picture(EncoderContext* ctx, const YCbCrPlanes* pred_planes, MbInfo* mb, int, int,
                   int index, int prev_ref_index, int) {
  auto& s = ctx->params;
  auto& rc = ctx->rc;
  SourceQueue* q = &ctx->source_queue;
  SourceBuffer* buf = queue_slot(q, index);
  if (!buf) return 2;
  const int frame = buf->frame_number;
  if (buf->buffer_status.load() & SRC_STANDS_IN) ctx->pass_through.pictures_repeated += 1;
  // The type before the planner has had its say. Steps after the motion search read
  // picture_coding_type again, because re-typing may have changed it.
  const int type0 = ctx->picture.picture_coding_type;
  const bool pre_encoded = (buf->buffer_status.load() & SRC_PRE_ENCODED) != 0;
  // Decoded on request only: such a picture is neither decoded nor coded
  // afresh, so nothing is estimated for it.
  const bool as_it_is = pre_encoded && ctx->recon_mode == 1 &&
                        !(uint32_t(buf->raw_picture_info) & RAW_INFO_DECODE_ALWAYS);
  // The setting and the buffer's put flag are combined by exclusive or: either one alone gives 1,
  // both together cancel to 0. Types other than P and pre-encoded pictures keep 0.
  int stats_flag = 0;
  if (type0 == PICTURE_TYPE_P && !pre_encoded)
    stats_flag = ((s.settings_flags & SETTINGS_STATS_FLAG) ? 1 : 0) ^
                 ((buf->put_flags & PUT_INVERT_STATS_FLAG) ? 1 : 0);
  if (type0 == PICTURE_TYPE_B) {
    // Mode 1 looks at the previous reference, mode 2 at the last one, and other modes at none.
    // set_picture_parameters would reset the flag set here from the settings, but the re-typing
    // below is entered only with zero_motion_mode 0.
    const int probe = ctx->picture.zero_motion_mode == 1   ? prev_ref_index
                      : ctx->picture.zero_motion_mode == 2 ? ctx->last_ref_index
                                                           : -1;
    if (probe >= 0) {
      SourceBuffer* r = queue_slot(q, probe);
      if (r && (r->buffer_status.load() & SRC_COPIED)) ctx->picture.frame_pred_frame_dct = 1;
    }
  }
  if (pre_encoded && !as_it_is) drop_unusable_decisions(ctx, buf);
  if (!as_it_is && !run_motion(ctx, pred_planes, mb)) {
    store_shared(&ctx->fatal_status, 2);
    return 2;
  }
  if (!as_it_is && s.me_setting && ctx->picture.zero_motion_mode == 0) {
    // A nonzero answer means the picture must be set up afresh: f_codes, windows and flags depend
    // on the type, so the first search no longer fits. The second store's result is ignored, which
    // limits this to one repeat.
    if (store_stats(ctx, frame, stats_flag)) {
      set_picture_parameters(ctx);
      if (!run_motion(ctx, pred_planes, mb)) {
        store_shared(&ctx->fatal_status, 2);
        return 2;
      }
      store_stats(ctx, frame, 0);
    }
  }
  // The descriptor is completed in both cases, since a host polling its flags would otherwise wait
  // for ever on a buffer without pixels. Clearing the pointer keeps it from being delivered twice.
  if (buf->source_out) {
    auto* d = static_cast<OutputFrameDesc*>(buf->source_out);
    if (buf->buffer_status.load() & SRC_PIXELS) {
      const YCbCrPlanes planes = buffer_planes(buf);
      fill_output_frame(ctx, d, &planes, s.chroma_format, ctx->picture.progressive_frame ? 0 : 1,
                        buf->planes.plane[0].stride, ctx->geometry.coded_width,
                        ctx->geometry.coded_height);
    } else {
      mark_output_frame_done(d);
    }
    buf->source_out = nullptr;
  }
  compute_picture_times(ctx);
  if (buf->put_flags & PUT_STREAM_RECORD) {
    StreamRecord r{};
    std::memcpy(r.words, buf->stream_record, sizeof r.words);
    notify(ctx, 0, kNotifyStreamRecord, &r, int32_t(sizeof r));
  }
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_I) {
    // The matrices the frame asks for come into force at an I picture; the
    // sequence header in front of it states them.
    apply_frame_matrices(ctx, buf);
    // Either of the two low bits counts as a scene cut, so values 1, 2 and 3 all report 1.
    const int sc = ctx->planner_slots.scene_cut_of(ctx->v_content, ctx->picture.gop_start);
    GopStartRecord g{};
    g.scene_cut = (sc & 3) ? 1 : 0;
    g.planner_frame = frame_sum(ctx->picture.gop_start, ctx->planner_frame_base);
    g.host_frame = frame_sum(ctx->picture.gop_start, s.frame_offset);
    // Sent before the headers are written, so the offset is the writer's position in front of
    // them.
    notify(ctx, ctx->writer ? ctx->writer->used : 0, kNotifyGopStart, &g, int32_t(sizeof g));
    // a new bit rate is announced before the pictures that use it
    if (ctx->picture.pulldown_phase == 0 || s.write_sequence_header ||
        ctx->picture.frames_coded == 0 || rc.announce_rate || ctx->pass_through.sequence_header_due)
      put_sequence_header(ctx);
    // Either request, when set, has just forced a sequence header, so clearing both here loses
    // nothing.
    rc.announce_rate = 0;
    ctx->pass_through.sequence_header_due = 0;
    ctx->picture.closed_gop = ctx->v_content->closed_gop;
    put_gop_header(ctx, frame_sum(ctx->picture.gop_start, ctx->planner_frame_base),
                   ctx->picture.closed_gop);
    // Only constant bit rate carries the budget balance into the new GOP; other modes start it
    // from 0.
    rc.gop_budget_balance = s.rate_control_mode == RC_CBR ? int32_t(rc.budget_balance) : 0;
  }
  // Must be set before slice coding, and after set_picture_parameters, which may have cleared it
  // for a B picture.
  if (buf->recon_out) ctx->picture.recon_needed = 1;
  check_vbv_delay(ctx);
  advance_buffer_arrival(ctx);
  int buffer_arg = rc.vbv_fullness;
  // The mask rounds down to whole bytes: 30000000 bits per second at 29.97 frames gives 1001001
  // bits, which becomes 1001000.
  if (s.settings_flags & SETTINGS_IMX_CONSTANT_SIZE)
    buffer_arg = int32_t(rc.bit_rate_in_use / s.frame_rate) & ~7;
  if (pre_encoded) ctx->picture.zero_motion_mode = 0;
  double target = ctx->planner_slots.picture_bit_target(ctx, frame, buffer_arg);
  // User data shares the picture's bits, so its cost comes off the target: 10 bytes take away 8 *
  // 10 + 32 = 112 bits. A pre-encoded picture keeps the planner's figure.
  if (!pre_encoded) {
    if (s.settings_flags & SETTINGS_TIME_CODE_USER_DATA) target -= 96;
    if (auto* ud = static_cast<const FrameUserData*>(buf->frame_user_data))
      target -= 8.0 * ud->length + 32;
  }
  rc.picture_target_bits = target;
  // At this level a P or B picture falls back to zero_motion_mode 1. The search runs again because
  // its earlier decisions were made for mode 0, and it replaces the motion sums too.
  if (ctx->picture.skip_level == 4 && ctx->picture.picture_coding_type != PICTURE_TYPE_I &&
      ctx->picture.zero_motion_mode == 0) {
    ctx->picture.zero_motion_mode = 1;
    if (!run_motion(ctx, pred_planes, mb)) {
      store_shared(&ctx->fatal_status, 2);
      return 2;
    }
  }
  // The slice coder gets a borrowed pointer, so the record must outlive the coding below. Without
  // a record both fields are cleared, or the previous picture's bytes would still be there. A
  // negative length counts as 0.
  if (auto* ud = static_cast<const FrameUserData*>(buf->frame_user_data)) {
    ctx->coding.frame_user_data = ud->data;
    ctx->coding.frame_user_data_size = ud->length > 0 ? uint32_t(ud->length) : 0;
  } else {
    ctx->coding.frame_user_data = nullptr;
    ctx->coding.frame_user_data_size = 0;
  }
  // A set of reason bits; 0 lets the supplied picture be written unchanged. Pictures that are not
  // pre-encoded take the coding branch whatever the value.
  const uint32_t recode = pre_encoded ? pre_encoded_recode_reasons(ctx, buf, prev_ref_index) : 1;
  if (as_it_is && (recode & RECODE_LATE)) {
    // Not decoded, it cannot be coded afresh; written, it would empty the
    // decoder buffer.
    ctx->host_services.err_printf(
        "pre-encoded picture of frame %d (%d bytes), to be written as it is, would arrive in the "
        "decoder buffer after its decoding time; the stream cannot hold it",
        frame, buf->raw_picture_size);
    store_shared(&ctx->fatal_status, 2);
    return 2;
  }
  if (pre_encoded && recode == 0) {
    // Rate control for it runs with the write, as after a coded picture.
    if (write_pre_encoded_picture(ctx, buf)) {
      store_shared(&ctx->fatal_status, 2);
      return 2;
    }
  } else {
    // A frame that stands in for a picture that could not be decoded counts
    // as repeated, not as coded afresh.
    if (pre_encoded && !(buf->buffer_status.load() & SRC_STANDS_IN)) {
      ctx->pass_through.pictures_recoded += 1;
      ctx->host_services.dbg_printf(
          ctx, 2, "pre-encoded picture of frame %d (%d bytes, target %d bits) coded afresh (0x%x)",
          frame, buf->raw_picture_size, int32_t(rc.picture_target_bits), recode);
    }
    // Rate control reads the outcome of the slices, so these three calls come after coding and are
    // skipped when it fails.
    if (!encode_picture_slices(ctx, index)) {
      store_shared(&ctx->fatal_status, 2);
      return 2;
    }
    check_picture_vbv(ctx);
    track_bit_rate(ctx);
    end_picture_rate_control(ctx);
  }
  // An abort leaves before the VBV record, the reconstruction copy, the report and picture_done.
  if (abort_raised(ctx)) return 2;
  VbvFullnessRecord v{};
  // The size counts units of 16384 bits: 112 gives 1835008 bits.
  const int64_t V = int64_t(s.vbv_buffer_size) * 16384;
  // A negative initial level selects levels in bits, marked by unit_bits 1. Otherwise they are
  // percentages, so 917504 of 1835008 bits reports 50, and with a buffer size of 0 both stay 0.
  if (s.initial_vbv_level < 0) {
    v.level_before = int32_t(rc.arrival_level + 0.5);
    v.level_after = int32_t(rc.level_after_removal + 0.5);
    v.unit_bits = 1;
  } else if (V > 0) {
    // Percent in 64 bits: a buffer of more than 21 Mbit times 100 leaves 32 bits.
    v.level_before = int32_t(100 * int64_t(rc.arrival_level + 0.5) / V);
    v.level_after = int32_t(100 * int64_t(rc.level_after_removal + 0.5) / V);
  }
  v.buffer_bits = int32_t(V);
  notify(ctx, 0, kNotifyVbvFullness, &v, int32_t(sizeof v));
  ctx->host_services.dbg_printf(ctx, 4, "MPEG: beg fullness = %d, end fullness = %d",
                                v.level_before, v.level_after);
  if (buf->recon_out) {
    auto* d = static_cast<OutputFrameDesc*>(buf->recon_out);
    if ((buf->buffer_status.load() & SRC_PIXELS) && ctx->picture.recon_needed) {
      // With zero_motion_mode set, the pixels come from the forward reference's reconstruction
      // instead of the current picture's. Reconstructed planes use the coded width as stride,
      // unlike the source copy above, which takes the buffer's own.
      const PicturePlanes& src =
          ctx->picture.zero_motion_mode ? ctx->picture.fwd_ref : ctx->picture.cur_pic;
      const YCbCrPlanes planes{src.rec_y, src.rec_cb, src.rec_cr};
      fill_output_frame(ctx, d, &planes, s.chroma_format, ctx->picture.progressive_frame ? 0 : 1,
                        ctx->geometry.coded_width, ctx->geometry.coded_width,
                        ctx->geometry.coded_height);
    } else {
      mark_output_frame_done(d);
    }
    buf->recon_out = nullptr;
  }
  release_pre_encoded_data(ctx, buf);
  if (buf->report_callback) {
    // The array lives only for this call, so the callback must copy what it wants to keep. Slots 7
    // and 8 are display positions counted from the GOP's start.
    int32_t r[15] = {};
    r[0] = 3;
    r[1] = buf->report_tag;
    r[2] = buf->report_user;
    r[3] = rc.vbv_buffer_bits - rc.vbv_fullness;
    r[4] = rc.picture_bits;
    r[5] = rc.picture_bits_headers;
    r[6] = ctx->picture.picture_coding_type;
    r[7] = ctx->picture.display_number - ctx->picture.gop_start;
    r[8] = ctx->picture.gop_i_display - ctx->picture.gop_start;
    r[9] = ctx->picture.coded_count;
    r[10] = ctx->picture.gop_start;
    const double avgq =
        ctx->geometry.mb_count ? double(rc.pic_quant_sum) / ctx->geometry.mb_count : 0;
    r[11] = int32_t(avgq);
    // The added 1 keeps the root at 1 or more for any non-negative activity, so the integer in
    // slot 12 can serve as a divisor.
    const double sq =
        std::sqrt(rc.motion_sums[0] / (ctx->geometry.mb_count ? ctx->geometry.mb_count : 1) + 1);
    r[12] = int32_t(sq);
    r[13] = int32_t(rc.planner_quant_estimate);
    // The noise estimate m is capped at half the mean quantiser, then raised to at least 1. With
    // slot 12 at 40, slot 13 at 2 and a mean quantiser of 10, m goes from 0.79 to 1, and 0.5 - 20
    // * log10(4 / 40) = 20.5 is stored as 20.
    double m = std::min(std::sqrt(double(r[13]) * r[12]) / 11.28, avgq / 2);
    if (m < 1) m = 1;
    r[14] = r[12] > 0 ? int32_t(0.5 - 20 * std::log10(4 * m / r[12])) : 0;
    reinterpret_cast<void (*)(int32_t*)>(buf->report_callback)(r);
  }
  // Comes last, after the report has read the planner's estimate, and uses the frame number taken
  // at the start.
  ctx->planner_slots.picture_done(ctx, frame);
  return 0;
}

}  // namespace tarnenc
