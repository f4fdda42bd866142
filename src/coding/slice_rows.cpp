#include "coding/slice_rows.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "coding/macroblock_coding.h"
#include "coding/memory_bufstream.h"
#include "common/context.h"
#include "common/progress_word.h"

namespace tarnenc {

namespace {

// Bytes of a stream per 8x8 block of its macroblocks, and the least a stream gets.
constexpr int32_t kBytesPerBlock = 128;
constexpr int32_t kMinimumStreamBytes = 4096;
// Rows of the largest picture coded over the board (4096 lines).
constexpr int32_t kMaxRows = 256;

// The quantiser chain of a band: not walked yet, being walked, walked.
enum ChainState : int32_t { CHAIN_OPEN = 0, CHAIN_WALKING = 1, CHAIN_WALKED = 2 };

struct SliceRow {
  bufstream* stream = nullptr;
  BitWriter writer{};
  int32_t second_q = 0;         // the band's smoothing quantiser at the row's start
  uint64_t last_slice_pos = 0;  // bytes into the row's stream
  uint64_t unaligned_bits = 0;  // bits of the row before its last byte was filled
  int32_t failed = 0;
};

}  // namespace

struct SliceRowBoard {
  ::EncoderContext* ctx = nullptr;
  int32_t bands = 0;
  int32_t mb_rows = 0;
  int32_t mb_width = 0;
  int32_t blocks_per_mb = 0;
  ProgressWord chain[kMaxSliceWorkers];
  std::atomic<int32_t> next_row[kMaxSliceWorkers];
  SliceRow* rows = nullptr;
};

int32_t slice_stream_bytes(int32_t macroblocks, int32_t blocks_per_mb) {
  const int64_t size = static_cast<int64_t>(macroblocks) * blocks_per_mb * kBytesPerBlock;
  return size < kMinimumStreamBytes ? kMinimumStreamBytes : static_cast<int32_t>(size);
}

namespace {

void close_rows(SliceRowBoard* b) {
  for (int32_t r = 0; r < b->mb_rows; ++r)
    if (b->rows[r].stream) close_bufstream(&b->rows[r].stream, 0);
  delete[] b->rows;
  b->rows = nullptr;
}

// The board with a stream for every row of this geometry, made once per instance.
SliceRowBoard* board_for(::EncoderContext* ctx) {
  SliceRowBoard* b = ctx->slice_coder->slice_row_board;
  if (b && b->mb_rows == ctx->geometry.mb_rows && b->mb_width == ctx->geometry.mb_width &&
      b->blocks_per_mb == ctx->geometry.blocks_per_mb)
    return b;
  release_slice_row_board(ctx);
  b = new (std::nothrow) SliceRowBoard;
  if (!b) return nullptr;
  b->ctx = ctx;
  b->mb_rows = ctx->geometry.mb_rows;
  b->mb_width = ctx->geometry.mb_width;
  b->blocks_per_mb = ctx->geometry.blocks_per_mb;
  b->rows = new (std::nothrow) SliceRow[b->mb_rows];
  ctx->slice_coder->slice_row_board = b;
  if (!b->rows) {
    release_slice_row_board(ctx);
    return nullptr;
  }
  const int32_t size = slice_stream_bytes(b->mb_width, b->blocks_per_mb);
  for (int32_t r = 0; r < b->mb_rows; ++r) {
    SliceRow& row = b->rows[r];
    row.stream = create_memory_bufstream(nullptr, size, nullptr);
    if (!row.stream) {
      release_slice_row_board(ctx);
      return nullptr;
    }
    init_bit_writer(&row.writer, row.stream);
  }
  return b;
}

bool every_row_starts_a_slice(const SliceWorker& wk) {
  return wk.ctx->mpeg2_stream || wk.ctx->imx_intra_only;
}

// The band's quantisers, walked by the first thread that needs them; the
// others wait for the walk.
void ensure_chain(SliceRowBoard* b, int32_t band) {
  if (progress_claim(&b->chain[band], CHAIN_OPEN, CHAIN_WALKING)) {
    SliceWorker* wk = &b->ctx->slice_coder->slice_workers[band];
    int32_t second_q[kMaxRows];
    choose_band_quantisers(wk, second_q);
    for (int32_t r = wk->first_row; r < wk->end_row; ++r)
      b->rows[r].second_q = second_q[r - wk->first_row];
    progress_raise(&b->chain[band], CHAIN_WALKED);
    return;
  }
  progress_wait(&b->chain[band], CHAIN_WALKED, CHAIN_WALKED);
}

bool take_row(SliceRowBoard* b, int32_t band, int32_t* row) {
  const int32_t end = b->ctx->slice_coder->slice_workers[band].end_row;
  if (b->next_row[band].load(std::memory_order_relaxed) >= end) return false;
  *row = b->next_row[band].fetch_add(1, std::memory_order_relaxed);
  return *row < end;
}

// Row `row` of band `band` through a copy of the band's worker that writes
// into the row's own stream.
void code_row(SliceRowBoard* b, int32_t band, int32_t row) {
  SliceRow& r = b->rows[row];
  SliceWorker rw = b->ctx->slice_coder->slice_workers[band];
  rw.writer = &r.writer;
  rw.stream = r.stream;
  rw.start_bit_count = 0;
  rw.last_slice_pos = 0;
  rw.board = nullptr;
  code_slice_row(&rw, row, r.second_q);
  r.unaligned_bits = r.writer.bit_count;
  align_bits(&r.writer);
  r.last_slice_pos = rw.last_slice_pos;
  r.failed = rw.failed;
}

}  // namespace

SliceRowBoard* prepare_slice_row_board(::EncoderContext* ctx, int32_t n) {
  if (n < 2 || ctx->slice_coder->bands_only || ctx->geometry.mb_width < 3 ||
      ctx->geometry.mb_rows > kMaxRows ||
      !every_row_starts_a_slice(ctx->slice_coder->slice_workers[0]))
    return nullptr;
  SliceRowBoard* b = board_for(ctx);
  if (!b) return nullptr;
  b->bands = n;
  for (int32_t i = 0; i < n; ++i) {
    const SliceWorker& wk = ctx->slice_coder->slice_workers[i];
    progress_reset(&b->chain[i], CHAIN_OPEN);
    b->next_row[i].store(wk.first_row, std::memory_order_relaxed);
    for (int32_t r = wk.first_row; r < wk.end_row; ++r) {
      reset_bit_writer(&b->rows[r].writer);
      b->rows[r].failed = 0;
      b->rows[r].last_slice_pos = 0;
    }
  }
  return b;
}

void release_slice_row_board(::EncoderContext* ctx) {
  SliceRowBoard* b = ctx->slice_coder->slice_row_board;
  if (!b) return;
  if (b->rows) close_rows(b);
  delete b;
  ctx->slice_coder->slice_row_board = nullptr;
}

int32_t slice_rows_left(const SliceRowBoard* b, int32_t enough) {
  int32_t left = 0;
  for (int32_t i = 0; i < b->bands && left <= enough; ++i) {
    const int32_t end = b->ctx->slice_coder->slice_workers[i].end_row;
    left += std::max(end - b->next_row[i].load(std::memory_order_relaxed), 0);
  }
  return left;
}

void code_slice_rows(SliceRowBoard* b, int32_t own_band) {
  for (int32_t k = 0; k <= b->bands; ++k) {
    const int32_t band = k == 0 ? own_band : b->bands - k;
    if (band < 0 || (k > 0 && band == own_band)) continue;
    bool walked = false;
    for (int32_t row; take_row(b, band, &row);) {
      if (!walked) ensure_chain(b, band);
      walked = true;
      code_row(b, band, row);
    }
  }
}

void settle_slice_rows(const SliceRowBoard* b) {
  ::EncoderContext* ctx = b->ctx;
  for (int32_t i = 0; i < b->bands; ++i) {
    const SliceWorker& wk = ctx->slice_coder->slice_workers[i];
    for (int32_t r = wk.first_row + 1; r < wk.end_row; ++r) {
      const int32_t pad = static_cast<int32_t>((8 - b->rows[r - 1].unaligned_bits % 8) % 8);
      MbInfo& first = ctx->mb[r * b->mb_width];
      first.bits = static_cast<int16_t>(first.bits + pad);
    }
  }
}

uint64_t slice_row_bits(const SliceRowBoard* b, int32_t band) {
  const SliceWorker& wk = b->ctx->slice_coder->slice_workers[band];
  uint64_t bits = 0;
  for (int32_t r = wk.first_row; r < wk.end_row; ++r) bits += b->rows[r].writer.bit_count;
  return bits;
}

bool slice_rows_failed(const SliceRowBoard* b) {
  for (int32_t i = 0; i < b->bands; ++i) {
    const SliceWorker& wk = b->ctx->slice_coder->slice_workers[i];
    for (int32_t r = wk.first_row; r < wk.end_row; ++r) {
      const SliceRow& row = b->rows[r];
      if (row.failed || (!row.writer.data && row.writer.bit_count != 0)) return true;
    }
  }
  return false;
}

bool append_slice_rows(const SliceRowBoard* b, int32_t band, BitWriter* w, uint64_t* last_slice) {
  const SliceWorker& wk = b->ctx->slice_coder->slice_workers[band];
  bool any = false;
  for (int32_t r = wk.first_row; r < wk.end_row; ++r) {
    const SliceRow& row = b->rows[r];
    const int32_t bytes = static_cast<int32_t>(row.writer.bit_count / 8);
    if (bytes <= 0) continue;
    align_bits(w);
    const uint64_t at = w->bit_count / 8;
    put_bytes(w, bytes, row.writer.data);
    *last_slice = at + row.last_slice_pos;
    any = true;
  }
  return any;
}

}  // namespace tarnenc
