// The decoder driven as the picture driver drives it, one stored picture per
// call (its bytes, then 1024 zero bytes, limit 1024): damaged and cut
// pictures, and the faults of the decoder's original design that it mends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "decoder_test_support.h"
#include "passthrough/debug_draw.h"
#include "passthrough/decoder/decoder.h"
#include "passthrough/decoder/prediction.h"
#include "passthrough/decoder/stream_decoder.h"
#include "tarnenc/tarnenc.h"

namespace {

using namespace tarnenc;

struct PictureResult {
  int32_t result, status, flags, info, type;
  std::vector<uint8_t> luma;  // the target's luma plane after the call
};

// One decoder set up from a stream's sequence, with source-queue-like slots
// of exactly the planes' size (any write outside shows under AddressSanitizer).
class Driver {
 public:
  explicit Driver(const std::vector<uint8_t>& stream) {
    DecoderSetup setup;
    ok_ = read_sequence_setup(stream.data(), stream.size(), CPU_MMX | CPU_SSE2, &setup) &&
          setup_decoder(dec_.get(), &ps_, &setup) == 0;
    if (!ok_) return;
    const size_t L = static_cast<size_t>(dec_->luma_width) * dec_->luma_height;
    const size_t C = static_cast<size_t>(dec_->chroma_width) * dec_->chroma_height;
    for (auto& s : slots_) {
      s.y.assign(L, 0);
      s.cb.assign(C, 128);
      s.cr.assign(C, 128);
    }
  }
  ~Driver() { destroy_decoder(dec_.get(), &ps_); }
  bool ok() const { return ok_; }
  DecoderContext* dec() { return dec_.get(); }
  DecoderParseState* ps() { return &ps_; }

  // The picture's type from its header (byte 5).
  static int type_of(const std::vector<uint8_t>& picture) {
    return picture.size() > 5 ? (picture[5] >> 3) & 7 : 0;
  }

  // pad: the 1024 zero bytes the FIFO stores behind a picture, limit 1024;
  // without them the data ends with the picture (an exactly sized heap
  // block) and the limit covers all of it.
  PictureResult decode(const std::vector<uint8_t>& picture, int closed_gop = 0, bool pad = true) {
    int type = type_of(picture);
    Slot& s = slots_[next_];
    next_ = (next_ + 1) % 3;
    std::fill(s.y.begin(), s.y.end(), 0);  // a slot of its own: nothing left from earlier pictures
    DecoderFrame& f = dec_->frame[type == 3 ? 2 : 1];
    f.planes[0] = s.y.data();
    f.planes[1] = s.cb.data();
    f.planes[2] = s.cr.data();
    if (type == 1) dec_->closed_gop = closed_gop;
    size_t size = picture.size() + (pad ? 1024 : 0);
    std::unique_ptr<uint8_t[]> stored(new uint8_t[size]);
    std::memcpy(stored.get(), picture.data(), picture.size());
    std::memset(stored.get() + picture.size(), 0, size - picture.size());
    reset_decoder_picture(dec_.get(), &ps_);
    const uint8_t* p = stored.get();
    int32_t n = static_cast<int32_t>(size);
    PictureResult r;
    r.result = decode_picture(dec_.get(), &ps_, &p, &n, pad ? 1024 : n);
    r.status = ps_.status;
    r.flags = *dec_->target.flags;
    r.info = *dec_->target.info;
    r.type = type;
    const DecoderFrame& t = dec_->frame[type == 3 ? 2 : 0];
    r.luma.assign(t.planes[0], t.planes[0] + dec_->luma_width * dec_->luma_height);
    return r;
  }

 private:
  struct Slot {
    std::vector<uint8_t> y, cb, cr;
  };
  std::unique_ptr<DecoderContext> dec_ = std::make_unique<DecoderContext>();
  DecoderParseState ps_;
  Slot slots_[3];
  int next_ = 0;
  bool ok_ = false;
};

// The stored pictures of a stream: from each picture start code to the next.
std::vector<std::vector<uint8_t>> pictures_of(const std::vector<uint8_t>& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0) at.push_back(i);
  std::vector<std::vector<uint8_t>> out;
  for (size_t k = 0; k < at.size(); ++k)
    out.emplace_back(s.begin() + at[k], k + 1 < at.size() ? s.begin() + at[k + 1] : s.end());
  return out;
}

