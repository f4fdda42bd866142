// Two-pass variable-bit-rate coding through the exports: the first pass
// records its pictures, the second plans the sequence and follows the plan.
#include "pipeline/planner/two_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encode_harness.h"
#include "multipass_tempdir.h"
#include "oracle_decoders.h"
#include "pipeline_stream.h"

namespace {

using namespace pipetest;
using tarnenc::PassPlanRecord;
using tarnenc::PassStatsRecord;

// Reads raw structs, so the records' layout on disk must equal the struct's in memory. A missing
// file gives an empty vector and a partial record at the end is dropped; callers therefore compare
// the number of records with the number of frames.
std::vector<PassStatsRecord> read_records(const std::string& name) {
  std::vector<PassStatsRecord> out;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return out;
  PassStatsRecord r;
  while (std::fread(&r, sizeof r, 1, f) == 1) out.push_back(r);
  std::fclose(f);
  return out;
}

// Rounds each side up to whole 16-pixel macroblocks: 352x288 gives 22 * 18 = 396, and a height of
// 290 would already count as 19 rows.
int mb_count(int w, int h) { return ((w + 15) / 16) * ((h + 15) / 16); }

// The job does not say which pass it is. Run twice in the same directory it records first and
// follows the plan the second time, so tests change only the fields they need and leave the rest
// equal between the runs.
EncodeJob two_pass_job() {
  EncodeJob job;
  job.preset = TARNENC_PRESET_DVD;
  job.width = 352;
  job.height = 288;
  job.frames = 75;
  job.mode = 0;  // VBR
  job.bit_rate = 1500000;
  job.max_bit_rate = 4000000;
  job.cut_at = 40;  // another scene for the second half
  job.camera_noise = true;
  job.recon = false;
  job.init_options = INIT_MULTIPASS;  // the library's own store
  return job;
}

// Mean rate over the whole stream, headers included: total bits divided by the playing time. At 25
// pictures a second, 75 pictures in 562500 bytes give 4500000 * 25 / 75 = 1500000 bit/s.
double stream_rate(const EncodeResult& r, const StreamInfo& s) {
  return double(r.stream.size()) * 8 * r.frame_rate / double(s.pictures.size());
}

// Bits of each picture (with the headers in front of it), display order.
std::vector<double> picture_bits_display(const StreamInfo& s) {
  // Display order makes entry i belong to the same picture as record i of the plan file.
  std::vector<double> bits;
  for (size_t i : display_order(s))
    bits.push_back(double(s.pictures[i].end - s.pictures[i].unit_start) * 8);
  return bits;
}

// Pearson's coefficient over the common length of the two series. It ignores scale and offset, so
// it tells whether big pictures were planned big, not whether the rate is right; the rate needs
// its own check.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST(TwoPass, FirstPassRecordsEveryPictureAndTheSecondFollowsThePlan) {
  // Both runs must happen while this directory is current, because the second pass finds the first
  // one's records there by file name.
  mptest::ScopedTempCwd cwd;
  ASSERT_TRUE(cwd.ok());
  const EncodeJob job = two_pass_job();
  const int mbs = mb_count(job.width, job.height);

