#include "coding/slice_workers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "coding/block_coding.h"
#include "coding/instance_quant.h"
#include "coding/macroblock_coding.h"
#include "coding/memory_bufstream.h"
#include "coding/skipped_picture.h"
#include "coding/slice_coder.h"
#include "coding/slice_rows.h"
#include "coding/stream_headers.h"
#include "coding/transform_board.h"
#include "coding/vlc_tables.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "rate/rate.h"

namespace tarnenc {

namespace {

// Luma lines [first, end) of band i of n: equal bands of whole macroblock rows,
// the last one taking the rest.
void band_lines(int32_t picture_height, int32_t n, int32_t i, int32_t* first, int32_t* end) {
  int32_t band = (picture_height / n) / 16 * 16;
  *first = band * i;
  *end = i == n - 1 ? picture_height : *first + band;
}

// The worker's quantiser words of the pass, and what the forward quantiser
// reads of the picture.
void start_worker_pass(::EncoderContext* ctx, SliceWorker* wk) {
  wk->picture = &ctx->picture;
  wk->current_quant = ctx->slice_coder->current_quant;
  wk->previous_quant = ctx->slice_coder->current_quant;
  wk->multipass_mode = ctx->multipass_mode;
  wk->quant.tables = instance_quant_tables(ctx);
  wk->quant.blocks_per_mb = ctx->geometry.blocks_per_mb;
  wk->quant.q_scale_type = ctx->picture.q_scale_type;
  wk->quant.intra_dc_precision = ctx->picture.intra_dc_precision;
  wk->quant.prefetch_cursor = nullptr;
}

void force_skipped_picture(::EncoderContext* ctx) {
  if (ctx->picture.me_picture_type == PICTURE_TYPE_P) {
    copy_forward_reference(ctx);
    ctx->picture.skip_level = 4;
  }
  int32_t M = ctx->params.M;
  if (M > 3 && ((ctx->picture.display_number - ctx->picture.gop_i_display) % M + M) % M > 1)
    ctx->picture.skip_level = 3;
  for (int32_t i = 0; i < ctx->geometry.mb_count; ++i) ctx->mb[i].mquant = 128;
  count_skipped_picture(ctx);
  ctx->picture.recon_needed = 0;
}

bool prepare_worker(::EncoderContext* ctx, int32_t i, int32_t n, int32_t pass) {
  SliceWorker* wk = &ctx->slice_coder->slice_workers[i];
  const bool first_use = wk->stream == nullptr;
  wk->index = i;
  wk->pass = pass;
  wk->ctx = ctx;
  int32_t first, end;
  band_lines(ctx->geometry.picture_height, n, i, &first, &end);
  wk->first_row = first / 16;
  wk->end_row = (end + 15) / 16;
  if (wk->end_row > ctx->geometry.mb_rows) wk->end_row = ctx->geometry.mb_rows;
  wk->mb_count = (wk->end_row - wk->first_row) * ctx->geometry.mb_width;
  start_worker_pass(ctx, wk);
  if (first_use) {
    wk->stream_size = slice_stream_bytes(wk->mb_count, ctx->geometry.blocks_per_mb);
    wk->stream = create_memory_bufstream(nullptr, wk->stream_size, nullptr);
    if (!wk->stream) {
      ctx->host_services.err_printf(
          "Critical error: Cannot allocate memory for encoding thread %d/%d (%d kbytes needed).",
          i + 1, n, wk->stream_size / 1024);
      return false;
    }
    init_bit_writer(&wk->bit_writer, wk->stream);
    wk->writer = &wk->bit_writer;
  }
  reset_bit_writer(wk->writer);
  wk->start_bit_count = wk->writer->bit_count;
  return true;
}

static_assert(kMaxSliceWorkers <= kMaxPoolWorkers, "a pool entry for every slice band");

// The share of pool entry i: slice band i, then transforms of the other bands.
void slice_share(void* job, int32_t index) {
  SliceWorker* wk = &static_cast<::EncoderContext*>(job)->slice_coder->slice_workers[index];
  code_slice_band(wk);
  if (wk->board) transform_rows_ahead(wk->board, index);
}

// The share of pool entry i when the rows go over the row board: rows of band
// i, then of the others.
void row_share(void* job, int32_t index) {
  code_slice_rows(static_cast<::EncoderContext*>(job)->slice_coder->slice_row_board, index);
}

// The boards of a picture's passes: the row board where rows are coded apart,
// else the transform board of the bands (none with one band).
struct SliceBoards {
  SliceRowBoard* rows;
  TransformBoard* transforms;
};

// One way of coding a picture's slices, chosen once per picture: a pass over
// every band (the bits it wrote), whether a band lost its data, and the
// bands' slices appended to the picture in band order.
struct SliceSchedule {
  uint64_t (*code_pass)(::EncoderContext* ctx, int32_t n, const SliceBoards& boards);
  bool (*lost_data)(::EncoderContext* ctx, int32_t n, const SliceBoards& boards);
  void (*append)(::EncoderContext* ctx, int32_t n, const SliceBoards& boards, BitWriter* w,
                 uint64_t* last_slice, bool* have_slice);
};

// The rows of all bands go over the row board; any pool thread codes them,
// this one too, and no more entries start than the rows keep busy beside it
// (the rows of the others' bands are taken all the same), and only while rows
// are left for them. Without a thread a band's rows are coded here, so the
// picture still comes out.
bool rows_wanted(void* job, int32_t threads) {
  return slice_rows_left(static_cast<::EncoderContext*>(job)->slice_coder->slice_row_board,
                         threads) > threads;
}

uint64_t code_rows_pass(::EncoderContext* ctx, int32_t n, const SliceBoards& boards) {
  const int32_t entries = std::max(pool_threads_for_rows(ctx->geometry.mb_rows, n) - 1, 1);
  bool no_thread[kMaxPoolWorkers] = {};
  pool_start_helpers(&ctx->workers, 0, entries, row_share, ctx, rows_wanted, no_thread);
  for (int32_t i = 0; i < entries; ++i)
    if (no_thread[i]) code_slice_rows(boards.rows, i);
  code_slice_rows(boards.rows, -1);
  pool_end_round(&ctx->workers);
  settle_slice_rows(boards.rows);
  uint64_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += slice_row_bits(boards.rows, i);
  return total;
}

// Each band is coded by its own pool entry into its worker's stream; with a
// transform board, entries done with their band transform rows of the others
// ahead (and so does this thread).
uint64_t code_bands_pass(::EncoderContext* ctx, int32_t n, const SliceBoards& boards) {
  bool no_thread[kMaxPoolWorkers] = {};
  pool_start_round(&ctx->workers, 0, n, slice_share, ctx, no_thread);
  for (int32_t i = 0; i < n; ++i)
    if (no_thread[i]) code_slice_band(&ctx->slice_coder->slice_workers[i]);
  if (boards.transforms) transform_rows_ahead(boards.transforms, -1);
  for (int32_t i = 0; i < n; ++i)
    if (!no_thread[i]) pool_wait(&ctx->workers, i);
  uint64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    SliceWorker* wk = &ctx->slice_coder->slice_workers[i];
    align_bits(wk->writer);
    total += wk->writer->bit_count - wk->start_bit_count;
  }
  return total;
}

// A row whose stream could not grow has lost its data (its message is out).
bool rows_lost_data(::EncoderContext*, int32_t, const SliceBoards& boards) {
  return slice_rows_failed(boards.rows);
}

// A worker whose stream could not grow has lost its band (its message is
// out); a worker with an empty band (more workers than macroblock rows) has
// nothing.
bool bands_lost_data(::EncoderContext* ctx, int32_t n, const SliceBoards&) {
  for (int32_t i = 0; i < n; ++i) {
    const SliceWorker& wk = ctx->slice_coder->slice_workers[i];
    if (!wk.writer->data && (wk.failed || wk.writer->bit_count != wk.start_bit_count)) return true;
  }
  return false;
}

void append_rows(::EncoderContext*, int32_t n, const SliceBoards& boards, BitWriter* w,
                 uint64_t* last_slice, bool* have_slice) {
  for (int32_t i = 0; i < n; ++i)
    *have_slice = append_slice_rows(boards.rows, i, w, last_slice) || *have_slice;
}

void append_bands(::EncoderContext* ctx, int32_t n, const SliceBoards&, BitWriter* w,
                  uint64_t* last_slice, bool* have_slice) {
  for (int32_t i = 0; i < n; ++i) {
    SliceWorker* wk = &ctx->slice_coder->slice_workers[i];
    align_bits(w);
    const int32_t bytes = static_cast<int32_t>((wk->writer->bit_count - wk->start_bit_count) / 8);
    if (bytes > 0) {
      put_bytes(w, bytes, wk->writer->data);
      *last_slice = w->bit_count / 8 - static_cast<uint64_t>(bytes) + wk->last_slice_pos;
      *have_slice = true;
    }
    reset_bit_writer(wk->writer);
  }
}

const SliceSchedule kRowsSchedule = {code_rows_pass, rows_lost_data, append_rows};
const SliceSchedule kBandsSchedule = {code_bands_pass, bands_lost_data, append_bands};

// Rows coded apart where they can be; else bands, whose later passes read the
// transforms of the first from the transform board's store. Called after the
// workers are prepared for the first pass.
const SliceSchedule* choose_schedule(::EncoderContext* ctx, int32_t n, SliceBoards* boards) {
  boards->rows = prepare_slice_row_board(ctx, n);
  boards->transforms = boards->rows ? nullptr : prepare_transform_board(ctx, n);
  return boards->rows ? &kRowsSchedule : &kBandsSchedule;
}

// The picture header, its user data and the rate control's start; false when
// the output stream has no room (message printed).
bool write_picture_start(::EncoderContext* ctx) {
  BitWriter* w = ctx->writer;
  if (ensure_room(w, 256)) {
    ctx->host_services.err_printf("V006:Unable to write a picture header to the output stream.");
    return false;
  }
  select_block_coders(ctx);
  put_picture_header(ctx);
  align_bits(w);
  if (ctx->params.settings_flags & SETTINGS_TIME_CODE_USER_DATA) put_time_code_user_data(ctx);
  ctx->picture_data_pos = static_cast<uint32_t>(w->bit_count / 8);
  if (ctx->picture.picture_coding_type == PICTURE_TYPE_I &&
      ctx->params.video_type == VIDEO_TYPE_SVCD) {
    put_user_data(ctx, svcd_scan_info, sizeof svcd_scan_info);
    ctx->unit_flags |= UNIT_SCAN_INFO;
  }
  if (ctx->slice_coder->frame_user_data && ctx->slice_coder->frame_user_data_size > 0) {
    put_user_data(ctx, ctx->slice_coder->frame_user_data, ctx->slice_coder->frame_user_data_size);
    ctx->unit_flags |= UNIT_PICTURE_USER_DATA;
  }
  ctx->slice_coder->header_bits = static_cast<int32_t>(static_cast<uint32_t>(w->bit_count) -
                                                       static_cast<uint32_t>(rate_bitcnt_EOP(ctx)));
  start_picture_rate_control(ctx);
  return true;
}

// Codes the slices until the picture fits the buffer: each pass that does
// not raises the quantisers and codes again; when none can rise, an I
// picture is kept as it is and any other is written as a skipped picture.
// Returns the slice bits of the last pass in *total; false when a worker's
// stream could not be made (message printed).
bool code_slice_passes(::EncoderContext* ctx, int32_t n, const SliceSchedule** schedule,
                       SliceBoards* boards, uint64_t* total) {
  bool forced_skip = false;
  for (int32_t pass = 0;; ++pass) {
    for (int32_t i = 0; i < n; ++i)
      if (!prepare_worker(ctx, i, n, pass)) return false;
    if (pass == 0) {
      *schedule = choose_schedule(ctx, n, boards);
    } else if (boards->rows) {
      boards->rows = prepare_slice_row_board(ctx, n);
      if (!boards->rows) *schedule = &kBandsSchedule;
    }
    for (int32_t i = 0; i < n; ++i) ctx->slice_coder->slice_workers[i].board = boards->transforms;
    *total = (*schedule)->code_pass(ctx, n, *boards);
    ctx->slice_coder->coding_passes = pass + 1;
    if (forced_skip) return true;
    const uint64_t size =
        static_cast<uint64_t>(static_cast<int64_t>(ctx->slice_coder->header_bits)) + *total;
    // A picture kept stays in the workers' writers.
    const CodingPassOutcome outcome = judge_coding_pass(ctx, size);
    if (outcome == CodingPassOutcome::kKeep) return true;
    for (int32_t i = 0; i < n; ++i) reset_bit_writer(ctx->slice_coder->slice_workers[i].writer);
    if (outcome == CodingPassOutcome::kCodeAgain) continue;
    force_skipped_picture(ctx);
    forced_skip = true;
  }
}

}  // namespace

