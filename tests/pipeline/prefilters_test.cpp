// Source pre-filters against direct evaluations of their formulas on a copy
// of the input, their borders and width limit, and the repeated-frame fill.
#include "pipeline/prefilters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/context.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "test_context.h"

using namespace tarnenc;

namespace {

// A plane of exactly stride x height bytes (ASan sees any read past it).
struct TestPlane {
  int w, h, stride;
  std::vector<uint8_t> px;
  // The noise fills the padding columns too, so a write past the picture width shows up. Values
  // centre on 100: a spread of 12 gives 94 to 105, while 256 gives -28 to 227, whose negative part
  // wraps to 228 to 255, so the whole byte range can occur.
  TestPlane(int width, int height, int pad, uint32_t seed, int spread = 256)
      : w(width), h(height), stride(width + pad) {
    px.resize(size_t(stride) * h);
    std::mt19937 rng(seed);
    for (auto& v : px) v = uint8_t(100 + int(rng() % uint32_t(spread)) - spread / 2);
  }
  int at(int x, int y) const { return px[size_t(y) * stride + x]; }
};

// Every row of w satisfies k[0] + 4 k[1] + 4 k[2] = 64, for example 44 + 16 + 4, so the shift by 6
// divides by the weight sum and a flat area keeps its value. Adding 31 rounds an exact half down.
// Strengths above 9 share the last row. The point must not lie on the border, as all eight
// neighbours are read.
int smooth_reference(const TestPlane& p, int x, int y, int s) {
  static const int w[10][3] = {{60, 1, 0}, {56, 2, 0}, {52, 3, 0}, {48, 4, 0}, {44, 4, 1},
                               {40, 4, 2}, {36, 5, 2}, {32, 5, 3}, {28, 5, 4}, {24, 6, 4}};
  const int* k = w[s > 9 ? 9 : s];
  const int edges = p.at(x - 1, y) + p.at(x + 1, y) + p.at(x, y - 1) + p.at(x, y + 1);
  const int corners =
      p.at(x - 1, y - 1) + p.at(x + 1, y - 1) + p.at(x - 1, y + 1) + p.at(x + 1, y + 1);
  return (k[0] * p.at(x, y) + k[1] * edges + k[2] * corners + 31) >> 6;
}

// Picks the weights by local contrast: a larger t moves weight from the neighbours to the centre
// until, past 18, the pixel is kept. Each row sums to 128 over the nine pixels, such as 60 + 4 x
// 10 + 4 x 7, which the final shift by 7 divides out.
int denoise_reference(const TestPlane& p, int x, int y, int level) {
  static const int w[19][3] = {{48, 12, 8}, {52, 11, 8}, {56, 11, 7}, {60, 10, 7}, {64, 10, 6},
                               {68, 10, 5}, {72, 10, 4}, {76, 9, 4},  {80, 8, 4},  {84, 8, 3},
                               {88, 8, 2},  {92, 8, 1},  {96, 7, 1},  {100, 6, 1}, {104, 5, 1},
                               {112, 4, 0}, {116, 3, 0}, {120, 2, 0}, {124, 1, 0}};
  const int a = p.at(x - 1, y - 1), b = p.at(x, y - 1), c = p.at(x + 1, y - 1);
  const int d = p.at(x - 1, y), e = p.at(x, y), f = p.at(x + 1, y);
  const int g = p.at(x - 1, y + 1), h = p.at(x, y + 1), i = p.at(x + 1, y + 1);
  const int E4 = b + d + f + h, D4 = a + c + g + i;
  // G is on the scale of a sum of three pixels, so it can be compared with the row and column sums
  // below: in a flat area of value v it is (12 v + 2) >> 2 = 3 v, which makes m zero.
  const int G = (E4 + 4 * e + D4 + 2) >> 2;
  const int m = std::max(std::abs(a + b + c - G) + std::abs(g + h + i - G),
                         std::abs(a + d + g - G) + std::abs(c + f + i - G));
  // A higher level gives a smaller L and so a stronger filter: level 1 gives 343 / 3 = 114, level
  // 20 gives 362 / 41 = 8. With L = 114 a pixel is kept from m = 43 on, since (43 x 114) >> 8 =
  // 19. With L = 0 the strongest weights apply whatever the contrast.
  const int L = int((int64_t(level) + 342) / (2 * int64_t(level) + 1));
  const int t = (m * L) >> 8;
  if (t > 18) return e;
  return (w[t][0] * e + w[t][1] * E4 + w[t][2] * D4 + 63) >> 7;
}

template <typename Ref>
void expect_matches(const TestPlane& before, const TestPlane& after, Ref ref,
                    const std::string& what) {
  int wrong = 0;
  for (int y = 0; y < before.h; ++y)
    for (int x = 0; x < before.stride; ++x) {
      // Columns run to the stride, not the width, so the one-pixel border and the padding are both
      // checked to be unchanged.
      const bool inner = x >= 1 && x < before.w - 1 && y >= 1 && y < before.h - 1;
      const int want = inner ? ref(x, y) : before.at(x, y);
      // The counter advances on each mismatch, but only the first three are reported singly; the
      // total is checked after the loops.
      if (after.at(x, y) != want && wrong++ < 3) ADD_FAILURE() << what << " at " << x << "," << y;
    }
  EXPECT_EQ(wrong, 0) << what;
}

}  // namespace