  // First pass: one record per coded picture, in coding order.
  const EncodeResult r1 = run_encode(job);
  ASSERT_EQ(r1.init_result, 0);
  const StreamInfo s1 = parse_stream(r1.stream);
  ASSERT_TRUE(s1.error.empty()) << s1.error;
  ASSERT_EQ(s1.pictures.size(), size_t(job.frames));
  // Each record takes 48 bytes, so 75 frames make 3600.
  ASSERT_EQ(mptest::file_size("vbrdata.md0"), long(48 * job.frames));
  EXPECT_FALSE(mptest::file_exists("vbrdata.md1"));
  const std::vector<PassStatsRecord> pass1 = read_records("vbrdata.md0");
  ASSERT_EQ(pass1.size(), size_t(job.frames));
  std::vector<int> seen(size_t(job.frames), 0);
  // Display number of the frame whose temporal reference is 0 in the current GOP. Temporal
  // references restart with each GOP while recorded frame numbers run through the clip, so this
  // base ties the two together.
  int gop_first = 0;
  for (size_t k = 0; k < pass1.size(); ++k) {
    const PassStatsRecord& rec = pass1[k];
    const PictureInfo& p = s1.pictures[k];
    EXPECT_EQ(rec.picture_type, p.type) << k;
    // The base comes from the GOP's first coded picture. If that is recorded as frame 14 with
    // temporal reference 2, the base is 12, and a B picture with temporal reference 0 must then be
    // recorded as frame 12.
    if (p.gop_start) gop_first = rec.frame_number - p.temporal_reference;
    if (p.type == 1) {
      EXPECT_EQ(rec.closed_gop, p.closed_gop ? 1 : 0) << k;
      gop_first = rec.frame_number - p.temporal_reference;
    } else {
      EXPECT_EQ(rec.closed_gop, 0) << k;
    }
    EXPECT_EQ(rec.frame_number, gop_first + p.temporal_reference) << k;
    ASSERT_GE(rec.frame_number, 0);
    ASSERT_LT(rec.frame_number, job.frames);
    // The two range assertions above must come first, as the number is used as an index here.
    seen[size_t(rec.frame_number)]++;
    // slice data only: below the whole picture's bits per macroblock
    const double all = double(p.end - p.start) * 8 / mbs;
    // The record may fall short of the picture's full size by at most 8 bits per macroblock, which
    // is 8 * 396 = 3168 bits for the headers inside the picture.
    EXPECT_LE(rec.bits_per_mb, all) << k;
    EXPECT_GE(rec.bits_per_mb, all - 8) << k;
    // The first pass leaves the target at zero; targets appear in the plan file of the second
    // pass.
    EXPECT_EQ(rec.target_bits, 0) << k;
    if (p.type == 1) {
      EXPECT_GT(rec.sqrt_cost_intra, 0) << k;
    }
  }
  // Exactly one record per frame: a 0 is a frame that was lost, a 2 one recorded twice.
  for (int f = 0; f < job.frames; ++f) EXPECT_EQ(seen[size_t(f)], 1) << "frame " << f;

