// The picture driver: one source buffer becomes one coded frame picture, in
// six phases run in this order by code_picture.
//
//   prepare    the frame's requests, pre-filtering, the reference's filtered
//              luma, the picture parameters and pulldown flags
//   analyse    motion estimation; the planner may re-type the picture from
//              its statistics, and then only the search runs again
//   headers    the host's source copy and records, sequence and GOP headers
//              at I pictures
//   bit plan   decoder-buffer bookkeeping and the planner's bit target (which
//              may have the picture coded with zero motion)
//   slices     the picture's slices (their re-code loop is slice coding's),
//              or a pre-encoded picture written as it is
//   finish     rate control, the host's records and copies, the planner's
//              picture_done
//
// A failure of motion estimation, slice coding or the write sets the fatal
// status and ends the picture at once; an abort raised by rate control ends
// it after the rate update.
#include "pipeline/picture_driver.h"

#include <cmath>

#include "coding/slice_coder.h"
#include "coding/slice_workers.h"
#include "coding/stream_headers.h"
#include "common/bit_writer.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "common/planes.h"
#include "common/shared_words.h"
#include "motion/motion_estimation.h"
#include "motion/motion_estimator.h"
#include "pipeline/frame_input.h"
#include "pipeline/host_records.h"
#include "pipeline/picture_parameters.h"
#include "pipeline/picture_services.h"
#include "pipeline/planner/planner.h"
#include "pipeline/pre_encoded.h"
#include "pipeline/prefilters.h"
#include "pipeline/quality.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

// What the phases share of the picture being coded.
struct PictureJob {
  int index;           // ring position of the picture's buffer
  int prev_ref_index;  // ring position of the previous reference
  bool reference;      // an I or P picture: the new backward reference
  SourceBuffer* buf;
  int frame;         // the buffer's frame_number
  bool pre_encoded;  // the buffer holds a pre-encoded picture
  // Decoded on request only: such a picture is neither decoded nor coded
  // afresh, so nothing is estimated for it.
  bool as_it_is;
  bool coded_afresh;  // its slices were coded (not written as they came)
};

int fail(EncoderContext* ctx) {
  store_shared(&ctx->fatal_status, 2);
  return 2;
}

// ---- prepare

// The requests put with this frame take effect now, on its own picture (a
// bit-rate override at this or the next I picture).
void apply_frame_requests(EncoderContext* ctx, const FrameRequests& r) {
  if (r.present & REQUEST_BUFFER_TARGET) {
    store_request(&ctx->requests.buffer_target_level, r.target_level);
    store_request(&ctx->requests.buffer_target_count, r.target_count);
  }
  if (r.present & REQUEST_BUFFER_FLOOR) {
    store_request(&ctx->requests.buffer_floor_level, r.floor_level);
    store_request(&ctx->requests.buffer_floor_count, r.floor_count);
  }
  if (r.present & REQUEST_BIT_RATES) {
    store_request(&ctx->requests.override_max_bit_rate, r.max_bit_rate);
    store_request(&ctx->requests.override_bit_rate, r.bit_rate);
    store_request(&ctx->requests.override_min_bit_rate, r.min_bit_rate);
  }
}

// A bit-rate override takes effect at an I picture: rate control starts
// again with the new rates when one of them differs.
void apply_rate_override(EncoderContext* ctx) {
  auto& s = ctx->params;
  const int32_t o_avg = load_request(&ctx->requests.override_bit_rate),
                o_min = load_request(&ctx->requests.override_min_bit_rate),
                o_max = load_request(&ctx->requests.override_max_bit_rate);
  if (ctx->picture.picture_coding_type != PICTURE_TYPE_I) return;
  if (o_avg == s.bit_rate && o_min == s.min_bit_rate && o_max == s.max_bit_rate) return;
  s.bit_rate = o_avg;
  s.min_bit_rate = o_min;
  s.max_bit_rate = o_max;
  init_rate_control(ctx);
}

