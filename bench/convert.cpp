// Input conversion speed per format group and kernel class, at 720x576 and
// 1920x1080 (4:2:0 field chroma, the encoder's usual target), the planar
// output copy, and every output kernel (group x row mode x class) at 720x576:
// the time per iteration is the time per picture.
#include "convert/convert.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "convert/output_kernels.h"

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

// One output kernel over a picture of random samples (the source is twice the
// size for the half-size modes, which read 2w x 2h).
void output_kernel(benchmark::State& state, OutputGroup group, OutputMode mode,
                   OutputKernelClass cls) {
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  Picture src(2 * w, 2 * h);
  std::mt19937 rng(3);
  for (auto* plane : {&src.y, &src.cb, &src.cr})
    for (auto& b : *plane) b = uint8_t(rng());
  const int32_t stride = w * output_group_bytes_per_pixel(group);
  std::vector<uint8_t> out(size_t(stride) * h);
  const YCbCrPlanes v = src.view();
  const OutputConverterKernel k = output_converter_kernel(group, mode, cls);
  for (auto _ : state) {
    k(out.data(), stride, src.stride, &v, w, h, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(stride) * h);
}

const char* const kOutputGroups[] = {"r32c", "bgr4", "bgr3", "r24c",           "r565",
                                     "r555", "vuya", "yuy2", "yuy2_unclamped", "uyvy"};
const char* const kOutputModes[] = {"420_frame", "420_half",        "420_half_fields",
                                    "420_field", "420_line_double", "420_line_double_copy",
                                    "422",       "422_half"};
const char* const kOutputClasses[] = {"mmx", "3dnow", "sse"};

const bool kOutputRegistered = [] {
  for (int g = 0; g < kOutputGroupCount; ++g)
    for (int m = 0; m < kOutputModeCount; ++m)
      for (int c = 0; c < kOutputClassCount; ++c) {
        const std::string name = std::string("planar_to_") + kOutputGroups[g] + "_" +
                                 kOutputModes[m] + "_" + kOutputClasses[c];
        benchmark::RegisterBenchmark(name.c_str(), output_kernel, OutputGroup(g), OutputMode(m),
                                     OutputKernelClass(c))
            ->Args({720, 576})
            ->MinTime(0.05);
      }
  return true;
}();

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
