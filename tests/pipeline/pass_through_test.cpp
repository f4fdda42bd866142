// Pre-encoded pictures through the whole encoder: streams made by ffmpeg are
// handed over picture by picture (PUT_RAW_PICTURE), alone or between frames
// of pixels, whole, too large, of the wrong kind or corrupt. The output must
// decode in both independent decoders frame for frame and match the encoder's
// reconstruction; pictures written through must decode exactly as the input
// did; the decoder buffer must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "common/context.h"
#include "elementary_stream.h"
#include "encode_harness.h"
#include "host_streams.h"
#include "oracle_decoders.h"
#include "pipeline/frame_input.h"
#include "pipeline/source_queue_state.h"
#include "pipeline_stream.h"
#include "tarnenc/tarnenc.h"

using namespace pipetest;

namespace {

std::string temp(const std::string& name) { return oracle::oracle_temp_path("pass_" + name); }

// A stream of mjpegtools' mpeg2enc over the same pattern (`args` its options).
std::vector<uint8_t> mpeg2enc_stream(const std::string& name, int w, int h, int frames,
                                     const std::string& args) {
  const std::string path = temp(name);
  const std::string cmd =
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
      std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) +
      " -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 " + args + " -o " + path;
  std::vector<uint8_t> b = oracle::oracle_make_stream(cmd, path);
  EXPECT_FALSE(b.empty()) << cmd;
  std::remove(path.c_str());
  return b;
}

// A stream of ffmpeg's own encoder over a moving test pattern.
std::vector<uint8_t> ffmpeg_stream(const std::string& name, int w, int h, int frames,
                                   const std::string& codec) {
  const std::string path = temp(name);
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
      std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) + " " + codec + " -f " +
      "mpeg2video " + path;
  std::vector<uint8_t> b = oracle::oracle_make_stream(cmd, path);
  EXPECT_FALSE(b.empty()) << cmd;
  std::remove(path.c_str());
  return b;
}

struct Decodes {
  oracle::DecodeResult ffmpeg, mpeg2dec;
};

// Both decoders over a stream (a sequence end code is added when it has none,
// so that mpeg2dec gives out its last pictures too). The constant-rate
// streams of these tests stuff: ffmpeg decodes them without its bitstream
// check (see oracle_decode_ffmpeg).
Decodes decode_both(std::vector<uint8_t> bytes, const std::string& name, int chroma) {
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  if (bytes.size() < 4 || !std::equal(bytes.end() - 4, bytes.end(), kEnd))
    bytes.insert(bytes.end(), kEnd, kEnd + 4);
  const std::string path = temp(name);
  oracle::oracle_write_file(path, bytes);
  Decodes d{oracle::oracle_decode_ffmpeg(path, chroma, true),
            oracle::oracle_decode_mpeg2dec(path, chroma)};
  // ffmpeg repeats a filtered timestamp complaint as "Last message repeated".
  std::string kept;
  std::istringstream lines(d.ffmpeg.diagnostics);
  for (std::string line; std::getline(lines, line);)
    if (line.find("Last message repeated") == std::string::npos) kept += line + "\n";
  d.ffmpeg.diagnostics = kept == "\n" ? "" : kept;
  std::remove(path.c_str());
  return d;
}

