// The example host program: a Y4M clip in, a stream out, the reconstruction
// on request, clear errors and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "encode_harness.h"
#include "multipass_tempdir.h"
#include "oracle_decoders.h"
#include "pipeline_stream.h"
#include "test_system.h"
#include "tool_runner.h"
#include "y4m.h"

#ifdef TARNENC_TOOL_PATH

using namespace pipetest;
using namespace tooltest;

TEST(Tool, EncodesAClipAndWritesTheReconstruction) {
  const std::string clip = write_clip("in.y4m", 416, 96, 12);
  const std::string out = temp("out.m2v"), recon = temp("recon.y4m");
  const ToolRun r = run_tool("--quiet --preset mpeg2 --gop 6 --anchor-distance 3 --recon " + recon +
                             " " + clip + " " + out);
  EXPECT_EQ(r.status, 0) << r.err;
  const StreamInfo s = parse_stream(read_file(out));
  EXPECT_EQ(s.pictures.size(), 12u);
  EXPECT_EQ(s.seq.width, 416);
  EXPECT_EQ(display_types(s), "IBBPBBIBBPBI");
  tarnhost::Y4mReader rr;
  ASSERT_TRUE(rr.open(recon)) << rr.error();
  tarnhost::Y4mFrame f;
  int n = 0;
  while (rr.read_frame(&f)) {
    EXPECT_EQ(read_frame_number(f.data.data(), 416, 416, 96), n);
    ++n;
  }
  EXPECT_EQ(n, 12);
  std::remove(clip.c_str());
  std::remove(out.c_str());
  std::remove(recon.c_str());
}

TEST(Tool, ReadsStandardInputAndFourTwoTwo) {
  const std::string clip = write_clip("in422.y4m", 416, 96, 6, 422);
  const std::string out = temp("out422.m2v");
  const ToolRun r = run_tool("--quiet --preset d10 --force - " + out + " < " + clip);
  EXPECT_EQ(r.status, 0) << r.err;
  const StreamInfo s = parse_stream(read_file(out));
  EXPECT_EQ(s.pictures.size(), 6u);
  EXPECT_EQ(s.seq.chroma_format, 2);
  std::remove(clip.c_str());
  std::remove(out.c_str());
}

// What the Y4M header says reaches the stream where the preset allows it, and
// one line says what was chosen.
struct HeaderCase {
  const char* name;
  const char* preset;
  int w, h, rate_num, rate_den, chroma;
  char interlace;
  int sar_num, sar_den;
  const char* line;  // in the chosen-settings line
  int chroma_format, aspect;
  bool progressive, top_first;
};

class ToolHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ToolHeader, IsHonouredAndSaid) {
  const HeaderCase& c = GetParam();
  const std::string clip = write_clip(std::string(c.name) + ".y4m", c.w, c.h, 6, c.chroma,
                                      c.interlace, c.sar_num, c.sar_den, c.rate_num, c.rate_den);
  const std::string out = temp(std::string(c.name) + ".m2v");
  const ToolRun r = run_tool(std::string("--preset ") + c.preset + " " + clip + " " + out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  const StreamInfo s = parse_stream(read_file(out));
  ASSERT_EQ(s.pictures.size(), 6u);
  EXPECT_EQ(s.seq.chroma_format, c.chroma_format);
  EXPECT_EQ(s.seq.aspect_ratio, c.aspect);
  for (const PictureInfo& p : s.pictures) {
    EXPECT_EQ(p.progressive_frame, c.progressive);
    if (!c.progressive) {
      EXPECT_EQ(p.top_field_first, c.top_first);
    }
  }
  std::remove(clip.c_str());
  std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Y4m, ToolHeader,
    ::testing::Values(
        HeaderCase{"DvdProgressive43", "dvd", 720, 576, 25, 1, 420, 'p', 16, 15,
                   "PAL, 720x576 at 25.000 frame/s, progressive frames, aspect ratio 2 (4:3)", 1, 2,
                   true, false},
        HeaderCase{"DvdTopFirstWide", "dvd", 720, 576, 25, 1, 420, 't', 64, 45,
                   "interlaced, top field first, aspect ratio 3 (16:9)", 1, 3, false, true},
        HeaderCase{"DvdNtscBottomFirst", "dvd", 720, 480, 30000, 1001, 420, 'b', 8, 9,
                   "NTSC, 720x480 at 29.970 frame/s, interlaced, bottom field first", 1, 2, false,
                   false},
        HeaderCase{"D10FromFourTwoZero", "d10", 720, 608, 25, 1, 420, 't', 0, 0,
                   "4:2:2 (the 4:2:0 input is converted)", 2, 1, false, true}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(Tool, BadInputGivesAClearErrorAndAFailingStatus) {
  const std::string junk = temp("junk.y4m");
  {
    std::ofstream f(junk);
    f << "this is not a video\n";
  }
  ToolRun r = run_tool(junk + " " + temp("x.m2v"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("not a YUV4MPEG2 file"), std::string::npos) << r.err;
  r = run_tool(temp("missing.y4m") + " " + temp("x.m2v"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
  // a truncated last frame: the frames before it are coded, the status says it failed
  const std::string clip = write_clip("trunc.y4m", 416, 96, 4);
  std::vector<uint8_t> b = read_file(clip);
  b.resize(b.size() - 100);
  oracle::oracle_write_file(clip, b);
  const std::string out = temp("trunc.m2v");
  r = run_tool("--quiet --preset mpeg2 " + clip + " " + out);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("truncated frame"), std::string::npos) << r.err;
  EXPECT_EQ(parse_stream(read_file(out)).pictures.size(), 3u);
  r = run_tool("--preset nosuch " + clip + " " + out);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown preset"), std::string::npos) << r.err;
  // a full disk: the stream cannot be written, so the tool must not report success
  if (std::FILE* full = std::fopen("/dev/full", "wb")) {
    std::fclose(full);
    const std::string good = write_clip("full.y4m", 416, 96, 2);
    r = run_tool("--quiet --preset mpeg2 " + good + " /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("writing '/dev/full' failed"), std::string::npos) << r.err;
    std::remove(good.c_str());
  }
  std::remove(junk.c_str());
  std::remove(clip.c_str());
  std::remove(out.c_str());
}

TEST(Tool, MultipassRunsRecordThenFollowThePlanInTheCurrentDirectory) {
  const std::string clip = write_clip("mp.y4m", 176, 144, 30);
  const std::string out1 = temp("mp1.m2v"), out2 = temp("mp2.m2v");
  mptest::ScopedTempCwd cwd;
  ASSERT_TRUE(cwd.ok());
  const std::string args =
      "--quiet --preset mpeg2 --mode vbr --bitrate 600000 --max-bitrate 2000000 --multipass " +
      clip + " ";
  ASSERT_EQ(run_tool(args + out1).status, 0);
  EXPECT_EQ(mptest::file_size("vbrdata.md0"), 48 * 30);
  EXPECT_FALSE(mptest::file_exists("vbrdata.md1"));
  const ToolRun r = run_tool(args + out2);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mptest::file_size("vbrdata.md1"), 48 * 30);
  const StreamInfo s1 = parse_stream(read_file(out1)), s2 = parse_stream(read_file(out2));
  EXPECT_EQ(s2.pictures.size(), 30u);
  EXPECT_EQ(display_types(s2), display_types(s1));
  std::remove(clip.c_str());
  std::remove(out1.c_str());
  std::remove(out2.c_str());
}

// --recon-format: the packed reconstruction, unpacked by ffmpeg, is the planar
// reconstruction of the same run within the format's rounding: "UYVY" exactly
// (luma and chroma clamped to the studio ranges, chroma row k on rows 2k and
// 2k+1), "BGR4" within the RGB rounding, "R565" within its truncation to 5
// and 6 bits and the dither. Pixels whose exact RGB lies outside 0..255 (where
// the RGB formats clamp) are not compared.
TEST(Tool, PackedReconstructionsUnpackedByFfmpegMatchThePlanarOne) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed for this test";
  const int w = 416, h = 96, frames = 6;
  const std::string clip = write_clip("packed_in.y4m", w, h, frames);
  const std::string base = "--quiet --single-thread --preset mpeg1 --gop 6 --anchor-distance 3 ";
  const std::string planar_path = temp("packed_planar.y4m"), out = temp("packed_out.m1v");
  ASSERT_EQ(run_tool(base + "--recon " + planar_path + " " + clip + " " + out).status, 0);
  tarnhost::Y4mReader rr;
  ASSERT_TRUE(rr.open(planar_path)) << rr.error();
  std::vector<std::vector<uint8_t>> planar;
  for (tarnhost::Y4mFrame f; rr.read_frame(&f);) planar.push_back(f.data);
  ASSERT_EQ(int(planar.size()), frames);

  struct Format {
    const char* code;
    const char* ffmpeg_in;
    const char* ffmpeg_out;
    int luma_tolerance, chroma_tolerance;
  };
  const Format formats[] = {{"UYVY", "uyvy422", "yuv422p", 0, 0},
                            {"BGR4", "bgra", "yuv444p", 1, 1},
                            {"R565", "rgb565le", "yuv444p", 6, 6}};
  for (const Format& fmt : formats) {
    SCOPED_TRACE(fmt.code);
    const std::string raw = temp(std::string("packed.") + fmt.code);
    const ToolRun r =
        run_tool(base + "--recon " + raw + " --recon-format " + fmt.code + " " + clip + " " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> unpacked;
    ASSERT_TRUE(
        oracle::oracle_unpack_rawvideo(raw, fmt.ffmpeg_in, w, h, fmt.ffmpeg_out, &unpacked));
    const bool k422 = std::string(fmt.ffmpeg_out) == "yuv422p";
    const size_t luma = size_t(w) * h, chroma = k422 ? luma / 2 : luma;
    ASSERT_EQ(unpacked.size(), frames * (luma + 2 * chroma));
    int worst[2] = {0, 0};
    for (int f = 0; f < frames; ++f) {
      const uint8_t* u = unpacked.data() + f * (luma + 2 * chroma);
      const uint8_t* p = planar[size_t(f)].data();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int Y = p[size_t(y) * w + x];
          const int Cb = p[luma + size_t(y / 2) * (w / 2) + x / 2];
          const int Cr = p[luma + luma / 4 + size_t(y / 2) * (w / 2) + x / 2];
          const int cw = k422 ? w / 2 : w, cx = k422 ? x / 2 : x;
          const int got[3] = {u[size_t(y) * w + x], u[luma + size_t(y) * cw + cx],
                              u[luma + chroma + size_t(y) * cw + cx]};
          int want[3] = {Y, Cb, Cr};
          if (k422) {
            want[0] = std::min(235, std::max(16, Y));
            want[1] = std::min(240, std::max(16, Cb));
            want[2] = std::min(240, std::max(16, Cr));
          } else {
            const double l = (Y - 16) * 255.0 / 219, cb = (Cb - 128) * 255.0 / 224,
                         cr = (Cr - 128) * 255.0 / 224;
            const double rgb[3] = {l + 1.402 * cr, l - 0.344136 * cb - 0.714136 * cr,
                                   l + 1.772 * cb};
            bool inside = true;
            for (double c : rgb) inside &= c >= 0 && c <= 255;
            if (!inside) continue;
          }
          for (int c = 0; c < 3; ++c) {
            const int e = std::abs(got[c] - want[c]);
            worst[c ? 1 : 0] = std::max(worst[c ? 1 : 0], e);
            ASSERT_LE(e, c ? fmt.chroma_tolerance : fmt.luma_tolerance)
                << "frame " << f << " pixel " << x << "," << y << " component " << c;
          }
        }
    }
    RecordProperty(std::string(fmt.code) + "_worst_luma", worst[0]);
    RecordProperty(std::string(fmt.code) + "_worst_chroma", worst[1]);
    std::remove(raw.c_str());
  }
  std::remove(clip.c_str());
  std::remove(out.c_str());
  std::remove(planar_path.c_str());
}

#endif

namespace {

// Makes a 352x288 ffmpeg stream of `frames` pictures (GOP `gop`, `b_run` B
// pictures between references) in `in`, passes it through the example host
// at 8 Mbit/s CBR into `out`, and checks that every picture comes out with the
// input's luma. Answers whether it got that far.
bool expect_passed_through_whole(const std::string& in, const std::string& out, int frames, int gop,
                                 int b_run) {
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v " +
      std::to_string(frames) + " -c:v mpeg2video -b:v 1000k -g " + std::to_string(gop) + " -bf " +
      std::to_string(b_run) + " -f mpeg2video " + in;
  if (oracle::oracle_make_stream(make, in).empty()) {
    ADD_FAILURE() << make;
    return false;
  }
  const ToolRun r =
      run_tool("--quiet --passthrough --mode cbr --bitrate 8000000 " + in + " " + out);
  EXPECT_EQ(r.status, 0) << r.err;
  const oracle::DecodeResult a = oracle::oracle_decode_ffmpeg(in, 1, true);
  const oracle::DecodeResult b = oracle::oracle_decode_ffmpeg(out, 1, true);
  const size_t n = static_cast<size_t>(frames);
  EXPECT_EQ(a.pictures.size(), n);
  EXPECT_EQ(b.pictures.size(), n) << b.diagnostics;
  if (a.pictures.size() != n || b.pictures.size() != n) return false;
  EXPECT_TRUE(b.clean()) << b.diagnostics;
  for (size_t k = 0; k < n; ++k) EXPECT_TRUE(a.pictures[k].y == b.pictures[k].y) << k;
  return true;
}

}  // namespace

// The example host passes an elementary stream through: the stream's size,
// rate and chroma format set the encoder up, its pictures are handed over as
// pre-encoded pictures in display order, and the output decodes as the input.
TEST(Tool, PassesAStreamThrough) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed";
  const std::string in = temp("pass_in.m2v"), out = temp("pass_out.m2v");
  ASSERT_TRUE(expect_passed_through_whole(in, out, 20, 10, 2));
  const StreamInfo s = parse_stream(read_file(out));
  EXPECT_EQ(s.seq.bit_rate, 8000000u);
  EXPECT_EQ(display_types(s), display_types(parse_stream(read_file(in))));
  // A file that is no elementary stream is refused with a message.
  const ToolRun bad = run_tool("--quiet --passthrough " + out + ".none " + out);
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("tarnenc:"), std::string::npos);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

namespace {

// The three counts of the example host's last line on pass-through, or -1s.
std::vector<int> pass_through_counts(const std::string& err) {
  int n[3] = {-1, -1, -1};
  const size_t at = err.find("tarnenc: pictures written through ");
  if (at != std::string::npos)
    std::sscanf(err.c_str() + at,
                "tarnenc: pictures written through %d, coded afresh %d, repeated in place of an "
                "unusable one %d",
                &n[0], &n[1], &n[2]);
  return {n[0], n[1], n[2]};
}

}  // namespace

// An interlaced 4:2:2 stream of ffmpeg's that states no bit rate, passed
// through with no preset: the encoder takes the stream's own set-up (4:2:2,
// 4:2:2 profile at main level, field order, buffer size), the pictures that
// fit are written through and decode exactly as in the input, those coded
// afresh stay close to it, both decoders read the output without an error,
// the buffer model holds, and the host's last line says how many of each.
// A preset that cannot take 4:2:2 refuses the stream with a message; one
// that can codes it in 4:2:2.
TEST(Tool, PassesA422StreamThroughInItsOwnSetUp) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg") && oracle::oracle_tool_present("mpeg2dec"))
      << "ffmpeg and mpeg2dec are needed";
  const int n = 24;
  const std::string in = temp("pass422_in.m2v"), out = temp("pass422_out.m2v");
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
      std::to_string(n) +
      " -pix_fmt yuv422p -c:v mpeg2video -b:v 30M -flags +ildct+ilme -f mpeg2video " + in;
  std::vector<uint8_t> input = oracle::oracle_make_stream(make, in);
  ASSERT_FALSE(input.empty()) << make;
  // With a sequence end code mpeg2dec gives out the last pictures too.
  const std::string in_ended = temp("pass422_in_ended.m2v");
  for (uint8_t b : {0x00, 0x00, 0x01, 0xB7}) input.push_back(b);
  ASSERT_TRUE(oracle::oracle_write_file(in_ended, input));
  const ToolRun r = run_tool("--passthrough " + in + " " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  const StreamInfo si = parse_stream(read_file(out));
  ASSERT_TRUE(si.error.empty()) << si.error;
  EXPECT_EQ(si.seq.chroma_format, 2);
  EXPECT_EQ(si.seq.profile_level, 0x85);
  EXPECT_FALSE(si.seq.progressive_sequence);
  ASSERT_EQ(si.pictures.size(), size_t(n));
  for (const PictureInfo& p : si.pictures) EXPECT_FALSE(p.top_field_first);  // as ffmpeg's
  const BufferCheck vbv = check_vbr_buffer(read_file(out), si, double(si.seq.bit_rate));
  EXPECT_TRUE(vbv.ok) << vbv.problem;
  const std::vector<int> counts = pass_through_counts(r.err);
  EXPECT_EQ(counts[0] + counts[1], n) << r.err;
  EXPECT_EQ(counts[2], 0);
  EXPECT_GT(counts[0], 0) << "no picture was written through";
  const oracle::DecodeResult want[2] = {oracle::oracle_decode_ffmpeg(in_ended, 2, true),
                                        oracle::oracle_decode_mpeg2dec(in_ended, 2)};
  const oracle::DecodeResult got[2] = {oracle::oracle_decode_ffmpeg(out, 2, true),
                                       oracle::oracle_decode_mpeg2dec(out, 2)};
  for (int d = 0; d < 2; ++d) {
    ASSERT_TRUE(want[d].clean()) << want[d].diagnostics;
    ASSERT_EQ(want[d].pictures.size(), size_t(n));
    ASSERT_TRUE(got[d].clean()) << got[d].diagnostics;
    ASSERT_EQ(got[d].pictures.size(), size_t(n));
    ASSERT_EQ(got[d].chroma_format, 2);
    int exact = 0;
    for (size_t k = 0; k < size_t(n); ++k) {
      const oracle::DecodedPicture &a = want[d].pictures[k], &b = got[d].pictures[k];
      const bool same = a.y == b.y && a.cb == b.cb && a.cr == b.cr;
      exact += same;
      if (!same) {
        EXPECT_GE(oracle::oracle_psnr(b.y, oracle::PlaneRef{a.y.data(), 720, 720, 576}), 40.0)
            << "frame " << k;
      }
    }
    // Written through means decoded exactly as in the input.
    EXPECT_EQ(exact, counts[0]);
  }
  struct PresetCase {
    const char* preset;
    bool takes;
  };
  for (const PresetCase& c :
       {PresetCase{"dvd", false}, PresetCase{"dvb", false}, PresetCase{"mpeg2", true}}) {
    SCOPED_TRACE(c.preset);
    const ToolRun p =
        run_tool("--quiet --passthrough --preset " + std::string(c.preset) + " " + in + " " + out);
    if (!c.takes) {
      EXPECT_NE(p.status, 0);
      EXPECT_NE(p.err.find("cannot take this 4:2:2 stream"), std::string::npos) << p.err;
      continue;
    }
    EXPECT_EQ(p.status, 0) << p.err;
    const oracle::DecodeResult d = oracle::oracle_decode_ffmpeg(out, 2, true);
    ASSERT_TRUE(d.clean()) << d.diagnostics;
    ASSERT_EQ(d.pictures.size(), size_t(n));
    for (size_t k = 0; k < size_t(n); ++k)
      EXPECT_GE(oracle::oracle_psnr(d.pictures[k].y,
                                    oracle::PlaneRef{want[0].pictures[k].y.data(), 720, 720, 576}),
                35.0)
          << "frame " << k;
  }
  std::remove(in.c_str());
  std::remove(in_ended.c_str());
  std::remove(out.c_str());
}

// A stream with runs of seven B pictures (more than the encoder's own GOP
// queues) passes through whole, as it came.
TEST(Tool, PassesLongRunsOfBPicturesThrough) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed";
  const std::string in = temp("runs_in.m2v"), out = temp("runs_out.m2v");
  EXPECT_TRUE(expect_passed_through_whole(in, out, 30, 24, 7));
  std::remove(in.c_str());
  std::remove(out.c_str());
}