TEST(Prefilters, SmoothingMatchesItsFormula) {
  for (int s : {0, 3, 9, 12}) {
    const TestPlane before(37, 23, 5, uint32_t(s) + 1);
    // The filter works in place, so the reference needs an untouched copy; reading p would mix in
    // neighbours that are already filtered.
    TestPlane p = before;
    smooth_plane_3x3(p.px.data(), p.stride, p.w, p.h, s);
    expect_matches(
        before, p, [&](int x, int y) { return smooth_reference(before, x, y, s); },
        "strength " + std::to_string(s));
  }
}

TEST(Prefilters, DenoiseMatchesItsFormula) {
  // low-contrast noise (mostly filtered) and full-range noise (mostly kept)
  for (int spread : {12, 256})
    // from 342 on L is 0; 2 x level + 1 leaves 32 bits from 2^30 on
    for (int level : {1, 4, 10, 20, 342, 1 << 30, 0x7fffffff}) {
      // The seed is computed unsigned because 7 x 0x7fffffff would overflow an int.
      const TestPlane before(41, 19, 3, uint32_t(level) * 7u + uint32_t(spread), spread);
      TestPlane p = before;
      denoise_plane_adaptive(p.px.data(), p.stride, p.w, p.h, level);
      expect_matches(
          before, p, [&](int x, int y) { return denoise_reference(before, x, y, level); },
          "level " + std::to_string(level) + " spread " + std::to_string(spread));
    }
}

TEST(Prefilters, DenoiseKeepsAStepAtLowLevelAndSmoothsItAtHighLevel) {
  // left column 0, the rest 20: G = 45, m = 60
  TestPlane p(3, 3, 0, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) p.px[size_t(y) * 3 + x] = x == 0 ? 0 : 20;
  TestPlane q = p;
  denoise_plane_adaptive(q.px.data(), 3, 3, 3, 1);  // L = 114, t = 26: kept
  EXPECT_EQ(q.at(1, 1), 20);
  denoise_plane_adaptive(p.px.data(), 3, 3, 3, 10);  // L = 16, t = 3: weights 60, 10, 7
  // The centre is the only pixel off the border. The sum is 1200 + 600 + 280 + 63 = 2143, and 2143
  // >> 7 = 16, so it is pulled from 20 towards the dark column.
  EXPECT_EQ(p.at(1, 1), (60 * 20 + 10 * 60 + 7 * 40 + 63) >> 7);
}

TEST(Prefilters, FlatPlanesStayFlatAndWidePlanesAreNotFiltered) {
  for (int v : {0, 77, 255}) {
    TestPlane p(30, 10, 2, 1);
    std::fill(p.px.begin(), p.px.end(), uint8_t(v));
    smooth_plane_3x3(p.px.data(), p.stride, p.w, p.h, 9);
    denoise_plane_adaptive(p.px.data(), p.stride, p.w, p.h, 20);
    for (uint8_t x : p.px) ASSERT_EQ(x, v);
  }
  // At 2048 columns both 3x3 filters must leave the plane alone. Noise is used here because a flat
  // plane would look the same filtered or not.
  const TestPlane before(2048, 4, 0, 5);
  TestPlane p = before;
  smooth_plane_3x3(p.px.data(), p.stride, p.w, p.h, 5);
  denoise_plane_adaptive(p.px.data(), p.stride, p.w, p.h, 5);
  EXPECT_EQ(p.px, before.px);
  filter_rows_121(p.px.data(), p.stride, p.w, p.h);  // the horizontal filter has no width limit
  EXPECT_NE(p.px, before.px);
}

