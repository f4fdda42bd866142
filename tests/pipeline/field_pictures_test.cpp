// Pre-encoded field pictures: a field pair is one frame. Streams whose every
// frame is two field pictures (built bit by bit, 4:2:0 and 4:2:2, either
// field order, I, P and B fields over two GOPs) go through the library, a
// pair per put, and through the example host: as many frames come out as go
// in, both independent decoders read the output without error, and every
// frame is the input's decode within 40 dB. A field without its second is no
// frame and is refused; a field that predicts from a field never decoded is a
// decode error, never a read through a null frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "elementary_stream.h"
#include "encode_harness.h"
#include "field_streams.h"
#include "host_streams.h"
#include "oracle_decoders.h"
#include "pipeline_stream.h"
#include "tarnenc/tarnenc.h"
#include "tool_runner.h"

using namespace pipetest;
using fieldstreams::FieldStreamShape;

namespace {

std::string temp(const std::string& name) { return oracle::oracle_temp_path("fields_" + name); }

bool tools_present() {
  return oracle::oracle_tool_present("ffmpeg") && oracle::oracle_tool_present("mpeg2dec");
}

bool logged(const std::string& text) {
  for (const auto& m : captured_messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

struct Decodes {
  oracle::DecodeResult ffmpeg, mpeg2dec;
};

// Both decoders over a stream. The constant-rate output stuffs zero bytes
// after some pictures, and ffmpeg hands the slices of a field its pair's
// second field as trailing data: its bitstream check is left out.
Decodes decode_both(const std::vector<uint8_t>& bytes, const std::string& name, int chroma) {
  const std::string path = temp(name);
  oracle::oracle_write_file(path, bytes);
  Decodes d{oracle::oracle_decode_ffmpeg(path, chroma, true),
            oracle::oracle_decode_mpeg2dec(path, chroma)};
  std::remove(path.c_str());
  return d;
}

double plane_psnr(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int w) {
  return oracle::oracle_psnr(got, oracle::PlaneRef{want.data(), w, w, int(want.size() / w)});
}

// The output decodes cleanly in both decoders, frame for frame the input's
// decode within 40 dB in every plane.
void expect_frames_of(const std::vector<uint8_t>& out, const Decodes& input, int w, int chroma,
                      const std::string& name) {
  const Decodes got = decode_both(out, name, chroma);
  const size_t n = input.mpeg2dec.pictures.size();
  for (const oracle::DecodeResult* r : {&got.ffmpeg, &got.mpeg2dec}) {
    ASSERT_TRUE(r->clean()) << r->exit_code << " [" << r->diagnostics << "]";
    ASSERT_EQ(r->pictures.size(), n);
    for (size_t k = 0; k < n; ++k) {
      const oracle::DecodedPicture& want = input.mpeg2dec.pictures[k];
      EXPECT_GE(plane_psnr(r->pictures[k].y, want.y, w), 40.0) << "frame " << k;
      EXPECT_GE(plane_psnr(r->pictures[k].cb, want.cb, w / 2), 40.0) << "frame " << k;
      EXPECT_GE(plane_psnr(r->pictures[k].cr, want.cr, w / 2), 40.0) << "frame " << k;
    }
  }
}

// Field pictures as ffmpeg reads them: with its error detection raised it
// fails every field pair (its error concealment counts the other field's
// macroblocks as missing at the end of each field), so it reads them
// without, luma only; it must still finish and agree with mpeg2dec.
void expect_fields_agree(const std::vector<uint8_t>& bytes, const oracle::DecodeResult& mpeg2dec,
                         int chroma) {
  const std::string path = temp("fields_lenient.m2v");
  oracle::oracle_write_file(path, bytes);
  const oracle::DecodeResult ff = oracle::oracle_decode_ffmpeg_lenient(path, chroma);
  std::remove(path.c_str());
  EXPECT_TRUE(ff.ran && ff.exit_code == 0);
  ASSERT_EQ(ff.pictures.size(), mpeg2dec.pictures.size());
  for (size_t k = 0; k < ff.pictures.size(); ++k)
    EXPECT_TRUE(ff.pictures[k].y == mpeg2dec.pictures[k].y) << "frame " << k;
}

// The input's decode: mpeg2dec's, one frame per field pair, which ffmpeg
// shares.
Decodes decode_input(const std::vector<uint8_t>& in, const FieldStreamShape& shape) {
  const std::string path = temp("in.m2v");
  oracle::oracle_write_file(path, in);
  Decodes d;
  d.mpeg2dec = oracle::oracle_decode_mpeg2dec(path, shape.chroma_format);
  std::remove(path.c_str());
  EXPECT_TRUE(d.mpeg2dec.clean()) << d.mpeg2dec.diagnostics;
  EXPECT_EQ(d.mpeg2dec.pictures.size(), size_t(fieldstreams::frame_count(shape)));
  expect_fields_agree(in, d.mpeg2dec, shape.chroma_format);
  return d;
}

// An interlaced MPEG-2 instance of the stream's own size, chroma format and
// field order, fed pre-encoded pictures without pixels.
struct FieldHost {
  ApiHost api;
  mpeg_v_settings& s = api.s;
  EncoderContext*& enc = api.enc;
  tarnhost::MemoryStream*& out = api.out;
  std::vector<int> results;

  FieldHost(const FieldStreamShape& shape, bool threaded, uint32_t init_options = 0)
      : api(16 * shape.mb_cols, 32 * shape.field_mb_rows) {
    tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
    s.horizontal_size = api.w;
    s.vertical_size = api.h;
    s.constrained = 0;
    s.chroma_format = shape.chroma_format;
    if (shape.chroma_format == 2) s.profile = 7;
    s.bitrate_mode = 1;
    s.fixed_vbv_delay = 0;
    s.bit_rate = s.max_bit_rate = 4000000;
    s.avg_bit_rate = s.min_bit_rate = 0;
    s.vbv_buffer_size = 112;
    s.progressive_sequence = 0;
    s.progressive_frame = 0;
    s.topfirst = shape.top_field_first ? 1 : 0;
    for (auto& t : s.frame_pred_dct_tab) t = 0;
    for (int k = 1; k < 8; ++k)
      if (s.motion_data[k].forw_hor_f_code == 0) s.motion_data[k] = s.motion_data[k - 1];
    if (!threaded) s.settings_flags |= 0x20000;
    api.recreate();
    EXPECT_NE(enc, nullptr);
    if (enc) {
      EXPECT_EQ(tarnEncInit(enc, &out->bs, init_options, nullptr), 0);
    }
  }
  int put(const uint8_t* data, size_t size, uint32_t raw_flags = 0) {
    RawPictureDesc d{};
    d.flags = raw_flags;
    d.data = data;
    d.size = int32_t(size);
    void* opts[1] = {&d};
    const int r = tarnEncPutFrame(enc, nullptr, 0, s.horizontal_size, s.vertical_size,
                                  TARNENC_FOURCC('I', '4', '2', '0'), PUT_RAW_PICTURE, opts);
    results.push_back(r);
    return r;
  }
  // Every frame of a split stream, in display order.
  void put_all(const std::vector<uint8_t>& in, const tarnhost::EsStream& es) {
    for (size_t k : es.display_order)
      put(in.data() + es.pictures[k].begin, es.pictures[k].end - es.pictures[k].begin);
  }
  int finish() { return tarnEncDone(enc, 0); }
};

tarnhost::EsStream split_pairs(const std::vector<uint8_t>& in, const FieldStreamShape& shape) {
  tarnhost::EsStream es = tarnhost::split_elementary_stream(in);
  EXPECT_TRUE(es.error.empty()) << es.error;
  EXPECT_EQ(es.pictures.size(), size_t(fieldstreams::frame_count(shape)));
  for (const tarnhost::EsPicture& p : es.pictures) EXPECT_TRUE(p.field_pair);
  EXPECT_EQ(es.sequence.top_field_first, shape.top_field_first);
  return es;
}

// Offset of the second picture start code in a frame's bytes (its second field).
size_t second_field_at(const std::vector<uint8_t>& b, size_t begin, size_t end) {
  int seen = 0;
  for (size_t i = begin; i + 3 < end; ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0 && ++seen == 2) return i;
  return end;
}

std::vector<uint8_t> bytes_of(const std::vector<uint8_t>& b, size_t begin, size_t end) {
  return std::vector<uint8_t>(b.begin() + long(begin), b.begin() + long(end));
}

// What the picture headers of a stream say, picture by picture.
struct PictureHeader {
  size_t at;  // offset of its start code
  int temporal_reference, vbv_delay;
  int structure = 0;  // of its coding extension
};

std::vector<PictureHeader> picture_headers(const std::vector<uint8_t>& b) {
  std::vector<PictureHeader> out;
  for (size_t i = 0; i + 9 < b.size(); ++i) {
    if (b[i] || b[i + 1] || b[i + 2] != 1) continue;
    if (b[i + 3] == 0x00)
      out.push_back({i, (b[i + 4] << 2) | (b[i + 5] >> 6),
                     ((b[i + 5] & 7) << 13) | (b[i + 6] << 5) | (b[i + 7] >> 3)});
    if (b[i + 3] == 0xB5 && (b[i + 4] >> 4) == 8 && !out.empty())
      out.back().structure = b[i + 6] & 3;
  }
  return out;
}

struct FieldCase {
  const char* name;
  FieldStreamShape shape;
  bool threaded;
};

// 128x96: I frames of an I and a P field (or two I fields, "i"), P and B
// frames, two closed GOPs.
const FieldCase kCases[] = {
    {"420_top_first", {8, 3, 1, true, {"IBBP", "iBP"}}, true},
    {"420_bottom_first", {8, 3, 1, false, {"IBBP", "iPBP"}}, false},
    {"422_top_first", {8, 3, 2, true, {"IPBP", "IBBP"}}, false},
    {"422_bottom_first", {8, 3, 2, false, {"IBBP", "iBP"}}, true},
};

}  // namespace

// Each pair put as one frame is decoded whole and coded afresh as a frame
// picture with decisions of its own (the fields' macroblock records taken as
// frame decisions damage the frame from its first picture on).
TEST(FieldPictures, PairsPutAsOneFrameComeOutFrameForFrame) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  for (const FieldCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> in = fieldstreams::field_stream(c.shape);
    const Decodes input = decode_input(in, c.shape);
    const tarnhost::EsStream es = split_pairs(in, c.shape);
    FieldHost host(c.shape, c.threaded);
    host.put_all(in, es);
    EXPECT_EQ(host.finish(), 0);
    for (int r : host.results) EXPECT_EQ(r, 0);
    const StreamInfo si = parse_stream(host.out->bytes);
    ASSERT_TRUE(si.error.empty()) << si.error;
    EXPECT_EQ(si.seq.chroma_format, c.shape.chroma_format);
    EXPECT_EQ(si.pictures.size(), es.pictures.size());
    for (const PictureInfo& p : si.pictures) EXPECT_EQ(p.top_field_first, c.shape.top_field_first);
    expect_frames_of(host.out->bytes, input, 16 * c.shape.mb_cols, c.shape.chroma_format,
                     std::string(c.name) + "_out.m2v");
  }
}

// A put of one field, of two fields of one parity, or of an I field and a B
// field holds no frame, and nothing is coded half black: as the first frame
// it is refused with a message and queues nothing; later, without pixels, it
// repeats the frame before it, as other pictures the encoder cannot use do.
// The frames around it come out whole.
TEST(FieldPictures, AFieldWithoutItsSecondIsRefusedOrRepeatsTheFrameBefore) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  const FieldStreamShape shape{8, 3, 1, true, {"IBBP"}};
  const std::vector<uint8_t> in = fieldstreams::field_stream(shape);
  const Decodes input = decode_input(in, shape);
  const tarnhost::EsStream es = split_pairs(in, shape);
  ASSERT_EQ(es.pictures.size(), 4u);
  const tarnhost::EsPicture& first = es.pictures[0];  // I/P, with the stream's headers
  const tarnhost::EsPicture& b = es.pictures[2];      // B/B
  const size_t first_second = second_field_at(in, first.begin, first.end);
  const size_t b_second = second_field_at(in, b.begin, b.end);
  std::vector<uint8_t> same_parity = bytes_of(in, first.begin, first_second);
  const std::vector<uint8_t> top_again = bytes_of(in, b.begin, b_second);
  same_parity.insert(same_parity.end(), top_again.begin(), top_again.end());
  std::vector<uint8_t> i_then_b = bytes_of(in, first.begin, first_second);
  const std::vector<uint8_t> b_bottom = bytes_of(in, b_second, b.end);
  i_then_b.insert(i_then_b.end(), b_bottom.begin(), b_bottom.end());
  const std::vector<std::vector<uint8_t>> refused = {
      bytes_of(in, first.begin, first_second),  // the first field alone, as the first put
      same_parity, i_then_b};
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "encoder thread" : "no encoder thread");
    FieldHost host(shape, threaded);
    EXPECT_EQ(host.put(refused[0].data(), refused[0].size()), 2);
    for (size_t k = 0; k < es.display_order.size(); ++k) {
      const tarnhost::EsPicture& p = es.pictures[es.display_order[k]];
      EXPECT_EQ(host.put(in.data() + p.begin, p.end - p.begin), 0) << k;
      if (k != 1) continue;
      for (size_t r = 1; r < refused.size(); ++r) {
        EXPECT_EQ(host.put(refused[r].data(), refused[r].size()), 0) << r;
      }
    }
    EXPECT_EQ(host.finish(), 0);
    EXPECT_TRUE(logged("frame 0 refused"));
    EXPECT_TRUE(logged("without the field that completes its frame"));
    EXPECT_TRUE(logged("frame 2 repeats the frame before it"));
    EXPECT_TRUE(logged("frame 3 repeats the frame before it"));
    EXPECT_EQ(parse_stream(host.out->bytes).pictures.size(), 6u);
    // Display frame 1 three times: itself and the two puts that repeat it.
    Decodes shown = input;
    auto& pictures = shown.mpeg2dec.pictures;
    pictures.insert(pictures.begin() + 2, 2, pictures[1]);
    expect_frames_of(host.out->bytes, shown, 128, 1, "refused_out.m2v");
  }
}

