// The records the picture driver sends the host, filled from the context.
#include "pipeline/host_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/bit_writer.h"
#include "common/context.h"
#include "common/shared_words.h"
#include "pipeline/quality.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

// The senders below pass a record on their own stack, so the pointer is good only until the
// callback returns. Without a writer, stream or callback the record is dropped silently.
void notify(EncoderContext* ctx, int32_t offset, uint32_t id, void* rec, int32_t size) {
  BitWriter* w = ctx->writer;
  if (w && w->stream && w->stream->notify) w->stream->notify(w->stream, offset, id, rec, size);
}

}  // namespace

// Mean quantiser per macroblock of the picture: a sum of 7200 over 3600 macroblocks gives 2.0. A
// count of zero gives 0 instead of a division by zero.
double average_quant(const EncoderContext* ctx) {
  return ctx->geometry.mb_count ? double(ctx->rate->pic_quant_sum) / ctx->geometry.mb_count : 0;
}

void send_frame_stats(EncoderContext* ctx) {
  FrameStatsRecord r;
  // Clears the reserved words too, and leaves the PSNR fields at 0 when quality reporting is off.
  std::memset(&r, 0, sizeof r);
  const auto& rc = *ctx->rate;
  const int32_t coded = ctx->picture.frames_coded;
  // Relaxed is enough because only the number is reported; no other data is read on the strength
  // of it.
  r.frames_put = uint32_t(ctx->sequencer->source_queue.put_count.load(std::memory_order_relaxed));
  r.frames_coded = uint32_t(coded);
  r.pre_encoded_written = ctx->sequencer->pass_through.pictures_written;
  r.pre_encoded_recoded = ctx->sequencer->pass_through.pictures_recoded;
  r.pre_encoded_repeated = ctx->sequencer->pass_through.pictures_repeated;
  const double bits = ctx->writer ? double(ctx->writer->bit_count) : 0;
  // Bits per coded frame times frames per second: 4,000,000 bits over 100 frames at 25 fps give
  // 1,000,000. Before the first coded frame it is 0.
  r.average_bit_rate = coded ? bits * ctx->params.frame_rate / coded : 0;
  if (ctx->params.quality_report_level) {
    for (int c = 0; c < 3; ++c) r.psnr[c] = ctx->picture_psnr[c];
    if (coded > 0) {
      double sum = 0;
      // The errors are averaged first and turned into decibels afterwards, which differs from
      // averaging per-picture PSNRs. The combined figure weights the three planes equally,
      // whatever their sizes.
      for (int c = 0; c < 3; ++c) {
        const double mse = ctx->mse_sum[c] / coded;
        r.average_psnr[c] = psnr_of_mse(mse);
        sum += mse;
      }
      r.average_psnr_all = psnr_of_mse(sum / 3);
    }
  }
  r.quant_min = rc.pic_quant_min;
  r.quant_max = rc.pic_quant_max;
  r.quant_avg = average_quant(ctx);
  notify(ctx, 0, kNotifyFrameStats, &r, int32_t(sizeof r));
}

void send_vbv_fullness(EncoderContext* ctx) {
  const auto& rc = *ctx->rate;
  VbvFullnessRecord v{};
  // The size setting counts units of 16384 bits, so 112 means 1,835,008 bits.
  const int64_t V = int64_t(ctx->params.vbv_buffer_size) * 16384;
  // A negative initial level selects levels in bits, flagged by unit_bits 1. Otherwise they are
  // percentages and unit_bits stays 0; a buffer size of zero leaves both levels 0.
  if (ctx->params.initial_vbv_level < 0) {
    v.level_before = int32_t(rc.arrival_level + 0.5);
    v.level_after = int32_t(rc.level_after_removal + 0.5);
    v.unit_bits = 1;
  } else if (V > 0) {
    // Percent in 64 bits: a buffer of more than 21 Mbit times 100 leaves 32 bits.
    v.level_before = int32_t(100 * int64_t(rc.arrival_level + 0.5) / V);
    // The level is rounded to whole bits, then the percentage is truncated: 917,504 of 1,835,008
    // bits gives 50.
    v.level_after = int32_t(100 * int64_t(rc.level_after_removal + 0.5) / V);
  }
  v.buffer_bits = int32_t(V);
  notify(ctx, 0, kNotifyVbvFullness, &v, int32_t(sizeof v));
  ctx->host_services.dbg_printf(ctx, 4, "MPEG: beg fullness = %d, end fullness = %d",
                                v.level_before, v.level_after);
}