TEST(Prefilters, HorizontalFilterMatchesItsFormula) {
  const TestPlane before(2048, 5, 3, 9);
  TestPlane p = before;
  filter_rows_121(p.px.data(), p.stride, p.w, p.h);
  // The weights 1, 6, 1 sum to 8 and the added 4 rounds halves up. No vertical neighbour is used,
  // so the first and last rows are filtered too and only the outer columns are kept.
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.stride; ++x) {
      const int want =
          x >= 1 && x < p.w - 1
              ? (before.at(x - 1, y) + 6 * before.at(x, y) + before.at(x + 1, y) + 4) >> 3
              : before.at(x, y);
      ASSERT_EQ(p.at(x, y), want) << x << "," << y;
    }
  // With two columns, both are borders, so nothing may change.
  TestPlane narrow(2, 3, 0, 4);
  const auto copy = narrow.px;
  filter_rows_121(narrow.px.data(), 2, 2, 3);
  EXPECT_EQ(narrow.px, copy);
}

namespace {

// The print callback has no context argument, so messages collect in a global, which each
// RepeatHarness empties on construction.
std::vector<std::string> g_errors;
int capture_error(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  g_errors.push_back(text);
  return 0;
}

struct RepeatHarness {
  tarnenc_test::TestContextPtr store = tarnenc_test::make_test_context();
  EncoderContext* ctx = store.get();
  // The ring and the planes hold raw pointers into these two lists. The addresses survive growth
  // because each buffer sits behind a unique_ptr and a moved inner vector keeps its heap block.
  std::vector<std::unique_ptr<SourceBuffer>> buffers;
  std::vector<std::vector<uint8_t>> memory;
  static constexpr int W = 32, H = 16, S = 40;

  RepeatHarness(int progressive, int topfirst) {
    ctx->params.horizontal_size = W;
    ctx->params.vertical_size = H;
    ctx->params.progressive_frame = progressive;
    ctx->params.topfirst = topfirst;
    ctx->geometry.coded_width = W;
    ctx->geometry.coded_height = H;
    ctx->host_services.err_printf = capture_error;
    g_errors.clear();
  }
  // A buffer at ring position index: rows numbered (luma y*4 + plane), or grey for a repeat.
  SourceBuffer* add(int index, uint32_t status) {
    buffers.emplace_back(new SourceBuffer{});
    SourceBuffer* b = buffers.back().get();
    for (int c = 0; c < 3; ++c) {
      const int w = c ? W / 2 : W, h = c ? H / 2 : H;
      memory.emplace_back(size_t(S) * h, uint8_t(c ? 128 : 16));
      b->planes.plane[c] = {memory.back().data(), S, w, h};
      // Row values reach at most 61 in luma and 31 in chroma, and none equals the grey 16 or 128,
      // so a copied row can be told from one left alone. Only the picture width is written; the
      // rest of the stride stays grey.
      if (status & SRC_PIXELS)
        for (int y = 0; y < h; ++y)
          std::memset(memory.back().data() + size_t(y) * S, 1 + y * 4 + c, size_t(w));
    }
    b->buffer_status.store(status);
    ctx->sequencer->source_queue.ring[index].store(b);
    return b;
  }
};

}  // namespace