// The reference's filtered luma for the motion search is made from its own
// pixels: pre-filtered, a repeated frame filled from the frame before it.
void prepare_reference(EncoderContext* ctx, const PictureJob& job) {
  PictureParams& p = ctx->picture;
  prefilter_source_frame(ctx, job.index);
  if (ctx->motion->motion_slots.prepare_reference) {
    const YCbCrPlanes planes{p.bwd_ref.src_y, p.bwd_ref.src_cb, p.bwd_ref.src_cr};
    ctx->motion->motion_slots.prepare_reference(ctx, ctx->bwd_filtered, &planes);
  }
  // A reference the host asks to skip is coded as its forward reference.
  if (p.skip_level == 4 && p.picture_coding_type != PICTURE_TYPE_I) p.zero_motion_mode = 1;
}

void prepare_picture(EncoderContext* ctx, const PictureJob& job) {
  PictureParams& p = ctx->picture;
  decode_pre_encoded_frame(ctx, job.index);
  if (job.reference) prepare_reference(ctx, job);
  apply_frame_requests(ctx, job.buf->requests);
  job.buf->requests.present = 0;
  apply_rate_override(ctx);
  // The pre-filter of a B picture; a reference was filtered above, and only
  // a repeated reference filled there is filtered again (after its filtered
  // luma was made from the copy).
  prefilter_source_frame(ctx, job.index);
  p.display_number = job.frame;
  p.pulldown_phase = frame_sum(p.display_number, ctx->sequencer->planner_frame_base);
  set_picture_parameters(ctx);
  pulldown_flags(ctx);
  if (job.buf->buffer_status.load() & SRC_STANDS_IN)
    ctx->sequencer->pass_through.pictures_repeated += 1;
}

// ---- analyse

void take_motion_sums(EncoderContext* ctx) {
  const MotionStats& m = ctx->motion->motion_stats;
  ctx->rate->motion_sums[0] = double(m.activity_sum);
  ctx->rate->motion_sums[1] = double(m.intra_cost_sum);
  ctx->rate->motion_sums[2] = double(m.inter_cost_sum);
  ctx->rate->motion_sums[3] = double(m.bidir_cost_sum);
}

// Motion estimation of the picture as its parameters stand (a search, or
// the zero-motion fill when zero_motion_mode is set); 0 on failure.
int run_motion(EncoderContext* ctx) {
  const int r = estimate_picture_motion(ctx, &ctx->pred_planes, ctx->mb);
  take_motion_sums(ctx);
  return r;
}

int store_stats(EncoderContext* ctx, int frame, int flag) {
  const double n = ctx->geometry.mb_count > 0 ? ctx->geometry.mb_count : 1;
  const auto& m = ctx->rate->motion_sums;
  return ctx->sequencer->planner_slots.store_picture_stats(
      ctx, frame, flag, m[0] / n, m[1] / n, m[2] / n, m[3] / n, ctx->picture.picture_coding_type);
}

// The statistics flag the planner gets with a P picture's motion sums.
int stats_flag_of(const EncoderContext* ctx, const PictureJob& job) {
  if (ctx->picture.picture_coding_type != PICTURE_TYPE_P || job.pre_encoded) return 0;
  return ((ctx->params.settings_flags & SETTINGS_STATS_FLAG) ? 1 : 0) ^
         ((job.buf->put_flags & PUT_INVERT_STATS_FLAG) ? 1 : 0);
}

// A B picture coded as a copy of a reference whose pixels were themselves
// copied from an earlier frame is predicted frame-wise.
void keep_copies_frame_predicted(EncoderContext* ctx, const PictureJob& job) {
  PictureParams& p = ctx->picture;
  if (p.picture_coding_type != PICTURE_TYPE_B) return;
  const int probe = p.zero_motion_mode == 1   ? job.prev_ref_index
                    : p.zero_motion_mode == 2 ? ctx->sequencer->last_ref_index
                                              : -1;
  if (probe < 0) return;
  const SourceBuffer* r = queue_slot(&ctx->sequencer->source_queue, probe);
  if (r && (r->buffer_status.load() & SRC_COPIED)) p.frame_pred_frame_dct = 1;
}