bool same_picture(const oracle::DecodedPicture& a, const oracle::DecodedPicture& b) {
  return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// One instance fed pre-encoded pictures and pixel frames, with the
// reconstruction of every frame coming back.
struct PassHost {
  mpeg_v_settings s;
  EncoderContext* enc = nullptr;
  tarnhost::MemoryStream* out = nullptr;
  int w, h, chroma;
  std::deque<std::vector<uint8_t>> recon;
  std::deque<OutputFrameDesc> descs;
  std::vector<int> results;
  bool done = false;

  PassHost(int width, int height, bool mpeg2, int chroma_format, double bit_rate, bool threaded,
           int vbv = 112, uint32_t init_options = 0, bool interlaced = false)
      : w(width), h(height), chroma(chroma_format) {
    captured_messages().clear();
    tarnEncDefaults(&s, mpeg2 ? TARNENC_PRESET_MPEG2 : TARNENC_PRESET_MPEG1, 1);
    s.horizontal_size = w;
    s.vertical_size = h;
    s.constrained = 0;
    s.chroma_format = chroma_format;
    if (mpeg2 && chroma_format == 2) s.profile = 7;  // 4:2:2 profile
    s.bitrate_mode = 1;
    s.fixed_vbv_delay = 0;
    s.bit_rate = s.max_bit_rate = bit_rate;
    s.avg_bit_rate = 0;
    s.min_bit_rate = 0;
    s.vbv_buffer_size = vbv;
    s.size_alignment_log2 = 0;
    s.progressive_sequence = interlaced ? 0 : 1;
    s.progressive_frame = interlaced ? 0 : 1;
    if (interlaced) s.topfirst = 1;
    if (!interlaced)
      for (auto& t : s.frame_pred_dct_tab) t = 1;
    for (int k = 1; k < 8; ++k)
      if (s.motion_data[k].forw_hor_f_code == 0) s.motion_data[k] = s.motion_data[k - 1];
    if (!threaded) s.settings_flags |= 0x20000;
    enc = tarnEncNew(capturing_resolver(), &s, 0, -1, 0, 0);
    out = tarnhost::memory_stream_open(65536);
    EXPECT_NE(enc, nullptr);
    if (enc) {
      EXPECT_EQ(tarnEncInit(enc, &out->bs, init_options, nullptr), 0);
    }
  }
  ~PassHost() {
    if (enc && !done) tarnEncDone(enc, 1);
    if (enc) tarnEncFree(enc);
    tarnhost::memory_stream_close(out);
  }
  size_t frame_bytes() const {
    return size_t(w) * h + 2 * size_t(w / 2) * (chroma == 2 ? h : h / 2);
  }
  OutputFrameDesc* add_recon() {
    recon.emplace_back(frame_bytes());
    descs.emplace_back();
    OutputFrameDesc& d = descs.back();
    std::memset(&d, 0, sizeof d);
    uint8_t* b = recon.back().data();
    const size_t luma = size_t(w) * h, c = (frame_bytes() - luma) / 2;
    d.width = w;
    d.height = h;
    d.fourcc =
        chroma == 2 ? TARNENC_FOURCC('Y', 'V', '1', '6') : TARNENC_FOURCC('I', '4', '2', '0');
    d.plane[0] = b;
    d.plane[1] = b + luma + (chroma == 2 ? c : 0);  // YV16 carries Cr first
    d.plane[2] = b + luma + (chroma == 2 ? 0 : c);
    d.stride[0] = w;
    d.stride[1] = d.stride[2] = w / 2;
    return &d;
  }
  // A pre-encoded picture, with the frame's pixels when given.
  int put_raw(const uint8_t* data, size_t size, const std::vector<uint8_t>* pixels = nullptr,
              uint32_t raw_flags = 0) {
    RawPictureDesc d{};
    d.flags = raw_flags;
    d.data = data;
    d.size = int32_t(size);
    void* opts[2] = {add_recon(), &d};
    const int r = tarnEncPutFrame(enc, pixels ? pixels->data() : nullptr, w, w, h, fourcc(),
                                  PUT_RECON_OUT | PUT_RAW_PICTURE, opts);
    results.push_back(r);
    return r;
  }
  // A put with a pre-encoded picture's descriptor (or NULL) and no pixels.
  int put_desc(RawPictureDesc* d) {
    void* opts[2] = {add_recon(), d};
    const int r =
        tarnEncPutFrame(enc, nullptr, w, w, h, fourcc(), PUT_RECON_OUT | PUT_RAW_PICTURE, opts);
    results.push_back(r);
    return r;
  }
  int put_pixels(const std::vector<uint8_t>& pixels) {
    void* opts[1] = {add_recon()};
    const int r = tarnEncPutFrame(enc, pixels.data(), w, w, h, fourcc(), PUT_RECON_OUT, opts);
    results.push_back(r);
    return r;
  }
  uint32_t fourcc() const {
    return chroma == 2 ? TARNENC_FOURCC('Y', 'V', '1', '6') : TARNENC_FOURCC('I', '4', '2', '0');
  }
  void finish() { tarnEncDone(enc, 0); }
  // Reconstruction of frame k as one planar picture (Y, Cb, Cr).
  oracle::DecodedPicture recon_picture(size_t k) const {
    oracle::DecodedPicture p;
    const size_t luma = size_t(w) * h, c = (frame_bytes() - luma) / 2;
    const uint8_t* b = recon[k].data();
    const bool yv16 = chroma == 2;
    p.y.assign(b, b + luma);
    p.cb.assign(b + luma + (yv16 ? c : 0), b + luma + (yv16 ? c : 0) + c);
    p.cr.assign(b + luma + (yv16 ? 0 : c), b + luma + (yv16 ? 0 : c) + c);
    return p;
  }
  bool recon_filled(size_t k) const { return descs[k].flags & OUTPUT_FRAME_FILLED; }
};

// The frame a decoder gave, as a planar picture the host can put (YV16 order
// for 4:2:2).
std::vector<uint8_t> pixels_of(const oracle::DecodedPicture& p, int chroma) {
  std::vector<uint8_t> b(p.y);
  const auto& first = chroma == 2 ? p.cr : p.cb;
  const auto& second = chroma == 2 ? p.cb : p.cr;
  b.insert(b.end(), first.begin(), first.end());
  b.insert(b.end(), second.begin(), second.end());
  return b;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w) {
  return oracle::oracle_psnr(a, oracle::PlaneRef{b.data(), w, w, int(a.size() / w)});
}

// Every decoded frame of both decoders matches the encoder's reconstruction.
// (A frame that repeats the one before it has no reconstruction of its own:
// `repeated` names it.)
void expect_decodes_match_recon(const PassHost& host, const Decodes& d, size_t frames,
                                int repeated = -1) {
  for (const oracle::DecodeResult* r : {&d.ffmpeg, &d.mpeg2dec}) {
    ASSERT_TRUE(r->clean()) << r->diagnostics;
    ASSERT_EQ(r->pictures.size(), frames);
    // The library hands reconstructions back in the planar 4:2:0 codes only.
    for (size_t k = 0; k < frames && host.chroma == 1; ++k) {
      if (int(k) == repeated) {
        EXPECT_GE(psnr(r->pictures[k].y, r->pictures[k - 1].y, host.w), 45.0);
        continue;
      }
      ASSERT_TRUE(host.recon_filled(k)) << k;
      const oracle::DecodedPicture rec = host.recon_picture(k);
      EXPECT_GE(psnr(r->pictures[k].y, rec.y, host.w), 45.0) << "frame " << k;
      EXPECT_GE(psnr(r->pictures[k].cb, rec.cb, host.w / 2), 45.0) << "frame " << k;
    }
  }
}

bool tools_present() {
  return oracle::oracle_tool_present("ffmpeg") && oracle::oracle_tool_present("mpeg2dec");
}

// A loaded matrix (ffmpeg's list form): the stream's sequence header
// carries it, and so must the encoder's.
const std::string kMatrix = [] {
  std::string m = "8";
  for (int i = 1; i < 63; ++i) m += ",16";
  return m + ",24";
}();

struct FitCase {
  const char* name;
  int w, h;
  bool mpeg2;
  int chroma;
  const char* codec;
  bool interlaced = false;
};

}  // namespace