std::vector<size_t> slice_starts(const std::vector<uint8_t>& p) {
  std::vector<size_t> at;
  for (size_t i = 4; i + 3 < p.size(); ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] >= 1 && p[i + 3] <= 0xAF)
      at.push_back(i);
  return at;
}

std::vector<uint8_t> test_stream(const char* name, const char* options) {
  std::string path = oracle::oracle_temp_path(name);
  std::string cmd =
      std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 ") +
      "-frames:v 8 " + options + " -f mpeg2video " + path;
  std::vector<uint8_t> s = dectest::make_stream(cmd, path);
  std::remove(path.c_str());
  return s;
}

constexpr int32_t kDoneAndWhole = DEC_PICTURE_DONE | DEC_FRAME_COMPLETE | DEC_FRAME_DECODED;

// Coded order I P B B I B B P: the damage hits picture `victim`, and the I
// picture at index 4 must come out as in the clean decode.
TEST(DecoderFaults, DamagedAndCutPicturesAreMarkedAndTheNextIPictureDecodes) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed to make the stream";
  std::vector<uint8_t> stream = test_stream("faults.m2v", "-c:v mpeg2video -g 4 -bf 2 -b:v 1M");
  ASSERT_FALSE(stream.empty());
  std::vector<std::vector<uint8_t>> pictures = pictures_of(stream);
  ASSERT_EQ(8u, pictures.size());
  ASSERT_EQ(1, Driver::type_of(pictures[4]));

  std::vector<PictureResult> clean;
  {
    Driver d(stream);
    ASSERT_TRUE(d.ok());
    for (const auto& p : pictures) clean.push_back(d.decode(p));
    for (const auto& r : clean) {
      EXPECT_EQ(0, r.result);
      EXPECT_EQ(kDoneAndWhole, r.status & (kDoneAndWhole | DEC_PICTURE_ERRORS));
    }
  }

  struct Damage {
    const char* what;
    int victim;  // coded index
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, size_t cut)> apply;
    bool per_slice;  // apply once per slice start of the victim
  };
  const Damage damages[] = {
      {"bit flips in an I picture", 0,
       [](const std::vector<uint8_t>& p, size_t) {
         std::vector<uint8_t> q(p);
         for (size_t i = 40; i < q.size(); i += 53) q[i] ^= static_cast<uint8_t>(1u << (i % 8));
         return q;
       },
       false},
      {"bit flips in a P picture", 1,
       [](const std::vector<uint8_t>& p, size_t) {
         std::vector<uint8_t> q(p);
         for (size_t i = 30; i < q.size(); i += 41) q[i] ^= 0x10;
         return q;
       },
       false},
      {"P picture cut at a slice", 1,
       [](const std::vector<uint8_t>& p, size_t cut) {
         return std::vector<uint8_t>(p.begin(), p.begin() + cut);
       },
       true},
      {"B picture cut inside a slice", 2,
       [](const std::vector<uint8_t>& p, size_t cut) {
         return std::vector<uint8_t>(p.begin(), p.begin() + std::min(cut + 9, p.size()));
       },
       true},
  };
  for (const Damage& dmg : damages) {
    std::vector<size_t> cuts =
        dmg.per_slice ? slice_starts(pictures[dmg.victim]) : std::vector<size_t>{0};
    ASSERT_FALSE(cuts.empty());
    for (size_t cut : cuts) {
      SCOPED_TRACE(std::string(dmg.what) + " at " + std::to_string(cut));
      Driver d(stream);
      ASSERT_TRUE(d.ok());
      for (int k = 0; k < 8; ++k) {
        bool hit = k == dmg.victim;
        PictureResult r = d.decode(hit ? dmg.apply(pictures[k], cut) : pictures[k]);
        if (hit) {
          EXPECT_TRUE(r.status & DEC_PICTURE_DONE);
          EXPECT_TRUE(r.info & DEC_INFO_ERRORS);
          EXPECT_TRUE(r.status & DEC_PICTURE_ERRORS);
        }
        if (k == 4) {
          EXPECT_EQ(kDoneAndWhole, r.status & (kDoneAndWhole | DEC_PICTURE_ERRORS));
          EXPECT_EQ(0, r.info);
          EXPECT_EQ(clean[4].luma, r.luma);
        }
        if (k > dmg.victim && r.type != 1) {
          EXPECT_TRUE(r.status & DEC_FRAME_DECODED) << k;
        }
      }
    }
  }
}