// The planner reads the picture's motion statistics and may make it an I
// picture: its parameters are set again, the search runs again, and the
// planner gets the new statistics. 0, or 2 when the search fails.
int review_picture_type(EncoderContext* ctx, const PictureJob& job, int stats_flag) {
  if (!store_stats(ctx, job.frame, stats_flag)) return 0;
  set_picture_parameters(ctx);
  if (!run_motion(ctx)) return 2;
  store_stats(ctx, job.frame, 0);
  return 0;
}

int analyse_picture(EncoderContext* ctx, const PictureJob& job) {
  const int stats_flag = stats_flag_of(ctx, job);
  keep_copies_frame_predicted(ctx, job);
  if (!job.as_it_is) {
    if (job.pre_encoded) drop_unusable_decisions(ctx, job.buf);
    if (!run_motion(ctx)) return 2;
    if (ctx->params.me_setting && ctx->picture.zero_motion_mode == 0 &&
        review_picture_type(ctx, job, stats_flag))
      return 2;
  }
  // the type is final: the host's reconstruction copy needs one
  if (job.buf->recon_out) ctx->picture.recon_needed = 1;
  return 0;
}

// ---- headers

YCbCrPlanes buffer_planes(const SourceBuffer* b) {
  return YCbCrPlanes{b->planes.plane[0].origin, b->planes.plane[1].origin,
                     b->planes.plane[2].origin};
}

void copy_source_out(EncoderContext* ctx, SourceBuffer* buf) {
  if (!buf->source_out) return;
  auto* d = static_cast<OutputFrameDesc*>(buf->source_out);
  if (buf->buffer_status.load() & SRC_PIXELS) {
    const YCbCrPlanes planes = buffer_planes(buf);
    fill_output_frame(ctx, d, &planes, ctx->params.chroma_format,
                      ctx->picture.progressive_frame ? 0 : 1, buf->planes.plane[0].stride,
                      ctx->geometry.coded_width, ctx->geometry.coded_height);
  } else {
    mark_output_frame_done(d);
  }
  buf->source_out = nullptr;
}

// An I picture starts a GOP: the matrices the frame asks for come into force
// (the sequence header in front of it states them), then the GOP-start
// record, the sequence header when one is due, and the GOP header.
void write_gop_headers(EncoderContext* ctx, const SourceBuffer* buf) {
  const auto& s = ctx->params;
  auto& rc = *ctx->rate;
  PictureParams& p = ctx->picture;
  apply_frame_matrices(ctx, buf);
  send_gop_start(ctx);
  // a new bit rate is announced before the pictures that use it
  if (p.pulldown_phase == 0 || s.write_sequence_header || p.frames_coded == 0 || rc.announce_rate ||
      ctx->sequencer->pass_through.sequence_header_due)
    put_sequence_header(ctx);
  rc.announce_rate = 0;
  ctx->sequencer->pass_through.sequence_header_due = 0;
  p.closed_gop = ctx->sequencer->v_content->closed_gop;
  put_gop_header(ctx, frame_sum(p.gop_start, ctx->sequencer->planner_frame_base), p.closed_gop);
  rc.gop_budget_balance = s.rate_control_mode == RC_CBR ? int32_t(rc.budget_balance) : 0;
}

void write_picture_headers(EncoderContext* ctx, const PictureJob& job) {
  copy_source_out(ctx, job.buf);
  compute_picture_times(ctx);
  if (job.buf->put_flags & PUT_STREAM_RECORD) send_stream_record(ctx, job.buf);
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_I) write_gop_headers(ctx, job.buf);
}

// ---- bit plan