// A stream that fits the encoder's buffer model is written through whole: the
// output decodes exactly as the input did, in both decoders, while its
// sequence, GOP and picture headers are the encoder's (its own bit rate and
// real vbv_delay values where ffmpeg wrote 0xFFFF), and the buffer holds.
TEST(PassThrough, StreamThatFitsIsWrittenThroughBitExact) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  const FitCase cases[] = {
      {"mpeg2_ibbp", 352, 288, true, 1, "-c:v mpeg2video -b:v 1200k -g 12 -bf 2"},
      {"mpeg2_matrices", 352, 288, true, 1,
       "-c:v mpeg2video -b:v 1200k -g 12 -bf 2 -intra_vlc 1 -non_linear_quant 1 -qmax 28"},
      {"mpeg1_ibp", 352, 240, false, 1, "-c:v mpeg1video -b:v 1000k -g 15 -bf 1"},
      {"mpeg2enc", 352, 288, true, 1, "-f 3 -b 2000 -g 6 -G 12"},
      {"mpeg2_interlaced", 352, 288, true, 1,
       "-c:v mpeg2video -b:v 1500k -g 12 -bf 2 -flags +ildct+ilme -alternate_scan 1 -top 1", true},
      {"mpeg2_422_interlaced", 352, 288, true, 2,
       "-pix_fmt yuv422p -c:v mpeg2video -b:v 2000k -g 12 -bf 2 -flags +ildct+ilme -top 1", true},
  };
  ASSERT_TRUE(oracle::oracle_tool_present("mpeg2enc")) << "mpeg2enc (mjpegtools) is needed";
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string codec = c.codec;
    if (std::strstr(c.name, "matrices"))
      codec += " -intra_matrix " + kMatrix + " -inter_matrix " + kMatrix;
    const std::string file = std::string(c.name) + ".m2v";
    const std::vector<uint8_t> in = std::strcmp(c.name, "mpeg2enc")
                                        ? ffmpeg_stream(file, c.w, c.h, 24, codec)
                                        : mpeg2enc_stream(file, c.w, c.h, 24, codec);
    const tarnhost::EsStream es = tarnhost::split_elementary_stream(in);
    ASSERT_TRUE(es.error.empty()) << es.error;
    ASSERT_EQ(es.display_order.size(), 24u);
    PassHost host(c.w, c.h, c.mpeg2, c.chroma, 8000000, true, 112, 0, c.interlaced);
    for (size_t k : es.display_order)
      host.put_raw(in.data() + es.pictures[k].begin, es.pictures[k].end - es.pictures[k].begin);
    host.finish();
    for (int r : host.results) EXPECT_EQ(r, 0);
    const Decodes want = decode_both(in, "in.m2v", c.chroma);
    const Decodes got = decode_both(host.out->bytes, "out.m2v", c.chroma);
    ASSERT_TRUE(want.ffmpeg.clean())
        << want.ffmpeg.exit_code << " [" << want.ffmpeg.diagnostics << "]";
    ASSERT_TRUE(want.mpeg2dec.clean()) << want.mpeg2dec.diagnostics;
    expect_decodes_match_recon(host, got, 24);
    for (size_t k = 0; k < 24; ++k) {
      EXPECT_TRUE(same_picture(got.ffmpeg.pictures[k], want.ffmpeg.pictures[k])) << k;
      EXPECT_TRUE(same_picture(got.mpeg2dec.pictures[k], want.mpeg2dec.pictures[k])) << k;
    }
    const StreamInfo si = parse_stream(host.out->bytes);
    ASSERT_TRUE(si.error.empty()) << si.error;
    EXPECT_EQ(si.seq.bit_rate, 8000000u);
    EXPECT_EQ(si.seq.mpeg2, c.mpeg2);
    ASSERT_EQ(si.pictures.size(), 24u);
    for (const PictureInfo& p : si.pictures) EXPECT_NE(p.vbv_delay, 0xFFFF);
    const BufferCheck vbv = check_cbr_buffer(host.out->bytes, si);
    EXPECT_TRUE(vbv.ok) << vbv.problem;
    EXPECT_EQ(display_types(si), display_types(parse_stream(in)));
    if (!c.interlaced) continue;
    // In a progressive sequence interlaced pictures are coded afresh: every
    // picture of the output is a progressive frame, decoded as reconstructed.
    PassHost progressive(c.w, c.h, true, c.chroma, 8000000, true);
    for (size_t k : es.display_order)
      progressive.put_raw(in.data() + es.pictures[k].begin,
                          es.pictures[k].end - es.pictures[k].begin);
    progressive.finish();
    expect_decodes_match_recon(progressive,
                               decode_both(progressive.out->bytes, "prog.m2v", c.chroma), 24);
    for (const PictureInfo& p : parse_stream(progressive.out->bytes).pictures)
      EXPECT_TRUE(p.progressive_frame);
  }
}