  // Second pass with the same settings: file 1 is the plan, display order.
  const EncodeResult r2 = run_encode(job);
  ASSERT_EQ(r2.init_result, 0);
  const std::vector<PassStatsRecord> plan = read_records("vbrdata.md1");
  ASSERT_EQ(plan.size(), size_t(job.frames));
  const std::string types1 = display_types(s1);
  double planned = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    // Records in file 0 follow coding order, but the plan is in display order, so here the index
    // itself is the frame number.
    EXPECT_EQ(plan[i].frame_number, int(i));
    EXPECT_EQ(plan[i].picture_type, types1[i] == 'I' ? 1 : types1[i] == 'P' ? 2 : 3) << i;
    EXPECT_GT(plan[i].target_bits, 0) << i;
    planned += plan[i].target_bits;
  }
  // Mean planned bits per picture times the frame rate, relative to the requested rate. At 25
  // frames a second the budget is 1500000 * 75 / 25 = 4500000 bits, and the plan may miss it by 5
  // percent.
  EXPECT_NEAR(planned / job.frames * r1.frame_rate / job.bit_rate, 1.0, 0.05)
      << "the plan spends the budget";

  const StreamInfo s2 = parse_stream(r2.stream);
  ASSERT_TRUE(s2.error.empty()) << s2.error;
  ASSERT_EQ(s2.pictures.size(), size_t(job.frames));
  EXPECT_EQ(display_types(s2), types1) << "the second pass takes the recorded picture types";
  // The buffer is checked at the maximum rate, since a variable-rate stream may fill it faster
  // than its mean rate.
  const BufferCheck b = check_vbr_buffer(r2.stream, s2, job.max_bit_rate);
  EXPECT_TRUE(b.ok) << b.problem;

  const double rate1 = stream_rate(r1, s1), rate2 = stream_rate(r2, s2);
  std::printf("[ info ] two-pass VBR %.0f bit/s: first pass %.0f, second pass %.0f\n", job.bit_rate,
              rate1, rate2);
  EXPECT_NEAR(rate2 / job.bit_rate, 1.0, 0.10);

  const std::vector<double> got = picture_bits_display(s2);
  std::vector<double> want;
  for (const auto& p : plan) want.push_back(p.target_bits);
  // Rate control settles over the first GOP; from the second on the sizes
  // follow the plan.
  const double c = correlation(std::vector<double>(got.begin() + 12, got.end()),
                               std::vector<double>(want.begin() + 12, want.end()));
  // Setting this environment variable prints planned, second-pass and first-pass bits for each
  // picture; it changes no check.
  if (std::getenv("TWO_PASS_DUMP"))
    for (size_t i = 0; i < got.size(); ++i)
      std::printf("%zu %c plan %.0f got %.0f first %.0f\n", i, types1[i], want[i], got[i],
                  picture_bits_display(s1)[i]);
  std::printf("[ info ] correlation of picture sizes with the plan: %.3f\n", c);
  EXPECT_GT(c, 0.8);
  // the scenes get the shares the plan gave them
  double plan_a = 0, plan_b = 0, got_a = 0, got_b = 0;
  // Sums start at frame 12, as for the correlation, and split at the cut. Only the ratio between
  // the scenes is compared, so an overall rate error cancels out: if the plan gives the second
  // scene twice the bits of the first, anything from 1.4 to 2.6 times passes.
  for (int i = 12; i < job.frames; ++i) {
    (i < job.cut_at ? plan_a : plan_b) += want[size_t(i)];
    (i < job.cut_at ? got_a : got_b) += got[size_t(i)];
  }
  EXPECT_NEAR((got_b / got_a) / (plan_b / plan_a), 1.0, 0.3);

  // The independent decoders are part of the check: without them it fails.
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg") && oracle::oracle_tool_present("mpeg2dec"))
      << "ffmpeg and mpeg2dec must be on the PATH";
  {
    const std::string path = cwd.path() + "/second_pass.m2v";
    ASSERT_TRUE(oracle::oracle_write_file(path, r2.stream));
    const oracle::DecodeResult f = oracle::oracle_decode_ffmpeg(path, 1);
    const oracle::DecodeResult m = oracle::oracle_decode_mpeg2dec(path, 1);
    EXPECT_TRUE(f.clean()) << f.diagnostics;
    EXPECT_TRUE(m.clean()) << m.diagnostics;
    EXPECT_EQ(f.pictures.size(), size_t(job.frames));
    EXPECT_EQ(m.pictures.size(), size_t(job.frames));
    // Frame numbers are read back only for the 40 frames before the cut; the later ones are
    // covered by the picture counts above.
    for (size_t i = 0; i < f.pictures.size() && i < 40; ++i)
      EXPECT_EQ(read_frame_number(f.pictures[i].y.data(), f.width, f.width, f.height), int(i)) << i;
  }
}

// Asking for multipass in CBR is not an error: initialisation still succeeds, a message says the
// option was dropped, and no record file appears.
TEST(TwoPass, MultipassOutsideVbrWritesNoFiles) {
  mptest::ScopedTempCwd cwd;
  ASSERT_TRUE(cwd.ok());
  EncodeJob job = two_pass_job();
  job.mode = 1;  // CBR
  job.frames = 6;
  const EncodeResult r = run_encode(job);
  ASSERT_EQ(r.init_result, 0);
  EXPECT_TRUE(r.has("Multipass encoding is only supported in VBR mode. Turned off."));
  EXPECT_FALSE(mptest::file_exists("vbrdata.md0"));
}

// Plan fitting to the decoder buffer.
std::vector<PassPlanRecord> plan_of(const std::vector<int32_t>& targets) {
  // Makes P pictures that differ only in target, with the other fields zero, so a nonzero `marked`
  // afterwards was set by the fitting.
  std::vector<PassPlanRecord> p;
  for (int32_t t : targets) p.push_back({2, t, 0, 0});
  return p;
}

// Independent model of the decoder buffer: each picture is taken out at once, then `bpp` bits
// arrive, capped at `size`. Returns the lowest level reached, at most `start`; a negative result
// means an underflow. The level is 64-bit so that large targets cannot overflow the sum.
int32_t walk_min(const std::vector<PassPlanRecord>& p, int32_t start, int32_t size, int32_t bpp) {
  int64_t level = start, lowest = start;
  for (const auto& r : p) {
    const int64_t after = level - r.target_bits;
    lowest = std::min(lowest, after);
    level = std::min<int64_t>(after + bpp, size);
  }
  return int32_t(lowest);
}

