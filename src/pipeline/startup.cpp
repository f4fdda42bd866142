/*
 * Brings an encoder instance from its parameters to a running state and takes it down again.
 * Start-up derives flags from the video type, settles the quantiser matrices, allocates macroblock
 * arrays and plane sets, chooses worker counts, and then initialises kernels, motion, rate
 * control, quantiser tables and, last, the sequencer. The stage records must already exist, since
 * start-up writes into them. Shutdown closes the writer, prints a report from the counters
 * gathered in the context, and then frees the memory; null pointers are skipped, which lets it
 * follow a start-up that stopped half way.
 */
#include "pipeline/startup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "coding/instance_quant.h"
#include "coding/slice_coder.h"
#include "coding/vlc_tables.h"
#include "common/bit_writer.h"
#include "common/coding_tables.h"
#include "common/context.h"
#include "common/shared_words.h"
#include "common/video_type.h"
#include "kernels/pixel_kernels.h"
#include "kernels/prediction/motion_comp.h"
#include "motion/motion_estimation.h"
#include "motion/motion_estimator.h"
#include "passthrough/ring_fifo.h"
#include "pipeline/picture_services.h"
#include "pipeline/planner/planner.h"
#include "pipeline/planner/two_pass.h"
#include "pipeline/pre_encoded.h"
#include "pipeline/quality.h"
#include "pipeline/reorder.h"
#include "pipeline/scene_analysers.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "pipeline/stage_records.h"
#include "platform/cpu.h"
#include "rate/rate.h"
#include "rate/rate_control.h"