namespace {

struct StreamPictures {
  std::vector<uint8_t> bytes;
  tarnhost::EsStream es;
  // Picture of display position k: its bytes.
  std::vector<uint8_t> picture(size_t k) const {
    const tarnhost::EsPicture& p = es.pictures[es.display_order[k]];
    return std::vector<uint8_t>(bytes.begin() + long(p.begin), bytes.begin() + long(p.end));
  }
};

StreamPictures stream_pictures(const std::string& name, int w, int h, int frames,
                               const std::string& codec) {
  StreamPictures s;
  s.bytes = ffmpeg_stream(name, w, h, frames, codec);
  s.es = tarnhost::split_elementary_stream(s.bytes);
  EXPECT_TRUE(s.es.error.empty()) << s.es.error;
  EXPECT_EQ(s.es.display_order.size(), size_t(frames));
  return s;
}

// What a frame of the mixed input is made of.
enum class Put { raw, pixels, large, wrong_type, other_size };

}  // namespace

// Pre-encoded pictures and frames of pixels interleaved, GOP by GOP, with
// loaded matrices in the pre-encoded stream: a GOP whose I picture is too
// large for the buffer model is coded afresh (and its P pictures with it), a
// picture of a reserved type or of another size is coded from the frame's
// pixels, and what follows them is coded afresh until the next I picture.
// Nothing is lost, the output decodes in both decoders as the encoder
// reconstructed it, the buffer holds, and the pictures written through decode
// exactly as in the input.
TEST(PassThrough, MixedInputKeepsTheStreamWhole) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  const int w = 720, h = 576, n = 36;
  const std::string gop = " -g 6 -bf 0 -flags +cgop -sc_threshold 1000000000";
  const StreamPictures a = stream_pictures(
      "a.m2v", w, h, n,
      "-c:v mpeg2video -b:v 1200k -intra_matrix " + kMatrix + " -inter_matrix " + kMatrix + gop);
  const StreamPictures large = stream_pictures(
      "large.m2v", w, h, n, "-vf noise=alls=60:allf=t -c:v mpeg2video -q:v 1" + gop);
  const StreamPictures small = stream_pictures("small.m2v", 176, 144, n, "-c:v mpeg2video" + gop);
  const Decodes a_decoded = decode_both(a.bytes, "a_in.m2v", 1);
  const Decodes large_decoded = decode_both(large.bytes, "large_in.m2v", 1);
  ASSERT_EQ(a_decoded.ffmpeg.pictures.size(), size_t(n));
  ASSERT_EQ(large_decoded.ffmpeg.pictures.size(), size_t(n));
  std::vector<Put> plan(n, Put::raw);
  for (int k = 6; k < 12; ++k) plan[k] = Put::pixels;
  for (int k = 12; k < 18; ++k) plan[k] = Put::large;
  plan[27] = Put::wrong_type;
  plan[30] = Put::other_size;  // an I picture, with its sequence header
  // Written through and decoded as in the input: whole GOPs of the stream,
  // and the pictures before the odd ones in theirs.
  std::vector<bool> exact(n, false);
  for (int k : {0, 1, 2, 3, 4, 5, 18, 19, 20, 21, 22, 23, 24, 25, 26}) exact[k] = true;
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "encoder thread" : "no encoder thread");
    // The large I picture cannot fit the decoder buffer (112 x 16 kbit).
    PassHost host(w, h, true, 1, 8000000, threaded);
    for (int k = 0; k < n; ++k) {
      const std::vector<uint8_t> pixels = pixels_of(a_decoded.ffmpeg.pictures[k], 1);
      std::vector<uint8_t> pic = plan[k] == Put::large        ? large.picture(k)
                                 : plan[k] == Put::other_size ? small.picture(k)
                                                              : a.picture(k);
      if (plan[k] == Put::pixels) {
        host.put_pixels(pixels);
        continue;
      }
      if (plan[k] == Put::wrong_type) {
        // picture_coding_type 4 (a D picture) in its header
        size_t pos = 0;
        while (!(pic[pos] == 0 && pic[pos + 1] == 0 && pic[pos + 2] == 1 && pic[pos + 3] == 0))
          ++pos;
        pic[pos + 5] = uint8_t((pic[pos + 5] & ~0x38) | (4 << 3));
      }
      host.put_raw(pic.data(), pic.size(), &pixels);
    }
    host.finish();
    for (size_t k = 0; k < host.results.size(); ++k) EXPECT_EQ(host.results[k], 0) << k;
    const Decodes got = decode_both(host.out->bytes, "mixed_out.m2v", 1);
    expect_decodes_match_recon(host, got, n);
    for (int k = 0; k < n; ++k) {
      const auto& out = got.ffmpeg.pictures[k];
      if (exact[k]) {
        EXPECT_TRUE(same_picture(out, a_decoded.ffmpeg.pictures[k])) << k;
        EXPECT_TRUE(same_picture(got.mpeg2dec.pictures[k], a_decoded.mpeg2dec.pictures[k])) << k;
      }
      // Coded afresh, the content is what was put (decoded or given; the large
      // pictures are of pure noise, coded at a tenth of their size).
      const auto& shown =
          plan[k] == Put::large ? large_decoded.ffmpeg.pictures[k] : a_decoded.ffmpeg.pictures[k];
      EXPECT_GE(psnr(out.y, shown.y, w), plan[k] == Put::large ? 15.0 : 30.0) << k;
    }
    const StreamInfo si = parse_stream(host.out->bytes);
    ASSERT_TRUE(si.error.empty()) << si.error;
    EXPECT_EQ(si.pictures.size(), size_t(n));
    const BufferCheck vbv = check_cbr_buffer(host.out->bytes, si);
    EXPECT_TRUE(vbv.ok) << vbv.problem;
    // The large I picture was coded afresh: none of its slice data is in the output.
    const std::vector<uint8_t> big = large.picture(12);
    EXPECT_GT(big.size(), 112u * 2048);
    const auto probe = big.begin() + long(big.size() / 2);
    EXPECT_EQ(std::search(host.out->bytes.begin(), host.out->bytes.end(), probe, probe + 64),
              host.out->bytes.end());
    EXPECT_TRUE(std::any_of(captured_messages().begin(), captured_messages().end(),
                            [](const std::string& m) {
                              return m.find("does not fit the stream") != std::string::npos;
                            }));
  }
}

