// A host written from the public header alone that hands over pre-encoded
// pictures as real streams carry them: long runs of B pictures, streams cut
// at either end, damaged pictures and headers. Every put answers, nothing
// waits forever, and whatever the encoder says it wrote is a valid stream:
// both decoders show one frame per put that answered 0, without an error,
// and the decoder buffer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "elementary_stream.h"
#include "encode_harness.h"
#include "host_streams.h"
#include "oracle_decoders.h"
#include "pass_through_settings.h"
#include "pipeline_stream.h"
#include "tarnenc/tarnenc.h"
#include "watchdog.h"

using namespace pipetest;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kW = 352, kH = 288;

// One stream of ffmpeg's encoder (cached per codec line), cut into pictures
// in display order, each with the headers in front of it.
struct SourceStream {
  Bytes bytes;
  tarnhost::EsStream es;
  Bytes picture(size_t k) const {
    const tarnhost::EsPicture& p = es.pictures[es.display_order[k]];
    return Bytes(bytes.begin() + long(p.begin), bytes.begin() + long(p.end));
  }
  size_t size() const { return es.display_order.size(); }
};

const SourceStream& ffmpeg_source(const std::string& codec, int frames) {
  static std::map<std::string, SourceStream> cache;
  const std::string key = codec + "/" + std::to_string(frames);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const std::string path = oracle::oracle_temp_path("hostile_src.m2v");
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" +
      std::to_string(kH) + ":rate=25 -frames:v " + std::to_string(frames) + " " + codec +
      " -f mpeg2video " + path;
  SourceStream s;
  s.bytes = oracle::oracle_make_stream(cmd, path);
  std::remove(path.c_str());
  s.es = tarnhost::split_elementary_stream(s.bytes);
  return cache[key] = s;
}

const char* const kIbbp = "-c:v mpeg2video -b:v 1500k -g 12 -bf 2 -sc_threshold 1000000000";

// What the hostile host hands over, put by put (NULL pixels each time).
using Plan = std::function<std::vector<Bytes>()>;

std::vector<Bytes> display_run(const SourceStream& s, size_t from, size_t to) {
  std::vector<Bytes> puts;
  for (size_t k = from; k < to && k < s.size(); ++k) puts.push_back(s.picture(k));
  return puts;
}

size_t picture_start(const Bytes& p) {
  for (size_t i = 0; i + 3 < p.size(); ++i)
    if (!p[i] && !p[i + 1] && p[i + 2] == 1 && !p[i + 3]) return i;
  return p.size();
}

// The slices of a picture: [begin, end) of each, in order.
std::vector<std::pair<size_t, size_t>> slices_of(const Bytes& p) {
  std::vector<std::pair<size_t, size_t>> r;
  for (size_t i = picture_start(p) + 4; i + 3 < p.size(); ++i) {
    if (p[i] || p[i + 1] || p[i + 2] != 1) continue;
    if (!r.empty() && !r.back().second) r.back().second = i;
    if (p[i + 3] >= 0x01 && p[i + 3] <= 0xAF) r.push_back({i, 0});
  }
  if (!r.empty() && !r.back().second) r.back().second = p.size();
  return r;
}

// The picture with its slices in another order (indices into slices_of).
Bytes with_slices(const Bytes& p, const std::vector<size_t>& order) {
  const auto sl = slices_of(p);
  Bytes r(p.begin(), p.begin() + long(sl.front().first));
  for (size_t k : order)
    r.insert(r.end(), p.begin() + long(sl[k].first), p.begin() + long(sl[k].second));
  return r;
}

// Offset of the picture coding extension's first byte after its start code.
size_t coding_extension(const Bytes& p) {
  for (size_t i = picture_start(p) + 4; i + 8 < p.size(); ++i)
    if (!p[i] && !p[i + 1] && p[i + 2] == 1 && p[i + 3] == 0xB5 && (p[i + 4] >> 4) == 8)
      return i + 4;
  return p.size();
}