namespace tarnenc {

namespace {

bool differs(const int16_t* a, const int16_t* b) {
  return std::memcmp(a, b, 64 * sizeof(int16_t)) != 0;
}

bool differs_from_default_intra(const int16_t* a) {
  return !std::equal(a, a + 64, default_intra_matrix);
}

bool all_equal(const int16_t* a, int16_t v) {
  for (int i = 0; i < 64; ++i)
    if (a[i] != v) return false;
  return true;
}

// Turns each load flag from "a matrix was supplied" into "the matrix differs from its default". An
// unset flag gets the matrix filled in; a set flag survives only if the contents differ. A
// supplied non-intra matrix holding 16 in all 64 places, for example, ends with its flag at 0.
void settle_matrices(EncoderContext* ctx) {
  auto& p = ctx->params;
  if (!p.load_intra_matrix)
    std::copy(default_intra_matrix, default_intra_matrix + 64, p.intra_matrix);
  else
    p.load_intra_matrix = differs_from_default_intra(p.intra_matrix);
  if (!p.load_non_intra_matrix)
    for (auto& v : p.non_intra_matrix) v = 16;
  else
    p.load_non_intra_matrix = !all_equal(p.non_intra_matrix, 16);
  // The chroma matrices are copied from or compared with the luma ones, so both luma matrices have
  // to be settled first.
  if (!p.load_chroma_intra_matrix)
    std::memcpy(p.chroma_intra_matrix, p.intra_matrix, sizeof p.intra_matrix);
  else
    p.load_chroma_intra_matrix = differs(p.chroma_intra_matrix, p.intra_matrix);
  if (!p.load_chroma_non_intra_matrix)
    std::memcpy(p.chroma_non_intra_matrix, p.non_intra_matrix, sizeof p.non_intra_matrix);
  else
    p.load_chroma_non_intra_matrix = differs(p.chroma_non_intra_matrix, p.non_intra_matrix);
  // With N at 1 the non-intra flags are dropped whatever the comparisons gave. The forced case
  // below tests N again, so it does not bring them back.
  if (p.N == 1) p.load_non_intra_matrix = p.load_chroma_non_intra_matrix = 0;
  // Forced matrices are flagged even when they equal the defaults. With chroma_format 1 the chroma
  // flags keep the result reached above.
  if (ctx->forced_matrices) {
    p.load_intra_matrix = 1;
    p.load_non_intra_matrix = p.N != 1;
    if (p.chroma_format != 1) {
      p.load_chroma_intra_matrix = 1;
      p.load_chroma_non_intra_matrix = p.N != 1;
    }
  }
  p.matrices_loaded = p.load_intra_matrix | p.load_non_intra_matrix | p.load_chroma_intra_matrix |
                      p.load_chroma_non_intra_matrix;
  // Flags and matrices are saved in their settled form, under the same index: intra, non-intra,
  // chroma intra, chroma non-intra.
  ctx->sequencer->saved_load_flags[0] = p.load_intra_matrix;
  ctx->sequencer->saved_load_flags[1] = p.load_non_intra_matrix;
  ctx->sequencer->saved_load_flags[2] = p.load_chroma_intra_matrix;
  ctx->sequencer->saved_load_flags[3] = p.load_chroma_non_intra_matrix;
  std::memcpy(ctx->sequencer->saved_matrices[0], p.intra_matrix, sizeof p.intra_matrix);
  std::memcpy(ctx->sequencer->saved_matrices[1], p.non_intra_matrix, sizeof p.non_intra_matrix);
  std::memcpy(ctx->sequencer->saved_matrices[2], p.chroma_intra_matrix,
              sizeof p.chroma_intra_matrix);
  std::memcpy(ctx->sequencer->saved_matrices[3], p.chroma_non_intra_matrix,
              sizeof p.chroma_non_intra_matrix);
}

void release(EncoderContext* ctx, void* p) {
  if (p) ctx->host_services.free(p);
}

// Only block is freed; the plane origins are just cleared. A second call finds block null and
// frees nothing.
void release_plane_set(EncoderContext* ctx, PlaneSet& s) {
  release(ctx, s.block);
  s.block = nullptr;
  s.block_size = 0;
  s.y.origin = s.cb.origin = s.cr.origin = nullptr;
}

void print_type_stats(EncoderContext* ctx, const PictureTypeStats& st, char letter) {
  // A zero divisor yields -1 as a mark for "no data". The factors applied afterwards scale the
  // mark as well, so with no pictures d prints as -100.
  auto q = [](double a, double b) { return b != 0 ? a / b : -1.0; };
  const double mquant = q(st.quant_sum, st.pictures);
  const double X = q(st.x_sum, st.pictures);
  const double d = 100 * q(st.d_sum, st.pictures);
  // The sums are in bits, and the division by 8 turns the average into bytes: 800000 bits over a
  // count of 4 print as 25000.
  const double size = q(double(st.bits_sum), st.size_count) / 8;
  if (st.bits_sum2)
    ctx->host_services.inf_printf(
        "   %c:mquant=%6.2f, X=%6.2f, d=%6.3f, size=%6.0f (%6.0f %6.0f), frames: %d", letter,
        mquant, X, d, size, q(double(st.bits_sum2), st.size_count) / 8,
        q(double(st.bits_sum3), st.size_count) / 8, st.pictures);
  else
    ctx->host_services.inf_printf("   %c:mquant=%6.2f, X=%6.2f, d=%7.3f, size=%6.0f, frames: %d",
                                  letter, mquant, X, d, size, st.pictures);
}

// Frame rate behind the average bitrate. Pulldown 0 keeps the configured rate, 6 and 7 give 25,
// and other values give 24 or about 23.976, as other_24 selects.
double report_rate(const EncoderContext* ctx, bool other_24) {
  const int pd = ctx->params.pulldown;
  if (pd == 0) return ctx->params.frame_rate;
  if (pd == 6 || pd == 7) return 25;
  return other_24 ? 24 : 24000.0 / 1001;
}

// The steady clock never steps backwards, so a change of the system time cannot distort the
// elapsed time.
int64_t monotonic_ns() {
  return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count());
}

// elapsed: seconds since start-up on the monotonic clock (fractions count in
// the time per frame; the total stays in whole seconds).
void print_report(EncoderContext* ctx, double elapsed) {
  // Needs at least one coded frame, because the averages divide by F; shutdown_encoder checks this
  // before calling. Without a writer the bit total counts as 0.
  auto& p = ctx->host_services;
  const auto& rc = *ctx->rate;
  const int F = ctx->picture.frames_coded;
  const double bits = ctx->writer ? double(ctx->writer->bit_count) : 0;
  const double f = report_rate(ctx, false);
  if (ctx->rate->vbv_overflows)
    p.inf_printf("   VBV delay overflows = %d", ctx->rate->vbv_overflows);
  if (ctx->rate->vbv_underflows)
    p.inf_printf("   VBV delay underflows = %d", ctx->rate->vbv_underflows);
  p.inf_printf("   Frame width/height = %dx%d", ctx->geometry.coded_width,
               ctx->geometry.coded_height);
  p.inf_printf("   Frame size avg = %u bits, min = %u bits, max = %u bits", uint32_t(bits / F),
               ctx->rate->size_min, ctx->rate->size_max);
  // rate_min and rate_max cover a window of frames and are scaled to one second: 6000000 over 15
  // frames at 30 frames per second prints as 12000000 bps. A window of 0 is taken as 1 to keep the
  // division valid.
  const int window = ctx->rate->rate_window > 0 ? ctx->rate->rate_window : 1;
  p.inf_printf("   Bitrate avg = %.0f bps, min = %u bps, max = %u bps", bits * f / F,
               uint32_t(double(ctx->rate->rate_min) * ctx->params.frame_rate / window),
               uint32_t(double(ctx->rate->rate_max) * ctx->params.frame_rate / window));
  if (ctx->rate->quant_count)
    p.inf_printf("   Mquant avg  =%6.2f, min =%3u, max = %d",
                 ctx->rate->quant_sum / ctx->rate->quant_count, ctx->rate->quant_min,
                 int(ctx->rate->quant_max));
  else
    p.inf_printf("   Mquant total=%3u, count=%d, min =%3u, max = %d",
                 uint32_t(ctx->rate->quant_sum), 0, ctx->rate->quant_min,
                 int(ctx->rate->quant_max));
  const char letters[4] = {'I', 'P', 'B', ':'};
  for (int i = 0; i < 4; ++i) print_type_stats(ctx, rc.stats[i], letters[i]);
  // The squared errors are averaged over the frames first and converted once, which is not the
  // same as the mean of the per-frame PSNR values.
  if (ctx->params.quality_report_level > 0)
    p.inf_printf("   PSNR Y/U/V (avg.) = %f %f %f", psnr_of_mse(ctx->mse_sum[0] / F),
                 psnr_of_mse(ctx->mse_sum[1] / F), psnr_of_mse(ctx->mse_sum[2] / F));
  const double T = bits / 8;
  // The units are powers of 1024 and the limits are exclusive: 3145728 bytes print as 3.00 MB,
  // while exactly 1024 bytes print without a unit in brackets.
  if (T > 1073741824.0)
    p.inf_printf("   Total size  = %.f bytes (%.2f GB)", T, T / 1073741824.0);
  else if (T > 1048576.0)
    p.inf_printf("   Total size  = %.f bytes (%.2f MB)", T, T / 1048576.0);
  else if (T > 1024)
    p.inf_printf("   Total size  = %.f bytes (%.2f KB)", T, T / 1024);
  else
    p.inf_printf("   Total size  = %.f bytes", T);
  // Whole seconds feed the clock display, so 3725 becomes 01:02:05; the time per frame uses the
  // unrounded value.
  const int s = int(elapsed);
  p.inf_printf("   Total time: %d seconds (%02d:%02d:%02d), time per frame: %.3f seconds.", s,
               s / 3600, (s / 60) % 60, s % 60, elapsed / F);
  if (ctx->rate->skipped_frames)
    p.inf_printf("   Skipped = %d frames, RC_requested = %d", ctx->rate->skipped_frames,
                 ctx->rate->RC_requested);
}

}  // namespace

