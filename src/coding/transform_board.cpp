/*
 * Lets pool threads that have finished their own band transform macroblock rows of other bands
 * before those bands' coders reach them. A counter per band hands out each row once, either to a
 * helper through take_row or to the coder through claim_own_row. Helpers write coefficients into a
 * shared store and raise the row's progress, on which await_macroblock waits. The board is
 * prepared once the workers have their row ranges and before the threads of the first pass start;
 * later passes reuse the store and the recorded row owners.
 */
#include "coding/transform_board.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "coding/macroblock_coding.h"
#include "common/context.h"
#include "common/progress_word.h"

namespace tarnenc {

struct TransformBoard {
  ::EncoderContext* ctx;
  int32_t bands;
  int32_t mb_rows;
  int32_t mb_width;
  int32_t blocks_per_mb;
  std::atomic<int32_t> next_row[kMaxSliceWorkers];  // next row of the band to take
  ProgressWord* done;                               // per row taken ahead: macroblocks transformed
  uint8_t* coder_row;     // per row: transformed by its coder in the first pass
  int16_t* coefficients;  // per macroblock: blocks_per_mb blocks of 64, 32-byte aligned
};

namespace {

constexpr size_t kAlign = 32;

// Works because kAlign is a power of two: 33 becomes 64 and 64 stays 64.
size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

int16_t* macroblock_coefficients(const TransformBoard* b, int32_t row, int32_t x) {
  const size_t n = static_cast<size_t>(row) * b->mb_width + x;
  return b->coefficients + n * b->blocks_per_mb * 64;
}

// The store for a picture of this geometry, allocated once per instance from
// the C runtime heap, as the slice workers' memory streams are.
TransformBoard* board_for(::EncoderContext* ctx) {
  TransformBoard* b = ctx->slice_coder->transform_board;
  if (b && b->mb_rows == ctx->geometry.mb_rows && b->mb_width == ctx->geometry.mb_width &&
      b->blocks_per_mb == ctx->geometry.blocks_per_mb)
    return b;
  // Frees a board of another geometry and clears its pointers first, so a failed allocation below
  // leaves no stale board behind.
  release_transform_board(ctx);
  const size_t rows = static_cast<size_t>(ctx->geometry.mb_rows);
  const size_t head = round_up(sizeof(TransformBoard));
  const size_t done = round_up(rows * sizeof(ProgressWord));
  const size_t owner = round_up(rows);
  const size_t store = static_cast<size_t>(ctx->geometry.mb_count) *
                       static_cast<size_t>(ctx->geometry.blocks_per_mb) * 64 * 2;
  // One block holds the struct, progress words, row owners and coefficients; the extra kAlign
  // bytes leave room to move the base up to an aligned address.
  void* block = std::malloc(head + done + owner + store + kAlign);
  if (!block) return nullptr;
  uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + kAlign - 1) &
                                             ~uintptr_t{kAlign - 1});
  b = new (base) TransformBoard{};
  b->ctx = ctx;
  b->mb_rows = ctx->geometry.mb_rows;
  b->mb_width = ctx->geometry.mb_width;
  b->blocks_per_mb = ctx->geometry.blocks_per_mb;
  b->done = reinterpret_cast<ProgressWord*>(base + head);
  for (size_t r = 0; r < rows; ++r) progress_reset(&b->done[r], 0);
  b->coder_row = base + head + done;
  b->coefficients = reinterpret_cast<int16_t*>(base + head + done + owner);
  ctx->slice_coder->transform_board = b;
  // The address malloc returned is kept apart, since free needs it and not the aligned base.
  ctx->slice_coder->transform_board_block = block;
  return b;
}

bool take_row(TransformBoard* b, int32_t band, int32_t* row) {
  const int32_t end = b->ctx->slice_coder->slice_workers[band].end_row;
  // Testing first keeps repeated probes of an exhausted band from pushing the counter ever higher.
  if (b->next_row[band].load(std::memory_order_relaxed) >= end) return false;
  *row = b->next_row[band].fetch_add(1, std::memory_order_relaxed);
  // Two threads may both pass the test above: with end 10 and the counter at 9 they get 9 and 10,
  // and the second must be turned away.
  return *row < end;
}

void transform_row(TransformBoard* b, int32_t band, int32_t row) {
  const SliceWorker* wk = &b->ctx->slice_coder->slice_workers[band];
  int16_t* blocks[12];
  for (int32_t x = 0; x < b->mb_width; ++x) {
    int16_t* store = macroblock_coefficients(b, row, x);
    for (int i = 0; i < b->blocks_per_mb; ++i) blocks[i] = store + 64 * i;
    transform_macroblock(wk, x, row, blocks);
    // Raised only after the coefficients are stored, one macroblock at a time, so a waiting coder
    // can follow close behind.
    progress_raise(&b->done[row], x + 1);
  }
}

}  // namespace

// Null with fewer than two bands, where there is nobody to help, or when memory runs out; the
// bands are then coded without a board.
TransformBoard* prepare_transform_board(::EncoderContext* ctx, int32_t n) {
  if (n < 2) return nullptr;
  TransformBoard* b = board_for(ctx);
  if (!b) return nullptr;
  b->bands = n;
  for (int32_t i = 0; i < n; ++i) {
    const SliceWorker& wk = ctx->slice_coder->slice_workers[i];
    b->next_row[i].store(wk.first_row, std::memory_order_relaxed);
    for (int32_t r = wk.first_row; r < wk.end_row; ++r) {
      progress_reset(&b->done[r], 0);
      b->coder_row[r] = 0;
    }
  }
  return b;
}

void release_transform_board(::EncoderContext* ctx) {
  std::free(ctx->slice_coder->transform_board_block);
  ctx->slice_coder->transform_board_block = nullptr;
  ctx->slice_coder->transform_board = nullptr;
}

bool claim_own_row(TransformBoard* b, int32_t band, int32_t row, int32_t pass) {
  if (pass == 0) {
    // The rows before `row` are taken already: the row is the coder's when
    // nobody took it ahead.
    int32_t expected = row;
    // The exchange succeeds only while the counter still equals this row. If helpers took rows 5
    // and 6 it stands at 7, so the coder's claim of row 5 fails.
    b->coder_row[row] =
        b->next_row[band].compare_exchange_strong(expected, row + 1, std::memory_order_relaxed);
  }
  return b->coder_row[row] != 0;
}

// Only for rows claim_own_row refused: the progress of a row the coder owns is never raised, so
// waiting on it would not end.
const int16_t* await_macroblock(TransformBoard* b, int32_t row, int32_t x) {
  progress_wait(&b->done[row], x + 1, std::min(x + 1 + kRowWakeSlack, b->mb_width));
  return macroblock_coefficients(b, row, x);
}

// An own_band of -1 skips no band, as the thread that started the round uses it. Returning does
// not mean that rows taken by other threads are finished.
void transform_rows_ahead(TransformBoard* b, int32_t own_band) {
  for (int32_t band = b->bands - 1; band >= 0; --band) {
    if (band == own_band) continue;
    for (int32_t row; take_row(b, band, &row);) transform_row(b, band, row);
  }
}

}  // namespace tarnenc