// Bits written most significant first, the last byte padded with zeros.
struct BitPacker {
  Bytes out;
  int used = 0;  // bits of the last byte in use (8: full)
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (out.empty() || used == 8) out.push_back(0), used = 0;
      out.back() = uint8_t(out.back() | ((v >> i) & 1) << (7 - used++));
    }
  }
  Bytes bytes() const { return out; }
};

// Every picture of the plan from `from` on changed by `change` (its display
// position and bytes).
std::vector<Bytes> changed(std::vector<Bytes> puts, size_t from,
                           const std::function<void(size_t, Bytes&)>& change) {
  for (size_t k = from; k < puts.size(); ++k) change(k, puts[k]);
  return puts;
}

bool is_type(const Bytes& p, int type) {
  const size_t at = picture_start(p);
  return at + 5 < p.size() && ((p[at + 5] >> 3) & 7) == type;
}

// Display position of the first picture of a type at or after k.
size_t first_of_type(const SourceStream& s, int type, size_t k = 0) {
  while (k < s.size() && s.es.pictures[s.es.display_order[k]].type != type) ++k;
  return k;
}

struct HostileCase {
  const char* name;
  Plan plan;
  bool all_accepted;  // every put must answer 0 (else 0 or 2, with a message for each 2)
};

// Puts every picture of the plan into an MPEG-2 instance at a rate that
// holds the source pictures, and judges what comes out.
struct Outcome {
  std::vector<int> results;
  int done = -1;
  Bytes stream;
  std::vector<std::string> messages;
};

// The instance the puts go to, where a test wants another one.
struct Instance {
  double bit_rate = 8000000;
  int vbv = 112;  // 16 kbit units
  uint32_t init_options = 0;
  uint32_t raw_flags = 0;  // RawPictureDesc flags of every put
};

Outcome run_plan(const std::vector<Bytes>& puts, bool threaded, const Instance& in = {}) {
  Outcome o;
  clear_captured_messages();
  mpeg_v_settings s =
      tarnenc_test::pass_through_settings(true, kW, kH, in.bit_rate, in.vbv, threaded);
  EncoderContext* enc = tarnEncNew(capturing_resolver(), &s, 0, -1, 0, 0);
  EXPECT_NE(enc, nullptr);
  if (!enc) return o;
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open(65536);
  EXPECT_EQ(tarnEncInit(enc, &out->bs, in.init_options, nullptr), 0);
  for (const Bytes& p : puts) {
    RawPictureDesc d{};
    d.flags = in.raw_flags;
    d.data = p.data();
    d.size = int32_t(p.size());
    void* opts[1] = {&d};
    o.results.push_back(tarnEncPutFrame(enc, nullptr, kW, kW, kH,
                                        TARNENC_FOURCC('I', '4', '2', '0'), PUT_RAW_PICTURE, opts));
  }
  o.done = tarnEncDone(enc, 0);
  tarnEncFree(enc);
  o.stream = out->bytes;
  tarnhost::memory_stream_close(out);
  o.messages = captured_messages();
  return o;
}

