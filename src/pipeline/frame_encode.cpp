// Frame encoding: bit-rate overrides at I pictures, picture parameters
// (f_codes, search windows, flags), 3:2 pulldown flags, the picture driver and
// the frame statistics record for the host.
#include "pipeline/frame_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/bit_writer.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "common/shared_words.h"
#include "pipeline/planner/planner.h"
#include "pipeline/prefilters.h"
#include "pipeline/quality.h"
#include "pipeline/source_queue.h"
#include "rate/rate.h"

namespace tarnenc {

namespace {

// Largest vector an f_code can carry, in whole pixels: 1 gives 7 and 3 gives 31. The value 15 of
// an unused direction gives 131071, far above its search window of 1.
int vector_limit(int f_code) { return (4 << f_code) - 1; }

int clip_window(int w, int limit) { return w > limit ? limit : w; }

// Needs pulldown_phase set for this frame. With pulldown 0 the field flags keep the values they
// had.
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
    // In a progressive sequence repeat_first_field asks for repeated whole frames, and
    // top_field_first selects three showings instead of two. Alternating it with the phase gives
    // the 3:2 pattern.
    ctx->picture.top_field_first = inverted ? 1 - (p & 1) : (p & 1);
    return;
  }
  const int m = p % 4;
  // The remainder of a negative phase can be negative and must not index the tables; the two field
  // flags then stay as they were.
  if (m < 0) return;
  // Rows hold top_field_first and repeat_first_field. A frame shown for three fields flips the
  // parity the next one starts with, so four frames fill ten fields and the cycle closes. The
  // inverted table is the same cycle one phase ahead.
  static const int kPlain[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
  static const int kInverted[4][2] = {{1, 1}, {0, 0}, {0, 1}, {1, 0}};
  const int(*t)[2] = inverted ? kInverted : kPlain;
  ctx->picture.top_field_first = t[m][0];
  ctx->picture.repeat_first_field = t[m][1];
}

// Runs after frames_coded has been raised, so the averages include the current picture. The record
// lives on the stack and its pointer is valid only during the notify call.
void send_frame_stats(EncoderContext* ctx) {
  FrameStatsRecord r;
  std::memset(&r, 0, sizeof r);
  const auto& rc = ctx->rc;
  r.frames_put = uint32_t(ctx->source_queue.put_count.load(std::memory_order_relaxed));
  r.frames_coded = uint32_t(ctx->picture.frames_coded);
  r.pre_encoded_written = ctx->pass_through.pictures_written;
  r.pre_encoded_recoded = ctx->pass_through.pictures_recoded;
  r.pre_encoded_repeated = ctx->pass_through.pictures_repeated;
  const double bits = ctx->writer ? double(ctx->writer->bit_count) : 0;
  // Bits per coded frame times the frame rate: 1,000,000 bits after 5 frames at 25 per second give
  // 5,000,000.
  r.average_bit_rate =
      ctx->picture.frames_coded ? bits * ctx->params.frame_rate / ctx->picture.frames_coded : 0;
  if (ctx->params.quality_report_level) {
    for (int c = 0; c < 3; ++c) r.psnr[c] = ctx->picture_psnr[c];
    if (ctx->picture.frames_coded > 0) {
      double sum = 0;
      for (int c = 0; c < 3; ++c) {
        // The average comes from the mean squared error over all coded pictures, not from
        // averaging PSNR values. 65025 is 255 squared, so a mean error of 65.025 gives 30 dB.
        const double mse = ctx->mse_sum[c] / ctx->picture.frames_coded;
        r.average_psnr[c] = 10 * std::log10(65025 / mse);
        sum += mse;
      }
      // The three planes weigh the same here, whatever the chroma size.
      r.average_psnr_all = 10 * std::log10(65025 / (sum / 3));
    }
  }
  r.quant_min = rc.pic_quant_min;
  r.quant_max = rc.pic_quant_max;
  r.quant_avg = ctx->geometry.mb_count ? double(rc.pic_quant_sum) / ctx->geometry.mb_count : 0;
  if (ctx->writer && ctx->writer->stream && ctx->writer->stream->notify)
    ctx->writer->stream->notify(ctx->writer->stream, 0, kNotifyFrameStats, &r, int32_t(sizeof r));
}

// The requests put with this frame take effect now, on its own picture (a
// bit-rate override at this or the next I picture).
void apply_frame_requests(EncoderContext* ctx, const FrameRequests& r) {
  // The present bits guard each group, so a frame that carries no request leaves earlier values in
  // force.
  if (r.present & REQUEST_BUFFER_TARGET) {
    store_request(&ctx->buffer_target_level, r.target_level);
    store_request(&ctx->buffer_target_count, r.target_count);
  }
  if (r.present & REQUEST_BUFFER_FLOOR) {
    store_request(&ctx->buffer_floor_level, r.floor_level);
    store_request(&ctx->buffer_floor_count, r.floor_count);
  }
  if (r.present & REQUEST_BIT_RATES) {
    store_request(&ctx->override_max_bit_rate, r.max_bit_rate);
    store_request(&ctx->override_bit_rate, r.bit_rate);
    store_request(&ctx->override_min_bit_rate, r.min_bit_rate);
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
    p.forw_hor_f_code = p.forw_vert_f_code = p.back_hor_f_code = p.back_vert_f_code = 15;
    p.sxf = p.syf = p.sxb = p.syb = 1;
  } else {
    // Entry 0 serves P pictures; B pictures take the entry for their position in the run, 1 for
    // b_index 0, and everything from position 6 on shares entry 7.
    const int idx = type == PICTURE_TYPE_P ? 0 : (p.b_index + 1 < 8 ? p.b_index + 1 : 7);
    const MotionData& md = s.motion_data[idx];
    p.forw_hor_f_code = md.forw_hor_f_code;
    p.forw_vert_f_code = md.forw_vert_f_code;
    // MPEG-1 has a single f_code per direction, so both components take the larger one to cover
    // either range.
    if (mpeg1)
      p.forw_hor_f_code = p.forw_vert_f_code = std::max(md.forw_hor_f_code, md.forw_vert_f_code);
    p.sxf = md.sxf;
    p.syf = md.syf;
    if (type == PICTURE_TYPE_P) {
      p.back_hor_f_code = p.back_vert_f_code = 15;
      p.sxb = p.syb = 1;
    } else {
      p.back_hor_f_code = md.back_hor_f_code;
      p.back_vert_f_code = md.back_vert_f_code;
      if (mpeg1)
        p.back_hor_f_code = p.back_vert_f_code = std::max(md.back_hor_f_code, md.back_vert_f_code);
      p.sxb = md.sxb;
      p.syb = md.syb;
    }
    // Must follow the f_code choice above, including the MPEG-1 merge, since the windows are
    // clipped to what these codes can express.
    p.vector_limits[0] = vector_limit(p.forw_hor_f_code);
    p.vector_limits[1] = vector_limit(p.forw_vert_f_code);
    p.vector_limits[2] = vector_limit(p.back_hor_f_code);
    p.vector_limits[3] = vector_limit(p.back_vert_f_code);
    p.sxf = clip_window(p.sxf, p.vector_limits[0]);
    p.syf = clip_window(p.syf, p.vector_limits[1]);
    p.sxb = clip_window(p.sxb, p.vector_limits[2]);
    p.syb = clip_window(p.syb, p.vector_limits[3]);
  }
  if (type != PICTURE_TYPE_B && s.N > 1)
    p.recon_needed = 1;
  else
    p.recon_needed = (s.quality_report_level || ctx->stats_log) ? 1 : 0;
  p.temporal_reference = p.display_number - p.gop_start;
  const bool closed = ctx->v_content && ctx->v_content->closed_gop;
  p.me_picture_type = (type == PICTURE_TYPE_B && p.display_number < p.gop_i_display && closed)
                          ? ME_PICTURE_BACKWARD_ONLY
                          : type;
  // A type outside I, P and B falls back to the B entry of the tables.
  const int t = (type >= PICTURE_TYPE_I && type <= PICTURE_TYPE_B) ? type - 1 : 2;
  p.frame_pred_frame_dct = s.frame_pred_dct_tab[t];
  p.q_scale_type = s.qscale_tab[t];
  p.intra_vlc_format = s.intravlc_tab[t];
  p.alternate_scan = s.altscan_tab[t];
}

// Encodes one queued frame; the caller has already chosen the picture type. Requests come first,
// then rate control, filtering and parameters, because each later step reads what the earlier ones
// set. Returns 2 on a missing slot or failed encoding, and in both cases the counters stay
// unchanged and no statistics are sent.
int encode_frame(EncoderContext* ctx, int index, int prev_ref_index) {
  auto& s = ctx->params;
  SourceBuffer* buf = queue_slot(&ctx->source_queue, index);
  if (!buf) return 2;
  apply_frame_requests(ctx, buf->requests);
  // Clearing the mask keeps the same requests from being applied twice.
  buf->requests.present = 0;
  const int32_t o_avg = load_request(&ctx->override_bit_rate),
                o_min = load_request(&ctx->override_min_bit_rate),
                o_max = load_request(&ctx->override_max_bit_rate);
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_I &&
      (o_avg != s.bit_rate || o_min != s.min_bit_rate || o_max != s.max_bit_rate)) {
    s.bit_rate = o_avg;
    s.min_bit_rate = o_min;
    s.max_bit_rate = o_max;
    init_rate_control(ctx);
  }
  prefilter_source_frame(ctx, index);
  // set_picture_parameters derives temporal_reference from the display number and pulldown_flags
  // reads the phase, so both are set before those calls.
  ctx->picture.display_number = buf->frame_number;
  ctx->picture.pulldown_phase = frame_sum(ctx->picture.display_number, ctx->planner_frame_base);
  set_picture_parameters(ctx);
  pulldown_flags(ctx);
  if (encode_picture(ctx, &ctx->pred_planes, ctx->mb, 0, 0, index, prev_ref_index,
                     ctx->picture.picture_coding_type != PICTURE_TYPE_B))
    return 2;
  if (s.quality_report_level || ctx->stats_log) {
    // zero-motion pictures were not reconstructed: they show their reference
    const PicturePlanes& rec =
        ctx->picture.zero_motion_mode ? ctx->picture.fwd_ref : ctx->picture.cur_pic;
    const uint8_t* const src[3] = {ctx->picture.cur_pic.src_y, ctx->picture.cur_pic.src_cb,
                                   ctx->picture.cur_pic.src_cr};
    const uint8_t* const rc[3] = {rec.rec_y, rec.rec_cb, rec.rec_cr};
    report_plane_quality(ctx, src, rc);
  }
  // Raised after encoding because set_picture_parameters takes coded_count as the number of
  // earlier pictures, and before send_frame_stats because that divides by frames_coded.
  ctx->picture.coded_count += 1;
  ctx->picture.frames_coded += 1;
  send_frame_stats(ctx);
  if (s.quality_report_level >= 2) {
    static const char kLetters[] = "?IPBD";
    const int t = ctx->picture.picture_coding_type;
    double avg[3] = {};
    for (int c = 0; c < 3; ++c)
      avg[c] = ctx->picture.frames_coded
                   ? 10 * std::log10(65025 / (ctx->mse_sum[c] / ctx->picture.frames_coded))
                   : 0;
    ctx->host_services.inf_printf(
        "Frame %d(%c): QP (avg.) = %f, PSNR Y/U/V (avg.) = %f %f %f (%f, %f, %f)",
        ctx->picture.display_number, (t >= 1 && t <= 4) ? kLetters[t] : '?',
        ctx->geometry.mb_count ? double(ctx->rc.pic_quant_sum) / ctx->geometry.mb_count : 0.0,
        ctx->picture_psnr[0], ctx->picture_psnr[1], ctx->picture_psnr[2], avg[0], avg[1], avg[2]);
  }
  return 0;
}

}  // namespace tarnenc
