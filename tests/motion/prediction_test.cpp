// Half-pel prediction kernels and macroblock prediction against a direct
// per-pixel reading of ISO/IEC 13818-2 clause 7.6.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_slots.h"
#include "kernels/prediction/motion_comp.h"
#include "kernels/prediction/pred_kernels.h"
#include "tarnenc/tarnenc.h"

using namespace tarnenc;

namespace {

struct KernelSet {
  const char* name;
  const PredKernelTable* table;
};

// The distinct sets of the kernel classes this processor runs, the portable set first.
std::vector<KernelSet> sets_here() {
  std::vector<KernelSet> sets;
  for (const kernels_check::KernelClass& k : kernels_check::kernel_classes()) {
    if (!kernels_check::kernel_class_runs_here(k)) continue;
    const PredKernelTable* table = select_pred_kernels(k.cpu_flags);
    bool known = false;
    for (const KernelSet& s : sets) known = known || s.table == table;
    if (!known) sets.push_back({k.name, table});
  }
  return sets;
}

// Straight from the formulas, independent of the kernels.
int ref_value(const uint8_t* p, int s, int index) {
  int hx = (index >> 2) & 1, hy = (index >> 1) & 1;
  if (hx && hy) return (p[0] + p[1] + p[s] + p[s + 1] + 2) >> 2;
  if (hx) return (p[0] + p[1] + 1) >> 1;
  if (hy) return (p[0] + p[s] + 1) >> 1;
  return p[0];
}

void fill(std::vector<uint8_t>& v, std::mt19937& rng, int mode) {
  for (auto& b : v)
    b = mode == 0   ? static_cast<uint8_t>(rng())
        : mode == 1 ? 255
        : mode == 2 ? 0
                    : static_cast<uint8_t>(rng() & 1);
}

}  // namespace

TEST(PredKernels, EverySetAndEntryMatchesTheFormulasOnRandomAndExtremeInputs) {
  unsigned seed = 20261226u;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const int ss = 40, ds = 24;
  for (int mode = 0; mode < 4; ++mode) {
    for (int rows : {4, 8, 16}) {
      for (int iter = 0; iter < 50; ++iter) {
        std::vector<uint8_t> src(ss * (rows + 2)), dst0(ds * (rows + 2));
        fill(src, rng, mode);
        fill(dst0, rng, mode == 3 ? 3 : 0);
        int so = 1 + static_cast<int>(rng() % 8);  // unaligned sources
        for (int e = 0; e < 8; ++e) {
          std::vector<uint8_t> want = dst0;
          for (int r = 0; r < rows; ++r)
            for (int i = 0; i < 8; ++i) {
              int v = ref_value(&src[so + r * ss + i], ss, e);
              uint8_t& d = want[ds + r * ds + i];
              d = static_cast<uint8_t>((e & 1) ? (d + v + 1) >> 1 : v);
            }
          for (const KernelSet& k : sets_here()) {
            std::vector<uint8_t> got = dst0;
            k.table->entry[e](&src[so], &got[ds], 8, rows, ss, ds);
            ASSERT_EQ(got, want) << k.name << " entry " << e << " rows " << rows << " mode "
                                 << mode;
          }
        }
      }
    }
  }
}

TEST(PredKernels, RoundingCases) {
  uint8_t src[2 * 16], dst[8];
  auto run = [&](int e, int a, int b, int c, int d, int dest) {
    std::memset(src, 0, sizeof src);
    for (int i = 0; i < 9; ++i) {
      src[i] = static_cast<uint8_t>(i % 2 ? b : a);
      src[16 + i] = static_cast<uint8_t>(i % 2 ? d : c);
    }
    std::memset(dst, dest, sizeof dst);
    pred_kernels_c.entry[e](src, dst, 1, 1, 16, 8);
    return dst[0];
  };
  EXPECT_EQ(run(PRED_HALF_H, 1, 2, 0, 0, 0), 2);
  EXPECT_EQ(run(PRED_HALF_HV, 0, 0, 0, 1, 0), 0);
  EXPECT_EQ(run(PRED_HALF_HV, 0, 0, 1, 1, 0), 1);
  EXPECT_EQ(run(PRED_HALF_HV_AVG, 1, 1, 1, 1, 0), 1);
}