// Both decoders and the buffer simulation over what the encoder wrote.
void judge(const Outcome& o, size_t accepted) {
  const std::string path = oracle::oracle_temp_path("hostile_out.m2v");
  ASSERT_TRUE(oracle::oracle_write_file(path, o.stream));
  for (const oracle::DecodeResult& r :
       {oracle::oracle_decode_ffmpeg(path, 1, true), oracle::oracle_decode_mpeg2dec(path, 1)}) {
    EXPECT_TRUE(r.clean()) << r.exit_code << " [" << r.diagnostics << "]";
    EXPECT_EQ(r.pictures.size(), accepted);
  }
  std::remove(path.c_str());
  const StreamInfo si = parse_stream(o.stream);
  ASSERT_TRUE(si.error.empty()) << si.error;
  ASSERT_EQ(si.pictures.size(), accepted);
  EXPECT_EQ(si.pictures.front().type, 1) << "the stream opens with an I picture";
  EXPECT_GE(si.sequence_headers, 1);
  const BufferCheck vbv = check_cbr_buffer(o.stream, si);
  EXPECT_TRUE(vbv.ok) << vbv.problem;
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostilePreEncoded : public ::testing::TestWithParam<std::tuple<HostileCase, bool>> {};

TEST_P(HostilePreEncoded, EveryAcceptedFrameIsCodedIntoAValidStream) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed";
  ASSERT_TRUE(oracle::oracle_tool_present("mpeg2dec")) << "mpeg2dec is needed";
  const HostileCase& c = std::get<0>(GetParam());
  const bool threaded = std::get<1>(GetParam());
  const std::vector<Bytes> puts = c.plan();
  ASSERT_FALSE(puts.empty());
  Outcome o;
  {
    tarnenc_test::Watchdog dog(c.name, 120);
    o = run_plan(puts, threaded);
  }
  EXPECT_EQ(o.done, 0);
  size_t accepted = 0, refused = 0;
  for (size_t k = 0; k < o.results.size(); ++k) {
    EXPECT_TRUE(o.results[k] == 0 || (!c.all_accepted && o.results[k] == 2))
        << "put " << k << " answered " << o.results[k];
    accepted += o.results[k] == 0;
    refused += o.results[k] == 2;
  }
  size_t errors = 0;
  for (const std::string& m : o.messages) errors += m.rfind("E:", 0) == 0;
  EXPECT_GE(errors, refused) << "every refused put says why";
  ASSERT_GT(accepted, 0u);
  judge(o, accepted);
}

