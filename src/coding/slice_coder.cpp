#include "coding/slice_coder.h"

#include "coding/memory_bufstream.h"
#include "coding/slice_rows.h"
#include "coding/transform_board.h"
#include "common/context.h"

namespace tarnenc {

void slice_coder_init(::EncoderContext* ctx, int32_t bands) {
  ctx->slice_coder->slice_thread_count = static_cast<uint8_t>(bands);
}

void slice_coder_free(::EncoderContext* ctx) {
  stop_worker_pool(&ctx->workers);
  for (SliceWorker& wk : ctx->slice_coder->slice_workers) {
    if (wk.stream) close_bufstream(&wk.stream, 0);
    wk.writer = nullptr;
    wk.board = nullptr;
  }
  release_transform_board(ctx);
  release_slice_row_board(ctx);
}

}  // namespace tarnenc
