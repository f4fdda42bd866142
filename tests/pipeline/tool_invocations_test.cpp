// The example host's answers to command lines a user may type: each with its
// exit status and message, and the input as it was before the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "oracle_decoders.h"
#include "pipeline_stream.h"
#include "tool_runner.h"
#include "y4m.h"

#ifdef TARNENC_TOOL_PATH

using namespace tooltest;

namespace {

// A clip of one frame under a header line of its own.
std::string write_headed_clip(const std::string& name, const std::string& header, size_t bytes) {
  const std::string path = temp(name);
  std::string text = header + "\nFRAME\n" + std::string(bytes, char(100));
  oracle::oracle_write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}

// The input clips, made once. "small" fits the generic MPEG-2 preset; "tiny",
// "odd" and "film" break DVD rules (a 16x16 picture, 718x574, 23.976 frame/s
// without pulldown); "p10", "mixed" and "tagged" are Y4M the host cannot read.
std::string clip_path(const std::string& kind) {
  static std::map<std::string, std::string> made;
  auto it = made.find(kind);
  if (it != made.end()) return it->second;
  std::string path;
  if (kind == "small") path = write_clip("inv_small.y4m", 176, 144, 3);
  if (kind == "tiny") path = write_clip("inv_tiny.y4m", 16, 16, 2);
  if (kind == "odd") path = write_clip("inv_odd.y4m", 718, 574, 1);
  if (kind == "422") path = write_clip("inv_422.y4m", 176, 144, 2, 422);
  const char* const kHeader = "YUV4MPEG2 W176 H144 F25:1 A1:1 ";
  const size_t k420 = 176 * 144 * 3 / 2;
  if (kind == "p10")
    path = write_headed_clip("inv_p10.y4m", kHeader + std::string("Ip C420p10"), 2 * k420);
  if (kind == "mixed")
    path = write_headed_clip("inv_mixed.y4m", kHeader + std::string("Im C420"), k420);
  if (kind == "tagged")
    path = write_headed_clip("inv_tagged.y4m", kHeader + std::string("Ip C420 Z1"), k420);
  if (kind == "film") path = write_clip("inv_film.y4m", 720, 480, 1, 420, 'p', 0, 0, 24000, 1001);
  made[kind] = path;
  return path;
}

uint64_t checksum(const std::vector<uint8_t>& bytes) {  // FNV-1a
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

void replace_all(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
    s->replace(at, from.size(), to);
}

struct Invocation {
  const char* name;
  const char* clip;  // the input: small, 422, tiny, odd or film
  // Options before INPUT OUTPUT; or, where it names {in}, the whole command
  // line ({in2} is the input by another path, {out} the output).
  const char* args;
  int status;
  const char* message;        // in standard error, or standard output for status 0 and no stderr
  bool opens_output = false;  // a failing run that has created the output
};

class ToolInvocation : public ::testing::TestWithParam<Invocation> {};

TEST_P(ToolInvocation, AnswersWithItsStatusAndMessageAndKeepsTheInput) {
  const Invocation& c = GetParam();
  const std::string in = clip_path(c.clip);
  const std::string out = temp(std::string("inv_") + c.name + ".m2v");
  std::remove(out.c_str());
  const uint64_t before = checksum(read_file(in));
  ASSERT_NE(before, checksum({}));
  std::string args = c.args;
  if (args.find("{in}") == std::string::npos) args += " {in} {out}";
  const size_t slash = in.rfind('/');
  replace_all(&args, "{in2}", in.substr(0, slash) + "/./" + in.substr(slash + 1));
  replace_all(&args, "{in}", in);
  replace_all(&args, "{out}", out);
  const ToolRun r = run_tool(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  const std::string& said = r.status == 0 && r.err.empty() ? r.out : r.err;
  EXPECT_NE(said.find(c.message), std::string::npos) << said;
  EXPECT_EQ(checksum(read_file(in)), before) << "the input was changed";
  // A refused command line or input opens nothing for writing.
  if (c.status != 0 && !c.opens_output) {
    EXPECT_EQ(std::fopen(out.c_str(), "rb"), nullptr) << "the output was created";
  }
  std::remove(out.c_str());
}

const char kRate[] = "must be a bit rate above 0, such as 6000000, 6000k or 6M";

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ToolInvocation,
    ::testing::Values(
        Invocation{"OutputIsTheInput", "small", "--preset mpeg2 {in} {in}", 2,
                   "is the same file as the input"},
        Invocation{"OutputIsTheInputByAnotherPath", "small", "--preset mpeg2 {in} {in2}", 2,
                   "is the same file as the input"},
        Invocation{"ReconstructionIsTheInput", "small", "--preset mpeg2 --recon {in2} {in} {out}",
                   2, "--recon '"},
        Invocation{"OutputIsTheStandardInput", "small", "--preset mpeg2 - {in} < {in}", 2,
                   "is the same file as the standard input: refusing to overwrite it"},
        Invocation{"ReconstructionIsTheOutput", "small", "--preset mpeg2 --recon {out} {in} {out}",
                   1, "is the same file as the output: refusing to write both", true},
        Invocation{"TenBitInput", "p10", "--preset mpeg2", 1,
                   "unsupported Y4M colour space 'C420p10': 10 bits per sample (8 only)"},
        Invocation{"MixedInterlacingInput", "mixed", "--preset mpeg2", 1,
                   "unsupported Y4M interlacing 'Im'"},
        Invocation{"UnknownHeaderTag", "tagged", "--preset mpeg2", 1,
                   "unknown Y4M header tag 'Z1'"},
        Invocation{"ReconstructionAndStreamOnTheStandardOutput", "small",
                   "--preset mpeg2 --recon - {in} -", 2,
                   "--recon and the stream cannot both go to the standard output"},
        Invocation{"ReconstructionOfFourTwoTwoWithoutAFormat", "422",
                   "--preset mpeg2 --recon {out}.y4m {in} {out}", 2,
                   "--recon of 4:2:2 input needs a --recon-format"},
        Invocation{"BitRateBelowZero", "small", "--preset mpeg2 --bitrate -5", 2, kRate},
        Invocation{"BitRateZero", "small", "--preset mpeg2 --bitrate 0", 2, kRate},
        Invocation{"BitRateWithAUnitWord", "small", "--preset mpeg2 --bitrate 6Mbit", 2, kRate},
        Invocation{"PeakBitRateZero", "small", "--preset mpeg2 --max-bitrate 0", 2, kRate},
        Invocation{"GopZero", "small", "--preset mpeg2 --gop 0", 2,
                   "--gop must be a whole number, 1 or more (got '0')"},
        Invocation{"GopNegative", "small", "--preset mpeg2 --gop -3", 2,
                   "--gop must be a whole number, 1 or more (got '-3')"},
        Invocation{"AnchorDistanceZero", "small", "--preset mpeg2 --anchor-distance 0", 2,
                   "--anchor-distance must be a whole number, 1 or more"},
        Invocation{"QuantAbove31", "small", "--preset mpeg2 --mode cqt --quant 50", 2,
                   "--quant must be a whole number from 1 to 31 (got '50')"},
        Invocation{"QuantZero", "small", "--preset mpeg2 --quant 0", 2,
                   "--quant must be a whole number from 1 to 31"},
        Invocation{"LevelAbove31", "small", "--preset mpeg2 --level 99", 2,
                   "--level must be a whole number from 0 to 31 (got '99')"},
        Invocation{"LevelNegative", "small", "--preset mpeg2 --level -1", 2,
                   "--level must be a whole number from 0 to 31"},
        Invocation{"QuantWithConstantRate", "small", "--preset mpeg2 --mode cbr --quant 4", 2,
                   "--quant sets a constant quantiser: it cannot go with --mode cbr"},
        Invocation{"UnknownMode", "small", "--preset mpeg2 --mode abr", 2,
                   "--mode must be cbr, vbr or cqt"},
        Invocation{"UnknownPreset", "small", "--preset nosuch", 2, "unknown preset 'nosuch'"},
        Invocation{"UnknownPresetCode", "small", "--preset 99999", 2, "unknown preset '99999'"},
        Invocation{"RateBelowTheGenericRange", "small", "--preset mpeg2 --mode cbr --bitrate 1k", 2,
                   "error: V041:"},
        Invocation{"RateTheStreamCannotKeep", "small", "--preset mpeg2 --mode vbr --bitrate 1k", 0,
                   "warning: the stream needed"},
        Invocation{"DvdTinyPicture", "tiny", "--preset dvd", 2,
                   "error: V130:Invalid video horizontal size (16) for DVD"},
        Invocation{"DvdTinyPictureForced", "tiny", "--preset dvd --force", 0,
                   "warning: V130:Invalid video horizontal size (16) for DVD"},
        Invocation{"DvdOddPictureSize", "odd", "--preset dvd", 2,
                   "error: V112:Invalid video vertical size (574) for PAL DVD"},
        Invocation{"DvdFilmWithoutPulldown", "film", "--preset dvd", 2, "error: V110:"},
        Invocation{"DvdFilmWithoutPulldownForced", "film", "--preset dvd --force", 0,
                   "warning: V110:"},
        Invocation{"Version", "small", "--version", 0, "tarnenc " TARNENC_VERSION "\n"},
        Invocation{"HelpOfTheDefaultPreset", "small", "--help", 0,
                   "preset dvd with --pal (MPEG-2 DVD-Video PAL video):\n  VBR 6000 kbit/s, "
                   "peak 9500 kbit/s, GOP 12, anchor distance 3, 720x576 at 25.000 frame/s"},
        Invocation{"HelpOfAPreset", "small", "--preset svcd --ntsc --help", 0,
                   "preset svcd with --ntsc (MPEG-2 SuperVCD NTSC video):\n  VBR 2376 kbit/s, "
                   "peak 2420 kbit/s, GOP 15, anchor distance 3, 480x480 at 29.970 frame/s"},
        Invocation{"HelpSaysWhatQuantDoes", "small", "--help", 0,
                   "constant quantiser (1..31); implies --mode cqt"}),
    [](const ::testing::TestParamInfo<Invocation>& info) { return info.param.name; });

#ifndef _WIN32
// A full disk under the reconstruction, in both of its forms.
INSTANTIATE_TEST_SUITE_P(
    FullDisk, ToolInvocation,
    ::testing::Values(Invocation{"Y4mReconstruction", "small",
                                 "--preset mpeg2 --recon /dev/full {in} {out}", 1,
                                 "writing the reconstruction '/dev/full' failed", true},
                      Invocation{"PackedReconstruction", "small",
                                 "--preset mpeg2 --recon /dev/full --recon-format UYVY {in} {out}",
                                 1, "writing the reconstruction '/dev/full' failed", true}),
    [](const ::testing::TestParamInfo<Invocation>& info) { return info.param.name; });
#endif

// An odd picture size is rounded down to the even one the planes are read
// at, said in the line of what was chosen, and the pictures coded are the
// input's without its last column and row: both decoders see the source.
TEST(ToolInput, OddSizesAreRoundedDownAndSaid) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed for this test";
  ASSERT_TRUE(oracle::oracle_tool_present("mpeg2dec")) << "mpeg2dec is needed for this test";
  const int w = 177, h = 97, frames = 3;
  const std::string in = write_clip("inv_odd_size.y4m", w, h, frames);
  const std::string out = temp("inv_odd_size.m2v");
  const ToolRun r =
      run_tool("--preset mpeg2 --quant 2 --gop 1 --anchor-distance 1 " + in + " " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(", 177x97 coded as 176x96 at 25.000 frame/s,"), std::string::npos) << r.err;
  const pipetest::StreamInfo s = pipetest::parse_stream(read_file(out));
  EXPECT_EQ(s.seq.width, 176);
  EXPECT_EQ(s.seq.height, 96);
  tarnhost::Y4mReader source;
  ASSERT_TRUE(source.open(in)) << source.error();
  std::vector<tarnhost::Y4mFrame> pictures(frames);
  for (auto& f : pictures) ASSERT_TRUE(source.read_frame(&f));
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (const oracle::DecodeResult& d :
       {oracle::oracle_decode_ffmpeg(out, 1), oracle::oracle_decode_mpeg2dec(out, 1)}) {
    ASSERT_TRUE(d.clean()) << d.diagnostics;
    ASSERT_EQ(d.pictures.size(), size_t(frames));
    for (int k = 0; k < frames; ++k) {
      SCOPED_TRACE(k);
      const uint8_t* y = pictures[size_t(k)].data.data();
      const uint8_t* cb = y + w * h;
      const uint8_t* cr = cb + cw * ch;
      EXPECT_GT(oracle::oracle_psnr(d.pictures[size_t(k)].y, {y, w, 176, 96}), 40);
      EXPECT_GT(oracle::oracle_psnr(d.pictures[size_t(k)].cb, {cb, cw, 88, 48}), 40);
      EXPECT_GT(oracle::oracle_psnr(d.pictures[size_t(k)].cr, {cr, cw, 88, 48}), 40);
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

#ifndef _WIN32
// Ctrl-C or a termination in the middle of an encode from a pipe that does
// not end: the host stops reading, finishes the stream with the frames put
// and says so, and everything written decodes.
TEST(ToolInterrupt, FinishesTheStreamAndExitsWithTheSignalsStatus) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed for this test";
  ASSERT_TRUE(oracle::oracle_tool_present("mpeg2dec")) << "mpeg2dec is needed for this test";
  // The pipe: the clip's header and first frame, then its frame over and over.
  const std::string head = write_clip("sig_head.y4m", 176, 144, 1);
  std::vector<uint8_t> frame = read_file(head);
  frame.erase(frame.begin(), frame.begin() + std::string(frame.begin(), frame.end()).find("FRAME"));
  const std::string body = temp("sig_frame.bin");
  ASSERT_TRUE(oracle::oracle_write_file(body, frame));
  struct Case {
    const char* signal;
    int status;
  };
  for (const Case c : {Case{"INT", 130}, Case{"TERM", 143}}) {
    SCOPED_TRACE(c.signal);
    const std::string out = temp("sig_out.m2v"), err = temp("sig_err.txt");
    const std::string status = temp("sig_status.txt");
    std::remove(out.c_str());
    // $! is the host, the last command of the pipe; the signal goes to it
    // alone once its stream has bytes in the file. Killed by the signal it
    // would leave no message and no end code.
    const std::string script =
        "{ cat " + head + "; while cat " + body + "; do :; done; } 2>/dev/null | " +
        std::string(TARNENC_TOOL_PATH) + " --preset mpeg2 - " + out + " 2>" + err +
        " & pid=$!; n=0; while [ ! -s " + out + " ] && [ $n -lt 600 ]; do sleep 0.05; " +
        "n=$((n+1)); done; sleep 0.2; kill -" + c.signal + " $pid; wait $pid; echo $? >" + status;
    ASSERT_EQ(std::system(script.c_str()), 0);
    const std::vector<uint8_t> st = read_file(status);
    EXPECT_EQ(std::atoi(std::string(st.begin(), st.end()).c_str()), c.status);
    const std::vector<uint8_t> said = read_file(err);
    const std::string text(said.begin(), said.end());
    EXPECT_NE(text.find(std::string("SIG") + c.signal + ": finishing the stream after"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" frames -> " + out), std::string::npos) << text;
    const std::vector<uint8_t> bytes = read_file(out);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_TRUE(
        std::equal(bytes.end() - 4, bytes.end(), std::vector<uint8_t>{0, 0, 1, 0xb7}.begin()))
        << "no sequence end code";
    const size_t pictures = pipetest::parse_stream(bytes).pictures.size();
    EXPECT_GT(pictures, 0u);
    for (const oracle::DecodeResult& d :
         {oracle::oracle_decode_ffmpeg(out, 1), oracle::oracle_decode_mpeg2dec(out, 1)}) {
      EXPECT_TRUE(d.clean()) << d.diagnostics;
      EXPECT_EQ(d.pictures.size(), pictures);
    }
    std::remove(out.c_str());
    std::remove(err.c_str());
    std::remove(status.c_str());
  }
  std::remove(head.c_str());
  std::remove(body.c_str());
}
#endif

// Command lines that mean the same settings write the same stream: a bit rate
// in each form users type, and --quant with or without the mode it implies.
TEST(ToolOptions, SpellingsOfOneSettingGiveOneStream) {
  const std::string in = clip_path("small");
  struct Spellings {
    const char* args[3];
    uint32_t header_bit_rate;  // the sequence header's, bit/s
  };
  const Spellings kSame[] = {
      {{"--mode cbr --bitrate 3000000", "--mode cbr --bitrate 3000k", "--mode cbr --bitrate 3M"},
       3000000},
      {{"--mode vbr --bitrate 2.5M --max-bitrate 6000k",
        "--mode vbr --bitrate 2500000 --max-bitrate 6M",
        "--mode vbr --bitrate 2500k --max-bitrate 6000000"},
       6000000},
      {{"--quant 7", "--mode cqt --quant 7", "--quant 7 --mode cqt"}, 0}};
  for (const auto& spellings : kSame) {
    std::vector<uint8_t> first;
    for (const char* args : spellings.args) {
      SCOPED_TRACE(args);
      const std::string out = temp("spelling.m2v");
      const ToolRun r =
          run_tool(std::string("--quiet --preset mpeg2 ") + args + " " + in + " " + out);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<uint8_t> bytes = read_file(out);
      ASSERT_FALSE(bytes.empty());
      if (first.empty()) first = bytes;
      if (spellings.header_bit_rate) {
        EXPECT_EQ(pipetest::parse_stream(bytes).seq.bit_rate, spellings.header_bit_rate);
      }
      EXPECT_TRUE(bytes == first);
      std::remove(out.c_str());
    }
  }
}

}  // namespace

#endif