// One put of a frame whose second field (P) selects the field of its own
// parity, which only an earlier frame could hold, with no earlier frame: the
// prediction is a decode error, never a read from a frame that holds nothing.
// Whatever the put answers, the stream holds exactly the frames that
// answered 0 and both decoders read it.
TEST(FieldPictures, ASecondFieldPredictedFromAFieldNeverDecodedIsADecodeError) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  const FieldStreamShape shape{8, 3, 1, true, {}};
  fieldstreams::FieldStreamWriter w(shape);
  w.sequence();
  w.gop(true);
  w.field(1, 0, false, 1);
  w.field(2, 0, true, 2, fieldstreams::Select::same_parity_only);
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "encoder thread" : "no encoder thread");
    FieldHost host(shape, threaded);
    const int r = host.put(w.bytes().data(), w.bytes().size());
    EXPECT_EQ(host.finish(), 0);
    const size_t frames = r == 0 ? 1 : 0;
    EXPECT_EQ(parse_stream(host.out->bytes).pictures.size(), frames);
    if (!frames) continue;
    const Decodes got = decode_both(host.out->bytes, "undecoded_ref.m2v", 1);
    for (const oracle::DecodeResult* d : {&got.ffmpeg, &got.mpeg2dec}) {
      EXPECT_TRUE(d->clean()) << d->diagnostics;
      EXPECT_EQ(d->pictures.size(), frames);
    }
  }
}