// Corrupt pre-encoded pictures (bytes flipped inside slices, a picture cut
// short, one cut inside its header, one with its slices gone) and a picture
// too large for the raw-picture FIFO: the encoder goes on, every frame is
// coded, the output stays decodable in both decoders as the encoder
// reconstructed it, and the pictures after the damage that do not depend on
// it are still written through exactly.
TEST(PassThrough, CorruptAndOversizedPicturesKeepTheOutputDecodable) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  const int w = 352, h = 288, n = 36;
  const StreamPictures a = stream_pictures(
      "c.m2v", w, h, n,
      "-c:v mpeg2video -b:v 1200k -g 6 -bf 2 -flags +cgop -sc_threshold 1000000000");
  const Decodes a_decoded = decode_both(a.bytes, "c_in.m2v", 1);
  ASSERT_EQ(a_decoded.ffmpeg.pictures.size(), size_t(n));
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "encoder thread" : "no encoder thread");
    PassHost host(w, h, true, 1, 8000000, threaded);
    for (int k = 0; k < n; ++k) {
      std::vector<uint8_t> pic = a.picture(k);
      const size_t size = pic.size();
      if (k == 7 || k == 9)  // flipped bytes in the slice data
        for (size_t i = size / 3; i < size; i += size / 7) pic[i] ^= 0x5A;
      if (k == 13) pic.resize(size / 2);                // cut short
      if (k == 19) pic.resize(pic.size() - size + 60);  // cut near the picture header
      if (k == 25) {  // its slices gone, 2 MB of zero bytes instead: more than the FIFO holds
        pic.resize(64);
        pic.resize(2 << 20, 0);
      }
      const std::vector<uint8_t> pixels = pixels_of(a_decoded.ffmpeg.pictures[k], 1);
      host.put_raw(pic.data(), pic.size(), k == 25 ? nullptr : &pixels);
    }
    host.finish();
    for (size_t k = 0; k < host.results.size(); ++k) EXPECT_EQ(host.results[k], 0) << k;
    const Decodes got = decode_both(host.out->bytes, "corrupt_out.m2v", 1);
    expect_decodes_match_recon(host, got, n, 25);
    EXPECT_EQ(parse_stream(host.out->bytes).pictures.size(), size_t(n));
    // The GOPs before the damage and the last one are the input's.
    for (int k : {0, 1, 2, 3, 31, 32, 33, 34}) {
      EXPECT_TRUE(same_picture(got.ffmpeg.pictures[k], a_decoded.ffmpeg.pictures[k])) << k;
    }
    EXPECT_TRUE(std::any_of(captured_messages().begin(), captured_messages().end(),
                            [](const std::string& m) {
                              return m.find("no free space in raw_fifo") != std::string::npos;
                            }));
  }
}