TEST(PredKernels, PortableHonoursWidthSimdWritesEight) {
  std::vector<uint8_t> src(64, 200), dst(64, 7);
  pred_kernels_c.entry[PRED_COPY](src.data(), dst.data(), 3, 4, 16, 16);
  EXPECT_EQ(dst[2], 200);
  EXPECT_EQ(dst[3], 7);
  const std::vector<KernelSet> sets = sets_here();
  for (size_t i = 1; i < sets.size(); ++i) {
    const KernelSet& k = sets[i];
    std::fill(dst.begin(), dst.end(), 7);
    k.table->entry[PRED_COPY](src.data(), dst.data(), 3, 4, 16, 16);
    EXPECT_EQ(dst[7], 200) << k.name;
    EXPECT_EQ(dst[8], 7) << k.name;
  }
}

// The SIMD sets run SSE2 code: the MMX and 3DNow! bits alone keep the portable set.
TEST(PredKernels, SelectionFollowsCpuFlags) {
  EXPECT_EQ(select_pred_kernels(0), &pred_kernels_c);
  EXPECT_EQ(select_pred_kernels(CPU_MMX), &pred_kernels_c);
  EXPECT_EQ(select_pred_kernels(CPU_MMX | CPU_3DNOW), &pred_kernels_c);
  EXPECT_EQ(select_pred_kernels(CPU_MMX | CPU_SSE2), &pred_kernels_mmx);
  EXPECT_EQ(select_pred_kernels(CPU_SSE2), &pred_kernels_mmx);
  EXPECT_EQ(select_pred_kernels(CPU_3DNOW | CPU_SSE2), &pred_kernels_3dnow);
  EXPECT_EQ(select_pred_kernels(CPU_MMX | CPU_3DNOW | CPU_SSE2), &pred_kernels_3dnow);
  PredKernelTable t{};
  EXPECT_EQ(fill_pred_kernels_mmx(&t)->entry[5], pred_kernels_mmx.entry[5]);
}

