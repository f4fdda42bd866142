// The pipeline's part of tarnEncInit and tarnEncDone: attach the bit writer,
// create the source queue with its encoder thread, run the start-up routine
// and resume from a start frame; on Done drain the queue and shut down.
#include "pipeline/lifecycle.h"

#include "common/bit_writer.h"
#include "common/context.h"
#include "common/shared_words.h"
#include "convert/convert.h"
#include "motion/motion_estimator.h"
#include "pipeline/picture_services.h"
#include "pipeline/planner/planner.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "pipeline/startup.h"
#include "rate/rate_control.h"

namespace tarnenc {

int32_t start_pipeline(EncoderContext* ctx, bufstream* stream, const StartFrameRecord* start) {
  // The writer calls these four operations of the host's stream.
  if (!stream->chunk_size || !stream->reserve || !stream->commit || !stream->notify) {
    ctx->host_services.err_printf("tarnEncInit: Invalid video bufstream.");
    return 2;
  }
  init_bit_writer(&ctx->bit_writer, stream);
  const int r = startup_encoder(ctx, &ctx->bit_writer);
  if (r != 0) return r;
  if (!start) return 0;
  return start_from_frame(ctx, start);
}

int start_from_frame(EncoderContext* ctx, const StartFrameRecord* s) {
  const OutputFrameDesc& pic = s->picture;
  if (!pic.plane[0] || pic.width <= 0 || pic.height <= 0) {
    ctx->host_services.err_printf("tarnEncInit: Invalid start frame picture.");
    return 2;
  }
  const int F = s->frame_number;
  ctx->picture.coded_count = 0;
  ctx->picture.display_number = -1;
  ctx->picture.gop_start = -F;
  ctx->picture.gop_i_display = s->gop_frame_number - F;
  if (s->buffer_level)
    ctx->rate->vbv_fullness =
        int32_t(int64_t(ctx->params.vbv_buffer_size) * 16384 - s->buffer_level);
  reset_planner(ctx, F);
  SourceQueue* q = &ctx->sequencer->source_queue;
  SourceBuffer* buf = take_free_source_slot(q);
  if (!buf) return 2;
  reset_source_slot(buf);
  // The picture is converted in the context's own chroma format (a 4:2:2
  // instance needs full-height chroma in its reference).
  const int chroma_mode = ctx->params.chroma_format == 2 ? 2 : 3;
  YCbCrPlanes planes{buf->planes.plane[0].origin, buf->planes.plane[1].origin,
                     buf->planes.plane[2].origin};
  convert_picture_from_input(
      &planes, ctx->geometry.coded_width, uint32_t(ctx->geometry.coded_width),
      uint32_t(ctx->geometry.coded_height), pic.plane[0], pic.stride[0], uint32_t(pic.width),
      uint32_t(pic.height), pic.fourcc, 0, chroma_mode, ctx->picture.progressive_frame,
      ctx->params.line_double, ctx->cpu_flags);
  ctx->picture.bwd_ref.src_y = planes.y;
  ctx->picture.bwd_ref.src_cb = planes.cb;
  ctx->picture.bwd_ref.src_cr = planes.cr;
  if (ctx->motion->motion_slots.prepare_reference)
    ctx->motion->motion_slots.prepare_reference(ctx, ctx->bwd_filtered, &planes);
  YCbCrPlanes recon{ctx->picture.bwd_ref.rec_y, ctx->picture.bwd_ref.rec_cb,
                    ctx->picture.bwd_ref.rec_cr};
  convert_picture_from_input(&recon, ctx->geometry.coded_width, uint32_t(ctx->geometry.coded_width),
                             uint32_t(ctx->geometry.coded_height), pic.plane[0], pic.stride[0],
                             uint32_t(pic.width), uint32_t(pic.height), pic.fourcc, 0, chroma_mode,
                             ctx->picture.progressive_frame, ctx->params.line_double,
                             ctx->cpu_flags);
  ctx->sequencer->last_ref_index = q->ready_index.load();
  commit_start_frame(q, buf, 0, SRC_PIXELS | SRC_CODED);
  return 0;
}

int32_t finish_pipeline(EncoderContext* ctx) {
  // A failure raised while the puts ran was answered there and is answered
  // again here: frames the host was told were taken may be missing. (A
  // failed tarnEncInit answered for itself.)
  const int32_t failed_before = ctx->started ? load_shared(&ctx->fatal_status) : 0;
  finish_encoding(ctx);
  // A failure while the last frames were coded is answered by Done alone
  // (an abort asked of Done is no failure).
  const int32_t failed_at_end =
      ctx->started && !failed_before && !ctx->abort_flag ? load_shared(&ctx->fatal_status) : 0;
  shutdown_encoder(ctx);
  if (failed_before) {
    ctx->host_services.err_printf(
        "tarnEncDone: the encoder failed (result %d) before the end; the stream is incomplete.",
        failed_before);
    return 2;
  }
  if (failed_at_end) {
    ctx->host_services.err_printf(
        "tarnEncDone: the encoder failed (result %d) while it coded the last frames; the stream "
        "is incomplete.",
        failed_at_end);
    return 2;
  }
  // Only the stream's own refusal counts: an abort asked of Done stops the
  // encoder thread with a fatal status of its own.
  if (ctx->bit_writer.error == 0) return 0;
  ctx->host_services.err_printf(
      "tarnEncDone: the output stream refused a write; the stream is incomplete.");
  return 2;
}

}  // namespace tarnenc