namespace {

// Headers of pre-encoded pictures, byte by byte, for a 352x288 MPEG-2 4:2:0
// instance: its own sequence header and extension, and other kinds.
const std::vector<uint8_t> seq = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
const std::vector<uint8_t> seq_other = {0,    0,    1,    0xB3, 0x0B, 0x00,
                                        0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18};  // 176x144
const std::vector<uint8_t> ext420 = {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
const std::vector<uint8_t> ext422 = {0, 0, 1, 0xB5, 0x14, 0x8C, 0x00, 0x01, 0x00, 0x00};
const std::vector<uint8_t> coding = {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80};
const std::vector<uint8_t> coding_top_field = {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF1, 0x41, 0x00};
const std::vector<uint8_t> slice = {0, 0, 1, 1, 0x0A, 0xBC};

std::vector<uint8_t> picture(int type, size_t header_bytes) {
  std::vector<uint8_t> p = {0, 0, 1, 0, 0x00, uint8_t(type << 3), 0xFF, 0xF8, 0x00};
  p.resize(header_bytes);
  return p;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

}  // namespace

// What the put thread accepts as a pre-encoded picture of this stream: the
// whole picture header inside the host's bytes, one of the three picture
// types, the encoder's size, chroma format and MPEG version. Everything else
// is coded from the frame's pixels.
TEST(PassThrough, OnlyPicturesOfTheStreamAreStored) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    tarnenc::RawStoreResult result;
  } cases[] = {
      {"I picture of the stream", cat({seq, ext420, picture(1, 9), coding, slice}),
       tarnenc::RAW_STORED},
      {"P picture, header whole", cat({picture(2, 9), coding, slice}), tarnenc::RAW_STORED},
      {"P picture, header cut", picture(2, 8), tarnenc::RAW_NOT_USED},
      {"I picture, header cut", picture(1, 7), tarnenc::RAW_NOT_USED},
      {"D picture", cat({picture(4, 9), coding, slice}), tarnenc::RAW_NOT_USED},
      {"MPEG-1 picture", cat({seq, picture(1, 9), slice}), tarnenc::RAW_NOT_USED},
      {"another size", cat({seq_other, ext420, picture(1, 9), coding, slice}),
       tarnenc::RAW_NOT_USED},
      {"4:2:2", cat({seq, ext422, picture(1, 9), coding, slice}), tarnenc::RAW_NOT_USED},
      {"no picture", cat({seq, ext420}), tarnenc::RAW_NOT_USED},
  };
  PassHost host(352, 288, true, 1, 8000000, false);
  for (const Case& c : cases) {
    tarnenc::SourceBuffer buf{};
    RawPictureDesc d{};
    d.data = c.data.data();
    d.size = int32_t(c.data.size());
    EXPECT_EQ(tarnenc::store_raw_picture(host.enc, &buf, &d), c.result) << c.what;
    if (c.result == tarnenc::RAW_STORED) {
      EXPECT_EQ(buf.raw_picture_size, int32_t(c.data.size()) - buf.raw_header_offset) << c.what;
      EXPECT_EQ(buf.raw_stored_size, buf.raw_picture_size + buf.raw_header_offset + 8 + 1024);
    }
  }
}

// With INIT_RAW_DECODE_ON_REQUEST the host answers for its pictures: those
// without RAW_PICTURE_DECODE_ALWAYS are written through as they are, even
// where the buffer model would have them coded afresh; those with it are
// decoded and judged as usual, and come back as the reconstruction.
TEST(PassThrough, DecodeOnRequestWritesThePicturesAsTheyAre) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  const int w = 352, h = 288, n = 12;
  const StreamPictures a = stream_pictures(
      "r.m2v", w, h, n, "-c:v mpeg2video -q:v 2 -g 12 -bf 0 -sc_threshold 1000000000");
  const Decodes a_decoded = decode_both(a.bytes, "r_in.m2v", 1);
  // 1.5 Mbit/s: far less than these pictures need.
  PassHost host(w, h, true, 1, 1500000, true, 112, INIT_RAW_DECODE_ON_REQUEST);
  for (int k = 0; k < n; ++k) {
    const std::vector<uint8_t> pic = a.picture(k);
    host.put_raw(pic.data(), pic.size(), nullptr, k == 0 ? RAW_PICTURE_DECODE_ALWAYS : 0);
  }
  host.finish();
  for (int r : host.results) EXPECT_EQ(r, 0);
  const Decodes got = decode_both(host.out->bytes, "r_out.m2v", 1);
  ASSERT_TRUE(got.mpeg2dec.clean()) << got.mpeg2dec.diagnostics;
  ASSERT_EQ(got.mpeg2dec.pictures.size(), size_t(n));
  for (int k = 0; k < n; ++k)
    EXPECT_TRUE(same_picture(got.mpeg2dec.pictures[k], a_decoded.mpeg2dec.pictures[k])) << k;
  // The I picture was decoded: its reconstruction is the input's picture.
  ASSERT_TRUE(host.recon_filled(0));
  EXPECT_GE(psnr(host.recon_picture(0).y, a_decoded.ffmpeg.pictures[0].y, w), 45.0);
}

