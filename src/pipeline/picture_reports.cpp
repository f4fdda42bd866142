/*
 * Counts processor cycles, closes picture units, fits the motion search to the queue's load and
 * pads the stream with zero bytes, with its state kept in the encoder context. A cycle region
 * needs its start before its stop, and the printed total runs from the start mark. Unit reports
 * work on byte positions derived from the writer's bit count, and each report sets the marks for
 * the next. Both padding entry points turn a target position into a number of missing bits and
 * leave the writing to one helper.
 */
#include "pipeline/picture_reports.h"

#include "common/bit_writer.h"
#include "motion/motion_estimation.h"
#include "pipeline/sequencer.h"
#include "platform/cpu.h"
#include "rate/rate_control.h"

namespace tarnenc {
namespace {

uint32_t byte_position(const EncoderContext* ctx) {
  // A partly filled byte is not counted. The 32-bit result can wrap, but unsigned differences
  // between two positions stay right for spans below 4 GB.
  return static_cast<uint32_t>(ctx->writer->bit_count / 8);
}

void pad_zero_bytes(EncoderContext* ctx, int64_t bits_missing) {
  // Rounds up, so 9 missing bits give 2 bytes; a target already reached gives 0 or less and writes
  // nothing.
  const int64_t n = (bits_missing + 7) / 8;
  if (n <= 0 || ctx->writer == nullptr) return;
  align_bits(ctx->writer);
  // fill_bytes takes a 32-bit count, so longer runs are split.
  for (int64_t left = n; left > 0; left -= INT32_MAX)
    fill_bytes(ctx->writer, static_cast<int32_t>(left > INT32_MAX ? INT32_MAX : left), 0);
}

}  // namespace

void mark_cycle_start(EncoderContext* ctx) { ctx->cycle_profile.start_mark = read_cycle_counter(); }

void start_cycle_timer(EncoderContext* ctx) {
  ctx->cycle_profile.timer_start = read_cycle_counter();
}

// There is one timer_start per instance, so regions cannot nest: an inner start would overwrite
// the outer one.
void stop_cycle_timer(EncoderContext* ctx) {
  CycleProfile& p = ctx->cycle_profile;
  p.sum += read_cycle_counter() - p.timer_start;
  ++p.calls;
}

void print_cycle_profile(const EncoderContext* ctx, FILE* out) {
  const CycleProfile& p = ctx->cycle_profile;
  // Also protects the division by calls at the end.
  if (p.calls == 0) return;
  const uint64_t full = read_cycle_counter() - p.start_mark;
  auto hi = [](uint64_t v) { return static_cast<unsigned>(v >> 32); };
  auto lo = [](uint64_t v) { return static_cast<unsigned>(v & 0xffffffffu); };
  std::fprintf(out, "full_cpu_clocks = 0x%08X%08X\n", hi(full), lo(full));
  std::fprintf(out, "cpu_counter     = 0x%08X%08X\n", hi(p.sum), lo(p.sum));
  std::fprintf(out, "calls_counter   = 0x%08X%08X\n", hi(p.calls), lo(p.calls));
  std::fprintf(out, "Time usage = %i%%, ", full != 0 ? static_cast<int>(100.0 * p.sum / full) : 0);
  std::fprintf(out, "ticks per call = %i\n", static_cast<int>(p.sum / p.calls));
}

void report_picture_position(EncoderContext* ctx) {
  if (ctx->writer == nullptr) return;
  const uint32_t now = byte_position(ctx);
  PictureEndRecord record{};
  record.unit_bytes = now - ctx->picture.unit_start_pos;
  record.picture_coding_type = static_cast<uint16_t>(ctx->picture.picture_coding_type);
  record.unit_flags = static_cast<uint16_t>(ctx->unit_flags);
  record.picture_data_offset =
      static_cast<uint16_t>(ctx->picture_data_pos - ctx->picture.unit_start_pos);
  record.picture_start_offset =
      static_cast<uint16_t>(ctx->picture_start_pos - ctx->picture.unit_start_pos);
  record.i_picture_delay = ctx->picture.i_picture_delay;
  record.decoding_time = ctx->picture.picture_dts;
  record.presentation_time = ctx->picture.picture_pts;
  // The record is a local, valid only during this call. unit_flags are cleared afterwards so that
  // they describe one unit.
  ctx->writer->end_unit(ctx->writer, &record);
  ctx->unit_flags = 0;
  // Read again after the hook, so the next unit begins where the writer then stands.
  const uint32_t next = byte_position(ctx);
  ctx->picture.unit_start_pos = next;
  ctx->picture_start_pos = next;
  ctx->picture_data_pos = next;
}

void adapt_search_mode(EncoderContext* ctx) {
  const int32_t count = ctx->sequencer->source_queue.buffer_count;
  if (count <= 0) return;
  // Integer percent: 3 of 4 buffers give 75, which is not above 75. Loads from 50 to 75 change
  // nothing, which keeps the mode from swinging back and forth.
  const int32_t load = 100 * ctx->sequencer->source_queue.buffers_in_use.load() / count;
  EncoderParams& p = ctx->params;
  bool changed = false;
  // The mode moves by 2, so the bounds keep a lowered mode at 0 or more and a raised one at 8 or
  // less.
  if (load > 75 && p.motion_search_mode > 1) {
    p.motion_search_mode -= 2;
    if (p.denoise_strength > 0) --p.denoise_strength;
    changed = true;
  } else if (load <= 49 && p.motion_search_mode <= 6) {
    p.motion_search_mode += 2;
    if (p.denoise_strength < 20) ++p.denoise_strength;
    changed = true;
  }
  if (changed) setup_motion_estimation(ctx);
}

void pad_zero_bytes_to_position(EncoderContext* ctx, int64_t bit_position) {
  if (ctx->writer == nullptr) return;
  const int64_t written = static_cast<int64_t>(ctx->writer->bit_count - ctx->rate->bitcnt_EOP);
  pad_zero_bytes(ctx, bit_position - written);
}

void pad_zero_bytes_since_mark(EncoderContext* ctx, int64_t bit_position) {
  if (ctx->writer == nullptr) return;
  const int64_t written = static_cast<int64_t>(ctx->writer->bit_count - ctx->pad_mark);
  pad_zero_bytes(ctx, bit_position - written);
  // The mark moves even when no padding was needed, so the next call counts from here.
  ctx->pad_mark = ctx->writer->bit_count;
}

}  // namespace tarnenc
