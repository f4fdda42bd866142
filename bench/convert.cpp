// Input conversion speed per format group and kernel class, at 720x576 and
// 1920x1080 (4:2:0 field chroma, the encoder's usual target), and the planar
// output copy.
#include "convert/convert.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace tarnenc;

struct Picture {
  int32_t width, height, stride;
  std::vector<uint8_t> y, cb, cr;
  Picture(int32_t w, int32_t h) : width(w), height(h), stride((w + 15) & ~15) {
    y.assign(size_t(stride) * h, 16);
    cb.assign(size_t(stride / 2) * h, 128);
    cr.assign(size_t(stride / 2) * h, 128);
  }
  YCbCrPlanes view() { return {y.data(), cb.data(), cr.data()}; }
};

int32_t bytes_per_pixel(uint32_t fourcc) {
  switch (fourcc) {
    case FOURCC_BGR4:
    case FOURCC_VUYA:
      return 4;
    case FOURCC_BGR3:
      return 3;
    case FOURCC_I420:
      return 1;  // the luma plane; chroma planes follow
    default:
      return 2;
  }
}

void input(benchmark::State& state, uint32_t fourcc, InputKernelClass cls) {
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  const int32_t stride = w * bytes_per_pixel(fourcc);
  std::vector<uint8_t> src(size_t(stride) * h * 2);
  std::mt19937 rng(1);
  for (auto& b : src) b = uint8_t(rng());
  Picture dst(w, h);
  const YCbCrPlanes v = dst.view();
  for (auto _ : state) {
    convert_picture_from_input_with_class(cls, &v, dst.stride, w, h, src.data(), stride, w, h,
                                          fourcc, 0, 3, 0, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(w) * h * bytes_per_pixel(fourcc));
}

void output_i420(benchmark::State& state) {
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  Picture src(w, h);
  std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
  OutputFrameDesc desc{};
  desc.width = w;
  desc.height = h;
  desc.fourcc = FOURCC_I420;
  desc.plane[0] = out.data();
  desc.plane[1] = out.data() + size_t(w) * h;
  desc.plane[2] = desc.plane[1] + size_t(w / 2) * (h / 2);
  desc.stride[0] = w;
  desc.stride[1] = desc.stride[2] = w / 2;
  const YCbCrPlanes v = src.view();
  for (auto _ : state) {
    convert_picture_to_output(&desc, &v, 1, CONVERT_FRAME, src.stride, w, h, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

#define TARNENC_INPUT_BENCH(name, fourcc)                                  \
  BENCHMARK_CAPTURE(input, name##_mmx, fourcc, InputKernelClass::mmx)      \
      ->Args({720, 576})                                                   \
      ->Args({1920, 1080});                                                \
  BENCHMARK_CAPTURE(input, name##_3dnow, fourcc, InputKernelClass::k3dnow) \
      ->Args({720, 576})                                                   \
      ->Args({1920, 1080});

TARNENC_INPUT_BENCH(BGR4, FOURCC_BGR4)
TARNENC_INPUT_BENCH(BGR3, FOURCC_BGR3)
TARNENC_INPUT_BENCH(VUYA, FOURCC_VUYA)
TARNENC_INPUT_BENCH(YUY2, FOURCC_YUY2)
TARNENC_INPUT_BENCH(UYVY, FOURCC_UYVY)
TARNENC_INPUT_BENCH(I420, FOURCC_I420)
BENCHMARK(output_i420)->Args({720, 576})->Args({1920, 1080});

}  // namespace

BENCHMARK_MAIN();
