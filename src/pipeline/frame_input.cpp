// Frame input: reads the per-frame flags and option pointers, adjusts the
// field order, takes a free source buffer, fills it (converted pixels, a
// stored pre-encoded picture, or nothing for a repeated frame), commits it and
// lets the queue run.
#include "pipeline/frame_input.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "coding/instance_quant.h"
#include "common/context.h"
#include "common/shared_words.h"
#include "convert/convert.h"
#include "passthrough/ring_fifo.h"
#include "pipeline/host_records.h"
#include "pipeline/picture_services.h"
#include "pipeline/pre_encoded.h"
#include "pipeline/scene_analysers.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"

namespace tarnenc {

namespace {

uint32_t fourcc_of(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

uint32_t studio_range_code(uint32_t code) {
  static const char* const kMap[][2] = {{"BGR4", "R32C"}, {"BGRA", "R32C"}, {"BGR3", "R24C"},
                                        {"YUY2", "YuYv"}, {"YUYV", "YuYv"}, {"UYVY", "UyVy"},
                                        {"ARGB", "argb"}};
  for (auto& m : kMap)
    if (code == fourcc_of(m[0])) return fourcc_of(m[1]);
  return code;
}

// Option pointers are consumed strictly in the order of the flag bits.
struct OptionCursor {
  void** ptrs;
  int pos = 0;
  void* next() { return ptrs ? ptrs[pos++] : nullptr; }
};

YCbCrPlanes planes_of(const SourceBuffer* b) {
  return YCbCrPlanes{b->planes.plane[0].origin, b->planes.plane[1].origin,
                     b->planes.plane[2].origin};
}

// Moves each plane origin by one row after a field-order change; the spare
// rows above and below the picture take the repeated line.
void shift_fields(SourceBuffer* b, int shift) {
  for (auto& pl : b->planes.plane) {
    if (shift == 1) {
      std::memcpy(pl.origin + size_t(pl.height) * pl.stride,
                  pl.origin + size_t(pl.height - 1) * pl.stride, size_t(pl.width));
      pl.origin += pl.stride;
    } else {
      std::memcpy(pl.origin - pl.stride, pl.origin, size_t(pl.width));
      pl.origin -= pl.stride;
    }
  }
}

// The progressive_frame a picture put now will be coded with: 3:2 pulldown
// codes every frame as progressive, else the settings' value holds. (The
// context's own word is the encoder thread's picture state.)
int32_t input_progressive_frame(const EncoderContext* ctx) {
  return ctx->params.pulldown ? 1 : ctx->params.progressive_frame;
}

const int32_t* next_record(OptionCursor& opt) { return static_cast<const int32_t*>(opt.next()); }

// A put that queues no frame still answers for the host records it was given:
// output descriptors are marked done (unfilled), user data is released.
void settle_unqueued_records(OptionCursor& opt, uint32_t flags) {
  for (uint32_t bit : {PUT_SOURCE_OUT, PUT_RECON_OUT})
    if (flags & bit)
      if (auto* d = static_cast<OutputFrameDesc*>(opt.next())) mark_output_frame_done(d);
  if (flags & PUT_USER_DATA)
    if (auto* u = static_cast<FrameUserData*>(opt.next())) release_frame_user_data(u);
}

int convert_only(EncoderContext* ctx, const void* buffer, int32_t stride, int32_t width,
                 int32_t height, uint32_t fourcc, uint32_t flags, OptionCursor& opt,
                 int chroma_mode) {
  // A size the temporary frame cannot have fails as its allocation would.
  if (!buffer || width <= 0 || height <= 0 || width > INT32_MAX - 15) return 0;
  SourceBuffer tmp{};
  const int w16 = (width + 15) & ~15;
  if (!alloc_source_frame(&tmp, ctx->host_services.malloc, w16, height, ctx->params.chroma_format,
                          &ctx->plane_offset))
    return 0;
  const int progressive = input_progressive_frame(ctx);
  YCbCrPlanes planes = planes_of(&tmp);
  convert_picture_from_input(&planes, w16, uint32_t(width), uint32_t(height),
                             static_cast<const uint8_t*>(buffer), stride, uint32_t(width),
                             uint32_t(height), fourcc, flags, chroma_mode, progressive,
                             ctx->params.line_double, ctx->cpu_flags);
  // The copy never reaches past the temporary picture, whatever size the
  // descriptor names: at most its width and height (and the coded size).
  const int32_t max_w = w16 < ctx->geometry.coded_width ? w16 : ctx->geometry.coded_width;
  const int32_t max_h = height < ctx->geometry.coded_height ? height : ctx->geometry.coded_height;
  for (uint32_t bit : {PUT_SOURCE_OUT, PUT_RECON_OUT}) {
    if (!(flags & bit)) continue;
    auto* desc = static_cast<OutputFrameDesc*>(opt.next());
    if (!desc) continue;
    fill_output_frame(ctx, desc, &planes, ctx->params.chroma_format, progressive ? 0 : 1, w16,
                      max_w, max_h);
  }
  free_source_frame(&tmp, ctx->host_services.free);
  return 0;
}

}  // namespace

void fill_output_frame(EncoderContext* ctx, OutputFrameDesc* desc, const YCbCrPlanes* planes,
                       int32_t chroma_format, int32_t mode, int32_t source_stride,
                       int32_t max_width, int32_t max_height) {
  if (convert_picture_to_output(desc, planes, chroma_format, mode, source_stride, max_width,
                                max_height, ctx->cpu_flags)) {
    publish_output_frame_flags(desc, OUTPUT_FRAME_FILLED | OUTPUT_FRAME_DONE);
    return;
  }
  char code[5];
  for (int i = 0; i < 4; ++i) {
    const char c = char((desc->fourcc >> (8 * i)) & 0xff);
    code[i] = c >= 0x20 && c < 0x7f ? c : '?';
  }
  code[4] = 0;
  if (!output_frame_has_size(desc))
    ctx->host_services.wrn_printf(
        "output frame in format '%s' has no size (%dx%d; -1 asks for the picture's); the "
        "frame is not filled",
        code, int(desc->width), int(desc->height));
  else if (desc->height >= 0 && desc->height < output_row_step(desc, chroma_format, mode))
    ctx->host_services.wrn_printf(
        "output frame in format '%s' (%dx%d) has fewer rows than the %d its picture is "
        "written in at a time; the frame is not filled",
        code, int(desc->width), int(desc->height), int(output_row_step(desc, chroma_format, mode)));
  else
    ctx->host_services.wrn_printf(
        "output frame in format '%s' (%dx%d) cannot be written from a chroma format %d "
        "picture; the frame is not filled",
        code, int(desc->width), int(desc->height), int(chroma_format));
  mark_output_frame_done(desc);
}

int put_frame(EncoderContext* ctx, const void* buffer, int32_t stride, int32_t width,
              int32_t height, uint32_t fourcc, uint32_t flags, void** opt_ptrs) {
  if (!ctx) return 2;
  SourceQueue* q = &ctx->sequencer->source_queue;
  // Once an abort was raised nothing more is coded: every put says so.
  if (abort_raised(ctx)) return -1;
  if (q->buffer_count == 0 || !q->fatal_status) {
    ctx->host_services.err_printf("put_frame: the encoder is not initialised.");
    return 2;
  }
  const auto& s = ctx->params;
  // 1. Field order.
  int shift = 0;
  if (!s.progressive_frame) {
    const int coded = s.topfirst == 1 ? 1 : 2;
    int input;
    const uint32_t both = PUT_TOP_FIELD_FIRST | PUT_BOTTOM_FIELD_FIRST;
    if (flags & both)
      input = (flags & both) == both ? 3 : (flags & PUT_TOP_FIELD_FIRST) ? 1 : 2;
    else if (s.settings_flags & (SETTINGS_INPUT_TOP_FIRST | SETTINGS_INPUT_BOTTOM_FIRST))
      input = (s.settings_flags & SETTINGS_INPUT_TOP_FIRST) ? 1 : 2;
    else
      input = coded;
    if (input != coded && input != 3) shift = input == 1 ? 1 : 2;
  }
  const int chroma_mode = s.chroma_format == 1 ? 3 : s.chroma_format == 2 ? 2 : 1;
  if (s.settings_flags & SETTINGS_STUDIO_RANGE_INPUT) fourcc = studio_range_code(fourcc);
  if (!opt_ptrs) flags &= 0xfff;
  OptionCursor opt{opt_ptrs};
  if ((flags & PUT_CONVERT_ONLY) && (flags & (PUT_SOURCE_OUT | PUT_RECON_OUT)) && opt_ptrs)
    return convert_only(ctx, buffer, stride, width, height, fourcc, flags, opt, chroma_mode);
  FrameRequests& pending = ctx->sequencer->pending_requests;
  if (flags & PUT_BUFFER_TARGET) {
    if (const int32_t* r = next_record(opt)) {
      pending.target_level = r[1];
      pending.target_count = r[2];
      pending.present |= REQUEST_BUFFER_TARGET;
    }
  }
  if (flags & PUT_BUFFER_FLOOR) {
    if (const int32_t* r = next_record(opt)) {
      pending.floor_level = r[1];
      pending.floor_count = r[2];
      pending.present |= REQUEST_BUFFER_FLOOR;
    }
  }
  const int progressive = input_progressive_frame(ctx);
  if ((flags & PUT_SET_VALUE) && !buffer) {
    // A value without a picture is no frame: it queues nothing, takes no
    // buffer and does not count for frame dropping; the requests put with it
    // wait for the next queued frame. (The value record's word is not used.)
    if (load_shared(&ctx->fatal_status)) return load_shared(&ctx->fatal_status);
    settle_unqueued_records(opt, flags);
    return 0;
  }
  // A frame to be coded from its pixels needs pixels the converter reads: a
  // put without them would code another frame's leftovers and report success.
  if (!(flags & (PUT_REPEAT_FRAME | PUT_RAW_PICTURE))) {
    const char* refusal = !buffer ? "no picture buffer"
                          : width <= 0 || height <= 0
                              ? "no picture size"
                              : input_frame_refusal(fourcc, stride, chroma_mode);
    if (refusal) {
      const char c[5] = {char(fourcc), char(fourcc >> 8), char(fourcc >> 16), char(fourcc >> 24),
                         0};
      ctx->host_services.err_printf(
          "put_frame: frame refused (%s: buffer %p, %dx%d, stride %d, format '%s' 0x%08x).",
          refusal, buffer, width, height, stride, c, fourcc);
      settle_unqueued_records(opt, flags);
      return 2;
    }
  }
  // Frame dropping: with period p the p-th frame of every p is dropped.
  int n = ctx->sequencer->frame_drop_countdown;
  if (n < 1) n = s.drop_period;
  ctx->sequencer->frame_drop_countdown = n - 1;
  if (n - 1 == 0) {
    settle_unqueued_records(opt, flags);
    return 0;
  }
  if (load_shared(&ctx->fatal_status)) return load_shared(&ctx->fatal_status);
  SourceBuffer* buf = take_free_source_slot(q);
  if (!buf) {
    if (abort_raised(ctx)) return -1;
    if (const int failure = load_shared(&ctx->fatal_status)) return failure;
    ctx->host_services.err_printf(
        "put_frame: frame %d refused: every source buffer holds a frame that waits for a "
        "later one",
        q->put_count.load());
    settle_unqueued_records(opt, flags);
    return 2;
  }
  reset_source_slot(buf);
  if (load_shared(&ctx->fatal_status)) {
    give_back_source_slot(q, buf);
    return load_shared(&ctx->fatal_status);
  }
  if (flags & PUT_SOURCE_OUT) buf->source_out = opt.next();
  if (flags & PUT_RECON_OUT) buf->recon_out = opt.next();
  buf->frame_user_data = (flags & PUT_USER_DATA) ? opt.next() : nullptr;
  if (flags & PUT_SET_VALUE) opt.next();  // the value record's word is not used
  uint32_t status = 0;
  // Why the pre-encoded picture of a frame without pixels cannot be used: the
  // frame then shows the frame before it, never what its buffer last held.
  const char* unusable = nullptr;
  if (flags & PUT_RAW_PICTURE) {
    const auto* desc = static_cast<const RawPictureDesc*>(opt.next());
    const bool pixels = buffer && width > 0 && height > 0;
    if (store_raw_picture(ctx, buf, desc, pixels ? nullptr : &unusable) == RAW_STORED)
      status = SRC_PRE_ENCODED;
    // Decoded on request only, the frames before it may hold no picture the
    // encoder has seen: none of them can be shown in its place either.
    if (unusable && ((!q->put_count.load() && !q->start_frame) || ctx->recon_mode == 1)) {
      ctx->host_services.err_printf(
          "put_frame: frame %d refused: its pre-encoded picture cannot be used (%s), it brings "
          "no pixels, and no frame %s to be shown instead",
          q->put_count.load(), unusable,
          ctx->recon_mode == 1 ? "decoded before it is there" : "comes before it");
      give_back_source_slot(q, buf);
      return 2;
    }
  } else {
    // The pictures of a pre-encoded stream that resume after this frame use
    // the settings' matrices unless a sequence header of theirs says otherwise.
    reset_pre_encoded_input(ctx);
  }
  const void* analysis = (flags & PUT_ANALYSIS_RECORD) ? opt.next() : nullptr;
  if (flags & PUT_PICTURE_REPORT) {
    if (auto* r = static_cast<const PictureReportRequest*>(opt.next())) {
      buf->report_tag = r->tag;
      buf->report_user = r->user;
      buf->report_callback = reinterpret_cast<void*>(r->callback);
    }
  }
  const int32_t* stream_record =
      (flags & PUT_STREAM_RECORD) ? static_cast<const int32_t*>(opt.next()) : nullptr;
  if (stream_record) {
    std::memcpy(buf->stream_record, stream_record, sizeof buf->stream_record);
  } else {
    buf->stream_record[4] =
        0;  // no record (or a NULL one): nothing from an earlier frame of this buffer counts
  }
  if (flags & PUT_BITRATE_OVERRIDE) {
    if (const int32_t* r = next_record(opt)) {
      pending.max_bit_rate = r[0];
      pending.bit_rate = r[1];
      pending.min_bit_rate = r[2];
      pending.present |= REQUEST_BIT_RATES;
    }
  }
  if ((flags & PUT_REPEAT_FRAME) || unusable) {
    if (unusable) {
      ctx->host_services.wrn_printf(
          "put_frame: frame %d repeats the frame before it: its pre-encoded picture cannot be "
          "used (%s) and it brings no pixels",
          q->put_count.load(), unusable);
      status |= SRC_STANDS_IN;
    }
    status |= SRC_REPEATED;
    // The fill copies the visible picture only.
    clear_outside_picture(buf, s.horizontal_size, s.vertical_size);
  } else if (!(status & SRC_PRE_ENCODED)) {
    // Pixels are there: a frame without them was refused above or repeats.
    YCbCrPlanes planes = planes_of(buf);
    clear_outside_picture(buf, width, height);
    const int r = convert_picture_from_input(
        &planes, buf->planes.plane[0].stride, uint32_t(ctx->geometry.coded_width),
        uint32_t(ctx->geometry.coded_height), static_cast<const uint8_t*>(buffer), stride,
        uint32_t(width), uint32_t(height), fourcc, flags, chroma_mode, progressive, s.line_double,
        ctx->cpu_flags);
    if (r != 0 && !ctx->sequencer->warned_fourcc) {
      // Coded anyway (the planes keep what they held), but the host should know.
      ctx->sequencer->warned_fourcc = 1;
      const char c[5] = {char(fourcc), char(fourcc >> 8), char(fourcc >> 16), char(fourcc >> 24),
                         0};
      ctx->host_services.wrn_printf(
          "put_frame: unsupported pixel format '%s' (0x%08x) for this picture", c, fourcc);
    }
    if (shift) shift_fields(buf, shift);
    status |= SRC_PIXELS;
  }
  if (ctx->multipass_mode != 2) analyse_put_frame(q, analysis, buf, status);
  buf->requests = pending;
  pending = FrameRequests{};
  commit_source_frame(q, buf, flags, status);
  const int result = run_source_queue(q);
  if (abort_raised(ctx)) return -1;
  return result;
}

}  // namespace tarnenc