// A picture is counted by its own structure, not by the one in force at its
// header: after a field pair the frame picture would otherwise end after
// half of its macroblocks (and a field after set-up would be counted as a
// frame). A pair is decoded in one call.
TEST(DecoderFaults, FieldPicturesAreCountedByTheirOwnStructure) {
  std::vector<uint8_t> stream = dectest::field_picture_stream();
  dectest::Decoded reference = dectest::decode_stream(stream, stream.size());
  ASSERT_EQ(4u, reference.pictures.size());
  // Each stored "picture" is a field pair: the first field's data runs to
  // the third picture start code.
  std::vector<std::vector<uint8_t>> fields = pictures_of(stream);
  ASSERT_EQ(7u, fields.size());
  Driver d(stream);
  ASSERT_TRUE(d.ok());
  std::vector<PictureResult> frames;
  for (int k = 0; k < 6; k += 2) {
    std::vector<uint8_t> pair(fields[k]);
    pair.insert(pair.end(), fields[k + 1].begin(), fields[k + 1].end());
    frames.push_back(d.decode(pair));
  }
  frames.push_back(d.decode(fields[6]));
  for (const auto& r : frames) {
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(kDoneAndWhole, r.status & (kDoneAndWhole | DEC_PICTURE_ERRORS));
  }
  // Display order I/P, B, P/P against coded order I/P, P/P, B.
  EXPECT_EQ(reference.pictures[0].y, frames[0].luma);
  EXPECT_EQ(reference.pictures[2].y, frames[1].luma);
  EXPECT_EQ(reference.pictures[1].y, frames[2].luma);
  EXPECT_EQ(reference.pictures[3].y, frames[3].luma);
  // Every sample of the intra frame picture was written (the slots start black).
  EXPECT_EQ(0, std::count(frames[3].luma.begin(), frames[3].luma.end(), 0));
}

// A sequence header and extension in the data whose size and chroma format
// contradict the set-up would have pictures written over frames laid out for
// another geometry: they are refused, and nothing is decoded under them.
TEST(DecoderFaults, ASequenceThatContradictsTheSetUpIsRefused) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed to make the stream";
  std::vector<uint8_t> small = test_stream("small.m2v", "-c:v mpeg2video -g 4 -bf 0 -s 64x48");
  std::vector<uint8_t> big =
      test_stream("big422.m2v", "-c:v mpeg2video -g 4 -bf 0 -pix_fmt yuv422p");
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(big.empty());
  Driver d(small);
  ASSERT_TRUE(d.ok());
  PictureResult r = d.decode(pictures_of(small)[0]);
  EXPECT_EQ(kDoneAndWhole, r.status & kDoneAndWhole);
  // The big stream from its sequence header on, handed over as stored data.
  r = d.decode(big);
  EXPECT_TRUE(r.status & DEC_SEQUENCE_REFUSED);
  EXPECT_TRUE(r.status & DEC_PICTURE_DONE);
  EXPECT_FALSE(r.status & DEC_FRAME_DECODED);
  EXPECT_EQ(64, d.dec()->horizontal_size);
  EXPECT_EQ(1, d.dec()->chroma_format);
  EXPECT_EQ(1, d.dec()->mpeg2);
}