namespace {

// A flat 4:2:0 frame of the given luma: frames of levels 12 apart are
// 26 dB apart, so a decoded frame says which one it shows.
std::vector<uint8_t> flat_frame(int w, int h, int level) {
  std::vector<uint8_t> f(size_t(w) * h * 3 / 2, 128);
  std::fill(f.begin(), f.begin() + long(w) * h, uint8_t(level));
  return f;
}

bool logged(const std::string& a, const std::string& b) {
  return std::any_of(captured_messages().begin(), captured_messages().end(),
                     [&](const std::string& m) {
                       return m.find(a) != std::string::npos && m.find(b) != std::string::npos;
                     });
}

struct UnusableCase {
  const char* name;
  std::vector<uint8_t> data;
  const char* reason;      // as the message gives it
  bool descriptor = true;  // false: a NULL descriptor
  int32_t size = -1;       // else the data's size
  uint32_t raw_flags = 0;
};

}  // namespace

// A pre-encoded picture the encoder cannot use, put without pixels: as the
// first frame there is nothing to show in its place and the put is refused
// (answer 2, a message naming the frame and the reason); later it repeats
// the frame before it, with a warning naming the frame, and every put answers
// 0. The output decodes in both decoders with one frame per accepted put, the
// repeated frames showing the one before them (not what their buffers held),
// and the statistics record counts them.
TEST(PassThrough, UnusablePicturesWithoutPixelsRepeatTheFrameBefore) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  const int w = 352, h = 288;
  const std::vector<uint8_t> own_i = cat({seq, ext420, picture(1, 9), coding, slice});
  const UnusableCase cases[] = {
      {"null descriptor", {}, "no picture descriptor", false},
      {"size 0", own_i, "no picture data", true, 0},
      {"no start code", std::vector<uint8_t>(300, 0x5A), "no picture header"},
      {"header cut", picture(1, 7), "no picture header"},
      {"type 0", cat({seq, ext420, picture(0, 9), coding, slice}), "picture type"},
      {"type 4", cat({seq, ext420, picture(4, 9), coding, slice}), "picture type"},
      {"MPEG-1", cat({seq, picture(1, 9), slice}), "MPEG version"},
      {"another size", cat({seq_other, ext420, picture(1, 9), coding, slice}), "picture size"},
      {"4:2:2", cat({seq, ext422, picture(1, 9), coding, slice}), "chroma format"},
      {"lone field", cat({seq, ext420, picture(1, 9), coding_top_field, slice}),
       "a field without the field that completes its frame"},
      {"never stored", own_i, "its data was never stored", true, -1, 0x1000000},
  };
  for (const UnusableCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawPictureDesc d{};
    d.flags = c.raw_flags;
    d.data = c.data.empty() ? nullptr : c.data.data();
    d.size = c.size >= 0 ? c.size : int32_t(c.data.size());
    RawPictureDesc* desc = c.descriptor ? &d : nullptr;
    {
      PassHost host(w, h, true, 1, 8000000, true);
      EXPECT_EQ(host.put_desc(desc), 2);
      EXPECT_TRUE(logged("frame 0 refused", c.reason));
      for (int k = 0; k < 3; ++k) EXPECT_EQ(host.put_pixels(flat_frame(w, h, 40 + 12 * k)), 0);
      host.finish();
      const Decodes got = decode_both(host.out->bytes, "unusable_first.m2v", 1);
      for (const oracle::DecodeResult* r : {&got.ffmpeg, &got.mpeg2dec}) {
        EXPECT_TRUE(r->clean()) << r->diagnostics;
        EXPECT_EQ(r->pictures.size(), 3u);
      }
    }
    for (bool threaded : {true, false}) {
      SCOPED_TRACE(threaded ? "encoder thread" : "no encoder thread");
      PassHost host(w, h, true, 1, 8000000, threaded);
      std::vector<std::vector<uint8_t>> shown;  // the luma each frame must show
      for (int k = 0; k < 12; ++k) {
        if (k == 8 || k == 9) {
          EXPECT_EQ(host.put_desc(desc), 0);
          shown.push_back(shown.back());
          continue;
        }
        const std::vector<uint8_t> f = flat_frame(w, h, 40 + 12 * k);
        EXPECT_EQ(host.put_pixels(f), 0);
        shown.emplace_back(f.begin(), f.begin() + long(w) * h);
      }
      host.finish();
      EXPECT_TRUE(logged("frame 8 repeats the frame before it", c.reason));
      EXPECT_TRUE(logged("frame 9 repeats the frame before it", c.reason));
      const Decodes got = decode_both(host.out->bytes, "unusable_later.m2v", 1);
      for (const oracle::DecodeResult* r : {&got.ffmpeg, &got.mpeg2dec}) {
        ASSERT_TRUE(r->clean()) << r->diagnostics;
        ASSERT_EQ(r->pictures.size(), 12u);
        for (size_t k = 0; k < 12; ++k)
          EXPECT_GE(psnr(r->pictures[k].y, shown[k], w), 35.0) << "frame " << k;
      }
      const auto stats = host.out->notifications(NOTIFY_FRAME_STATS);
      ASSERT_EQ(stats.size(), 12u);
      int32_t counts[3];
      std::memcpy(counts, stats.back()->info.data() + 8, sizeof counts);
      EXPECT_EQ(counts[0], 0);  // written through
      EXPECT_EQ(counts[1], 0);  // coded afresh
      EXPECT_EQ(counts[2], 2);  // repeated
    }
  }
}