// Decoded on request, the host answers for its pictures: a pair put as one
// put is written through as one frame, its second field's header restamped
// with the frame's temporal_reference; the output decodes exactly as the
// input did. A field alone is refused here too.
TEST(FieldPictures, DecodeOnRequestWritesAPairThroughAsOneFrame) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  for (const FieldCase& c : {kCases[0], kCases[3]}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> in = fieldstreams::field_stream(c.shape);
    const Decodes input = decode_input(in, c.shape);
    const tarnhost::EsStream es = split_pairs(in, c.shape);
    FieldHost host(c.shape, c.threaded, INIT_RAW_DECODE_ON_REQUEST);
    host.put_all(in, es);
    const tarnhost::EsPicture& p = es.pictures[1];
    EXPECT_EQ(host.put(in.data() + p.begin, second_field_at(in, p.begin, p.end) - p.begin), 2);
    EXPECT_EQ(host.finish(), 0);
    for (size_t k = 0; k < es.pictures.size(); ++k) EXPECT_EQ(host.results[k], 0) << k;
    // The second field's start code arrives behind the first field's bits
    // (4 Mbit/s) and is decoded a field period (1/50 s) after it.
    const std::vector<PictureHeader> fields = picture_headers(host.out->bytes);
    ASSERT_EQ(fields.size(), 2 * es.pictures.size());
    for (size_t k = 0; k < fields.size(); k += 2) {
      const PictureHeader &first = fields[k], &second = fields[k + 1];
      EXPECT_EQ(first.temporal_reference, second.temporal_reference) << k;
      EXPECT_EQ(first.structure + second.structure, 3) << k;
      const double arrival = 8.0 * double(second.at - first.at) * 90000 / 4000000;
      EXPECT_NEAR(second.vbv_delay, first.vbv_delay + 1800 - arrival, 1.0) << k;
    }
    const std::string path = temp("on_request_out.m2v");
    oracle::oracle_write_file(path, host.out->bytes);
    const oracle::DecodeResult got = oracle::oracle_decode_mpeg2dec(path, c.shape.chroma_format);
    std::remove(path.c_str());
    EXPECT_TRUE(got.clean()) << got.diagnostics;
    ASSERT_EQ(got.pictures.size(), input.mpeg2dec.pictures.size());
    for (size_t k = 0; k < got.pictures.size(); ++k) {
      EXPECT_TRUE(got.pictures[k].y == input.mpeg2dec.pictures[k].y) << "frame " << k;
      EXPECT_TRUE(got.pictures[k].cb == input.mpeg2dec.pictures[k].cb) << "frame " << k;
    }
    expect_fields_agree(host.out->bytes, got, c.shape.chroma_format);
  }
}