TEST(PlanFit, AnUnderflowInTheMiddleIsTakenFromThePicturesBeforeIt) {
  // buffer 800, 100 bits arrive per picture, the fifth picture wants 700
  std::vector<int32_t> targets(24, 60);  // less than arrives in all
  // Starting from 200, each 60-bit picture leaves the buffer 40 fuller, so it holds 600 when this
  // one is due. Taking out 700 would reach -100, which the fitting has to remove.
  targets[10] = 700;
  std::vector<PassPlanRecord> p = plan_of(targets);
  int64_t before = 0;
  for (const auto& r : p) before += r.target_bits;
  // A return of 0 says no deficit remains; the walk below confirms it without relying on the
  // fitting's own account.
  EXPECT_EQ(tarnenc::clamp_plan_to_vbv(p.data(), int(p.size()), 200, 800, 100), 0);
  EXPECT_GE(walk_min(p, 200, 800, 100), 0);
  int64_t after = 0;
  for (const auto& r : p) after += r.target_bits;
  // Bits may be moved or dropped but not added, or the fitted plan would exceed its budget.
  EXPECT_LE(after, before);
  EXPECT_LT(p[10].target_bits, 700);
  EXPECT_EQ(p[0].marked, 0) << "the first picture is never shrunk";
}

TEST(PlanFit, AnUnderflowAtTheLastPictureOnlyIsLeftAsADeficit) {
  // The first three pictures spend just what arrives, so the level is back at 500 before the last
  // one, which wants 1000 and lacks 500.
  std::vector<PassPlanRecord> p = plan_of({100, 100, 100, 1000});
  const int32_t deficit = tarnenc::clamp_plan_to_vbv(p.data(), int(p.size()), 500, 800, 100);
  EXPECT_EQ(deficit, 11 * 0 + (1000 - 500));
  EXPECT_EQ(p[3].target_bits, 1000) << "the final run is not shrunk";
}

TEST(PlanFit, DisplayOrderToCodingOrderMovesEachReferenceBeforeItsBPictures) {
  std::vector<PassPlanRecord> p = {{1, 10, 0, 0}, {3, 11, 0, 0}, {3, 12, 0, 0}, {2, 13, 0, 0},
                                   {3, 14, 0, 0}, {2, 15, 0, 0}, {3, 16, 0, 0}};
  tarnenc::plan_display_to_coding(p.data(), int(p.size()));
  std::vector<int32_t> order;
  for (const auto& r : p) order.push_back(r.target_bits);
  EXPECT_EQ(order, (std::vector<int32_t>{10, 13, 11, 12, 15, 14, 16}));
}

}  // namespace