// f_code 0 is forbidden; it must be a fault, not a shift by -1.
TEST(DecoderFaults, FCodeZeroIsAFault) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed to make the stream";
  std::vector<uint8_t> stream = test_stream("fcode.m2v", "-c:v mpeg2video -g 4 -bf 0 -b:v 1M");
  std::vector<std::vector<uint8_t>> pictures = pictures_of(stream);
  ASSERT_GE(pictures.size(), 2u);
  std::vector<uint8_t> p = pictures[1];
  ASSERT_EQ(2, Driver::type_of(p));
  size_t ext = 0;
  for (size_t i = 4; i + 4 < p.size() && !ext; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB5 && (p[i + 4] >> 4) == 8)
      ext = i;
  ASSERT_NE(0u, ext);
  p[ext + 4] &= 0xF0;  // f_code[0][0] := 0
  p[ext + 5] &= 0x0F;  // f_code[0][1] := 0
  Driver d(stream);
  ASSERT_TRUE(d.ok());
  d.decode(pictures[0]);
  PictureResult r = d.decode(p);
  EXPECT_TRUE(r.status & DEC_PICTURE_DONE);
  EXPECT_TRUE(r.info & DEC_INFO_ERRORS);
}

// A failed frame-store allocation fails the set-up and leaves nothing
// behind; a decoder that is not set up decodes nothing (it would otherwise
// predict from and write into frames that do not exist).
TEST(DecoderFaults, AFailedFrameStoreAllocationFailsTheSetUp) {
  static int calls;
  auto fail_second = [](size_t n) -> void* { return ++calls == 2 ? nullptr : std::malloc(n); };
  std::vector<uint8_t> data = {0, 0, 1, 0, 0, 0x0f, 0xff, 0xf8, 0, 0, 1, 1, 0x10, 0xc0};
  data.resize(2048, 0);
  auto dec = std::make_unique<DecoderContext>();
  DecoderParseState ps;
  DecoderSetup setup;
  std::memset(&setup, 0, sizeof setup);
  setup.horizontal_size = 720;
  setup.vertical_size = 576;
  setup.mpeg2 = 1;
  setup.chroma_format = 1;
  for (int cf : {1, 0}) {  // an allocation that fails, then a reserved chroma format
    calls = 0;
    setup.chroma_format = cf;
    setup.mem_alloc = fail_second;
    setup.mem_free = std::free;
    EXPECT_EQ(2, setup_decoder(dec.get(), &ps, &setup)) << cf;
    EXPECT_EQ(0, dec->initialised);
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(nullptr, dec->frame_block[f]);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(nullptr, dec->frame[f].planes[c]);
    }
    reset_decoder_picture(dec.get(), &ps);
    const uint8_t* p = data.data();
    int32_t n = static_cast<int32_t>(data.size());
    EXPECT_EQ(DECODE_NEED_DATA, decode_picture(dec.get(), &ps, &p, &n, 1024));
    EXPECT_EQ(data.data(), p);
    EXPECT_EQ(0, ps.status & DEC_PICTURE);
  }
  calls = 0;
  setup.chroma_format = 1;
  setup.mem_alloc = nullptr;
  EXPECT_EQ(0, setup_decoder(dec.get(), &ps, &setup));
  destroy_decoder(dec.get(), &ps);
}

// A B picture of a closed GOP whose macroblocks still predict forward, with
// no older reference decoded: the prediction comes from the newest one and
// the picture is marked, never from a frame that holds no picture.
TEST(DecoderFaults, NothingPredictsFromAFrameThatWasNeverDecoded) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg")) << "ffmpeg is needed to make the stream";
  std::vector<uint8_t> stream = test_stream("nopred.m2v", "-c:v mpeg2video -g 8 -bf 2 -b:v 1M");
  std::vector<std::vector<uint8_t>> pictures = pictures_of(stream);
  ASSERT_GE(pictures.size(), 3u);
  ASSERT_EQ(3, Driver::type_of(pictures[2]));
  Driver d(stream);
  ASSERT_TRUE(d.ok());
  d.decode(pictures[0], 1);  // an I picture of a closed GOP, then straight to a B
  PictureResult r = d.decode(pictures[2]);
  EXPECT_TRUE(r.status & DEC_FRAME_DECODED);
  EXPECT_TRUE(r.status & DEC_PICTURE_CLAMPED);
}

