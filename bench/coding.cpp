// Speed of picture coding: one 720x576 4:2:0 picture (intra, and predicted
// with zero vectors) through the slice workers into a memory host, by worker
// count. Prints the time per picture and the megabits written.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "coding/instance_quant.h"
#include "coding/slice_coder.h"
#include "coding/slice_workers.h"
#include "coding/stream_headers.h"
#include "common/bit_writer.h"
#include "common/context.h"
#include "host_streams.h"
#include "rate/rate_control.h"
#include "test_context.h"

namespace {

using namespace tarnenc;

// Installed below as the error, info and warning printer, so that library messages neither reach
// the console nor add to the measured time.
int quiet(const char*, ...) { return 0; }

const int16_t kIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                  19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                  22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                  26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// The quantiser set in the macroblock's record: the benchmark codes at a
// fixed quantiser, without rate control's model.
int keep_quantiser(const ::EncoderContext*, const MbInfo& mb, int) { return mb.mquant; }

// An instance set up for picture coding only: geometry, kernels, planes.
struct Coder {
  // Both sides are multiples of 16, so the macroblock grid has no partial edge: 720 / 16 = 45
  // across, 576 / 16 = 36 down, 1620 in all.
  static constexpr int kWidth = 720, kHeight = 576;
  ::EncoderContext* ctx;
  tarnhost::MemoryStream* host;
  std::vector<uint8_t> planes[2][2][3];  // [picture][source, reconstruction][Y, Cb, Cr]
  // The context keeps raw pointers into these vectors, so they must not be resized once the
  // constructor has handed out data().
  std::vector<MbInfo> mb, sav_mb;
  std::vector<MbPInfo> mb_p, sav_mb_p;
  // Six blocks of 64 bytes per macroblock, 384 each, so 1620 macroblocks take 622080 bytes.
  std::vector<uint8_t> pred;

