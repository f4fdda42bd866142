// Speed of every pixel kernel slot in the portable and the MMX-class set,
// called through the installed table as the encoder calls it. Prints ns per
// call for each member and, at the end, the SIMD/portable time ratio per slot.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/kernels_check.h"
#include "kernels/dct.h"
#include "kernels/pixel.h"
#include "kernels/quant.h"
#include "tarnenc/tarnenc.h"

namespace {

using namespace tarnenc;

// Inputs shared by all cases: a reference plane, a current block, coefficient
// blocks as the encoder forms them, quantiser tables of the default matrices.
struct Inputs {
  // A row is 720 bytes for plane, current and pred alike, so a kernel steps down any of them by
  // the same stride.
  static constexpr int32_t kStride = 720;
  std::vector<uint8_t> plane, current, packed, half_pel_area, pred;
  std::vector<int16_t> residual, coefficients, levels_intra, levels_non_intra;
  int16_t intra_matrix[64], flat_matrix[64];
  std::unique_ptr<QuantTables> tables = std::make_unique<QuantTables>();
  // One generator with a fixed seed fills every buffer in turn, so all runs and both kernel sets
  // see the same bytes. Adding or reordering a fill changes the data of each later one, and
  // timings that depend on the data stop being comparable with earlier results.
  Inputs() {
    kernels_check::Random rng(1);
    plane.resize(kStride * 300);
    rng.fill(plane.data(), plane.size());
    // The copy starts 40 rows down and 33 columns in, at offset 28833 of plane, and runs to its
    // end, so it is shorter than plane by that much.
    current.assign(plane.begin() + kStride * 40 + 33, plane.end());
    // The XOR touches only the low three bits, so a byte differs from its source by at most 7: 16
    // at index 5 becomes 21. As 720 is a multiple of 8, the pattern is the same in every row.
    for (size_t i = 0; i < current.size(); ++i)
      current[i] = static_cast<uint8_t>(current[i] ^ (i & 7));
    packed.resize(16 * 17);
    rng.fill(packed.data(), packed.size());
    half_pel_area.resize(4 * 544);
    pred.resize(kStride * 16);
    residual.resize(64 * 12);
    rng.fill(residual.data(), residual.size(), -40, 40);
    // The residual is copied before the transform because fdct_8x8_c works in place and other
    // cases still need the untransformed values. Calling the portable function directly gives both
    // kernel sets identical coefficients to start from.
    coefficients = residual;
    for (int b = 0; b < 12; ++b) fdct_8x8_c(coefficients.data() + 64 * b);
    static const int16_t kDefault[64] = {
        8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
        34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
        35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
    };
    std::memcpy(intra_matrix, kDefault, sizeof intra_matrix);
    std::fill(flat_matrix, flat_matrix + 64, 16);
    build_quant_tables_from(tables.get(), {intra_matrix, flat_matrix, intra_matrix, flat_matrix},
                            1);
    levels_intra.resize(64 * 6);
    rng.fill(levels_intra.data(), levels_intra.size(), -20, 20);
    levels_non_intra = levels_intra;
  }
};

// Built on the first call, which cases() makes while main is still registering, so no timed loop
// pays for it. Cases keep raw pointers into these vectors, so none of them may be resized
// afterwards.
Inputs& inputs() {
  static Inputs in;
  return in;
}

// The table is zeroed first, so a slot that the installer leaves alone is null rather than
// garbage.
PixelKernelTable table_of(uint32_t cls, int32_t mpeg2) {
  PixelKernelTable t{};
  install_pixel_kernels(&t, cls, mpeg2);
  return t;
}

using Case = std::function<void(const PixelKernelTable&, benchmark::State&)>;

// The table is built before the body enters its timing loop, so only the calls through it are
// measured.
void run_case(benchmark::State& state, uint32_t cls, int32_t mpeg2, const Case& body) {
  const PixelKernelTable t = table_of(cls, mpeg2);
  body(t, state);
  // MMX registers share storage with the x87 stack, so the state is reset before any later x87
  // code runs. This happens after the timed loop and adds nothing to the result.
  leave_mmx();
}

// The name is kept as a bare pointer, so it must have static storage; literals and the static
// array in cases() qualify. The mpeg2 value goes to the table installer, not to the kernel itself.
struct NamedCase {
  const char* name;
  int32_t mpeg2;
  Case body;
};

std::vector<NamedCase> cases() {
  Inputs& in = inputs();
  const int32_t s = Inputs::kStride;
  // Offset 29555 is one row and two columns past the spot current was copied from. Difference
  // kernels therefore compare unrelated random bytes, not the near match. The offset is 3 modulo
  // 16, so the block is off any 16-byte boundary that plane starts on.
  const uint8_t* cand = in.plane.data() + s * 41 + 35;
  const uint8_t* cur = in.current.data();
  std::vector<NamedCase> v;
  auto add = [&](const char* name, Case c, int32_t mpeg2 = 1) {
    v.push_back({name, mpeg2, std::move(c)});
  };

  // One call handles a whole 352x144 picture, so its figure is not comparable with the per-block
  // slots; only its ratio is.
  add("average_frame_8x16/352x144", [](const PixelKernelTable& t, benchmark::State& st) {
    Inputs& in = inputs();
    std::vector<uint8_t> out(in.plane.size()), scratch(352 * 20 + 24);
    for (auto _ : st)
      t.average_frame_8x16(out.data(), in.plane.data(), 2 * 352, 352, 144, scratch.data());
  });
  add("split_fields_block_pair", [](const PixelKernelTable& t, benchmark::State& st) {
    // A private copy keeps the shared residual intact for other cases. It is not reloaded inside
    // the loop, so each call after the first works on what the previous one left.
    std::vector<int16_t> b(inputs().residual);
    for (auto _ : st) {
      t.split_fields_block_pair(b.data(), b.data() + 64);
      benchmark::ClobberMemory();
    }
  });
  add("block_energy_64", [](const PixelKernelTable& t, benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(t.block_energy_64(inputs().coefficients.data()));
  });
  add("variance_8x8", [cand, s](const PixelKernelTable& t, benchmark::State& st) {
    int32_t out[2];
    for (auto _ : st) {
      t.variance_8x8(cand, s, out);
      benchmark::DoNotOptimize(out[0]);
    }
  });
  add("sad_against_value_16", [cand, s](const PixelKernelTable& t, benchmark::State& st) {
    int32_t mx, sum;
    for (auto _ : st) {
      t.sad_against_value_16(cand, s, 16, 128, &mx, &sum);
      benchmark::DoNotOptimize(sum);
    }
  });
  add("add_residual_clip_8x8", [cand, s](const PixelKernelTable& t, benchmark::State& st) {
    for (auto _ : st) {
      t.add_residual_clip_8x8(cand, s, inputs().pred.data(), s, inputs().residual.data());
      benchmark::ClobberMemory();
    }
  });
  add("store_clipped_8x8", [s](const PixelKernelTable& t, benchmark::State& st) {
    for (auto _ : st) {
      t.store_clipped_8x8(inputs().pred.data(), s, inputs().residual.data());
      benchmark::ClobberMemory();
    }
  });
  add("residual_8x8", [cand, cur, s](const PixelKernelTable& t, benchmark::State& st) {
    int16_t out[64];
    for (auto _ : st) {
      t.residual_8x8(cand, s, cur, s, out);
      benchmark::DoNotOptimize(out[0]);
    }
  });
  add("load_block_8x8", [cur, s](const PixelKernelTable& t, benchmark::State& st) {
    int16_t out[64];
    for (auto _ : st) {
      t.load_block_8x8(cur, s, out);
      benchmark::DoNotOptimize(out[0]);
    }
  });
  add("fdct_8x8", [](const PixelKernelTable& t, benchmark::State& st) {
    int16_t b[64];
    for (auto _ : st) {
      // The transform overwrites its input, so the block is reloaded each time; otherwise later
      // calls would transform their own output. The copy is timed in both sets and pulls the ratio
      // towards 1: 40 against 8 ns with a 2 ns copy reads 10/42 = 0.238 instead of 0.2.
      std::memcpy(b, inputs().residual.data(), sizeof b);
      t.fdct_8x8(b);
      benchmark::DoNotOptimize(b[0]);
    }
  });
  add("idct_8x8", [](const PixelKernelTable& t, benchmark::State& st) {
    int16_t b[64];
    for (auto _ : st) {
      std::memcpy(b, inputs().levels_intra.data(), sizeof b);
      t.idct_8x8(b);
      benchmark::DoNotOptimize(b[0]);
    }
  });
  for (int32_t mpeg2 : {0, 1})
    for (int32_t type : {1, 0}) {
      // Indexed by mpeg2, then type, where type 1 is intra. The array is static because NamedCase
      // stores only the pointers.
      static const char* names[2][2] = {
          {"quantize_blocks/mpeg1/non_intra", "quantize_blocks/mpeg1/intra"},
          {"quantize_blocks/mpeg2/non_intra", "quantize_blocks/mpeg2/intra"}};
      add(
          names[mpeg2][type],
          [type](const PixelKernelTable& t, benchmark::State& st) {
            std::vector<int16_t> b(64 * 6);
            int16_t* ptrs[6];
            for (int i = 0; i < 6; ++i) ptrs[i] = b.data() + 64 * i;
            for (auto _ : st) {
              // Six blocks of 64 two-byte coefficients make 768 bytes. They are restored, and the
              // state below is rebuilt, on every pass so that each call starts from the same
              // input.
              std::memcpy(b.data(), inputs().coefficients.data(), 128 * 6);
              QuantizerState w{inputs().tables.get(), 6, 0, 0, nullptr};
              benchmark::DoNotOptimize(t.quantize_blocks(&w, ptrs, type, 8));
            }
          },
          mpeg2);
    }
  for (int32_t mpeg2 : {0, 1}) {
    add(
        mpeg2 ? "dequantize_intra/mpeg2" : "dequantize_intra/mpeg1",
        [](const PixelKernelTable& t, benchmark::State& st) {
          std::vector<int16_t> b(64 * 6);
          int16_t* ptrs[6];
          for (int i = 0; i < 6; ++i) ptrs[i] = b.data() + 64 * i;
          for (auto _ : st) {
            // Restored on each pass because the kernel gets writable pointers into b; without
            // this, a later call could start from already scaled values.
            std::memcpy(b.data(), inputs().levels_intra.data(), 128 * 6);
            t.dequantize_intra(ptrs, 6, 0, inputs().intra_matrix, 8);
            benchmark::ClobberMemory();
          }
        },
        mpeg2);
    add(
        mpeg2 ? "dequantize_non_intra/mpeg2" : "dequantize_non_intra/mpeg1",
        [](const PixelKernelTable& t, benchmark::State& st) {
          std::vector<int16_t> b(64 * 6);
          int16_t* ptrs[6];
          for (int i = 0; i < 6; ++i) ptrs[i] = b.data() + 64 * i;
          for (auto _ : st) {
            std::memcpy(b.data(), inputs().levels_non_intra.data(), 128 * 6);
            t.dequantize_non_intra(ptrs, 6, inputs().flat_matrix, 8);
            benchmark::ClobberMemory();
          }
        },
        mpeg2);
  }
  add("sad_packed_16", [cand, s](const PixelKernelTable& t, benchmark::State& st) {
    const SadArgs a{inputs().packed.data(), s, 16, 65535};
    for (auto _ : st) benchmark::DoNotOptimize(t.sad_packed_16(cand, &a));
  });
  add("build_half_pel_planes", [cand, s](const PixelKernelTable& t, benchmark::State& st) {
    for (auto _ : st) {
      t.build_half_pel_planes(cand, s, inputs().half_pel_area.data(), 16);
      benchmark::ClobberMemory();
    }
  });
  add("sad_half_pel_corners", [cand, s](const PixelKernelTable& t, benchmark::State& st) {
    const SadArgs a{inputs().packed.data(), s, 16, 65535};
    int32_t out[4];
    for (auto _ : st) {
      t.sad_half_pel_corners(cand, &a, out);
      benchmark::DoNotOptimize(out[0]);
    }
  });
  // Only the position with both half-pel flags set is timed, hence the xy in the name.
  add("sad_half_pel/xy", [cand, cur, s](const PixelKernelTable& t, benchmark::State& st) {
    const SadArgs a{cur, s, 16, 65535};
    for (auto _ : st) benchmark::DoNotOptimize(t.sad_half_pel(cand, 1, 1, &a));
  });
  // A pointer to a table member lets one lambda time four slots of the same signature, with the
  // row count that belongs to each.
  struct Sad {
    const char* name;
    SadFn PixelKernelTable::*slot;
    int32_t rows;
  };
  for (const Sad& sad : {Sad{"sad_16x8_fast", &PixelKernelTable::sad_16x8_fast, 8},
                         Sad{"sad_16x16_fast", &PixelKernelTable::sad_16x16_fast, 16},
                         Sad{"sad_16x8", &PixelKernelTable::sad_16x8, 8},
                         Sad{"sad_16x16", &PixelKernelTable::sad_16x16, 16}})
    add(sad.name, [sad, cand, cur, s](const PixelKernelTable& t, benchmark::State& st) {
      // The parentheses around t.*sad.slot are required, since a call binds tighter than the
      // member pointer operator.
      const SadArgs a{cur, s, sad.rows, 65535};
      for (auto _ : st) benchmark::DoNotOptimize((t.*sad.slot)(cand, &a));
    });
  add("sse_half_pel/xy", [cand, cur, s](const PixelKernelTable& t, benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(t.sse_half_pel(cand, cur, s, 1, 1, 16));
  });
  // The second reference lies three rows down and five columns right of the first. The half-pel
  // flags are 1,0,1,1 here but 0,1,1,1 in the SSE case below, so the two timings do not cover the
  // same interpolation.
  add("sad_bidir_half_pel", [cand, cur, s](const PixelKernelTable& t, benchmark::State& st) {
    for (auto _ : st)
      benchmark::DoNotOptimize(
          t.sad_bidir_half_pel(cand, cand + 3 * s + 5, cur, s, 1, 0, 1, 1, 16));
  });
  add("sse_bidir_half_pel", [cand, cur, s](const PixelKernelTable& t, benchmark::State& st) {
    for (auto _ : st)
      benchmark::DoNotOptimize(
          t.sse_bidir_half_pel(cand, cand + 3 * s + 5, cur, s, 0, 1, 1, 1, 16));
  });
  return v;
}

// Console output plus a ratio table (MMX-class time / portable time) at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Keyed by full name, so with repetitions the last run wins. The value is in the benchmark's
    // own unit, and the ns headings hold only because main registers every case in nanoseconds.
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-40s %12s %12s %8s\n", "slot", "c ns/call", "mmx ns/call", "mmx/c");
    for (const auto& [name, c] : times_) {
      const std::string suffix = "/c";
      // The length test keeps size() - 2 from wrapping around on a very short name. For
      // "fdct_8x8/c" the base becomes "fdct_8x8" and its partner "fdct_8x8/mmx". Aggregate rows
      // such as "fdct_8x8/c_mean" do not end in "/c" and are skipped.
      if (name.size() < suffix.size() || name.compare(name.size() - 2, 2, suffix) != 0) continue;
      const std::string base = name.substr(0, name.size() - 2);
      const auto m = times_.find(base + "/mmx");
      // A command-line filter may have run only one of the pair, and then there is no ratio to
      // print.
      if (m == times_.end()) continue;
      // Below 1 the MMX-class kernel is faster: 10 ns against 40 ns prints 0.250.
      std::printf("%-40s %12.1f %12.1f %8.3f\n", base.c_str(), c, m->second, m->second / c);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const NamedCase& c : cases())
    for (uint32_t cls : {0u, CPU_MMX | CPU_SSE2}) {
      const std::string name = std::string(c.name) + (cls == 0 ? "/c" : "/mmx");
      // The lambda takes copies because benchmarks run after this loop, when the vector that c
      // refers to is gone. The pointers inside the body stay valid, as they lead into the static
      // inputs.
      Case body = c.body;
      const int32_t mpeg2 = c.mpeg2;
      benchmark::RegisterBenchmark(name.c_str(), [body, cls, mpeg2](benchmark::State& st) {
        run_case(st, cls, mpeg2, body);
      })->Unit(benchmark::kNanosecond);
    }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // Passing the reporter replaces the default console one, which is why it forwards to
  // ConsoleReporter. The library calls its Finalize after the last benchmark, when both halves of
  // each pair have been recorded.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