// The second field of a stream's first frame (a P field) selecting the field
// of its own parity, which only an earlier frame could hold: the pair is
// decoded in one call, and the prediction from the frame that holds no
// picture is an error of the picture.
TEST(DecoderFaults, AFieldPredictedFromAFieldNeverDecodedIsAnError) {
  using fieldstreams::Select;
  for (Select select : {Select::first_field_only, Select::same_parity_only}) {
    fieldstreams::FieldStreamWriter w(fieldstreams::FieldStreamShape{});
    w.sequence();
    w.gop(true);
    w.field(1, 0, false, 1);
    w.field(2, 0, true, 2, select);
    Driver d(w.bytes());
    ASSERT_TRUE(d.ok());
    const std::vector<std::vector<uint8_t>> fields = pictures_of(w.bytes());
    ASSERT_EQ(2u, fields.size());
    std::vector<uint8_t> pair(fields[0]);
    pair.insert(pair.end(), fields[1].begin(), fields[1].end());
    PictureResult r = d.decode(pair, 1);
    EXPECT_EQ(kDoneAndWhole, r.status & kDoneAndWhole);
    const bool missing = select == Select::same_parity_only;
    EXPECT_EQ(missing, (r.info & DEC_INFO_ERRORS) != 0);
    EXPECT_EQ(missing, (r.status & DEC_PICTURE_ERRORS) != 0);
  }
}

// The clamped prediction bounds the displaced area by the reference's own
// plane size, not by where the next plane happens to lie in memory.
TEST(DecoderFaults, PredictionIsBoundedByTheExplicitPlaneSize) {
  const int W = 32, H = 32;
  std::vector<uint8_t> y(W * H), cb(W * H / 4, 128), cr(W * H / 4, 128);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
  // Chroma first in memory: the distance from Y to Cb says nothing of Y's size.
  const uint8_t* ref[3] = {y.data(), cb.data(), cr.data()};
  alignas(16) uint8_t buf[384];
  uint8_t* dst[3] = {buf, buf + 256, buf + 320};
  const PredKernelTable* k = select_pred_kernels(0);
  struct Case {
    int x, y, dx, dy, rows, stride, offset, replaced;
  };
  const Case cases[] = {
      {0, 16, 0, 0, 16, W, 0, 0},     // the last macroblock row, undisplaced
      {0, 16, 0, 1, 16, W, 0, 1},     // half a row below the plane
      {0, 0, 0, -1, 16, W, 0, 1},     // above it
      {16, 8, 0, 0, 8, 2 * W, W, 0},  // bottom field, last field row
      {16, 8, 0, 2, 8, 2 * W, W, 1},  // one field row below
      {0, 0, -4, 0, 16, W, 0, 0},     // left of the picture: dx dropped silently
  };
  for (const Case& c : cases) {
    int r = decoder_pred_block_420(k, dst, 0, 16, ref, c.offset, c.stride, W, H, c.rows, c.x, c.y,
                                   c.dx, c.dy, 0);
    EXPECT_EQ(c.replaced, r) << c.x << "," << c.y << " " << c.dx << "," << c.dy;
  }
}

// A 16x16 MPEG-2 stream of one intra macroblock whose six blocks carry 63
// escape-coded coefficients each: 1.1 kbyte, more than the decoder's margin
// of 768 bytes before a macroblock.
std::vector<uint8_t> huge_macroblock_stream() {
  dectest::BitPacker b;
  b.start_code(0xB3);
  b.put(16, 12);
  b.put(16, 12);
  b.put(0x13, 8);  // square samples, 25 Hz
  b.put(10000, 18);
  b.put(1, 1);
  b.put(112, 10);
  b.put(0, 3);
  b.start_code(0xB5);
  b.put(1, 4);
  b.put(0x48, 8);
  b.put(1, 1);  // progressive sequence
  b.put(1, 2);
  b.put(0, 4 + 12);
  b.put(1, 1);
  b.put(0, 16);
  b.start_code(0x00);
  b.put(0, 10);
  b.put(1, 3);
  b.put(0xFFFF, 16);
  b.put(0, 1);
  b.start_code(0xB5);
  b.put(8, 4);
  b.put(0xFFFF, 16);
  b.put(0, 2);
  b.put(3, 2);  // frame picture
  b.put(0, 1);
  b.put(1, 1);  // frame_pred_frame_dct
  b.put(0, 8);
  b.put(1, 1);  // progressive_frame
  b.put(0, 1);
  b.start_code(0x01);
  b.put(2, 5);
  b.put(0, 1);
  b.put(1, 1);  // address increment 1
  b.put(1, 1);  // intra
  for (int k = 0; k < 6; ++k) {
    if (k < 4)
      b.put(0x4, 3);  // luma DC size 0
    else
      b.put(0x0, 2);  // chroma DC size 0
    for (int i = 1; i < 64; ++i) {
      b.put(0x1, 6);  // escape
      b.put(0, 6);    // run 0
      b.put(1, 12);   // level 1
    }
    b.put(0x2, 2);  // end of block
  }
  b.start_code(0xB7);
  return b.bytes;
}

