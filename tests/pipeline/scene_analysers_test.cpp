// Scene-change analysers: thumbnail comparison with its two-picture delay and
// flash detection, luma histograms, the host's own verdict, and whole encodes
// where a detected cut starts an I picture.
#include "pipeline/scene_analysers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/context.h"
#include "encode_harness.h"
#include "oracle_decoders.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"
#include "pipeline_stream.h"
#include "test_context.h"

using namespace tarnenc;

namespace {

constexpr int kW = 160, kH = 128, kStride = 176;

// A source picture of 16x16 blocks of random levels; one seed per scene.
struct Picture {
  std::vector<uint8_t> luma;
  std::unique_ptr<SourceBuffer> buffer{new SourceBuffer{}};
  explicit Picture(int scene) : luma(size_t(kStride) * kH, 0) {
    std::mt19937 rng(uint32_t(scene) * 7919u + 1);
    for (int by = 0; by < kH / 16; ++by)
      for (int bx = 0; bx < kW / 16; ++bx) {
        const uint8_t v = uint8_t(16 + rng() % 220);
        for (int j = 0; j < 16; ++j)
          std::memset(&luma[size_t(by * 16 + j) * kStride + bx * 16], v, 16);
      }
    SourcePlane& y = buffer->planes.plane[0];
    y.origin = luma.data();
    y.stride = kStride;
    y.width = kW;
    y.height = kH;
  }
};

struct Verdict {
  int type, flags;
};

// Pushes pictures of the given scenes (negative: a repeated frame) and drains.
std::vector<Verdict> thumbnail_run(const std::vector<int>& scenes) {
  ThumbnailAnalyser* a = create_thumbnail_analyser(kW, kH, std::malloc, std::free);
  std::vector<std::unique_ptr<Picture>> pics;
  for (int s : scenes) {
    pics.emplace_back(new Picture(s < 0 ? 999 : s));
    push_thumbnail(a, nullptr, pics.back()->buffer.get(), kW, kH, s >= 0);
  }
  push_thumbnail(a, nullptr, nullptr, kW, kH, 0);
  push_thumbnail(a, nullptr, nullptr, kW, kH, 0);
  destroy_thumbnail_analyser(a);
  std::vector<Verdict> out;
  for (auto& p : pics) out.push_back({p->buffer->scene_cut_type, p->buffer->scene_values[0]});
  return out;
}

std::string cut_string(const std::vector<Verdict>& v) {
  std::string s;
  for (const Verdict& x : v) s += x.type == 2 ? 'C' : (x.flags & 2) ? 'F' : '.';
  return s;
}

int g_hook_calls = 0;
void hook_counts(AnalysisRecord* r) {
  ++g_hook_calls;
  r->host_words[0] = 77;
}

}  // namespace

TEST(ThumbnailDissimilarity, IdenticalDifferentAndTooSmall) {
  std::vector<uint8_t> a(10 * 8), b(10 * 8);
  std::mt19937 rng(3);
  for (auto& v : a) v = uint8_t(rng());
  for (auto& v : b) v = uint8_t(rng());
  EXPECT_EQ(thumbnail_dissimilarity(a.data(), a.data(), 10, 10, 8, 5), 0);
  EXPECT_GT(thumbnail_dissimilarity(a.data(), b.data(), 10, 10, 8, 5), 128);
  // every local mismatch at least 2t: the score saturates (2 x 128 -> 255)
  const std::vector<uint8_t> dark(a.size(), 20), bright(a.size(), 200);
  EXPECT_EQ(thumbnail_dissimilarity(dark.data(), bright.data(), 10, 10, 8, 5), 255);
  EXPECT_EQ(thumbnail_dissimilarity(a.data(), b.data(), 10, 4, 8, 5), 0);
  EXPECT_EQ(thumbnail_dissimilarity(a.data(), b.data(), 10, 10, 4, 5), 0);
  // A shift by one block is found in the neighbourhood.
  std::vector<uint8_t> shifted(a.size());
  for (size_t i = 0; i < a.size(); ++i) shifted[i] = a[i / 10 * 10 + (i % 10 + 1) % 10];
  EXPECT_EQ(thumbnail_dissimilarity(a.data(), shifted.data(), 10, 10, 8, 5), 0);
}

TEST(ThumbnailAnalyser, CutIsMarkedAtTheFirstPictureOfTheNewScene) {
  EXPECT_EQ(cut_string(thumbnail_run({1, 1, 1, 1, 2, 2, 2, 2})), "....C...");
  // a cut right after the first picture, and one in the last picture (drained)
  EXPECT_EQ(cut_string(thumbnail_run({1, 2, 2, 2, 3})), ".C..C");
}

TEST(ThumbnailAnalyser, OnePictureFlashIsNoCut) {
  const std::vector<Verdict> v = thumbnail_run({1, 1, 1, 5, 1, 1});
  EXPECT_EQ(cut_string(v), "...F..");
  EXPECT_EQ(v[3].flags, 2);
  EXPECT_EQ(v[4].flags, 0);
}

