// The transform board: rows taken ahead by other threads hold exactly the
// transform the band's coder would form, and a row is either its coder's or
// taken ahead, in the first pass and in the passes that re-code the picture.
#include "coding/transform_board.h"

#include <gtest/gtest.h>

#include <cstring>

#include "coding/macroblock_coding.h"
#include "picture_fixture.h"

namespace tarnenc::test {
namespace {

// Compares the board's coefficients of every row taken ahead with the
// macroblock's own transform; returns the rows taken ahead.
int check_rows_taken_ahead(::EncoderContext* ctx, TransformBoard* board, int bands,
                           bool coder_takes_first_rows) {
  int ahead = 0;
  for (int band = 0; band < bands; ++band) {
    const SliceWorker& wk = ctx->slice_coder->slice_workers[band];
    for (int row = wk.first_row; row < wk.end_row; ++row) {
      const bool own = coder_takes_first_rows && row == wk.first_row;
      // The coder asks once in the first pass (an own row was asked for
      // already), and again in every later pass.
      if (!own) {
        EXPECT_FALSE(claim_own_row(board, band, row, 0)) << "band " << band << " row " << row;
      }
      EXPECT_EQ(claim_own_row(board, band, row, 1), own) << "band " << band << " row " << row;
      if (own) continue;
      ++ahead;
      for (int x = 0; x < ctx->geometry.mb_width; ++x) {
        alignas(32) int16_t store[12][64];
        int16_t* blocks[12];
        for (int i = 0; i < 12; ++i) blocks[i] = store[i];
        transform_macroblock(&wk, x, row, blocks);
        const int16_t* taken = await_macroblock(board, row, x);
        EXPECT_EQ(0, std::memcmp(taken, store, sizeof(int16_t) * 64 * ctx->geometry.blocks_per_mb))
            << "band " << band << " row " << row << " macroblock " << x;
      }
    }
  }
  return ahead;
}

TEST(TransformBoard, RowsTakenAheadHoldTheCodersTransform) {
  struct {
    int chroma_format, frame_pred_frame_dct, threads;
  } cases[] = {{1, 1, 3}, {2, 0, 4}, {1, 0, 16}};
  for (const auto& c : cases) {
    CodingOptions o;
    o.chroma_format = c.chroma_format;
    o.frame_pred_frame_dct = c.frame_pred_frame_dct;
    o.progressive_sequence = c.frame_pred_frame_dct;
    o.threads = c.threads;
    o.height = 7 * 16;  // bands of one row and a last one of the rest
    TestEncoder enc(o);
    const int p0 = enc.add_picture(21), p1 = enc.add_picture(22, 3);
    enc.begin_sequence();
    ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
    // Intra, forward and field-DCT macroblocks mixed, as motion decides them.
    ASSERT_EQ(enc.code_picture(2, 1, p1, p0, -1,
                               [](MbInfo& mb, int x, int y) {
                                 mb.macroblock_type = (x + y) % 3 == 0 ? MB_INTRA : MB_FORWARD;
                                 mb.dct_type = static_cast<uint8_t>((x + 2 * y) % 2);
                               }),
              1);
    ::EncoderContext* ctx = enc.ctx();
    const int bands = c.threads;
    // Every row taken ahead by the driving thread.
    TransformBoard* board = prepare_transform_board(ctx, bands);
    ASSERT_NE(board, nullptr);
    transform_rows_ahead(board, -1);
    EXPECT_EQ(check_rows_taken_ahead(ctx, board, bands, false), ctx->geometry.mb_rows);
    // Each coder first, on the first row of its band; the rest taken ahead.
    board = prepare_transform_board(ctx, bands);
    for (int band = 0; band < bands; ++band) {
      const SliceWorker& wk = ctx->slice_coder->slice_workers[band];
      if (wk.first_row < wk.end_row) {
        EXPECT_TRUE(claim_own_row(board, band, wk.first_row, 0));
      }
    }
    transform_rows_ahead(board, -1);
    int bands_with_rows = 0;
    for (int band = 0; band < bands; ++band)
      bands_with_rows += ctx->slice_coder->slice_workers[band].first_row <
                         ctx->slice_coder->slice_workers[band].end_row;
    EXPECT_EQ(check_rows_taken_ahead(ctx, board, bands, true),
              ctx->geometry.mb_rows - bands_with_rows);
  }
}

}  // namespace
}  // namespace tarnenc::test