TEST(RepeatedFrame, CopiesTheNearestEarlierPicture) {
  RepeatHarness h(1, 1);
  h.add(5, SRC_PIXELS);
  h.add(6, SRC_REPEATED | SRC_COPIED | SRC_PIXELS);  // an earlier repeat, already filled
  SourceBuffer* r = h.add(7, SRC_REPEATED);
  EXPECT_EQ(prefilter_source_frame(h.ctx, 7), 0);
  EXPECT_EQ(r->buffer_status.load() & (SRC_COPIED | SRC_PIXELS), SRC_COPIED | SRC_PIXELS);
  for (int c = 0; c < 3; ++c) {
    const SourcePlane& p = r->planes.plane[c];
    // The first and last pixel of each row and the one after it pin the copied width to the
    // picture rather than to the stride of 40.
    for (int y = 0; y < p.height; ++y) {
      EXPECT_EQ(p.origin[size_t(y) * p.stride], 1 + y * 4 + c);
      EXPECT_EQ(p.origin[size_t(y) * p.stride + p.width - 1], 1 + y * 4 + c);
      EXPECT_EQ(p.origin[size_t(y) * p.stride + p.width],
                c ? 128 : 16);  // beyond the picture: untouched
    }
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST(RepeatedFrame, InterlacedRepeatShowsTheSecondFieldLineDoubled) {
  for (int topfirst : {0, 1}) {
    RepeatHarness h(0, topfirst);
    h.add(0, SRC_PIXELS);
    SourceBuffer* r = h.add(1, SRC_REPEATED);
    prefilter_source_frame(h.ctx, 1);
    const SourcePlane& y = r->planes.plane[0];
    // Each pair of rows repeats one source line. With topfirst 1, rows 0 and 1 both show source
    // row 1 (value 5) and rows 2 and 3 show row 3 (value 13); with topfirst 0 they show rows 0 and
    // 2 (values 1 and 9).
    for (int row = 0; row < y.height; ++row)
      EXPECT_EQ(y.origin[size_t(row) * y.stride], 1 + ((row & ~1) + topfirst) * 4)
          << topfirst << " " << row;
  }
}

TEST(RepeatedFrame, NoEarlierPictureIsReported) {
  RepeatHarness h(1, 1);
  SourceBuffer* r = h.add(3, SRC_REPEATED);  // position 2 is empty
  EXPECT_EQ(prefilter_source_frame(h.ctx, 3), -1);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "can't insert! previous framebuffer does not exists!\n");
  EXPECT_EQ(r->planes.plane[0].origin[0], 16);  // keeps its grey
  EXPECT_EQ(r->planes.plane[1].origin[0], 128);
}

TEST(Prefilters, SourceFrameIsFilteredOnce) {
  RepeatHarness h(1, 1);
  h.ctx->params.smoothing_level = 12;  // strength 9, three passes
  SourceBuffer* b = h.add(0, SRC_PIXELS);
  std::vector<uint8_t> expect(h.memory[0]);
  for (int pass = 0; pass < 3; ++pass)
    smooth_plane_3x3(expect.data(), RepeatHarness::S, RepeatHarness::W, RepeatHarness::H, 9);
  prefilter_source_frame(h.ctx, 0);
  prefilter_source_frame(h.ctx, 0);
  EXPECT_EQ(h.memory[0], expect);
  EXPECT_TRUE(b->buffer_status.load() & SRC_PREFILTERED);
}

#include "encode_harness.h"
#include "oracle_decoders.h"

namespace {

// denoise level 8, smoothing 11 (two passes of strength 9), the horizontal
// filter on every other frame, and a repeated frame; 144 lines code as 160
// (interlaced), so the filters also run over rows below the picture. A pause
// after each put lets the encoder thread catch up, so the frames land in other
// source buffers than in an encode put at full speed.
std::vector<uint8_t> filtered_encode(int pause_ms) {
  pipetest::ApiHost host(176, 144, 12, 3);
  host.s.strength_level = 8;  // the denoise strength with INIT_DENOISE
  host.s.smoothing_level = 11;
  host.recreate();
  EXPECT_NE(host.enc, nullptr);
  // ASSERT macros cannot be used in a function that returns a value, so a missing encoder yields
  // an empty stream, which the callers' ASSERT_FALSE rejects.
  if (!host.enc) return {};
  EXPECT_EQ(tarnEncInit(host.enc, &host.out->bs, INIT_DENOISE, nullptr), 0);
  for (int i = 0; i < 14; ++i) {
    // Odd frames get the horizontal filter; frame 6 is even, so the repeat is put without it.
    const uint32_t flags = (i % 2 ? PUT_HORIZONTAL_FILTER : 0u) | (i == 6 ? PUT_REPEAT_FRAME : 0u);
    EXPECT_EQ(host.put(i, flags), 0);
    if (pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  tarnEncDone(host.enc, 0);
  return host.out->bytes;
}

}  // namespace

TEST(Prefilters, FilteredEncodeDecodesWithEveryPicture) {
  const std::vector<uint8_t> bytes = filtered_encode(0);
  ASSERT_FALSE(bytes.empty());
  const std::string path = oracle::oracle_temp_path("prefiltered.m2v");
  oracle::oracle_write_file(path, bytes);
  // Two independent decoders read the same file. The 14 puts include the repeated frame, so that
  // one must come out as a picture of its own.
  for (const auto& d :
       {oracle::oracle_decode_ffmpeg(path, 1), oracle::oracle_decode_mpeg2dec(path, 1)}) {
    EXPECT_TRUE(d.clean()) << d.diagnostics;
    EXPECT_EQ(d.pictures.size(), 14u);
  }
  std::remove(path.c_str());
}

TEST(Prefilters, ThreadedFilteredEncodeWritesTheSameBytesEveryRun) {
  // Which source buffer a frame takes depends on how far the encoder thread
  // is behind the puts; the filtered stream must not.
  const std::vector<uint8_t> first = filtered_encode(0);
  ASSERT_FALSE(first.empty());
  // The reference run has no pause, so the zeros repeat its setup to catch differences that thread
  // timing makes by chance; the other values let the encoder catch up by different amounts.
  for (int pause_ms : {0, 0, 0, 1, 3, 0, 5, 0}) {
    const std::vector<uint8_t> again = filtered_encode(pause_ms);
    ASSERT_EQ(again.size(), first.size()) << "pause " << pause_ms;
    EXPECT_TRUE(again == first) << "pause " << pause_ms;
  }
}
