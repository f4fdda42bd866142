// Input conversion speed per format group and kernel class, at 720x576 and
// 1920x1080 (4:2:0 field chroma, the encoder's usual target), the planar
// output copy, and every output kernel (group x row mode x class) at 720x576:
// the time per iteration is the time per picture; the packed-pixel row
// converters per 1920-pixel row; ffmpeg's swscale on the nearest conversions
// beside them when it is installed. A summary gives each class's speed-up over
// the byte-read (mmx) class and each lane row converter's over its plain twin.
#include "convert/convert.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "convert/output_kernels.h"
#include "convert/variants/rows/row_converters.h"
#include "ffmpeg_filter_time.h"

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
      ->Args({1920, 1080});                                                \
  BENCHMARK_CAPTURE(input, name##_sse, fourcc, InputKernelClass::sse)      \
      ->Args({720, 576})                                                   \
      ->Args({1920, 1080});

TARNENC_INPUT_BENCH(BGR4, FOURCC_BGR4)
TARNENC_INPUT_BENCH(BGR3, FOURCC_BGR3)
TARNENC_INPUT_BENCH(VUYA, FOURCC_VUYA)
TARNENC_INPUT_BENCH(YUY2, FOURCC_YUY2)
TARNENC_INPUT_BENCH(UYVY, FOURCC_UYVY)
TARNENC_INPUT_BENCH(I420, FOURCC_I420)
BENCHMARK(output_i420)->Args({720, 576})->Args({1920, 1080});

// Row converters: one 1920-pixel row, the plain set (lookup tables, no SIMD)
// beside the lane set of the same conversion.
void row_converter(benchmark::State& state, RowConverter fn, int src_pair, int dst_pair) {
  const int32_t n = 1920;
  std::vector<uint8_t> src(size_t(n) * src_pair / 2), dst(size_t(n) * dst_pair / 2);
  std::mt19937 rng(4);
  for (auto& b : src) b = uint8_t(rng());
  for (auto _ : state) {
    fn(0, dst.data(), src.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

#define TARNENC_ROW_BENCH(name, s, d)                                \
  BENCHMARK_CAPTURE(row_converter, name, name, s, d)->MinTime(0.05); \
  BENCHMARK_CAPTURE(row_converter, name##_mmx, name##_mmx, s, d)->MinTime(0.05);

TARNENC_ROW_BENCH(row_bgrx_to_vuya, 8, 8)
TARNENC_ROW_BENCH(row_bgrx_to_yuy2, 8, 4)
TARNENC_ROW_BENCH(row_bgr24_to_uyvy, 6, 4)
TARNENC_ROW_BENCH(row_bgrx_to_rgb565, 8, 4)
TARNENC_ROW_BENCH(row_vuya_to_bgra, 8, 8)
TARNENC_ROW_BENCH(row_yuy2_to_bgrx, 4, 8)
TARNENC_ROW_BENCH(row_uyvy_to_bgr24, 4, 6)
TARNENC_ROW_BENCH(row_vuya_to_rgb565, 8, 4)
TARNENC_ROW_BENCH(row_vuya_to_yuy2, 8, 4)

// Collects every run's time per iteration so that the speed-ups can be
// printed after the usual table: each class against the byte-read (mmx)
// class of the same kernel, each lane row converter against its plain twin.
class SpeedupReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred)
        ns[r.run_name.function_name + ":" + r.run_name.args] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_speedups(const std::map<std::string, double>& ns) {
  std::printf("\nspeed-up over the reference member (>1: faster)\n");
  for (const auto& [name, t] : ns) {
    std::string ref;
    for (const char* cls : {"_3dnow", "_sse"}) {
      const size_t at = name.find(cls);
      if (name.rfind("planar_to_", 0) == 0 && at != std::string::npos)
        ref = name.substr(0, at) + "_mmx" + name.substr(at + std::strlen(cls));
      else if (name.rfind("input/", 0) == 0 && at != std::string::npos)
        ref = name.substr(0, at) + "_mmx" + name.substr(at + std::strlen(cls));
    }
    const size_t lane = name.find("_mmx:");
    if (name.rfind("row_converter/", 0) == 0 && lane != std::string::npos)
      ref = name.substr(0, lane) + name.substr(lane + 4);
    const auto it = ref.empty() ? ns.end() : ns.find(ref);
    if (it != ns.end() && t > 0) std::printf("  %-60s %6.2fx\n", name.c_str(), it->second / t);
  }
}

// ffmpeg's swscale on the same conversions, single-threaded, in the same run:
// the time of converting 60 pictures less that of only reading them.
double ffmpeg_ns_per_picture(const char* in_format, const char* out_format, int w, int h) {
  const int frames = 60;
  const int bytes = std::string(in_format) == "yuv420p" ? w * h * 3 / 2 : w * h * 4;
  std::vector<uint8_t> pic(static_cast<size_t>(bytes));
  std::mt19937 rng(6);
  for (auto& b : pic) b = uint8_t(rng());
  const std::string filter = std::string("format=") + out_format;
  const double seconds = tarnbench::ffmpeg_filter_seconds(in_format, unsigned(w), unsigned(h),
                                                          filter.c_str(), pic, frames);
  return seconds / frames * 1e9;
}

void print_ffmpeg_side_by_side(const std::map<std::string, double>& ns) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    std::printf("\n(ffmpeg not installed: no comparison)\n");
    return;
  }
  struct Pair {
    const char* ours;  // a benchmark of this run
    const char* in_format;
    const char* out_format;
  };
  const Pair pairs[] = {{"planar_to_bgr4_420_frame_mmx:720/576", "yuv420p", "bgra"},
                        {"planar_to_bgr3_420_frame_mmx:720/576", "yuv420p", "bgr24"},
                        {"planar_to_r565_420_frame_mmx:720/576", "yuv420p", "rgb565le"},
                        {"planar_to_uyvy_420_frame_mmx:720/576", "yuv420p", "uyvy422"},
                        {"planar_to_yuy2_420_frame_mmx:720/576", "yuv420p", "yuyv422"},
                        {"input/BGR4_mmx:720/576", "bgra", "yuv420p"}};
  std::printf("\n%-44s %14s %14s\n", "720x576, ns per picture", "tarnenc", "ffmpeg");
  for (const Pair& p : pairs) {
    const auto it = ns.find(p.ours);
    if (it == ns.end()) continue;
    std::printf("%-44s %14.0f %14.0f\n", p.ours, it->second,
                ffmpeg_ns_per_picture(p.in_format, p.out_format, 720, 576));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SpeedupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_speedups(reporter.ns);
  print_ffmpeg_side_by_side(reporter.ns);
  benchmark::Shutdown();
  return 0;
}