double picture_target(EncoderContext* ctx, const PictureJob& job) {
  const auto& s = ctx->params;
  const auto& rc = *ctx->rate;
  int buffer_arg = rc.vbv_fullness;
  if (s.settings_flags & SETTINGS_IMX_CONSTANT_SIZE)
    buffer_arg = int32_t(rc.bit_rate_in_use / s.frame_rate) & ~7;
  double target = ctx->sequencer->planner_slots.picture_bit_target(ctx, job.frame, buffer_arg);
  if (job.pre_encoded) return target;
  if (s.settings_flags & SETTINGS_TIME_CODE_USER_DATA) target -= 96;
  if (auto* ud = static_cast<const FrameUserData*>(job.buf->frame_user_data))
    target -= 8.0 * ud->length + 32;
  return target;
}

// The VBV bookkeeping before the picture and its bit target. A planner that
// must skip a P picture has it coded with zero motion. 0, or 2 on failure.
int plan_picture_bits(EncoderContext* ctx, const PictureJob& job) {
  PictureParams& p = ctx->picture;
  check_vbv_delay(ctx);
  advance_buffer_arrival(ctx);
  if (job.pre_encoded) p.zero_motion_mode = 0;
  ctx->rate->picture_target_bits = picture_target(ctx, job);
  if (p.skip_level == 4 && p.picture_coding_type != PICTURE_TYPE_I && p.zero_motion_mode == 0) {
    p.zero_motion_mode = 1;
    if (!run_motion(ctx)) return 2;
  }
  return 0;
}

// ---- slices

void hand_user_data(EncoderContext* ctx, const SourceBuffer* buf) {
  if (auto* ud = static_cast<const FrameUserData*>(buf->frame_user_data)) {
    ctx->slice_coder->frame_user_data = ud->data;
    ctx->slice_coder->frame_user_data_size = ud->length > 0 ? uint32_t(ud->length) : 0;
  } else {
    ctx->slice_coder->frame_user_data = nullptr;
    ctx->slice_coder->frame_user_data_size = 0;
  }
}

// Codes the slices, or writes a pre-encoded picture as it came when it fits
// the stream (rate control for it runs with the write). 0 or 2.
int code_slices(EncoderContext* ctx, PictureJob& job) {
  hand_user_data(ctx, job.buf);
  SourceBuffer* buf = job.buf;
  const uint32_t recode =
      job.pre_encoded ? pre_encoded_recode_reasons(ctx, buf, job.prev_ref_index) : 1;
  if (job.as_it_is && (recode & RECODE_LATE)) {
    // Not decoded, it cannot be coded afresh; written, it would empty the
    // decoder buffer.
    ctx->host_services.err_printf(
        "pre-encoded picture of frame %d (%d bytes), to be written as it is, would arrive in the "
        "decoder buffer after its decoding time; the stream cannot hold it",
        job.frame, buf->raw_picture_size);
    return fail(ctx);
  }
  if (job.pre_encoded && recode == 0) return write_pre_encoded_picture(ctx, buf) ? fail(ctx) : 0;
  // A frame that stands in for a picture that could not be decoded counts
  // as repeated, not as coded afresh.
  if (job.pre_encoded && !(buf->buffer_status.load() & SRC_STANDS_IN)) {
    ctx->sequencer->pass_through.pictures_recoded += 1;
    ctx->host_services.dbg_printf(
        ctx, 2, "pre-encoded picture of frame %d (%d bytes, target %d bits) coded afresh (0x%x)",
        job.frame, buf->raw_picture_size, int32_t(ctx->rate->picture_target_bits), recode);
  }
  if (!encode_picture_slices(ctx, job.index)) return fail(ctx);
  job.coded_afresh = true;
  return 0;
}

// ---- finish