  Coder(int workers, uint32_t cpu_flags) {
    ctx = tarnenc_test::new_test_context();
    host = tarnhost::memory_stream_open(65536);
    host->record_events = false;
    EncoderParams& p = ctx->params;
    p.video_type = VIDEO_TYPE_MPEG2;
    p.horizontal_size = kWidth;
    p.vertical_size = kHeight;
    p.aspect_ratio = 2;
    p.frame_rate_code = 3;
    p.profile = 4;
    p.level = 8;
    p.chroma_format = 1;
    p.vbv_buffer_size = 112;
    std::memcpy(p.intra_matrix, kIntraMatrix, sizeof kIntraMatrix);
    std::memcpy(p.chroma_intra_matrix, kIntraMatrix, sizeof kIntraMatrix);
    for (int i = 0; i < 64; ++i) p.non_intra_matrix[i] = p.chroma_non_intra_matrix[i] = 16;
    ctx->mpeg2_stream = 1;
    ctx->cpu_flags = cpu_flags;
    ctx->host_services.err_printf = ctx->host_services.inf_printf = ctx->host_services.wrn_printf =
        quiet;
    ctx->geometry.blocks_per_mb = 6;
    ctx->geometry.mb_width = kWidth / 16;
    ctx->geometry.mb_height = ctx->geometry.mb_rows = kHeight / 16;
    ctx->geometry.coded_width = ctx->geometry.picture_stride = kWidth;
    ctx->geometry.picture_chroma_stride = kWidth / 2;
    ctx->geometry.coded_height = ctx->geometry.picture_height = kHeight;
    ctx->geometry.mb_count = ctx->geometry.mb_width * ctx->geometry.mb_height;
    slice_coder_init(ctx, workers);
    // Set after slice_coder_init, since the hook lives in the slice coder it is given. From here
    // each macroblock's quantiser comes from its own record.
    ctx->slice_coder->macroblock_quantiser = keep_quantiser;
    // The kernels are chosen from cpu_flags and mpeg2_stream, so both must already be set at this
    // point.
    install_pixel_kernels(&ctx->kernels, ctx->cpu_flags, ctx->mpeg2_stream);
    build_quant_tables(ctx);
    mb.assign(ctx->geometry.mb_count, MbInfo{});
    sav_mb.assign(ctx->geometry.mb_count, MbInfo{});
    mb_p.assign(ctx->geometry.mb_count, MbPInfo{});
    sav_mb_p.assign(ctx->geometry.mb_count, MbPInfo{});
    ctx->mb = mb.data();
    ctx->sav_mb = sav_mb.data();
    ctx->mb_P = mb_p.data();
    ctx->sav_mb_P = sav_mb_p.data();
    pred.assign(static_cast<size_t>(ctx->geometry.mb_count) * 6 * 64, 128);
    ctx->pred_planes.y = pred.data();
    // A fixed seed gives every Coder the same pictures, which keeps times and bit counts
    // comparable between worker counts.
    std::mt19937 rng(5);
    for (auto& picture : planes)
      for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c) {
          // Luma has 414720 samples and each chroma plane a quarter of that, 103680.
          picture[k][c].resize(c == 0 ? kWidth * kHeight : kWidth * kHeight / 4);
          // A ramp with noise of 0 to 31 on top. The cast wraps modulo 256: luma column 719 of row
          // 0 gives 239, and with noise 31 the sum 270 is stored as 14.
          for (size_t i = 0; i < picture[k][c].size(); ++i)
            picture[k][c][i] = static_cast<uint8_t>((i % kWidth) / 3 + (i / kWidth) + rng() % 32);
        }
    init_bit_writer(&ctx->bit_writer, &host->bs);
    ctx->writer = &ctx->bit_writer;
  }
  // The slice coder goes first because freeing it still needs the context. The host goes last
  // because the context's bit writer was set up on its stream.
  ~Coder() {
    slice_coder_free(ctx);
    tarnenc_test::free_test_context(ctx);
    tarnhost::memory_stream_close(host);
  }
  // Source planes come first, then reconstruction. The result only borrows the vectors' storage
  // and is valid as long as this Coder lives.
  PicturePlanes planes_of(int i) {
    return {planes[i][0][0].data(),
            planes[i][0][1].data(),
            planes[i][0][2].data(),
            planes[i][1][0].data(),
            planes[i][1][1].data(),
            planes[i][1][2].data(),
            nullptr};
  }
  // Type 1 codes an intra picture, any other value a forward predicted one. All per-picture state
  // is set again on each call, so repeated calls start from the same settings.
  void code(int type) {
    ctx->picture.picture_coding_type = ctx->picture.me_picture_type = type;
    // In MPEG-2 an f_code of 15 marks an unused direction: an intra picture has it everywhere, a
    // predicted one only for the backward vectors.
    ctx->picture.forw_hor_f_code = ctx->picture.forw_vert_f_code = type == 1 ? 15 : 2;
    ctx->picture.back_hor_f_code = ctx->picture.back_vert_f_code = 15;
    ctx->picture.picture_structure = 3;
    ctx->picture.frame_pred_frame_dct = 1;
    ctx->picture.progressive_frame = 1;
    ctx->picture.recon_needed = 1;
    // Refilled before every picture, so that bits spent in earlier iterations do not carry over
    // into this one.
    ctx->rate->vbv_fullness = INT32_MAX;
    ctx->picture.cur_pic = planes_of(1);
    ctx->picture.fwd_ref = planes_of(0);
    for (MbInfo& m : mb) {
      // Clearing the whole record drops what the last picture left in it and also yields the zero
      // vectors.
      m = MbInfo{};
      m.macroblock_type = type == 1 ? MB_INTRA : MB_FORWARD;
      m.motion_type = MOTION_FRAME;
      m.mquant = 8;
    }
    encode_picture_slices(ctx, 0);
    // Dropping the bytes keeps memory from growing with the iteration count. The caller takes its
    // figure from the writer's bit_count, not from this buffer.
    host->bytes.clear();
  }
};

// The Coder is built before the timed loop, so allocation, table building and picture filling are
// not measured.
void BM_CodePicture(benchmark::State& state) {
  Coder coder(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(2)));
  const int type = static_cast<int>(state.range(1));
  uint64_t bits = 0;
  for (auto _ : state) {
    uint64_t before = coder.ctx->writer->bit_count;
    coder.code(type);
    bits += coder.ctx->writer->bit_count - before;
  }
  state.counters["Mbit/picture"] =
      static_cast<double>(bits) / 1e6 / static_cast<double>(state.iterations());
}

// Sixteen combinations: four worker counts, two picture types, two flag sets. Wall time is used
// because the processor time of the main thread alone would miss work done on other threads.
BENCHMARK(BM_CodePicture)
    ->ArgNames({"workers", "type", "cpu"})
    ->ArgsProduct({{1, 2, 4, 8}, {1, 2}, {0, 0x20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
