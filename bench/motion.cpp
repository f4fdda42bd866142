// Motion estimation time per 720x576 P and B picture, for each search mode
// (with half-pel refinement) and worker count. By default the pictures are a
// noisy pan over a blob texture: every macroblock moves by (3.5, -1.5) pels
// against the forward reference and (-2, 1) against the backward one. With
// TARNENC_BENCH_Y4M naming a 720x576 4:2:0 clip (see TESTDATA), its first four
// frames are used instead: 0 and 3 the references, 3 the P picture, 1 the B
// picture. Macroblock activity is part of the time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/pixel_kernels.h"
#include "motion/motion_estimation.h"
#include "motion/motion_estimator.h"
#include "motion_setup.h"
#include "test_context.h"
#include "y4m.h"

using namespace tarnenc;

namespace {

constexpr int W = 720, H = 576;

std::vector<uint8_t> texture(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> acc(static_cast<size_t>(W) * H, 128);
  for (int b = 0; b < W * H / 60; ++b) {
    double cx = u(rng) * W, cy = u(rng) * H, s = 3 + 4 * u(rng), a = (u(rng) - 0.5) * 120;
    int r = static_cast<int>(3 * s) + 1;
    for (int y = std::max(0, int(cy) - r); y < std::min(H, int(cy) + r); ++y)
      for (int x = std::max(0, int(cx) - r); x < std::min(W, int(cx) + r); ++x)
        acc[y * W + x] += a * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s));
  }
  std::vector<uint8_t> out(acc.size());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(std::clamp(int(acc[i]) + int(rng() % 7) - 3, 0, 255));
  return out;
}

std::vector<uint8_t> shift(const std::vector<uint8_t>& s, int hx, int hy) {
  std::vector<uint8_t> out(s.size());
  auto at = [&](int x, int y) {
    return int(s[std::clamp(y, 0, H - 1) * W + std::clamp(x, 0, W - 1)]);
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int px = 2 * x + hx, py = 2 * y + hy, ix = px >> 1, iy = py >> 1;
      int a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
      out[y * W + x] = uint8_t((px & 1) && (py & 1) ? (a + b + c + d + 2) >> 2
                               : (px & 1)           ? (a + b + 1) >> 1
                               : (py & 1)           ? (a + c + 1) >> 1
                                                    : a);
    }
  return out;
}

// Luma of frames 0, 1 and 3 of the clip, or empty.
bool clip_frames(std::vector<uint8_t>* f0, std::vector<uint8_t>* f1, std::vector<uint8_t>* f3) {
  const char* path = std::getenv("TARNENC_BENCH_Y4M");
  if (!path) return false;
  tarnhost::Y4mReader r;
  if (!r.open(path) || r.info().width != W || r.info().height != H) return false;
  tarnhost::Y4mFrame frame;
  std::vector<uint8_t>* out[4] = {f0, f1, nullptr, f3};
  for (int k = 0; k < 4; ++k) {
    if (!r.read_frame(&frame)) return false;
    if (out[k]) out[k]->assign(frame.data.begin(), frame.data.begin() + W * H);
  }
  return true;
}

struct Fixture {
  std::vector<uint8_t> fwd, bwd, cur, cur_b, chroma;
  std::vector<MbInfo> mb;
  std::vector<MbPInfo> mb_p;
  std::vector<uint8_t> pred;
  EncoderContext* ctx;

  Fixture(int mode_word, int threads) {
    if (!clip_frames(&fwd, &cur_b, &bwd)) {
      fwd = texture(1);
      cur_b = shift(fwd, 7, -3);
      bwd = shift(cur_b, 4, -2);
    }
    cur = bwd;  // the P picture is the newer reference itself, predicted from the older
    chroma.assign(W * H / 4, 128);
    mb.assign((W / 16) * (H / 16), MbInfo{});
    mb_p.assign(mb.size(), MbPInfo{});
    pred.assign(mb.size() * 384, 0);
    ctx = tarnenc_test::new_test_context();
    install_pixel_kernels(&ctx->kernels, CPU_MMX | CPU_SSE2, 1);
    tarnenc_test::setup_motion_context(ctx, {W, H, mode_word, threads, 32, mb.data(), mb_p.data()});
    tarnenc_test::set_motion_pictures(ctx, planes(fwd), planes(bwd), planes(cur));
  }
  ~Fixture() {
    motion_estimator_free(ctx);
    tarnenc_test::free_test_context(ctx);
  }
  YCbCrPlanes planes(std::vector<uint8_t>& y) { return {y.data(), chroma.data(), chroma.data()}; }
  void run(int type) {
    tarnenc_test::set_picture_planes(&ctx->picture.cur_pic, planes(type == 2 ? cur : cur_b));
    ctx->picture.picture_coding_type = type;
    ctx->picture.me_picture_type = type;
    YCbCrPlanes p{pred.data(), nullptr, nullptr};
    ctx->picture.sxf = ctx->picture.syf = ctx->picture.sxb = ctx->picture.syb = 16;
    estimate_picture_motion(ctx, &p, mb.data());
  }
};

void BM_MotionPicture(benchmark::State& state) {
  int mode = int(state.range(0)), threads = int(state.range(1)), type = int(state.range(2));
  Fixture f((mode << 1) | 1, threads);
  f.run(2);  // a P picture first, so that B pictures see co-located motion
  for (auto _ : state) f.run(type);
  state.SetLabel(type == 2 ? "P" : "B");
}

}  // namespace

BENCHMARK(BM_MotionPicture)
    ->ArgNames({"mode", "workers", "type"})
    ->ArgsProduct({{0, 1, 2, 3, 5, 7, 8, 9, 10, 12, 14, 16, 17}, {1, 4, 8}, {2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