uint32_t coded_slice_bits(const ::EncoderContext* ctx) { return ctx->slice_coder->slice_data_bits; }

int32_t encode_picture_slices(::EncoderContext* ctx, int32_t ring_index) {
  (void)ring_index;
  if (ctx->picture.zero_motion_mode) {
    count_skipped_picture(ctx);
    ctx->picture.recon_needed = 0;
    return encode_skipped_picture(ctx, nullptr, nullptr, nullptr);
  }
  if (!write_picture_start(ctx)) return 0;
  const int32_t n =
      std::min(std::max<int32_t>(ctx->slice_coder->slice_thread_count, 1), kMaxSliceWorkers);
  const SliceSchedule* schedule = nullptr;
  SliceBoards boards{};
  uint64_t total = 0;
  if (!code_slice_passes(ctx, n, &schedule, &boards, &total)) return 0;

  BitWriter* w = ctx->writer;
  const int32_t total_bytes = static_cast<int32_t>(total / 8);
  if (ensure_room(w, total_bytes)) {
    ctx->host_services.err_printf(
        "Critical error: Cannot write picture data (%d kbytes) to the output stream.",
        total_bytes / 1024);
    return 0;
  }
  if (schedule->lost_data(ctx, n, boards)) return 0;
  const uint64_t start_bits = w->bit_count;
  uint64_t last_slice = 0;
  bool have_slice = false;
  schedule->append(ctx, n, boards, w, &last_slice, &have_slice);
  if (have_slice) ctx->slice_coder->last_slice_pos = last_slice;
  ctx->slice_coder->slice_data_bits = static_cast<uint32_t>(w->bit_count - start_bits);
  return 1;
}

}  // namespace tarnenc