// Input bytes end inside a macroblock longer than the margin, with no zero
// bytes behind: the coefficient reader tests the end of the buffer instead of
// reading past it, and the picture is finished and marked.
TEST(DecoderFaults, TheBitReaderStopsAtTheEndOfTheData) {
  std::vector<uint8_t> stream = huge_macroblock_stream();
  std::vector<std::vector<uint8_t>> pictures = pictures_of(stream);
  ASSERT_EQ(1u, pictures.size());
  ASSERT_GT(pictures[0].size(), 1100u);
  Driver d(stream);
  ASSERT_TRUE(d.ok());
  PictureResult whole = d.decode(pictures[0]);
  EXPECT_EQ(kDoneAndWhole, whole.status & (kDoneAndWhole | DEC_PICTURE_ERRORS));
  for (size_t cut : {900u, 1000u, 1090u}) {
    // An exactly sized heap copy: a read past it shows under AddressSanitizer.
    std::vector<uint8_t> part(pictures[0].begin(), pictures[0].begin() + cut);
    PictureResult r = d.decode(part, 0, false);
    EXPECT_TRUE(r.status & DEC_PICTURE_DONE) << cut;
    EXPECT_TRUE(r.info & DEC_INFO_ERRORS) << cut;
    EXPECT_FALSE(r.status & DEC_FRAME_COMPLETE) << cut;
  }
}

// draw_number draws at most three digits; a larger value would index past
// the digit glyphs.
TEST(DebugDraw, NumbersLinesAndText) {
  std::vector<uint8_t> plane(16 * 64, 0);
  EXPECT_EQ(4, draw_number(0, 1, plane.data(), 64, 1));
  EXPECT_EQ(8, draw_number(-7, 1, plane.data(), 64, 1));
  EXPECT_EQ(12, draw_number(105, 1, plane.data(), 64, 1));
  EXPECT_EQ(12, draw_number(123456, 1, plane.data(), 64, 1));
  EXPECT_EQ(16, draw_number(-2000000, 1, plane.data(), 64, 1));
  std::fill(plane.begin(), plane.end(), 0);
  draw_number(123456, 9, plane.data(), 64, 1);
  std::vector<uint8_t> nines(16 * 64, 0);
  draw_number(999, 9, nines.data(), 64, 1);
  EXPECT_EQ(nines, plane);
  // Lines: 4-connected, |dx| + |dy| + 1 samples.
  std::fill(plane.begin(), plane.end(), 0);
  draw_line(0, 0, 5, plane.data() + 64 + 8, 64, 1);
  EXPECT_EQ(1, std::count(plane.begin(), plane.end(), 5));
  draw_line(3, 1, 6, plane.data() + 3 * 64 + 8, 64, 1);
  EXPECT_EQ(5, std::count(plane.begin(), plane.end(), 6));
  draw_line(-2, -3, 7, plane.data() + 10 * 64 + 20, 64, 1);
  EXPECT_EQ(6, std::count(plane.begin(), plane.end(), 7));
  // Text: unmarked samples and the blank fourth column stay.
  std::fill(plane.begin(), plane.end(), 0);
  EXPECT_EQ(0, draw_text("", 1, plane.data(), 64, 1));
  EXPECT_EQ(8, draw_text("I\x80", 1, plane.data(), 64, 1));
  const uint8_t I_rows[5] = {7, 2, 2, 2, 7};
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ((I_rows[r] >> (2 - c)) & 1, plane[r * 64 + c]);
    EXPECT_EQ(0, plane[r * 64 + 3]);
    for (int c = 4; c < 7; ++c) EXPECT_EQ(1, plane[r * 64 + c]);  // the block
  }
}