TEST(ThumbnailAnalyser, RepeatedPictureLooksLikeItsPredecessor) {
  // The repeated frame's planes hold another scene's pixels, but they are not its own.
  EXPECT_EQ(cut_string(thumbnail_run({1, 1, -1, -1, 1, 1})), "......");
}

TEST(ThumbnailAnalyser, FirstPictureKeepsWhatItsRecordCarried) {
  ThumbnailAnalyser* a = create_thumbnail_analyser(kW, kH, std::malloc, std::free);
  Picture p0(1), p1(1), p2(1);
  AnalysisRecord r{};
  r.hook = hook_counts;
  r.host_words[0] = 5;
  r.scene_cut_type = 0;
  r.result_flags = 1;  // the host says: a cut
  r.break_flags = 0x3;
  g_hook_calls = 0;
  push_thumbnail(a, &r, p0.buffer.get(), kW, kH, 1);
  push_thumbnail(a, nullptr, p1.buffer.get(), kW, kH, 1);
  EXPECT_EQ(g_hook_calls, 0);
  push_thumbnail(a, nullptr, p2.buffer.get(), kW, kH, 1);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(r.host_words[0], 5);  // the hook got the analyser's copy
  EXPECT_EQ(p0.buffer->scene_cut_type, 2);
  EXPECT_EQ(p0.buffer->scene_values[0], 1);
  EXPECT_EQ(p0.buffer->scene_values[1], 3);
  destroy_thumbnail_analyser(a);
}

TEST(HistogramAnalyser, CutOnlyWhereTheHistogramJumps) {
  HistogramAnalyser* a = create_histogram_analyser(kW, kH, std::malloc, std::free);
  const int scenes[] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, -1, 2};
  std::string cuts;
  for (int s : scenes) {
    Picture p(s < 0 ? 7 : s);
    detect_histogram_cut(a, p.buffer.get(), kW, kH, s >= 0);
    cuts += p.buffer->scene_cut_type == 2 ? 'C' : '.';
  }
  destroy_histogram_analyser(a);
  EXPECT_EQ(cuts.substr(1), "....C......") << cuts;
}

TEST(AnalysisRecord, HostVerdictWithoutAnalyser) {
  struct Case {
    int flags, type, stored;
  } cases[] = {{1, 0, 2}, {1, 3, 3}, {0, 0, 0}, {2, 1, 1}};
  for (const Case& c : cases) {
    AnalysisRecord r{};
    r.host_flags = c.flags;
    r.scene_cut_type = c.type;
    SourceBuffer b{};
    g_hook_calls = 0;
    r.hook = hook_counts;
    finish_analysis_entry(&r, &b);
    EXPECT_EQ(b.scene_cut_type, c.stored) << c.flags << " " << c.type;
    EXPECT_EQ(b.scene_values[0], c.flags);
    EXPECT_EQ(g_hook_calls, 1);
  }
}

namespace {

// I420 still picture: a smooth ramp, across the picture for one scene and
// down it for the other (the thumbnail measure looks for local structure).
std::vector<uint8_t> still_scene(int w, int h, int scene) {
  std::vector<uint8_t> f(size_t(w) * h * 3 / 2, 128);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      f[size_t(r) * w + c] = uint8_t(scene == 0 ? 30 + c * 180 / w : 220 - r * 180 / h);
  return f;
}

struct CutEncode {
  std::string types;
  std::vector<uint8_t> stream;
  std::vector<int> gop_firsts;  // first display frame of every GOP
  std::vector<bool> gop_closed;
  std::vector<int32_t> gop_scene_cut;  // word 0 of every GOP start record sent to the stream
};

CutEncode encode_with_cut(uint32_t settings_flags, int frames, int cut, int N, int M) {
  const int w = 352, h = 288;
  pipetest::ApiHost host(w, h, N, M, settings_flags);
  CutEncode out;
  if (!host.enc || tarnEncInit(host.enc, &host.out->bs, 0, nullptr) != 0) return out;
  const std::vector<uint8_t> a = still_scene(w, h, 0), b = still_scene(w, h, 1);
  for (int i = 0; i < frames; ++i)
    if (host.put_buffer(i < cut ? a.data() : b.data(), TARNENC_FOURCC('I', '4', '2', '0')) != 0)
      return out;
  tarnEncDone(host.enc, 0);
  out.stream = host.out->bytes;
  for (const tarnhost::StreamEvent& e : host.out->events)
    if (e.kind == tarnhost::StreamEvent::Notify && e.id == 0xf0008 && e.info.size() >= 4) {
      int32_t word;
      std::memcpy(&word, e.info.data(), 4);
      out.gop_scene_cut.push_back(word);
    }
  const pipetest::StreamInfo info = pipetest::parse_stream(out.stream);
  out.types = pipetest::display_types(info);
  const std::vector<size_t> order = pipetest::display_order(info);
  std::vector<int> display_of(info.pictures.size());
  for (size_t d = 0; d < order.size(); ++d) display_of[order[d]] = int(d);
  for (size_t k = 0; k < info.pictures.size(); ++k) {
    if (!info.pictures[k].gop_start) continue;
    int first = display_of[k];
    for (size_t j = k + 1; j < info.pictures.size() && !info.pictures[j].gop_start; ++j)
      first = std::min(first, display_of[j]);
    out.gop_firsts.push_back(first);
    out.gop_closed.push_back(info.pictures[k].closed_gop);
  }
  return out;
}

}  // namespace

