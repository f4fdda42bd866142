// GOP structure of whole encodes: N, M, closed GOPs, listed GOP breaks and a
// complexity jump that starts an I picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encode_harness.h"
#include "oracle_decoders.h"
#include "pipeline_stream.h"

using namespace pipetest;

namespace {

EncodeJob small_job(int N, int M, int frames) {
  EncodeJob job;
  job.preset = TARNENC_PRESET_DVD;
  job.width = 416;
  job.height = 96;
  job.frames = frames;
  job.N = N;
  job.M = M;
  job.recon = false;
  return job;
}

// Display index of the first picture of every GOP, and whether it is closed.
struct Gop {
  int first_display;
  bool closed;
};

std::vector<Gop> gops(const StreamInfo& s) {
  std::vector<Gop> out;
  const std::vector<size_t> order = display_order(s);
  std::vector<int> display_of(s.pictures.size());
  for (size_t d = 0; d < order.size(); ++d) display_of[order[d]] = int(d);
  for (size_t k = 0; k < s.pictures.size(); ++k) {
    if (!s.pictures[k].gop_start) continue;
    int first = display_of[k];
    for (size_t j = k; j < s.pictures.size() && (j == k || !s.pictures[j].gop_start); ++j)
      first = std::min(first, display_of[j]);
    out.push_back({first, s.pictures[k].closed_gop});
  }
  return out;
}

}  // namespace

TEST(Gop, StructureFollowsNAndM) {
  struct Case {
    int N, M, frames;
    const char* types;
  } cases[] = {
      {12, 3, 26, "IBBPBBPBBPBBIBBPBBPBBPBBIP"},
      {6, 2, 13, "IBPBPBIBPBPBI"},
      {1, 1, 5, "IIIII"},
      {5, 1, 11, "IPPPPIPPPPI"},
  };
  for (const Case& c : cases) {
    const EncodeResult r = run_encode(small_job(c.N, c.M, c.frames));
    ASSERT_EQ(r.init_result, 0);
    const StreamInfo s = parse_stream(r.stream);
    EXPECT_EQ(display_types(s), c.types) << "N " << c.N << " M " << c.M;
    // a GOP header before every I picture
    for (const PictureInfo& p : s.pictures) {
      if (p.type == 1) {
        EXPECT_TRUE(p.gop_start);
      }
    }
    EXPECT_TRUE(s.sequence_end);
  }
}

TEST(Gop, FirstGopClosedThenByPeriod) {
  EncodeJob job = small_job(6, 3, 31);
  job.closed_gop_period = 0;  // only the first
  StreamInfo s = parse_stream(run_encode(job).stream);
  std::vector<Gop> g = gops(s);
  ASSERT_GE(g.size(), 4u);
  EXPECT_TRUE(g[0].closed);
  for (size_t i = 1; i < g.size(); ++i) EXPECT_FALSE(g[i].closed) << "GOP " << i;
  job.closed_gop_period = 2;  // every second GOP
  s = parse_stream(run_encode(job).stream);
  g = gops(s);
  ASSERT_GE(g.size(), 4u);
  int closed = 0;
  for (const Gop& x : g) closed += x.closed;
  EXPECT_GE(closed, 2);
  EXPECT_LT(closed, int(g.size()));
}

TEST(Gop, ListedBreakStartsAGopThere) {
  GopBreakEntry breaks[] = {{17, 0}, {0xFFFFFFFFu, 0}};
  void* opts[] = {breaks};
  EncodeJob job = small_job(30, 3, 30);
  job.init_options = INIT_GOP_BREAKS;
  job.init_ptrs = opts;
  const EncodeResult r = run_encode(job);
  ASSERT_EQ(r.init_result, 0);
  const StreamInfo s = parse_stream(r.stream);
  ASSERT_EQ(s.pictures.size(), 30u);
  const std::vector<Gop> g = gops(s);
  ASSERT_EQ(g.size(), 2u) << display_types(s);
  EXPECT_EQ(g[1].first_display, 17) << display_types(s);
  EXPECT_TRUE(g[1].closed);
  // the B pictures before the I picture of the closed GOP predict from it
  // alone and decode in place
  const std::string path = oracle::oracle_temp_path("break.m2v");
  oracle::oracle_write_file(path, r.stream);
  for (const auto& d :
       {oracle::oracle_decode_ffmpeg(path, 1), oracle::oracle_decode_mpeg2dec(path, 1)}) {
    EXPECT_TRUE(d.clean()) << d.diagnostics;
    ASSERT_EQ(d.pictures.size(), 30u);
    for (size_t i = 0; i < d.pictures.size(); ++i)
      EXPECT_EQ(read_frame_number(d.pictures[i].y.data(), d.width, d.width, d.height), int(i));
  }
  std::remove(path.c_str());
}

TEST(Gop, ComplexityJumpStartsAnIPicture) {
  EncodeJob job = small_job(60, 1, 40);
  job.cut_at = 25;
  job.noise_scene = 1;
  job.extra_flags = 0x10;  // P pictures may be re-decided
  const EncodeResult r = run_encode(job);
  ASSERT_EQ(r.init_result, 0);
  const StreamInfo s = parse_stream(r.stream);
  const std::string t = display_types(s);
  ASSERT_EQ(t.size(), 40u);
  EXPECT_EQ(t[25], 'I') << t;
  EXPECT_EQ(t.find('I', 1), 25u) << t;
  // without the settings flag the same picture stays a P picture
  job.extra_flags = 0;
  EXPECT_EQ(display_types(parse_stream(run_encode(job).stream)).find('I', 1), std::string::npos);
}