const HostileCase kCases[] = {
    // Runs of B pictures longer than the queue of the instance's own GOP.
    {"SevenBPictures",
     [] {
       const auto& s = ffmpeg_source("-c:v mpeg2video -b:v 1500k -g 24 -bf 7", 25);
       return display_run(s, 0, s.size());
     },
     true},
    {"EightBPictures",
     [] {
       const auto& s = ffmpeg_source("-c:v mpeg2video -b:v 1500k -g 27 -bf 8", 19);
       return display_run(s, 0, s.size());
     },
     true},
    {"TenBPictures",
     [] {
       const auto& s = ffmpeg_source("-c:v mpeg2video -b:v 1500k -g 24 -bf 10", 23);
       return display_run(s, 0, s.size());
     },
     true},
    // The last put is a B picture whose backward reference never comes.
    {"EndsOnABPicture",
     [] {
       const auto& s = ffmpeg_source(kIbbp, 13);
       return display_run(s, 0, 5);  // I B B P B
     },
     true},
    {"EndsOnTwoBPictures",
     [] {
       const auto& s = ffmpeg_source(kIbbp, 13);
       return display_run(s, 0, 6);  // I B B P B B
     },
     true},
    // Cut after the I picture: no sequence header, no I picture.
    {"StartsWithPPictures",
     [] {
       const auto& s = ffmpeg_source("-c:v mpeg2video -b:v 1500k -g 12 -bf 0", 12);
       return display_run(s, 1, s.size());
     },
     true},
    {"StartsWithAPAndBPictures",
     [] {
       const auto& s = ffmpeg_source(kIbbp, 13);
       return display_run(s, first_of_type(s, 2), s.size());
     },
     true},
    {"StartsWithBPictures",
     [] {
       const auto& s = ffmpeg_source(kIbbp, 13);
       return display_run(s, 1, s.size());
     },
     true},
    // Damaged pictures: coded afresh into valid pictures, or refused.
    {"BytesAfterThePictures",
     [] {
       return changed(display_run(ffmpeg_source(kIbbp, 13), 0, 13), 1, [](size_t, Bytes& p) {
         p.insert(p.end(), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
       });
     },
     false},
    {"TwoPicturesInOnePut",
     [] {
       const auto& s = ffmpeg_source("-c:v mpeg2video -b:v 1500k -g 12 -bf 0", 12);
       std::vector<Bytes> puts = display_run(s, 0, s.size());
       for (size_t k = 2; k < puts.size(); k += 3) {
         const Bytes next = s.picture(k + 1 < s.size() ? k + 1 : k);
         puts[k].insert(puts[k].end(), next.begin(), next.end());
       }
       return puts;
     },
     false},
    {"TruncatedBPictures",
     [] {
       return changed(display_run(ffmpeg_source(kIbbp, 13), 0, 13), 0, [](size_t k, Bytes& p) {
         if (is_type(p, 3)) p.resize(p.size() * (k % 3 + 1) / 4);
       });
     },
     false},
    {"BitFlippedBPictures",
     [] {
       return changed(display_run(ffmpeg_source(kIbbp, 13), 0, 13), 0, [](size_t k, Bytes& p) {
         if (!is_type(p, 3)) return;
         for (size_t i = p.size() / 3 + k; i < p.size(); i += p.size() / 5) p[i] ^= 0x5A;
       });
     },
     false},
    {"OneBitFlippedInEveryPicture",
     [] {
       return changed(display_run(ffmpeg_source(kIbbp, 13), 0, 13), 1, [](size_t k, Bytes& p) {
         const auto sl = slices_of(p);
         const size_t at = sl.front().first + 6 + (p.size() - sl.front().first - 6) * k / 17;
         p[at] ^= uint8_t(1u << (k % 8));
       });
     },
     false},
    {"FCodesRewritten",
     [] {
       return changed(display_run(ffmpeg_source(kIbbp, 13), 0, 13), 1, [](size_t k, Bytes& p) {
         const size_t e = coding_extension(p);
         if (e + 1 >= p.size()) return;
         const uint8_t codes[] = {0x11, 0xFF, 0x00, 0x33, 0x99};
         p[e] = uint8_t((p[e] & 0xF0) | (codes[k % 5] >> 4));
         p[e + 1] = uint8_t((p[e + 1] & 0x0F) | (codes[k % 5] << 4));
       });
     },
     false},
    {"PictureStructureRewritten",
     [] {
       return changed(display_run(ffmpeg_source(kIbbp, 13), 0, 13), 1, [](size_t k, Bytes& p) {
         const size_t e = coding_extension(p);
         if (e + 2 < p.size()) p[e + 2] = uint8_t((p[e + 2] & ~3) | (k % 3));
       });
     },
     false},
    {"SlicesDuplicatedMovedReversed",
     [] {
       return changed(display_run(ffmpeg_source(kIbbp, 13), 0, 13), 0, [](size_t k, Bytes& p) {
         const size_t n = slices_of(p).size();
         std::vector<size_t> order;
         for (size_t i = 0; i < n; ++i) order.push_back(i);
         if (k % 3 == 0) order.insert(order.begin() + long(n / 2), n / 2);  // duplicated
         if (k % 3 == 1) std::swap(order[1], order[n - 2]);                 // moved
         if (k % 3 == 2) std::reverse(order.begin(), order.end());          // reversed
         p = with_slices(p, order);
       });
     },
     false},
    {"MatrixWithAZeroEntry",
     [] {
       return changed(display_run(ffmpeg_source(kIbbp, 13), 0, 13), 0, [](size_t k, Bytes& p) {
         if (k != 0 && k != 6) return;
         // A quant matrix extension after the picture coding extension:
         // an intra matrix of 16s whose last entry is 0.
         const size_t sl = slices_of(p).front().first;
         BitPacker ext;
         ext.put(0x1B5, 32);
         ext.put(3, 4);  // quant matrix extension
         ext.put(1, 1);  // load_intra_quantiser_matrix
         for (int i = 0; i < 64; ++i) ext.put(i == 63 ? 0 : 16, 8);
         ext.put(0, 3);  // no other matrix
         Bytes q(p.begin(), p.begin() + long(sl));
         for (uint8_t v : ext.bytes()) q.push_back(v);
         q.insert(q.end(), p.begin() + long(sl), p.end());
         p.swap(q);
       });
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostilePreEncoded,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<HostilePreEncoded::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Threaded" : "Single");
                         });

// A stream with runs of B pictures longer than the instance's GOP is
// written through whole: both decoders show exactly the input's pictures.
TEST(HostilePreEncodedRuns, LongRunsOfBPicturesAreWrittenThroughExactly) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed";
  ASSERT_TRUE(oracle::oracle_tool_present("mpeg2dec")) << "mpeg2dec is needed";
  for (int bf : {7, 10}) {
    const SourceStream& s =
        ffmpeg_source("-c:v mpeg2video -b:v 1500k -g 24 -bf " + std::to_string(bf), 23);
    ASSERT_EQ(s.size(), 23u);
    const std::string in_path = oracle::oracle_temp_path("hostile_in.m2v");
    // With its sequence end code, mpeg2dec gives out the last pictures too.
    Bytes in = s.bytes;
    in.insert(in.end(), {0, 0, 1, 0xB7});
    ASSERT_TRUE(oracle::oracle_write_file(in_path, in));
    const oracle::DecodeResult want = oracle::oracle_decode_mpeg2dec(in_path, 1);
    std::remove(in_path.c_str());
    ASSERT_TRUE(want.clean()) << want.diagnostics;
    for (bool threaded : {true, false}) {
      SCOPED_TRACE(std::to_string(bf) + (threaded ? " threaded" : " single"));
      Outcome o;
      {
        tarnenc_test::Watchdog dog("a long run of B pictures", 120);
        o = run_plan(display_run(s, 0, s.size()), threaded);
      }
      for (int r : o.results) EXPECT_EQ(r, 0);
      const std::string path = oracle::oracle_temp_path("hostile_runs.m2v");
      ASSERT_TRUE(oracle::oracle_write_file(path, o.stream));
      const oracle::DecodeResult got = oracle::oracle_decode_mpeg2dec(path, 1);
      std::remove(path.c_str());
      ASSERT_TRUE(got.clean()) << got.diagnostics;
      ASSERT_EQ(got.pictures.size(), want.pictures.size());
      for (size_t k = 0; k < got.pictures.size(); ++k) {
        EXPECT_TRUE(got.pictures[k].y == want.pictures[k].y &&
                    got.pictures[k].cb == want.pictures[k].cb &&
                    got.pictures[k].cr == want.pictures[k].cr)
            << "picture " << k;
      }
    }
  }
}

// With INIT_RAW_DECODE_ON_REQUEST a picture the host did not ask to decode
// is written as it is. One that would empty the decoder buffer cannot be:
// that is an error, reported by the puts from then on. Where the host allowed
// decoding, the same pictures are coded afresh into a stream that holds.
TEST(HostilePreEncodedOnRequest, PicturesThatBreakTheBufferAreAnErrorOrCodedAfresh) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed";
  ASSERT_TRUE(oracle::oracle_tool_present("mpeg2dec")) << "mpeg2dec is needed";
  const SourceStream& s =
      ffmpeg_source("-c:v mpeg2video -q:v 2 -g 12 -bf 2 -sc_threshold 1000000000", 13);
  ASSERT_EQ(s.size(), 13u);
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "threaded" : "single");
    Instance tight;  // 1.5 Mbit/s and a 328 kbit buffer: the pictures need far more
    tight.bit_rate = 1500000;
    tight.vbv = 20;
    tight.init_options = INIT_RAW_DECODE_ON_REQUEST;
    Outcome as_they_are;
    {
      tarnenc_test::Watchdog dog("pictures written as they are", 120);
      as_they_are = run_plan(display_run(s, 0, s.size()), threaded, tight);
    }
    // Done says so in any case; without a thread the put that coded it
    // does, and every put after it.
    EXPECT_EQ(as_they_are.done, 2);
    if (!threaded) {
      EXPECT_EQ(as_they_are.results.back(), 2);
    }
    EXPECT_TRUE(std::any_of(
        as_they_are.messages.begin(), as_they_are.messages.end(), [](const std::string& m) {
          return m.rfind("E:", 0) == 0 && m.find("cannot hold it") != std::string::npos;
        }));
    tight.raw_flags = RAW_PICTURE_DECODE_ALWAYS;
    Outcome decoded;
    {
      tarnenc_test::Watchdog dog("pictures decoded on request", 120);
      decoded = run_plan(display_run(s, 0, s.size()), threaded, tight);
    }
    for (int r : decoded.results) EXPECT_EQ(r, 0);
    judge(decoded, s.size());
  }
}

}  // namespace