namespace {

// Mean luma of decoded rows [y0, y1).
double mean_rows(const oracle::DecodedPicture& p, int w, int y0, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) sum += p.y[size_t(y) * w + x];
  return sum / (double(w) * (y1 - y0));
}

// Whether a mean is one of the flat levels 40 + 12k of frames k in [k0, k1].
bool one_of_levels(double mean, int k0, int k1) {
  for (int k = k0; k <= k1; ++k)
    if (std::abs(mean - (40 + 12 * k)) < 3) return true;
  return false;
}

}  // namespace

// A stored pre-encoded picture, put without pixels, that the decoder cannot
// read (its only slice is garbage) or reads only in part (cut in half): what
// the decoder did not reach shows an earlier frame still held (the frame
// before it, or the reference before that where the frames between were
// coded and released), never what the frame's buffer last held; a picture
// of which nothing was decoded repeats that frame whole. The first frame of
// a sequence has none: its undecoded part is black. A warning names the
// frame, both decoders read the output, and the statistics record counts
// the frame as repeated or as coded afresh.
TEST(PassThrough, PicturesThatCannotBeDecodedShowAnEarlierFrame) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  const int w = 352, h = 288;
  const std::string path = temp("grey_i.m2v");
  std::vector<uint8_t> cut = oracle::oracle_make_stream(
      "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xC8C8C8:size=352x288:rate=25 "
      "-frames:v 1 -c:v mpeg2video -q:v 2 -f mpeg2video " +
          path,
      path);
  std::remove(path.c_str());
  ASSERT_GT(cut.size(), 1000u);
  cut.resize(cut.size() / 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool whole;  // nothing of it decodes
  } const cases[] = {
      {"garbage slice", cat({seq, ext420, picture(1, 9), coding, slice}), true},
      {"cut in half", cut, false},
  };
  auto counts_of = [](const PassHost& host) {
    const auto stats = host.out->notifications(NOTIFY_FRAME_STATS);
    std::vector<int32_t> n(3, -1);
    if (!stats.empty()) std::memcpy(n.data(), stats.back()->info.data() + 8, 12);
    return n;  // written through, coded afresh, repeated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      PassHost host(w, h, true, 1, 8000000, true);
      EXPECT_EQ(host.put_raw(c.data.data(), c.data.size()), 0);
      for (int k = 1; k < 4; ++k) EXPECT_EQ(host.put_pixels(flat_frame(w, h, 40 + 12 * k)), 0);
      host.finish();
      EXPECT_TRUE(logged("frame 0", "black (no frame comes before it)"));
      const Decodes got = decode_both(host.out->bytes, "undecodable_first.m2v", 1);
      for (const oracle::DecodeResult* r : {&got.ffmpeg, &got.mpeg2dec}) {
        ASSERT_TRUE(r->clean()) << r->diagnostics;
        ASSERT_EQ(r->pictures.size(), 4u);
        EXPECT_LT(std::abs(mean_rows(r->pictures[0], w, h - 16, h) - 16), 3);
      }
      EXPECT_EQ(counts_of(host), (std::vector<int32_t>{0, c.whole ? 0 : 1, c.whole ? 1 : 0}));
    }
    for (bool threaded : {true, false}) {
      SCOPED_TRACE(threaded ? "encoder thread" : "no encoder thread");
      PassHost host(w, h, true, 1, 8000000, threaded);
      for (int k = 0; k < 12; ++k) {
        if (k == 8 || k == 9)
          EXPECT_EQ(host.put_raw(c.data.data(), c.data.size()), 0);
        else
          EXPECT_EQ(host.put_pixels(flat_frame(w, h, 40 + 12 * k)), 0);
      }
      host.finish();
      for (const char* frame : {"frame 8", "frame 9"})
        EXPECT_TRUE(logged(frame, c.whole ? "shows the frame before it: its pre-encoded picture "
                                            "could not be decoded"
                                          : "macroblocks of its pre-encoded picture could not be "
                                            "decoded and show the frame before it"));
      const Decodes got = decode_both(host.out->bytes, "undecodable_later.m2v", 1);
      for (const oracle::DecodeResult* r : {&got.ffmpeg, &got.mpeg2dec}) {
        ASSERT_TRUE(r->clean()) << r->diagnostics;
        ASSERT_EQ(r->pictures.size(), 12u);
        for (int k : {8, 9}) {
          const double top = mean_rows(r->pictures[k], w, 0, 16);
          const double bottom = mean_rows(r->pictures[k], w, h - 16, h);
          EXPECT_TRUE(one_of_levels(bottom, 5, 7)) << "frame " << k << ": " << bottom;
          if (c.whole)
            EXPECT_TRUE(one_of_levels(top, 5, 7)) << "frame " << k << ": " << top;
          else
            EXPECT_LT(std::abs(top - 188), 3) << "frame " << k << ": the decoded part";
        }
      }
      EXPECT_EQ(counts_of(host), (std::vector<int32_t>{0, c.whole ? 0 : 2, c.whole ? 2 : 0}));
    }
  }
}
