/*
 * Sets up and releases the sequencer record of an instance. The source queue comes first, because
 * the raw FIFOs are sized from its buffer count and the planner is made last. With threading on,
 * the encoder thread starts inside the queue's creation but sleeps until a frame is ready, so the
 * later steps can still follow. A failed step returns 2 at once and leaves what exists to
 * sequencer_free.
 */
#include "pipeline/sequencer.h"

#include <cstring>

#include "common/context.h"
#include "passthrough/ring_fifo.h"
#include "pipeline/planner/planner.h"
#include "pipeline/pre_encoded.h"
#include "pipeline/reorder.h"
#include "pipeline/scene_analysers.h"
#include "pipeline/source_queue.h"

namespace tarnenc {

namespace {

// The source queue and its encoder thread; 0 when it has no buffers.
int create_source_queue(EncoderContext* ctx) {
  auto& p = ctx->params;
  const bool mt_off = p.settings_flags & SETTINGS_SINGLE_THREADED;
  const int M = p.M > 0 ? p.M : 1;
  // Scene analysis (not in a second pass): the thumbnail analyser's verdict
  // comes two pictures late, the queue holds them back that long.
  SourceQueue& q = ctx->sequencer->source_queue;
  q.analysis_mode = 0;
  if (ctx->multipass_mode != 2) {
    // With both flags set the thumbnail analyser wins; either mode gets the two-picture delay
    // below.
    if (p.settings_flags & SETTINGS_THUMBNAIL_ANALYSIS)
      q.analysis_mode = ANALYSIS_THUMBNAIL;
    else if (p.settings_flags & SETTINGS_HISTOGRAM_ANALYSIS)
      q.analysis_mode = ANALYSIS_HISTOGRAM;
  }
  const int analysis_delay = q.analysis_mode ? 2 : 0;
  // Set before init_source_queue, which may start the thread that calls it.
  q.step = encode_reordering_buffer;
  // With M = 3 and analysis on this makes 2 + 7 = 9 buffers threaded, 2 + 4 = 6 without, capped at
  // kMaxSourceBuffers.
  return init_source_queue(&q, ctx, mt_off ? 0 : 1, analysis_delay, 0, mt_off ? M + 1 : 2 * M + 1,
                           ctx->geometry.coded_width, ctx->geometry.coded_height, p.chroma_format,
                           &ctx->fatal_status, ctx->host_services.malloc, ctx->host_services.free);
}

// The raw-picture FIFOs: the decoder buffer plus the queued frames' share.
int create_raw_fifos(EncoderContext* ctx) {
  const auto& p = ctx->params;
  Sequencer& sq = *ctx->sequencer;
  const uint32_t rate = uint32_t(p.rate_control_mode == RC_CBR ? p.bit_rate : p.max_bit_rate);
  const uint32_t B = (rate + 7) >> 3;
  const int64_t vbv_bytes = int64_t(p.vbv_buffer_size) * 2048;
  // E is the smaller of the decoder buffer and one second of data. At 8,000,000 bit/s, size 112, 9
  // buffers and 25 frames/s: B = 1,000,000, E = 229,376 and C = 229,376 + 360,000 = 589,376; 4 * E
  // is larger, so C grows to 1,506,880.
  const int64_t E = vbv_bytes <= int64_t(B) ? vbv_bytes : int64_t(B);
  int64_t C = vbv_bytes + int64_t(double(int32_t(B * uint32_t(sq.source_queue.buffer_count))) *
                                  (1.0 / p.frame_rate));
  if (4 * E > C) C += 4 * E;
  if (!(sq.raw_fifo_ref = fifo_create(uint32_t(C), uint32_t(E), 1))) {
    ctx->host_services.err_printf("Cannot allocate memory for raw_fifo_ref");
    return 2;
  }
  if (!(sq.raw_fifo_B = fifo_create(uint32_t(C), uint32_t(E), 1))) {
    ctx->host_services.err_printf("Cannot allocate memory for raw_fifo_B");
    return 2;
  }
  return 0;
}

int create_planner(EncoderContext* ctx) {
  auto& hs = ctx->host_services;
  VContent* vc = static_cast<VContent*>(hs.malloc(sizeof(VContent)));
  if (!vc) {
    hs.err_printf("V000:Cannot allocate memory for v_content");
    return 2;
  }
  std::memset(static_cast<void*>(vc), 0, sizeof(VContent));
  // The record carries its own release function, which sequencer_free calls on it.
  vc->malloc_fn = hs.malloc;
  vc->free_fn = hs.free;
  ctx->sequencer->v_content = vc;
  reset_planner(ctx, 0);
  ctx->sequencer->last_ref_index = 0;
  return 0;
}

}  // namespace

int sequencer_init(EncoderContext* ctx) {
  Sequencer& sq = *ctx->sequencer;
  const auto& p = ctx->params;
  sq.planner_frame_base = p.frame_number_base;
  // Starts half a period in: a drop_period of 10 gives 5.
  sq.frame_drop_countdown = p.drop_period >> 1;
  reset_pre_encoded_input(ctx);
  if (!create_source_queue(ctx)) {
    ctx->host_services.err_printf("Cannot allocate memory for source queue");
    return 2;
  }
  if (const int r = create_raw_fifos(ctx)) return r;
  clear_pass_through_decoder(ctx);
  return create_planner(ctx);
}

void sequencer_free(EncoderContext* ctx) {
  Sequencer& sq = *ctx->sequencer;
  // Null when start-up stopped before the planner; cleared after release so that a second call
  // skips it.
  if (sq.v_content) {
    sq.v_content->free_fn(sq.v_content);
    sq.v_content = nullptr;
  }
  sq.raw_fifo_ref = fifo_destroy(sq.raw_fifo_ref);
  sq.raw_fifo_B = fifo_destroy(sq.raw_fifo_B);
  clear_pass_through_decoder(ctx);
  // Frees the frame buffers but does not join the encoder thread; stop_source_queue does that and
  // has to come first.
  destroy_source_queue(&sq.source_queue, ctx->host_services.free);
}

}  // namespace tarnenc
