// The pass-through decoder against independent decoders (ffmpeg and
// libmpeg2's mpeg2dec) over the stream kinds the installed encoders make, its
// resumption across chunks, and the encoder's own streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "oracle_decoders.h"
#include "passthrough/decoder/decoder.h"

namespace {

using dectest::Decoded;

// Decoders may differ by their inverse transforms (ISO/IEC 13818-2 Annex A
// allows it) and the difference drifts through a GOP of predictions.
constexpr double kMinPsnr = 50.0;
constexpr int kMaxDiff = 16;

std::string tmp(const std::string& name) { return oracle::oracle_temp_path(name); }

// testsrc2 as a YUV4MPEG pipe into mpeg2enc.
std::string mpeg2enc(const std::string& size, int frames, const std::string& rate,
                     const std::string& options, const std::string& out) {
  return "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size + ":rate=" + rate +
         " -frames:v " + std::to_string(frames) +
         " -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 " + options + " -o " + out;
}
std::string ffmpeg(const std::string& size, int frames, const std::string& options,
                   const std::string& out) {
  return "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
         std::to_string(frames) + " " + options + " -f mpeg2video " + out;
}

struct StreamKind {
  const char* name;
  const char* tool;  // the encoder that makes it
  int chroma_format;
  std::string (*command)(const std::string& out);
};

const StreamKind kKinds[] = {
    {"mpeg1_ipb", "ffmpeg", 1,
     [](const std::string& o) {
       return ffmpeg("352x288", 13, "-c:v mpeg1video -g 12 -bf 2 -b:v 1500k", o);
     }},
    {"interlaced_field_dct_field_motion", "ffmpeg", 1,
     [](const std::string& o) {
       return ffmpeg("352x288", 13, "-c:v mpeg2video -flags +ildct+ilme -top 1 -g 12 -bf 2 -b:v 4M",
                     o);
     }},
    {"alternate_scan_intra_vlc_q_scale_type_dc10", "ffmpeg", 1,
     [](const std::string& o) {
       return ffmpeg("352x288", 13,
                     "-c:v mpeg2video -alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 -qmax 28 "
                     "-dc 10 -g 12 -bf 2 -b:v 4M",
                     o);
     }},
    {"dc_precision_11", "ffmpeg", 1,
     [](const std::string& o) {
       return ffmpeg("352x288", 7, "-c:v mpeg2video -dc 11 -qscale:v 2 -g 6 -bf 1", o);
     }},
    {"chroma_422_interlaced", "ffmpeg", 2,
     [](const std::string& o) {
       return ffmpeg("352x288", 13,
                     "-c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -g 12 -bf 2 -b:v 6M", o);
     }},
    {"loaded_matrices", "ffmpeg", 1,
     [](const std::string& o) {
       std::string intra = "8", inter = "16";
       for (int i = 1; i < 64; ++i) {
         intra += "," + std::to_string(8 + i);
         inter += "," + std::to_string(16 + i / 2);
       }
       return ffmpeg("352x288", 13,
                     "-c:v mpeg2video -intra_matrix " + intra + " -inter_matrix " + inter +
                         " -g 12 -bf 2 -b:v 4M",
                     o);
     }},
    {"mpeg2enc_mpeg1", "mpeg2enc", 1,
     [](const std::string& o) { return mpeg2enc("352x288", 13, "25", "-f 0 -b 1150", o); }},
    {"mpeg2enc_dual_prime", "mpeg2enc", 1,
     [](const std::string& o) {
       return mpeg2enc("352x288", 13, "25", "-f 3 -I 1 --dualprime-mpeg2 -R 0 -b 4000", o);
     }},
    {"mpeg2enc_kvcd_matrices_dc10", "mpeg2enc", 1,
     [](const std::string& o) {
       return mpeg2enc("352x288", 13, "25", "-f 3 -I 1 -K kvcd -D 10 -b 4000", o);
     }},
    {"mpeg2enc_dvd_pulldown", "mpeg2enc", 1,
     [](const std::string& o) {
       return mpeg2enc("720x480", 12, "24000/1001", "-f 8 -p -F 4 -n n", o);
     }},
};

std::string describe(const dectest::Difference& d) {
  char line[160];
  std::snprintf(line, sizeof line, "worst %.2f dB, max difference %d %s", d.worst_psnr, d.max_diff,
                d.first_problem.c_str());
  return line;
}

void expect_close(const char* kind, const char* oracle_name, const Decoded& ours,
                  const oracle::DecodeResult& theirs) {
  SCOPED_TRACE(std::string(kind) + " against " + oracle_name);
  ASSERT_TRUE(theirs.ran) << oracle_name << " is not installed";
  EXPECT_EQ(0, theirs.exit_code) << theirs.diagnostics;
  dectest::Difference d = dectest::compare(ours, theirs.pictures);
  EXPECT_TRUE(d.first_problem.empty()) << d.first_problem;
  EXPECT_GE(d.worst_psnr, kMinPsnr) << describe(d);
  EXPECT_LE(d.max_diff, kMaxDiff) << describe(d);
  std::printf("  %-44s %-8s %s\n", kind, oracle_name, describe(d).c_str());
}

TEST(DecoderStreams, MatchIndependentDecodersForEveryStreamKind) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed to make the streams";
  ASSERT_TRUE(oracle::oracle_tool_present("mpeg2enc")) << "mpeg2enc is needed to make the streams";
  for (const StreamKind& k : kKinds) {
    std::string path = tmp(std::string(k.name) + ".m2v");
    std::vector<uint8_t> stream = dectest::make_stream(k.command(path), path);
    ASSERT_FALSE(stream.empty()) << k.name << ": " << k.tool << " made no stream";
    Decoded ours = dectest::decode_stream(stream, 4096);
    EXPECT_FALSE(ours.status & tarnenc::DEC_PICTURE_ERRORS) << k.name;
    for (int info : ours.infos) EXPECT_EQ(0, info) << k.name;
    expect_close(k.name, "ffmpeg", ours, oracle::oracle_decode_ffmpeg(path, k.chroma_format));
    // mpeg2dec hands out the last reference only at a sequence end code,
    // which ffmpeg's streams lack.
    if (stream.size() < 4 || stream[stream.size() - 1] != 0xB7) {
      stream.insert(stream.end(), {0, 0, 1, 0xB7});
      ASSERT_TRUE(oracle::oracle_write_file(path, stream));
    }
    expect_close(k.name, "mpeg2dec", ours, oracle::oracle_decode_mpeg2dec(path, k.chroma_format));
    std::remove(path.c_str());
  }
}