namespace {

// A host store keeping its eight files in memory.
struct MemoryStore {
  // The encoder gets only this member's address; `private_state` leads the callback back to the
  // store. It holds a plain pointer, so the store must stay where it was built while in use.
  bufstream bs{};
  std::vector<uint8_t> files[8];
  bool exists[8] = {};
  int open[8] = {};  // 0 closed, 1 reading, 2 writing
  size_t pos[8] = {};
  MemoryStore() {
    bs.private_state = this;
    bs.notify = [](bufstream* b, int32_t i, uint32_t c, void* data, int32_t n) -> int32_t {
      return static_cast<MemoryStore*>(b->private_state)->command(i, c, data, n);
    };
  }
  // Answers 0 for success and -1 for refusal. It is strict about order: a file must be opened in
  // the matching mode before a read or write and closed before it is reopened or deleted, so a
  // wrong sequence of calls fails instead of passing unnoticed.
  int32_t command(int32_t i, uint32_t c, void* data, int32_t n) {
    if (i < 0 || i >= 8) return -1;
    switch (c) {
      case MP_OPEN_WRITE:
        if (open[i]) return -1;
        // Opening for writing discards the old contents, so a repeated pass replaces its records
        // instead of appending to them.
        files[i].clear(), exists[i] = true, open[i] = 2, pos[i] = 0;
        return 0;
      case MP_OPEN_READ:
        if (open[i] || !exists[i]) return -1;
        open[i] = 1, pos[i] = 0;
        return 0;
      case MP_CLOSE:
        open[i] = 0;
        return 0;
      case MP_WRITE:
        if (open[i] != 2 || n < 0) return -1;
        files[i].insert(files[i].end(), static_cast<uint8_t*>(data),
                        static_cast<uint8_t*>(data) + n);
        return 0;
      case MP_READ:
        // All or nothing: a read reaching past the end fails without moving the position. With
        // 3600 bytes stored, asking for 48 at position 3590 is refused, not cut to 10.
        if (open[i] != 1 || n < 0 || pos[i] + size_t(n) > files[i].size()) return -1;
        std::memcpy(data, files[i].data() + pos[i], size_t(n));
        pos[i] += size_t(n);
        return 0;
      case MP_DELETE:
        if (open[i] || !exists[i]) return -1;
        files[i].clear(), exists[i] = false;
        return 0;
      default:
        return -1;
    }
  }
  // Copies the bytes out because a byte vector cannot simply be viewed as records. File 0 holds
  // the first pass's records and file 1 the plan.
  std::vector<PassStatsRecord> records(int i) const {
    std::vector<PassStatsRecord> out(files[i].size() / sizeof(PassStatsRecord));
    if (!out.empty())
      std::memcpy(out.data(), files[i].data(), out.size() * sizeof(PassStatsRecord));
    return out;
  }
};

// A failed assertion here returns only from this helper, so the calling test goes on with its own
// checks.
void expect_decodes(const EncodeResult& r, const std::string& path, size_t frames) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg") && oracle::oracle_tool_present("mpeg2dec"))
      << "ffmpeg and mpeg2dec must be on the PATH";
  ASSERT_TRUE(oracle::oracle_write_file(path, r.stream));
  const oracle::DecodeResult f = oracle::oracle_decode_ffmpeg(path, 1);
  const oracle::DecodeResult m = oracle::oracle_decode_mpeg2dec(path, 1);
  // Removed before the checks, once both decoders have read it, so a failing check leaves no file
  // behind.
  std::remove(path.c_str());
  EXPECT_TRUE(f.clean()) << f.diagnostics;
  EXPECT_TRUE(m.clean()) << m.diagnostics;
  EXPECT_EQ(f.pictures.size(), frames);
  EXPECT_EQ(m.pictures.size(), frames);
}

TEST(TwoPass, HostStoreCarriesBothPassesAndIntraOnlyPlansOnlyIPictures) {
  struct Case {
    int N, M;
    const char* name;
  };
  for (const Case c : {Case{12, 3, "IBBP"}, Case{1, 1, "intra only"}}) {
    mptest::ScopedTempCwd cwd;
    ASSERT_TRUE(cwd.ok());
    MemoryStore store;
    // The array and the store live across both runs: the second pass reads what the first one left
    // in file 0.
    void* ptrs[] = {&store.bs};
    EncodeJob job = two_pass_job();
    job.N = c.N, job.M = c.M;
    job.init_ptrs = ptrs;
    job.init_options = INIT_MULTIPASS | INIT_MULTIPASS_STORE;  // 0x900: first pass
    const EncodeResult r1 = run_encode(job);
    ASSERT_EQ(r1.init_result, 0) << c.name;
    const auto pass1 = store.records(0);
    ASSERT_EQ(pass1.size(), size_t(job.frames)) << c.name;
    EXPECT_FALSE(mptest::file_exists("vbrdata.md0")) << "the host's store holds the files";
    job.init_options = 0xf00;  // second pass with the host's store
    const EncodeResult r2 = run_encode(job);
    ASSERT_EQ(r2.init_result, 0) << c.name;
    const auto plan = store.records(1);
    ASSERT_EQ(plan.size(), size_t(job.frames)) << c.name;
    const StreamInfo s2 = parse_stream(r2.stream);
    ASSERT_EQ(s2.pictures.size(), size_t(job.frames)) << c.name;
    EXPECT_EQ(display_types(s2), display_types(parse_stream(r1.stream))) << c.name;
    for (const auto& p : plan) {
      // With N = 1 every picture is its own GOP, so a P or B entry in the plan would contradict
      // the set-up.
      if (c.N == 1) {
        EXPECT_EQ(p.picture_type, 1) << c.name;
      }
      EXPECT_GT(p.target_bits, 0) << c.name;
    }
    EXPECT_TRUE(check_vbr_buffer(r2.stream, s2, job.max_bit_rate).ok) << c.name;
    std::printf("[ info ] %s: second pass %.0f bit/s\n", c.name, stream_rate(r2, s2));
    EXPECT_NEAR(stream_rate(r2, s2) / job.bit_rate, 1.0, 0.15) << c.name;
    expect_decodes(r2, cwd.path() + "/host_store.m2v", size_t(job.frames));
  }
}

}  // namespace