TEST(SceneAnalysis, DetectedCutStartsAnIPictureAndTheStreamDecodes) {
  struct Case {
    uint32_t flags;
    int M;
  } cases[] = {{0x20, 1}, {0x800, 1}, {0x20, 3}, {0x800, 3}};
  for (const Case& c : cases) {
    const CutEncode r = encode_with_cut(c.flags, 30, 17, 24, c.M);
    ASSERT_EQ(r.types.size(), 30u) << r.types;
    const std::string what =
        "flags " + std::to_string(c.flags) + " M " + std::to_string(c.M) + " " + r.types;
    // The new GOP starts at the cut: with B pictures the cut picture is the
    // first B of a closed GOP, predicted from the I after it.
    ASSERT_GE(r.gop_firsts.size(), 2u) << what;
    EXPECT_EQ(r.gop_firsts[1], 17) << what;
    EXPECT_TRUE(r.gop_closed[1]) << what;
    ASSERT_EQ(r.gop_scene_cut.size(), r.gop_firsts.size()) << what;
    EXPECT_EQ(r.gop_scene_cut[1], 1) << what;  // the host hears that this GOP starts at a cut
    EXPECT_EQ(r.types.find('I', 1), c.M == 1 ? 17u : 18u) << what;
    const std::string path = oracle::oracle_temp_path("scenecut.m2v");
    oracle::oracle_write_file(path, r.stream);
    for (const auto& d :
         {oracle::oracle_decode_ffmpeg(path, 1), oracle::oracle_decode_mpeg2dec(path, 1)}) {
      EXPECT_TRUE(d.clean()) << d.diagnostics;
      EXPECT_EQ(d.pictures.size(), 30u);
    }
    std::remove(path.c_str());
  }
  // Without an analyser nothing marks the cut.
  const CutEncode plain = encode_with_cut(0, 30, 17, 24, 1);
  EXPECT_EQ(plain.types.find('I', 1), 24u);
  for (int32_t cut : plain.gop_scene_cut) EXPECT_EQ(cut, 0);
}

TEST(SceneAnalysis, CutInTheLastPicturesSurvivesTheEndOfTheStream) {
  // The last two pictures are still in the analysis delay when the stream
  // ends: the thumbnail verdict is drained, the histogram verdict kept.
  for (uint32_t flags : {0x20u, 0x800u}) {
    const CutEncode r = encode_with_cut(flags, 22, 20, 10, 1);
    ASSERT_EQ(r.types.size(), 22u);
    EXPECT_EQ(r.types.find('I', 11), 20u) << flags << " " << r.types;
  }
}

namespace {

int idle_step(SourceQueue*, int) { return 0; }

int g_allocs, g_frees;
void* alloc_no_analyser(size_t n) {
  if (n == sizeof(ThumbnailAnalyser)) return nullptr;
  ++g_allocs;
  return std::malloc(n);
}
void counting_free(void* p) {
  ++g_frees;
  std::free(p);
}

}  // namespace

TEST(SceneAnalysis, QueueHoldsTheDelayAndOwnsItsAnalyser) {
  tarnenc_test::TestContextPtr store = tarnenc_test::make_test_context();
  EncoderContext* ctx = store.get();
  SourceQueue* q = &ctx->sequencer->source_queue;
  q->step = idle_step;
  q->analysis_mode = ANALYSIS_THUMBNAIL;
  // M = 8 with a thread: depth 17 + delay 2
  EXPECT_EQ(
      init_source_queue(q, ctx, 0, 2, 0, 17, 64, 32, 1, &ctx->fatal_status, std::malloc, std::free),
      19);
  EXPECT_NE(q->thumbnail_analyser, nullptr);
  destroy_source_queue(q, std::free);
  EXPECT_EQ(q->thumbnail_analyser, nullptr);
  // An analyser that cannot be created fails the queue and leaves nothing allocated.
  g_allocs = g_frees = 0;
  EXPECT_EQ(init_source_queue(q, ctx, 0, 2, 0, 3, 64, 32, 1, &ctx->fatal_status, alloc_no_analyser,
                              counting_free),
            0);
  EXPECT_EQ(q->buffer_count, 0);
  EXPECT_EQ(g_allocs, g_frees);
  EXPECT_GT(g_allocs, 0);
}