namespace {

// A reference picture with guard rows around each plane.
struct RefPicture {
  int w, h, cw, ch;
  std::vector<uint8_t> y, cb, cr;
  static constexpr int kGuard = 3;
  RefPicture(int w_, int h_, int chroma_format, std::mt19937& rng) : w(w_), h(h_) {
    cw = chroma_format == 3 ? w : w / 2;
    ch = chroma_format == 1 ? h / 2 : h;
    y.resize(static_cast<size_t>(w) * (h + 2 * kGuard));
    cb.resize(static_cast<size_t>(cw) * (ch + 2 * kGuard));
    cr.resize(cb.size());
    for (auto* v : {&y, &cb, &cr})
      for (auto& b : *v) b = static_cast<uint8_t>(rng());
  }
  const uint8_t* plane(int c) const {
    return c == 0 ? &y[w * kGuard] : c == 1 ? &cb[cw * kGuard] : &cr[cw * kGuard];
  }
};

// Sample of a plane (frame or one field) at half-pel position (hx, hy)
// relative to integer (px, py), clause 7.6.2.
int sample(const uint8_t* p, int stride, int px, int py, int hx, int hy) {
  int ix = px + (hx >> 1), iy = py + (hy >> 1);
  const uint8_t* q = p + iy * stride + ix;
  int fx = hx & 1, fy = hy & 1;
  if (fx && fy) return (q[0] + q[1] + q[stride] + q[stride + 1] + 2) >> 2;
  if (fx) return (q[0] + q[1] + 1) >> 1;
  if (fy) return (q[0] + q[stride] + 1) >> 1;
  return q[0];
}

// Prediction of one component pixel (i, j) of the macroblock from one
// reference with a frame or field vector (luma half-pel units; vertical in
// field half-pel units for field prediction), per clause 7.6.3.
int predict_pixel(const RefPicture& ref, int c, int chroma_format, int mbx, int mby, int i, int j,
                  bool field, int field_sel, int vx, int vy) {
  int sx = 1, sy = 1;  // subsampling of this component
  if (c > 0 && chroma_format != 3) sx = 2;
  if (c > 0 && chroma_format == 1) sy = 2;
  int pw = c == 0 ? ref.w : ref.cw;
  const uint8_t* p = ref.plane(c);
  int cvx = sx == 2 ? vx / 2 : vx;
  int cvy = sy == 2 ? vy / 2 : vy;
  int px = mbx / sx + i;
  if (!field) return sample(p, pw, px, mby / sy + j, cvx, cvy);
  // Row j of the macroblock belongs to field (j & 1); its row within the field.
  int frow = mby / sy / 2 + j / 2;
  return sample(p + field_sel * pw, 2 * pw, px, frow, cvx, cvy);
}

int dp_scale(int v, int m) { return (m * v + (v > 0 ? 1 : 0)) >> 1; }

// Whole-macroblock reference prediction, component c, w x h pixels.
std::vector<uint8_t> reference_prediction(const RefPicture& fwd, const RefPicture& bwd,
                                          int chroma_format, int c, int mbx, int mby, int pic_type,
                                          int topfirst, const MbInfo& mb) {
  int cw = c == 0 || chroma_format == 3 ? 16 : 8, chh = c == 0 || chroma_format != 1 ? 16 : 8;
  std::vector<uint8_t> out(static_cast<size_t>(cw) * chh);
  for (int j = 0; j < chh; ++j)
    for (int i = 0; i < cw; ++i) {
      auto one = [&](const RefPicture& ref, int dir) {
        if (mb.motion_type == MOTION_FRAME || (dir == 0 && !(mb.macroblock_type & MB_FORWARD)))
          return predict_pixel(ref, c, chroma_format, mbx, mby, i, j, false, 0,
                               mb.vectors[0][dir][0], mb.vectors[0][dir][1]);
        int r = j & 1;
        if (mb.motion_type == MOTION_FIELD)
          return predict_pixel(ref, c, chroma_format, mbx, mby, i, j, true, mb.field_select[r][dir],
                               mb.vectors[r][dir][0], mb.vectors[r][dir][1] >> 1);
        // Dual prime: same parity averaged with the opposite-parity derived vector.
        int mvx = mb.vectors[0][0][0], mvy = mb.vectors[0][0][1] >> 1;
        int same = predict_pixel(ref, c, chroma_format, mbx, mby, i, j, true, r, mvx, mvy);
        int m = (r == 0) == (topfirst != 0) ? 1 : 3;
        int ox = dp_scale(mvx, m) + mb.dmvector[0];
        int oy = dp_scale(mvy, m) + mb.dmvector[1] + (r == 0 ? -1 : 1);
        int opp = predict_pixel(ref, c, chroma_format, mbx, mby, i, j, true, 1 - r, ox, oy);
        return (same + opp + 1) >> 1;
      };
      bool f = (mb.macroblock_type & MB_FORWARD) || pic_type == 2;
      bool b = mb.macroblock_type & MB_BACKWARD;
      int v = f && b ? (one(fwd, 0) + one(bwd, 1) + 1) >> 1 : f ? one(fwd, 0) : one(bwd, 1);
      out[static_cast<size_t>(j) * cw + i] = static_cast<uint8_t>(v);
    }
  return out;
}

}  // namespace