// No installed encoder makes field pictures (mpeg2enc's per-field mode
// crashes, ffmpeg has none), so the stream is built here bit by bit. It is
// checked against libmpeg2, and against ffmpeg's luma (with its error
// detection raised ffmpeg fails every field pair: its error concealment
// counts the other field's macroblocks as missing at the end of a field).
TEST(DecoderStreams, FieldPicturesMatchIndependentDecoders) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed";
  std::vector<uint8_t> stream = dectest::field_picture_stream();
  std::string path = tmp("field_pictures.m2v");
  ASSERT_TRUE(oracle::oracle_write_file(path, stream));
  Decoded ours = dectest::decode_stream(stream, 4096);
  ASSERT_EQ(4u, ours.pictures.size());
  for (int info : ours.infos) EXPECT_EQ(0, info);
  expect_close("field_pictures", "mpeg2dec", ours, oracle::oracle_decode_mpeg2dec(path, 1));
  const oracle::DecodeResult ff = oracle::oracle_decode_ffmpeg_lenient(path, 1);
  EXPECT_EQ(0, ff.exit_code);
  ASSERT_EQ(ours.pictures.size(), ff.pictures.size());
  for (size_t k = 0; k < ff.pictures.size(); ++k)
    EXPECT_TRUE(ours.pictures[k].y == ff.pictures[k].y) << "picture " << k;
  std::remove(path.c_str());
}

TEST(DecoderStreams, ChunksOfAnySizeDecodeIdentically) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed to make the streams";
  ASSERT_TRUE(oracle::oracle_tool_present("mpeg2enc")) << "mpeg2enc is needed to make the streams";
  const StreamKind* kinds[] = {&kKinds[1], &kKinds[4], &kKinds[7]};
  for (const StreamKind* k : kinds) {
    std::string path = tmp(std::string(k->name) + "_chunks.m2v");
    std::vector<uint8_t> stream = dectest::make_stream(k->command(path), path);
    ASSERT_FALSE(stream.empty()) << k->name;
    Decoded whole = dectest::decode_stream(stream, stream.size());
    ASSERT_FALSE(whole.pictures.empty());
    for (size_t chunk : {1u, 7u, 188u, 4096u}) {
      Decoded part = dectest::decode_stream(stream, chunk);
      dectest::Difference d = dectest::compare(part, whole.pictures);
      EXPECT_TRUE(d.first_problem.empty())
          << k->name << " chunk " << chunk << ": " << d.first_problem;
      EXPECT_EQ(0, d.max_diff) << k->name << " chunk " << chunk;
    }
    std::remove(path.c_str());
  }
  std::vector<uint8_t> fields = dectest::field_picture_stream();
  Decoded whole = dectest::decode_stream(fields, fields.size());
  for (size_t chunk : {1u, 7u, 188u}) {
    dectest::Difference d = dectest::compare(dectest::decode_stream(fields, chunk), whole.pictures);
    EXPECT_EQ(0, d.max_diff) << "field pictures, chunk " << chunk << d.first_problem;
  }
}

#ifndef _WIN32
// The Windows build has these streams made on the Linux side, which runs a
// handed-over command only when it is a pipeline of the two encoders that
// names no path: every stream kind here must pass, anything else must not.
TEST(DecoderStreams, TheLinuxSideRunsOnlyEncoderCommandsThatNameNoPath) {
  for (const StreamKind& k : kKinds)
    EXPECT_TRUE(oracle::oracle_encoder_command_allowed(k.command("@OUT@"))) << k.name;
  const char* refused[] = {
      "ffmpeg -f lavfi -i testsrc2 -f mpeg2video",  // no output
      "ffmpeg -i @OUT@ -f mpeg2video @OUT@",        // two outputs
      "ffmpeg -f lavfi -i testsrc2 -f mpeg2video @OUT@ 2>/dev/null",
      "ffmpeg -i /etc/passwd -f rawvideo @OUT@",  // a path
      "ffmpeg -i ../x -f rawvideo @OUT@",
      "ffmpeg -f lavfi -i testsrc2 @OUT@; rm x",  // a second command
      "ffmpeg -f lavfi -i testsrc2 @OUT@ && rm x",
      "ffmpeg -f lavfi -i testsrc2 $(rm) @OUT@",
      "ffmpeg -f lavfi -i testsrc2 - | sh -c x @OUT@",  // another program
      "sh -c ffmpeg @OUT@",
      "ffmpeg -f lavfi -i testsrc2 - | | mpeg2enc -o @OUT@",
      "ffmpeg -f lavfi -i testsrc2 'x' -o @OUT@",
  };
  for (const char* c : refused) EXPECT_FALSE(oracle::oracle_encoder_command_allowed(c)) << c;
}
#endif

}  // namespace