// A 64x16 MPEG-1 I picture whose slice holds macroblock 0, a long run of
// macroblock stuffing, then an increment of 3 (two skipped macroblocks,
// which an I picture predicts nothing for) and macroblock 3.
std::vector<uint8_t> stuffed_i_picture_stream() {
  dectest::BitPacker b;
  b.start_code(0xB3);
  b.put(64, 12);
  b.put(16, 12);
  b.put(0x13, 8);
  b.put(10000, 18);
  b.put(1, 1);
  b.put(20, 10);
  b.put(0, 3);
  b.start_code(0xB8);
  b.put(0x1000, 25);
  b.put(2, 2);  // closed GOP
  b.start_code(0x00);
  b.put(0, 10);
  b.put(1, 3);
  b.put(0xFFFF, 16);
  b.put(0, 1);
  b.start_code(0x01);
  b.put(8, 5);
  b.put(0, 1);
  auto intra = [&]() {
    b.put(1, 1);  // intra
    for (int k = 0; k < 6; ++k) {
      if (k < 4) {
        b.put(0x5, 3);  // luma DC size 3, +7
        b.put(7, 3);
      } else {
        b.put(0x0, 2);  // chroma DC size 0
      }
      b.put(0x2, 2);  // end of block
    }
  };
  b.put(1, 1);  // increment 1: macroblock 0
  intra();
  for (int i = 0; i < 800; ++i) b.put(0xF, 11);  // macroblock_stuffing
  b.put(0x2, 3);                                 // increment 3
  intra();
  b.start_code(0xB7);
  return b.bytes;
}

// Writes a pattern over the stack the decoder's next call will use.
__attribute__((noinline)) void poison_stack() {
  volatile uint8_t area[1 << 16];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = 0x5A;
}

// A slice continued in a later call at a pending address increment starts
// with skipped macroblocks: the macroblock buffer they are built from starts
// zeroed on every call (it used to be whatever the stack held).
TEST(DecoderFaults, TheMacroblockBufferStartsZeroedOnEveryCall) {
  std::vector<uint8_t> stream = stuffed_i_picture_stream();
  std::vector<std::vector<uint8_t>> pictures = pictures_of(stream);
  ASSERT_EQ(1u, pictures.size());
  const std::vector<uint8_t>& p = pictures[0];
  ASSERT_GT(p.size(), 1100u);
  Driver d(stream);
  ASSERT_TRUE(d.ok());
  DecoderContext* dec = d.dec();
  DecoderParseState* ps = d.ps();
  std::vector<uint8_t> luma(64 * 16, 0xEE), cb(32 * 8, 0xEE), cr(32 * 8, 0xEE);
  dec->frame[1].planes[0] = luma.data();
  dec->frame[1].planes[1] = cb.data();
  dec->frame[1].planes[2] = cr.data();
  reset_decoder_picture(dec, ps);
  // First call: the data ends inside the stuffing, no limit.
  const size_t first = 1000;
  const uint8_t* at = p.data();
  int32_t n = static_cast<int32_t>(first);
  EXPECT_EQ(SLICE_NEED_DATA, decode_picture(dec, ps, &at, &n, 0));
  ASSERT_TRUE(ps->mode & MODE_INCREMENT_PENDING);
  // Second call: what was handed back, the rest, and the stored zero bytes.
  std::vector<uint8_t> rest(at, p.data() + first);
  rest.insert(rest.end(), p.begin() + static_cast<ptrdiff_t>(first), p.end());
  rest.resize(rest.size() + 1024, 0);
  at = rest.data();
  n = static_cast<int32_t>(rest.size());
  poison_stack();
  EXPECT_EQ(0, decode_picture(dec, ps, &at, &n, 1024));
  EXPECT_TRUE(ps->status & DEC_FRAME_COMPLETE);
  const uint8_t* y = dec->frame[0].planes[0];
  for (int row = 0; row < 8; ++row) {  // block 0 of macroblocks 0 and 3
    EXPECT_EQ(135, y[row * 64 + 0]);
    EXPECT_EQ(135, y[row * 64 + 48]);
  }
  for (int row = 0; row < 16; ++row)
    for (int x = 16; x < 48; ++x) ASSERT_EQ(0, y[row * 64 + x]) << x << "," << row;
}

}  // namespace