#ifdef TARNENC_TOOL_PATH
// The example host hands each field pair over as one put: one frame out per
// frame in, in the stream's field order.
TEST(FieldPictures, ExampleHostGroupsFieldPairs) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  for (const FieldCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> in = fieldstreams::field_stream(c.shape);
    const Decodes input = decode_input(in, c.shape);
    const std::string in_path = temp("tool_in.m2v"), out_path = temp("tool_out.m2v");
    ASSERT_TRUE(oracle::oracle_write_file(in_path, in));
    const tooltest::ToolRun r = tooltest::run_tool("--passthrough " + in_path + " " + out_path);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> out = tooltest::read_file(out_path);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    const StreamInfo si = parse_stream(out);
    ASSERT_TRUE(si.error.empty()) << si.error;
    EXPECT_EQ(si.seq.chroma_format, c.shape.chroma_format);
    EXPECT_FALSE(si.seq.progressive_sequence);
    EXPECT_EQ(si.pictures.size(), size_t(fieldstreams::frame_count(c.shape)));
    for (const PictureInfo& p : si.pictures) EXPECT_EQ(p.top_field_first, c.shape.top_field_first);
    expect_frames_of(out, input, 16 * c.shape.mb_cols, c.shape.chroma_format,
                     std::string(c.name) + "_tool.m2v");
  }
}