namespace {

TEST(TwoPass, ASecondPassOfOtherLengthStillCodesEveryFrame) {
  // More frames than the first pass saw: the rest are P pictures of the
  // average size; fewer: the plan's tail is left unused.
  for (const int second : {36, 17}) {
    // A fresh directory for each length; otherwise the second round's first run would find the
    // files of the round before.
    mptest::ScopedTempCwd cwd;
    ASSERT_TRUE(cwd.ok());
    EncodeJob job = two_pass_job();
    job.frames = 24;
    ASSERT_EQ(run_encode(job).init_result, 0);
    ASSERT_EQ(mptest::file_size("vbrdata.md0"), 48 * 24);
    job.frames = second;
    const EncodeResult r2 = run_encode(job);
    ASSERT_EQ(r2.init_result, 0);
    // The plan's length comes from the 24 recorded pictures, whether the second pass then codes 36
    // frames or 17.
    EXPECT_EQ(mptest::file_size("vbrdata.md1"), 48 * 24) << "the plan covers the first pass";
    const StreamInfo s2 = parse_stream(r2.stream);
    ASSERT_TRUE(s2.error.empty()) << s2.error;
    EXPECT_EQ(s2.pictures.size(), size_t(second));
    EXPECT_TRUE(check_vbr_buffer(r2.stream, s2, job.max_bit_rate).ok) << second;
    expect_decodes(r2, cwd.path() + "/other_length.m2v", size_t(second));
  }
}

}  // namespace

namespace {

TEST(TwoPass, ARateWellAboveTheFirstPassKeepsEveryPicturesFirstPassBitsAsItsBase) {
  mptest::ScopedTempCwd cwd;
  ASSERT_TRUE(cwd.ok());
  EncodeJob job = two_pass_job();
  job.frames = 36;
  job.bit_rate = 400000;
  // Set before the first pass and above the 6000000 used later, so the raised rate fits under the
  // same maximum in both runs.
  job.max_bit_rate = 8000000;
  ASSERT_EQ(run_encode(job).init_result, 0);
  const std::vector<PassStatsRecord> pass1 = read_records("vbrdata.md0");
  ASSERT_EQ(pass1.size(), 36u);
  double avg_bits = 0;
  for (const auto& r : pass1) avg_bits += r.bits_per_mb;
  avg_bits /= pass1.size();
  job.bit_rate = 6000000;  // far more than three times what the first pass spent
  const int mbs = mb_count(job.width, job.height);
  // Makes sure the case is really reached: 6000000 / (25 * 396) is about 606 bits per macroblock,
  // so the first pass must have averaged no more than about 202. Its own target of 400000 comes to
  // about 40.
  ASSERT_GE(job.bit_rate / (25.0 * mbs), 3 * avg_bits);
  const EncodeResult r2 = run_encode(job);
  ASSERT_EQ(r2.init_result, 0);
  const std::vector<PassStatsRecord> plan = read_records("vbrdata.md1");
  ASSERT_EQ(plan.size(), 36u);
  // With bits to spare, the plan may only add to what a picture took in the first pass. The
  // product is formed in 64 bits before the comparison.
  for (const auto& p : plan)
    EXPECT_GE(p.target_bits, int64_t(p.bits_per_mb) * mbs) << p.frame_number;
  const StreamInfo s2 = parse_stream(r2.stream);
  EXPECT_EQ(s2.pictures.size(), 36u);
  EXPECT_TRUE(check_vbr_buffer(r2.stream, s2, job.max_bit_rate).ok);
}

}  // namespace