int startup_encoder(EncoderContext* ctx, BitWriter* writer) {
  auto& p = ctx->params;
  auto& hs = ctx->host_services;
  hs.inf_printf("Initializing video encoder");
  const int vt = p.video_type;
  ctx->mpeg2_stream = is_mpeg1_type(vt) ? 0 : 1;
  // Each D10 group spans four consecutive video type values, hence the + 3.
  const bool d10 = (vt >= VIDEO_TYPE_D10_25 && vt <= VIDEO_TYPE_D10_25 + 3) ||
                   (vt >= VIDEO_TYPE_D10_MATRIX_25 && vt <= VIDEO_TYPE_D10_MATRIX_25 + 3);
  ctx->imx_intra_only = d10 && p.N == 1 && p.M == 1;
  // Has to be known before settle_matrices runs, which reads it.
  ctx->forced_matrices = vt >= VIDEO_TYPE_D10_MATRIX_25 && vt <= VIDEO_TYPE_XDCAM_LAST;
  ctx->fwd_filtered = ctx->bwd_filtered = nullptr;
  ctx->requests.override_bit_rate = p.bit_rate;
  ctx->requests.override_max_bit_rate = p.max_bit_rate;
  ctx->requests.override_min_bit_rate = p.min_bit_rate;
  ctx->picture_frame_offset = p.frame_offset;
  for (int c = 0; c < 3; ++c) ctx->picture_psnr[c] = ctx->mse_sum[c] = 0;
  // Cleared before the first allocation, so that an early return leaves null in the pointers not
  // yet reached and shutdown_encoder skips them.
  ctx->mb = nullptr;
  ctx->mb_P = nullptr;
  ctx->sav_mb = nullptr;
  ctx->sav_mb_P = nullptr;
  ctx->picture_data_pos = ctx->picture_start_pos = ctx->picture.unit_start_pos = 0;
  ctx->unit_flags = 0;
  ctx->picture.skip_level = 0;
  ctx->picture.abort_on_vbv_underflow = 0;
  settle_matrices(ctx);
  ctx->picture.top_field_first = p.topfirst;
  ctx->picture.repeat_first_field = p.repeat_first_field;
  ctx->picture.progressive_frame = p.progressive_frame;
  ctx->picture.intra_dc_precision = p.intra_dc_precision;
  ctx->picture.frames_coded = 0;
  ctx->writer = writer;
  // Left edge of the last macroblock column: a coded width of 720 gives 704.
  ctx->geometry.last_mb_x = ctx->geometry.coded_width - 16;

  const size_t n = size_t(ctx->geometry.mb_count);
  if (!(ctx->mb = alloc_zeroed<MbInfo>(ctx, n))) {
    hs.err_printf("V014:Cannot allocate memory for mb info");
    return 2;
  }
  if (!(ctx->mb_P = alloc_zeroed<MbPInfo>(ctx, n))) {
    hs.err_printf("V015:Cannot allocate memory for mb_P info");
    return 2;
  }
  if (!(ctx->sav_mb = alloc_zeroed<MbInfo>(ctx, n))) {
    hs.err_printf("V014:Cannot allocate memory for sav_mb info");
    return 2;
  }
  if (!(ctx->sav_mb_P = alloc_zeroed<MbPInfo>(ctx, n))) {
    hs.err_printf("V015:Cannot allocate memory for sav_mb_P info");
    return 2;
  }

  struct {
    PlaneSet* set;
    const char* message;
  } sets[] = {
      {&ctx->newframe_planes, "Critical error: Cannot allocate memory for newframe_planes."},
      {&ctx->oldframe_planes, "Critical error: Cannot allocate memory for oldframe_planes."},
      {&ctx->auxframe_planes, "Critical error: Cannot allocate memory for auxframe_planes."},
      {&ctx->predframe_planes, "Critical error: Cannot allocate memory for predframe_planes."}};
  // The four sets get the same dimensions and chroma format, and each call is handed the same
  // plane_offset. The first failure ends start-up; sets already allocated stay in the context for
  // shutdown_encoder.
  for (auto& s : sets)
    if (!alloc_plane_set(s.set, hs.malloc, ctx->geometry.coded_width, ctx->geometry.coded_height,
                         p.chroma_format, &ctx->plane_offset)) {
      hs.err_printf("%s", s.message);
      return 2;
    }
  // The origins are valid only after the allocations above. At the start newframe serves as the
  // backward reference and oldframe as the forward one.
  ctx->picture.bwd_ref.rec_y = ctx->newframe_planes.y.origin;
  ctx->picture.bwd_ref.rec_cb = ctx->newframe_planes.cb.origin;
  ctx->picture.bwd_ref.rec_cr = ctx->newframe_planes.cr.origin;
  ctx->picture.fwd_ref.rec_y = ctx->oldframe_planes.y.origin;
  ctx->picture.fwd_ref.rec_cb = ctx->oldframe_planes.cb.origin;
  ctx->picture.fwd_ref.rec_cr = ctx->oldframe_planes.cr.origin;
  ctx->b_recon_planes = YCbCrPlanes{ctx->auxframe_planes.y.origin, ctx->auxframe_planes.cb.origin,
                                    ctx->auxframe_planes.cr.origin};
  ctx->pred_planes = YCbCrPlanes{ctx->predframe_planes.y.origin, ctx->predframe_planes.cb.origin,
                                 ctx->predframe_planes.cr.origin};

  int u;
  if (p.settings_flags & SETTINGS_SINGLE_THREADED) {
    ctx->motion->me_thread_count = 1;
    u = 1;
  } else {
    // One worker per 16-line row at most, and no more than the available processors. A height of
    // 480 gives 30 rows, so 8 processors give 8 workers; with 64 processors u is 30 and the motion
    // and slice counts are both capped at 16. Zero rows or zero processors still give one worker.
    const int rows = ctx->geometry.picture_height / 16;
    u = rows < ctx->cpu_count ? (rows > 1 ? rows : 1) : ctx->cpu_count;
    if (u < 1) u = 1;
    ctx->motion->me_thread_count = uint8_t(u < 16 ? u : 16);
  }
  slice_coder_init(ctx, u < 16 ? u : 16);
  hs.inf_printf("Number of CPU(s): %d, available: %d, using: %d", count_processors(0),
                ctx->cpu_count, u);
  ctx->picture.b_group_length = ctx->picture.b_index = 0;
  // The reported time starts here, after the allocations.
  ctx->start_clock_ns = monotonic_ns();

  // The class line names the processor family; the table is filled once, here.
  hs.inf_printf("%s", pixel_kernel_class_name(pixel_kernel_class(ctx->cpu_flags)));
  // Depends on mpeg2_stream, which was set from the video type above.
  install_pixel_kernels(&ctx->kernels, ctx->cpu_flags, ctx->mpeg2_stream);

  ctx->pred.warn = hs.wrn_printf;
  install_encoder_pred(&ctx->pred, p.chroma_format, ctx->cpu_flags);
  motion_estimator_init(ctx);
  rate_control_init(ctx);
  build_quant_tables(ctx);

  ctx->picture.coded_count = 0;
  ctx->picture.gop_i_display = 0;

  // The sequencer comes last, once planes, kernels, motion and rate control are set up, and its
  // result becomes the result of start-up.
  return sequencer_init(ctx);
}

