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
#include "pipeline/picture_services.h"
#include "pipeline/scene_analysers.h"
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

bool matrices_differ(const EncoderContext* ctx) {
  const auto& p = ctx->params;
  return p.load_intra_matrix != ctx->saved_load_flags[0] ||
         p.load_non_intra_matrix != ctx->saved_load_flags[1] ||
         p.load_chroma_intra_matrix != ctx->saved_load_flags[2] ||
         p.load_chroma_non_intra_matrix != ctx->saved_load_flags[3] ||
         std::memcmp(p.intra_matrix, ctx->saved_matrices[0], sizeof p.intra_matrix) ||
         std::memcmp(p.non_intra_matrix, ctx->saved_matrices[1], sizeof p.non_intra_matrix) ||
         std::memcmp(p.chroma_intra_matrix, ctx->saved_matrices[2], sizeof p.chroma_intra_matrix) ||
         std::memcmp(p.chroma_non_intra_matrix, ctx->saved_matrices[3],
                     sizeof p.chroma_non_intra_matrix);
}

// Back to the settings' matrices after pre-encoded pictures loaded others. The
// encoder thread reads the matrices and tables while it codes, so they are
// written only when they really change (a pre-encoded sequence header).
void restore_settings_matrices(EncoderContext* ctx) {
  if (!matrices_differ(ctx)) return;
  auto& p = ctx->params;
  p.load_intra_matrix = uint8_t(ctx->saved_load_flags[0]);
  p.load_non_intra_matrix = uint8_t(ctx->saved_load_flags[1]);
  p.load_chroma_intra_matrix = uint8_t(ctx->saved_load_flags[2]);
  p.load_chroma_non_intra_matrix = uint8_t(ctx->saved_load_flags[3]);
  std::memcpy(p.intra_matrix, ctx->saved_matrices[0], sizeof p.intra_matrix);
  std::memcpy(p.non_intra_matrix, ctx->saved_matrices[1], sizeof p.non_intra_matrix);
  std::memcpy(p.chroma_intra_matrix, ctx->saved_matrices[2], sizeof p.chroma_intra_matrix);
  std::memcpy(p.chroma_non_intra_matrix, ctx->saved_matrices[3], sizeof p.chroma_non_intra_matrix);
  build_quant_tables(ctx);
}

// ISO/IEC 13818-2 zig-zag scan: position i of the scan holds raster index kZigZag[i].
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The pass-through decoder that reconstructs stored pictures is not part of
// this build; until it is, pre-encoded pictures are not stored.
constexpr bool kPassThroughDecoder = false;

}  // namespace

