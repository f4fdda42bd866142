#include "coding/skipped_picture.h"

#include <cstring>

#include "coding/block_coding.h"
#include "coding/macroblock_coding.h"
#include "coding/macroblock_header.h"
#include "coding/stream_headers.h"
#include "common/context.h"
#include "common/picture_type.h"

namespace tarnenc {

namespace {

void copy_plane(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width, int32_t rows) {
  if (!dst || !src || dst == src) return;
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<intptr_t>(r) * stride, src + static_cast<intptr_t>(r) * stride,
                width);
}

}  // namespace

void copy_forward_reference(::EncoderContext* ctx) {
  const int32_t width = ctx->geometry.mb_width * 16, rows = ctx->geometry.mb_rows * 16;
  const int32_t cwidth = width / 2, crows = ctx->geometry.blocks_per_mb == 6 ? rows / 2 : rows;
  copy_plane(ctx->picture.cur_pic.rec_y, ctx->picture.fwd_ref.rec_y, ctx->geometry.picture_stride,
             width, rows);
  copy_plane(ctx->picture.cur_pic.rec_cb, ctx->picture.fwd_ref.rec_cb,
             ctx->geometry.picture_chroma_stride, cwidth, crows);
  copy_plane(ctx->picture.cur_pic.rec_cr, ctx->picture.fwd_ref.rec_cr,
             ctx->geometry.picture_chroma_stride, cwidth, crows);
}

int32_t encode_skipped_picture(::EncoderContext* ctx, const YCbCrPlanes*, const YCbCrPlanes*,
                               uint8_t*) {
  const bool is_p = ctx->picture.picture_coding_type == PICTURE_TYPE_P;
  if (ctx->picture.me_picture_type == PICTURE_TYPE_P) copy_forward_reference(ctx);
  BitWriter* w = ctx->writer;
  if (ensure_room(w, 256)) {
    ctx->host_services.err_printf(
        "V008:Unable to write a skipped picture header to the output stream.");
    return 0;
  }
  select_block_coders(ctx);
  put_picture_header(ctx);
  align_bits(w);
  ctx->picture_data_pos = static_cast<uint32_t>(w->bit_count / 8);
  const uint64_t data_start = w->bit_count;

  const bool frame_fields = ctx->mpeg2_stream && !ctx->picture.frame_pred_frame_dct;
  MotionPredictors pmv = {};
  int32_t run = 1;
  int32_t prev_dirs = 0;
  for (int32_t row = 0; row < ctx->geometry.mb_rows; ++row) {
    prev_dirs = 0;
    for (int32_t x = 0; x < ctx->geometry.mb_width; ++x) {
      MbInfo& mb = ctx->mb[row * ctx->geometry.mb_width + x];
      if (ensure_room(w, 1024)) {
        ctx->host_services.err_printf(
            "V009:Unable to write skipped picture data to the output stream.");
        return 0;
      }
      if (x == 0 && (row == 0 || ctx->mpeg2_stream)) {
        ctx->slice_coder->last_slice_pos = (w->bit_count + 7) / 8;
        put_slice_header(w, row, ctx->mpeg2_stream, ctx->params.vertical_size,
                         ctx->picture.q_scale_type, 8);
        std::memset(pmv, 0, sizeof pmv);
        run = 1;
      }
      mb.coded_block_pattern = 0;
      int32_t type = mb.macroblock_type;
      // A repeated P picture must decode to exactly its reference, which the
      // coder keeps as this picture's reconstruction: zero-vector frame
      // prediction everywhere (field motion built from one field would not).
      MbInfo coded = mb;
      if (is_p) {
        coded.motion_type = MOTION_FRAME;
        std::memset(coded.vectors, 0, sizeof coded.vectors);
      }
      bool skip = false;
      if (x != 0 && x != ctx->geometry.mb_width - 1 && !(type & MB_INTRA)) {
        if (is_p) {
          skip = (type & MB_FORWARD) == 0;
        } else if (ctx->picture.picture_coding_type == PICTURE_TYPE_B &&
                   (coded.motion_type == MOTION_FRAME || !frame_fields) &&
                   (type & (MB_FORWARD | MB_BACKWARD)) == prev_dirs) {
          skip = (!(type & MB_FORWARD) || (coded.vectors[0][0][0] == pmv[0][0][0] &&
                                           coded.vectors[0][0][1] == pmv[0][0][1])) &&
                 (!(type & MB_BACKWARD) || (coded.vectors[0][1][0] == pmv[0][1][0] &&
                                            coded.vectors[0][1][1] == pmv[0][1][1]));
        }
      }
      if (skip) {
        mb.flags |= MB_FLAG_SKIPPED;
        ++run;
        if (is_p) std::memset(pmv, 0, sizeof pmv);
      } else {
        mb.flags = 0;
        if (is_p) type |= MB_FORWARD;
        put_macroblock_header(ctx, run, type, coded, 8, 0, pmv);
        run = 1;
        if ((type & MB_INTRA) || (is_p && !(type & MB_FORWARD))) std::memset(pmv, 0, sizeof pmv);
      }
      mb.macroblock_type = static_cast<uint8_t>(type);
      prev_dirs = type & (MB_FORWARD | MB_BACKWARD);
    }
  }
  align_bits(w);
  // The picture's slice data is what the skipped rows took, not the size of
  // the picture coded before it (the multipass statistics record it).
  ctx->slice_coder->slice_data_bits = static_cast<uint32_t>(w->bit_count - data_start);
  return 1;
}

}  // namespace tarnenc