void shutdown_encoder(EncoderContext* ctx) {
  auto& hs = ctx->host_services;
  hs.inf_printf("Finishing video encoder");
  // Taken before any teardown, so closing files and freeing memory do not count as encoding time.
  const double elapsed = double(monotonic_ns() - ctx->start_clock_ns) * 1e-9;
  // print_report still reads the rate record and the writer's bit_count further down, so neither
  // this call nor close_writer may invalidate them. The rate record itself is freed by
  // release_stage_records.
  rate_control_free(ctx);
  if (ctx->writer && ctx->writer->close_writer) ctx->writer->close_writer(ctx->writer);
  const int aborted = load_shared(&ctx->abort_flag);
  // An aborted run that coded some frames prints both this line and the report; a run without
  // frames prints only this line.
  if (aborted || ctx->picture.frames_coded == 0)
    hs.inf_printf("encoding aborted: %d, frames encoded: %d", aborted, ctx->picture.frames_coded);
  if (ctx->picture.frames_coded > 0) print_report(ctx, elapsed);

  if (ctx->stats_log) {
    std::fclose(ctx->stats_log);
    ctx->stats_log = nullptr;
  }
  close_pass_files(ctx);
  sequencer_free(ctx);
  release(ctx, ctx->mb);
  release(ctx, ctx->mb_P);
  release(ctx, ctx->sav_mb);
  release(ctx, ctx->sav_mb_P);
  // Cleared after the release so that a repeated shutdown does not free them twice.
  ctx->mb = nullptr;
  ctx->mb_P = nullptr;
  ctx->sav_mb = nullptr;
  ctx->sav_mb_P = nullptr;
  release_plane_set(ctx, ctx->newframe_planes);
  release_plane_set(ctx, ctx->oldframe_planes);
  release_plane_set(ctx, ctx->auxframe_planes);
  release_plane_set(ctx, ctx->predframe_planes);
  release(ctx, ctx->user_data.data);
  ctx->user_data = UserDataBuffer{};
  motion_estimator_free(ctx);
  slice_coder_free(ctx);
}

void finish_encoding(EncoderContext* ctx) {
  // The queue is finished only when both fields are non-zero; a queue without buffers is left
  // alone.
  SourceQueue& q = ctx->sequencer->source_queue;
  if (q.fatal_status && q.buffer_count) finish_source_queue(&q);
}

}  // namespace tarnenc