// Parses a pre-encoded picture and stores it in the FIFO of its type.
// Returns the status bits to commit (4 when accepted, 0 to code the pixels),
// or RAW_STORE_FAILED when the FIFO had no room for it. Reads nothing outside
// [data, data + size).
uint32_t store_raw_picture(EncoderContext* ctx, SourceBuffer* buf, const RawPictureDesc* d) {
  if (!d || !d->data || d->size <= 0) return 0;
  const uint8_t* p = d->data;
  const int size = d->size;
  auto& prm = ctx->params;
  int pos = 0, pic = -1;
  int closed_gop = 0, broken_link = 0;
  for (; size - pos >= 4; ++pos) {
    const int remaining = size - pos;
    if (p[pos] || p[pos + 1] || p[pos + 2] != 1) {
      if (remaining <= 4) break;
      continue;
    }
    const uint8_t code = p[pos + 3];
    if (code == 0x00) {
      pic = pos;
      break;
    }
    if (code == 0xB3) {
      const uint8_t* h = p + pos;
      // ISO/IEC 13818-2 6.2.2.1: 12 bytes, then 64 for each matrix its flags
      // announce. A header cut short of what it announces is no header the
      // pictures can rely on: the settings' matrices come back.
      int intra = 0, non_intra = 0, need = 12;
      if (remaining > 63) {
        intra = (h[11] >> 1) & 1;
        need += intra ? 64 : 0;
        if (remaining >= need) {
          non_intra = h[need - 1] & 1;
          need += non_intra ? 64 : 0;
        }
      }
      if (remaining <= 63 || remaining < need) {
        restore_settings_matrices(ctx);
      } else {
        prm.load_intra_matrix = uint8_t(intra);
        if (intra)
          for (int i = 0; i < 64; ++i) {
            const int16_t v = int16_t(((h[11 + i] & 1) << 7) | (h[12 + i] >> 1));
            prm.intra_matrix[kZigZag[i]] = prm.chroma_intra_matrix[kZigZag[i]] = v;
          }
        const int k = intra ? 64 : 0;
        prm.load_non_intra_matrix = uint8_t(non_intra);
        if (non_intra)
          for (int i = 0; i < 64; ++i)
            prm.non_intra_matrix[kZigZag[i]] = prm.chroma_non_intra_matrix[kZigZag[i]] =
                h[12 + k + i];
        if (intra || non_intra) build_quant_tables(ctx);
      }
    } else if (code == 0xB8 && remaining > 7) {
      closed_gop = (p[pos + 7] >> 6) & 1;
      broken_link = (p[pos + 7] >> 5) & 1;
    }
    if (remaining <= 4) break;
  }
  // The picture header's type needs bytes 4 and 5 after its start code.
  int32_t info = 0;
  if (pic >= 0 && size - pic >= 6) {
    const int tr = (p[pic + 4] << 2) | (p[pic + 5] >> 6);
    const int type = (p[pic + 5] >> 3) & 7;
    info = (tr << 8) | type;
  }
  const int type = info & 7;
  if (type < 1 || type > 3) return 0;
  if (type == 1) {
    if (broken_link) info |= 0x20;
    if (closed_gop) info |= 0x10;
  }
  RingFifo* fifo = type == 3 ? ctx->raw_fifo_B : ctx->raw_fifo_ref;
  if (!(d->flags & 0x1000000)) {
    // size + 1024 must stay an int: the FIFO and the slot count in int32.
    uint8_t* dst = (fifo && size <= INT32_MAX - 1024)
                       ? static_cast<uint8_t*>(fifo_reserve(fifo, uint32_t(size) + 1024))
                       : nullptr;
    if (!dst) {
      // The frame would point at bytes never stored: it is not queued.
      if (type == 3)
        ctx->host_services.err_printf("no free space in raw_fifo_B, requested");
      else
        ctx->host_services.err_printf("no free space in raw_fifo_ref, requested %d",
                                      size <= INT32_MAX - 1024 ? size + 1024 : INT32_MAX);
      return RAW_STORE_FAILED;
    }
    std::memcpy(dst, p, size_t(size));
    std::memset(dst + size, 0, 1024);
    fifo_commit(fifo, uint32_t(size) + 1024);
  }
  buf->raw_stored_size = size <= INT32_MAX - 1024 ? size + 1024 : INT32_MAX;
  buf->raw_header_offset = pic;
  if (type == 1 && ctx->recon_mode == 1 && (d->flags & 0x10)) info |= 0x10;
  info |= int32_t(d->flags & 0x80000000u);
  buf->raw_picture_info = info;
  buf->raw_picture_size = size - pic;
  buf->raw_tag = d->tag;
  return SRC_PRE_ENCODED;
}

namespace {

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

bool threaded(const EncoderContext* ctx) { return ctx->source_queue.threaded != 0; }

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
  if (!alloc_source_frame(&tmp, ctx->host_services.malloc, w16, height, ctx->params.chroma_format))
    return 0;
  const int progressive = input_progressive_frame(ctx);
  YCbCrPlanes planes = planes_of(&tmp);
  convert_picture_from_input(&planes, w16, uint32_t(width), uint32_t(height),
                             static_cast<const uint8_t*>(buffer), stride, uint32_t(width),
                             uint32_t(height), fourcc, flags, chroma_mode, progressive,
                             ctx->params.line_double, ctx->cpu_flags);
  // The copy never reaches past the temporary picture, whatever size the
  // descriptor names: at most its width and height (and the coded size).
  const int32_t max_w = w16 < ctx->coded_width ? w16 : ctx->coded_width;
  const int32_t max_h = height < ctx->coded_height ? height : ctx->coded_height;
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
    desc->flags |= OUTPUT_FRAME_FILLED | OUTPUT_FRAME_DONE;
    return;
  }
  char code[5];
  for (int i = 0; i < 4; ++i) {
    const char c = char((desc->fourcc >> (8 * i)) & 0xff);
    code[i] = c >= 0x20 && c < 0x7f ? c : '?';
  }
  code[4] = 0;
  ctx->host_services.wrn_printf(
      "output frame in format '%s' (%dx%d) cannot be written from a chroma format %d "
      "picture; the frame is not filled",
      code, int(desc->width), int(desc->height), int(chroma_format));
  desc->flags |= OUTPUT_FRAME_DONE;
}