void send_stream_record(EncoderContext* ctx, const SourceBuffer* buf) {
  StreamRecord r{};
  // Copies the first four words only. The fifth, which put_frame clears for a frame without a
  // record, is neither sent nor tested here.
  std::memcpy(r.words, buf->stream_record, sizeof r.words);
  notify(ctx, 0, kNotifyStreamRecord, &r, int32_t(sizeof r));
}

void send_gop_start(EncoderContext* ctx) {
  const PictureParams& p = ctx->picture;
  const int sc = ctx->sequencer->planner_slots.scene_cut_of(ctx->sequencer->v_content, p.gop_start);
  GopStartRecord g{};
  // Either of the two low bits counts as a scene cut, and the host sees just 0 or 1.
  g.scene_cut = (sc & 3) ? 1 : 0;
  g.planner_frame = frame_sum(p.gop_start, ctx->sequencer->planner_frame_base);
  g.host_frame = frame_sum(p.gop_start, ctx->params.frame_offset);
  // The other records go out with offset 0; this one carries the writer's current used count.
  notify(ctx, ctx->writer ? ctx->writer->used : 0, kNotifyGopStart, &g, int32_t(sizeof g));
}

void send_picture_report(EncoderContext* ctx, const SourceBuffer* buf) {
  if (!buf->report_callback) return;
  const auto& rc = *ctx->rate;
  const PictureParams& p = ctx->picture;
  int32_t r[REPORT_WORDS] = {};
  r[REPORT_KIND] = kPictureReportKind;
  r[REPORT_TAG] = buf->report_tag;
  r[REPORT_USER] = buf->report_user;
  r[REPORT_VBV_FREE_BITS] = rc.vbv_buffer_bits - rc.vbv_fullness;
  r[REPORT_PICTURE_BITS] = rc.picture_bits;
  r[REPORT_UNIT_BITS] = rc.picture_bits_headers;
  r[REPORT_PICTURE_TYPE] = p.picture_coding_type;
  // Display position counted from the GOP start: picture 15 in a GOP starting at 12 reports 3.
  r[REPORT_TEMPORAL_REF] = p.display_number - p.gop_start;
  r[REPORT_I_POSITION] = p.gop_i_display - p.gop_start;
  r[REPORT_CODED_COUNT] = p.coded_count;
  r[REPORT_GOP_START] = p.gop_start;
  const double avgq = average_quant(ctx);
  r[REPORT_AVERAGE_QUANT] = int32_t(avgq);
  // The 1 added under the root keeps the activity at 1 or more for any non-negative sum: 360,000
  // over 3600 macroblocks gives sqrt(101), stored as 10.
  const int32_t activity = int32_t(
      std::sqrt(rc.motion_sums[0] / (ctx->geometry.mb_count ? ctx->geometry.mb_count : 1) + 1));
  r[REPORT_ACTIVITY] = activity;
  r[REPORT_PLANNER_QUANT] = int32_t(rc.planner_quant_estimate);
  // m: the smaller of the planner's and the coded quantiser, at least 1
  double m = std::min(std::sqrt(double(r[REPORT_PLANNER_QUANT]) * activity) / 11.28, avgq / 2);
  // Without this floor a quantiser of 0 would send log10 to minus infinity, which has no int32_t
  // value.
  if (m < 1) m = 1;
  // With m = 1 and activity 40 the ratio is 0.1, its logarithm -1, and 20.5 is stored as 20. A
  // coarser quantiser lowers the score.
  r[REPORT_QUALITY] = activity > 0 ? int32_t(0.5 - 20 * std::log10(4 * m / activity)) : 0;
  reinterpret_cast<void (*)(int32_t*)>(buf->report_callback)(r);
}

}  // namespace tarnenc