// The reconstruction copy the host asked for; a picture coded with zero
// motion shows its reference's.
void copy_recon_out(EncoderContext* ctx, SourceBuffer* buf) {
  if (!buf->recon_out) return;
  const PictureParams& p = ctx->picture;
  auto* d = static_cast<OutputFrameDesc*>(buf->recon_out);
  if ((buf->buffer_status.load() & SRC_PIXELS) && p.recon_needed) {
    const PicturePlanes& src = p.zero_motion_mode ? p.fwd_ref : p.cur_pic;
    const YCbCrPlanes planes{src.rec_y, src.rec_cb, src.rec_cr};
    fill_output_frame(ctx, d, &planes, ctx->params.chroma_format, p.progressive_frame ? 0 : 1,
                      ctx->geometry.coded_width, ctx->geometry.coded_width,
                      ctx->geometry.coded_height);
  } else {
    mark_output_frame_done(d);
  }
  buf->recon_out = nullptr;
}

// The frame's quality figures, its count and the host's frame statistics.
void report_frame(EncoderContext* ctx) {
  const auto& s = ctx->params;
  PictureParams& p = ctx->picture;
  if (s.quality_report_level || ctx->stats_log) {
    // zero-motion pictures were not reconstructed: they show their reference
    const PicturePlanes& rec = p.zero_motion_mode ? p.fwd_ref : p.cur_pic;
    const uint8_t* const src[3] = {p.cur_pic.src_y, p.cur_pic.src_cb, p.cur_pic.src_cr};
    const uint8_t* const rc[3] = {rec.rec_y, rec.rec_cb, rec.rec_cr};
    report_plane_quality(ctx, src, rc);
  }
  p.coded_count += 1;
  p.frames_coded += 1;
  send_frame_stats(ctx);
  if (s.quality_report_level < 2) return;
  double avg[3] = {};
  for (int c = 0; c < 3; ++c)
    avg[c] = p.frames_coded ? psnr_of_mse(ctx->mse_sum[c] / p.frames_coded) : 0;
  ctx->host_services.inf_printf(
      "Frame %d(%c): QP (avg.) = %f, PSNR Y/U/V (avg.) = %f %f %f (%f, %f, %f)", p.display_number,
      picture_type_letter(p.picture_coding_type), average_quant(ctx), ctx->picture_psnr[0],
      ctx->picture_psnr[1], ctx->picture_psnr[2], avg[0], avg[1], avg[2]);
}

int finish_picture(EncoderContext* ctx, const PictureJob& job) {
  if (job.coded_afresh) {
    check_picture_vbv(ctx);
    track_bit_rate(ctx);
    end_picture_rate_control(ctx);
  }
  if (abort_raised(ctx)) return 2;
  send_vbv_fullness(ctx);
  copy_recon_out(ctx, job.buf);
  release_pre_encoded_data(ctx, job.buf);
  send_picture_report(ctx, job.buf);
  ctx->sequencer->planner_slots.picture_done(ctx, job.frame);
  report_frame(ctx);
  return 0;
}

bool open_job(EncoderContext* ctx, int index, int prev_ref_index, bool reference, PictureJob* job) {
  SourceBuffer* buf = queue_slot(&ctx->sequencer->source_queue, index);
  if (!buf) return false;
  job->index = index;
  job->prev_ref_index = prev_ref_index;
  job->reference = reference;
  job->buf = buf;
  job->frame = buf->frame_number;
  job->pre_encoded = (buf->buffer_status.load() & SRC_PRE_ENCODED) != 0;
  job->as_it_is = job->pre_encoded && ctx->recon_mode == 1 &&
                  !(uint32_t(buf->raw_picture_info) & RAW_INFO_DECODE_ALWAYS);
  job->coded_afresh = false;
  return true;
}

}  // namespace

int code_picture(EncoderContext* ctx, int index, int prev_ref_index, bool reference) {
  PictureJob job;
  if (!open_job(ctx, index, prev_ref_index, reference, &job)) return 2;
  prepare_picture(ctx, job);
  if (analyse_picture(ctx, job)) return fail(ctx);
  write_picture_headers(ctx, job);
  if (plan_picture_bits(ctx, job)) return fail(ctx);
  if (const int failure = code_slices(ctx, job)) return failure;
  return finish_picture(ctx, job);
}

}  // namespace tarnenc