int put_frame(EncoderContext* ctx, const void* buffer, int32_t stride, int32_t width,
              int32_t height, uint32_t fourcc, uint32_t flags, void** opt_ptrs) {
  if (!ctx) return 2;
  SourceQueue* q = &ctx->source_queue;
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
    if (flags & 0x30)
      input = (flags & 0x30) == 0x30 ? 3 : (flags & 0x10) ? 1 : 2;
    else if (s.settings_flags & 0x300000)
      input = (s.settings_flags & 0x100000) ? 1 : 2;
    else
      input = coded;
    if (input != coded && input != 3) shift = input == 1 ? 1 : 2;
  }
  const int chroma_mode = s.chroma_format == 1 ? 3 : s.chroma_format == 2 ? 2 : 1;
  if (s.settings_flags & 0x200) fourcc = studio_range_code(fourcc);
  if (!opt_ptrs) flags &= 0xfff;
  OptionCursor opt{opt_ptrs};
  if ((flags & PUT_CONVERT_ONLY) && (flags & (PUT_SOURCE_OUT | PUT_RECON_OUT)) && opt_ptrs)
    return convert_only(ctx, buffer, stride, width, height, fourcc, flags, opt, chroma_mode);
  FrameRequests& pending = ctx->pending_requests;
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
    // buffer and does not count for frame dropping; the next queued frame
    // carries the value.
    if (load_shared(&ctx->fatal_status)) return load_shared(&ctx->fatal_status);
    settle_unqueued_records(opt, flags);
    if (const int32_t* r = next_record(opt)) {
      pending.set_value = r[2];
      pending.present |= REQUEST_SET_VALUE;
    }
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
  int n = ctx->frame_drop_countdown;
  if (n < 1) n = s.drop_period;
  ctx->frame_drop_countdown = n - 1;
  if (n - 1 == 0) {
    settle_unqueued_records(opt, flags);
    return 0;
  }
  if (load_shared(&ctx->fatal_status)) return load_shared(&ctx->fatal_status);
  SourceBuffer* buf = take_free_source_slot(q);
  if (!buf) {
    if (abort_raised(ctx)) return -1;
    return threaded(ctx) ? load_shared(&ctx->fatal_status) : 2;
  }
  reset_source_slot(buf);
  if (load_shared(&ctx->fatal_status)) {
    give_back_source_slot(q, buf);
    return load_shared(&ctx->fatal_status);
  }
  if (flags & PUT_SOURCE_OUT) buf->source_out = opt.next();
  if (flags & PUT_RECON_OUT) buf->recon_out = opt.next();
  buf->frame_user_data = (flags & PUT_USER_DATA) ? opt.next() : nullptr;
  if (flags & PUT_SET_VALUE) {
    if (const int32_t* r = next_record(opt)) {
      pending.set_value = r[2];
      pending.present |= REQUEST_SET_VALUE;
    }
  }
  uint32_t status = 0;
  if (flags & PUT_RAW_PICTURE) {
    const auto* desc = static_cast<const RawPictureDesc*>(opt.next());
    if (kPassThroughDecoder) {
      status = store_raw_picture(ctx, buf, desc);
      if (status == RAW_STORE_FAILED) {
        give_back_source_slot(q, buf);
        return 2;
      }
    } else if (desc && !ctx->warned_raw_picture) {
      // Without the pass-through decoder a pre-encoded picture cannot stand in
      // for the frame: the frame is coded from its pixels.
      ctx->warned_raw_picture = 1;
      ctx->host_services.wrn_printf(
          "put_frame: pre-encoded pictures are not passed through by this build; "
          "frame %d is coded from its pixels",
          q->put_count.load());
    }
  }
  if (!(status & SRC_PRE_ENCODED)) restore_settings_matrices(ctx);
  const void* analysis = (flags & PUT_ANALYSIS_RECORD) ? opt.next() : nullptr;
  if (flags & PUT_PICTURE_REPORT) {
    if (auto* r = static_cast<void* const*>(opt.next())) {
      // {reserved, tag, user, callback} with native word width for the callback
      const auto* w = reinterpret_cast<const int32_t*>(r);
      buf->report_tag = w[1];
      buf->report_user = w[2];
      buf->report_callback = *reinterpret_cast<void* const*>(w + 4);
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
  if (flags & PUT_REPEAT_FRAME) {
    status |= SRC_REPEATED;
  } else if (!(status & SRC_PRE_ENCODED)) {
    YCbCrPlanes planes = planes_of(buf);
    int r = 0;
    if (!buffer || width <= 0 || height <= 0) {
      // Coded anyway: the planes keep what they held.
      ctx->host_services.wrn_printf(
          "put_frame: no picture (buffer %p, %dx%d); frame %d keeps the previous pixels", buffer,
          width, height, q->put_count.load());
    } else {
      r = convert_picture_from_input(
          &planes, buf->planes.plane[0].stride, uint32_t(ctx->coded_width),
          uint32_t(ctx->coded_height), static_cast<const uint8_t*>(buffer), stride, uint32_t(width),
          uint32_t(height), fourcc, flags, chroma_mode, progressive, s.line_double, ctx->cpu_flags);
    }
    if (r != 0 && !ctx->warned_fourcc) {
      // Coded anyway (the planes keep what they held), but the host should know.
      ctx->warned_fourcc = 1;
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