TEST(PredictMacroblock, EveryMotionTypeAndHalfPelPositionMatchesDirectReference) {
  unsigned seed = 7u;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const int W = 64, H = 64;
  int cases = 0;
  for (int cf : {1, 2, 3}) {
    RefPicture fwd(W, H, cf, rng), bwd(W, H, cf, rng);
    int bpm = cf == 1 ? 6 : cf == 2 ? 8 : 12;
    for (const KernelSet& k : sets_here()) {
      PredSetup setup{};
      install_encoder_pred(&setup, cf, 0);
      setup.kernels = k.table;
      for (int iter = 0; iter < 120; ++iter) {
        MbInfo mb{};
        int mbx = 16 + 16 * static_cast<int>(rng() % 2),
            mby = 16 + 16 * static_cast<int>(rng() % 2);
        int kind = iter % 6;  // P frame, P field, P dual prime, B fwd/bwd/bidir with frame or field
        int pic_type = kind < 3 ? 2 : 3;
        mb.macroblock_type = kind < 3    ? MB_FORWARD
                             : kind == 3 ? MB_BACKWARD
                             : kind == 4 ? 12
                                         : MB_FORWARD;
        if (kind == 0 && iter % 12 == 0) mb.macroblock_type = 0;  // P, no motion compensation
        mb.motion_type = kind == 1 || (kind >= 3 && iter % 2) ? MOTION_FIELD
                         : kind == 2                          ? MOTION_DUAL_PRIME
                                                              : MOTION_FRAME;
        for (int r = 0; r < 2; ++r)
          for (int s = 0; s < 2; ++s) {
            mb.vectors[r][s][0] = static_cast<int16_t>(static_cast<int>(rng() % 29) - 14);
            // field vectors: stored doubled, field range +-7 half field lines
            int v = static_cast<int>(rng() % 15) - 7;
            mb.vectors[r][s][1] = static_cast<int16_t>(
                mb.motion_type == MOTION_FRAME ? 2 * v + static_cast<int>(rng() % 2) : 2 * v);
            mb.field_select[r][s] = static_cast<uint8_t>(rng() % 2);
          }
        if (mb.motion_type == MOTION_DUAL_PRIME) {
          mb.dmvector[0] = static_cast<int16_t>(static_cast<int>(rng() % 3) - 1);
          mb.dmvector[1] = static_cast<int16_t>(static_cast<int>(rng() % 3) - 1);
          mb.vectors[0][0][1] = static_cast<int16_t>(2 * (static_cast<int>(rng() % 9) - 4));
        }
        int topfirst = static_cast<int>(rng() % 2);
        std::vector<uint8_t> store(static_cast<size_t>(bpm) * 64, 0x5A);
        uint8_t* dst[3] = {store.data(), store.data() + 256,
                           store.data() + pred_store_cr_offset(bpm)};
        const uint8_t* f3[3] = {fwd.plane(0), fwd.plane(1), fwd.plane(2)};
        const uint8_t* b3[3] = {bwd.plane(0), bwd.plane(1), bwd.plane(2)};
        predict_macroblock(setup, f3, b3, dst, W, mbx, mby, pic_type, topfirst, mb);
        for (int c = 0; c < 3; ++c) {
          auto want = reference_prediction(fwd, bwd, cf, c, mbx, mby, pic_type, topfirst, mb);
          ASSERT_EQ(0, std::memcmp(dst[c], want.data(), want.size()))
              << "set " << k.name << " chroma_format " << cf << " comp " << c << " type "
              << int(mb.macroblock_type) << " motion " << int(mb.motion_type) << " iter " << iter;
        }
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 3 * 3 * 120);
}

namespace {
int g_warnings;
int count_warning(const char* fmt, ...) {
  if (std::strcmp(fmt, "V021:Invalid motion_type") == 0) ++g_warnings;
  return 0;
}
}  // namespace

TEST(PredictMacroblock, IntraLeavesStoreAndInvalidMotionTypeWarns) {
  std::mt19937 rng(1);
  RefPicture ref(32, 32, 1, rng);
  g_warnings = 0;
  PredSetup setup{};
  install_encoder_pred(&setup, 1, CPU_MMX | CPU_SSE2);
  setup.warn = count_warning;
  std::vector<uint8_t> store(384, 0x33);
  uint8_t* dst[3] = {store.data(), store.data() + 256, store.data() + 320};
  const uint8_t* r3[3] = {ref.plane(0), ref.plane(1), ref.plane(2)};
  MbInfo mb{};
  mb.macroblock_type = MB_INTRA;
  predict_macroblock(setup, r3, r3, dst, 32, 0, 0, 2, 0, mb);
  EXPECT_EQ(std::vector<uint8_t>(384, 0x33), store);
  mb.macroblock_type = MB_FORWARD;
  mb.motion_type = 0;
  predict_macroblock(setup, r3, r3, dst, 32, 0, 0, 2, 0, mb);
  EXPECT_EQ(g_warnings, 1);
  EXPECT_EQ(std::vector<uint8_t>(384, 0x33), store);
}

TEST(PredictMacroblock, InstallLeavesUnknownChromaFormatAlone) {
  PredSetup setup{};
  install_encoder_pred(&setup, 7, 0);
  EXPECT_EQ(setup.pred_block, nullptr);
  EXPECT_EQ(setup.kernels, &pred_kernels_c);
  install_encoder_pred(&setup, 2, CPU_3DNOW | CPU_SSE2);
  EXPECT_EQ(setup.pred_block, &pred_block_422);
  EXPECT_EQ(setup.kernels, &pred_kernels_3dnow);
}

// The decoder's clamped members never read outside the luma storage and bound
// the horizontal displacement by the picture width, also for field strides.
TEST(PredBlockClamped, RefusesBlocksLeavingTheReference) {
  const int W = 32, H = 32;
  // Exactly sized luma storage followed by the chroma planes: reads outside
  // are caught by AddressSanitizer and by the guard check below.
  std::vector<uint8_t> store(static_cast<size_t>(W) * H + 2 * (W / 2) * (H / 2) + 64, 0);
  for (size_t i = 0; i < store.size(); ++i) store[i] = static_cast<uint8_t>(i * 7);
  const uint8_t* ref[3] = {store.data(), store.data() + W * H,
                           store.data() + W * H + (W / 2) * (H / 2)};
  std::vector<uint8_t> pred(384);
  uint8_t* dst[3] = {pred.data(), pred.data() + 256, pred.data() + 320};
  const PredKernelTable* k = &pred_kernels_c;
  // Left of the picture: only dx is dropped, nothing reported.
  EXPECT_EQ(0, pred_block_clamped_420(k, dst, 0, 16, ref, 0, W, W, 16, 0, 0, -3, 0, 0));
  // Above or below the luma storage: replaced by the undisplaced block.
  EXPECT_EQ(1, pred_block_clamped_420(k, dst, 0, 16, ref, 0, W, W, 16, 0, 0, 0, -2, 0));
  EXPECT_EQ(1, pred_block_clamped_420(k, dst, 0, 16, ref, 0, W, W, 16, 0, 16, 0, 1, 0));
  EXPECT_EQ(0, pred_block_clamped_420(k, dst, 0, 16, ref, 0, W, W, 16, 0, 16, 0, 0, 0));
  // Field prediction of the bottom field at the right edge: the stride is 2W,
  // but a vector that runs past the row end of width W is still dropped.
  std::vector<uint8_t> want(pred);
  pred_block_420(k, dst, 0, 32, ref, W, 2 * W, 8, 16, 0, 0, 0, 0);
  want = pred;
  EXPECT_EQ(0, pred_block_clamped_420(k, dst, 0, 32, ref, W, 2 * W, W, 8, 16, 0, 8, 0, 0));
  EXPECT_EQ(want, pred);
  // Dispatcher.
  EXPECT_EQ(1, pred_block_clamped(k, dst, 0, 16, ref, 0, W, W, 16, 0, 0, 0, 0, 0, 9));
}