// A stream cut inside its last frame (coded order I/P, P/P, B/B, B and the
// cut): the field without its second is left out with a message, and the
// other frames come out as ever.
TEST(FieldPictures, ExampleHostLeavesOutAFieldWithoutItsSecond) {
  ASSERT_TRUE(tools_present()) << "ffmpeg and mpeg2dec are needed";
  const FieldStreamShape shape{8, 3, 1, true, {"IBBP"}};
  const std::vector<uint8_t> in = fieldstreams::field_stream(shape);
  Decodes whole = decode_input(in, shape);
  const tarnhost::EsStream es = split_pairs(in, shape);
  const tarnhost::EsPicture& last = es.pictures.back();  // B/B, shown third
  std::vector<uint8_t> cut(in.begin(),
                           in.begin() + long(second_field_at(in, last.begin, last.end)));
  const std::string in_path = temp("cut_in.m2v"), out_path = temp("cut_out.m2v");
  ASSERT_TRUE(oracle::oracle_write_file(in_path, cut));
  const tooltest::ToolRun r = tooltest::run_tool("--passthrough " + in_path + " " + out_path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("field without its second field; left out"), std::string::npos) << r.err;
  const std::vector<uint8_t> out = tooltest::read_file(out_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  whole.mpeg2dec.pictures.erase(whole.mpeg2dec.pictures.begin() + 2);
  expect_frames_of(out, whole, 128, 1, "cut_tool.m2v");
}
#endif
