// The pass-through picture writer on its own: the new picture header, the
// top_field_first patch under 3:2 pulldown, the SuperVCD scan information,
// the copy of the rest and a failing output stream.
#include "passthrough/pass_through_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/bit_writer.h"
#include "common/context.h"
#include "foundation_printers.h"
#include "host_streams.h"
#include "tarnenc/tarnenc.h"

namespace {

struct Writer {
  EncoderContext* ctx = nullptr;
  tarnhost::MemoryStream* out = nullptr;
  explicit Writer(int video_type = TARNENC_PRESET_MPEG2, int64_t fail_after = -1) {
    mpeg_v_settings s;
    tarnEncDefaults(&s, video_type, 1);
    if (video_type != TARNENC_PRESET_SVCD) {
      s.horizontal_size = 176;
      s.vertical_size = 144;
    }
    ctx = tarnEncNew(tarnenc_test::recording_resolver, &s, 0, -1, 0, 0);
    out = tarnhost::memory_stream_open(1 << 16);
    out->record_events = true;
    EXPECT_EQ(tarnEncInit(ctx, &out->bs, 0, nullptr), 0);
    out->fail_reserve_after = fail_after;
    ctx->picture.picture_coding_type = 1;
    ctx->picture.temporal_reference = 5;
    ctx->picture.vbv_delay = 1234.4;
    tarnenc_test::clear_printed_lines();
  }
  ~Writer() {
    tarnEncDone(ctx, 1);
    tarnEncFree(ctx);
    tarnhost::memory_stream_close(out);
  }
  // What the writer holds of the picture: from its start code on.
  std::vector<uint8_t> written() const {
    const tarnenc::BitWriter* w = ctx->writer;
    const auto* d = w->data;
    std::vector<uint8_t> b(d, d + w->used);
    for (size_t i = 0; i + 3 < b.size(); ++i)
      if (!b[i] && !b[i + 1] && b[i + 2] == 1 && !b[i + 3])
        return std::vector<uint8_t>(b.begin() + long(i), b.end());
    return {};
  }
};

// A stored picture: header of type `type` (temporal_reference 9, vbv_delay
// 0x1111, last three bits of byte 7 = 5), then `rest`, then 1024 zero bytes.
std::vector<uint8_t> stored(int type, const std::vector<uint8_t>& rest) {
  const uint8_t head[8] = {0,    0,   1, 0, uint8_t(9 >> 2), uint8_t((9 << 6) | (type << 3)),
                           0x88, 0x8D};
  std::vector<uint8_t> p(8 + rest.size() + 1024, 0);
  std::copy(head, head + 8, p.begin());
  std::copy(rest.begin(), rest.end(), p.begin() + 8);
  return p;
}

const std::vector<uint8_t> kCodingExtension = {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80};
const std::vector<uint8_t> kSlice = {0, 0, 1, 1, 0x12, 0x34, 0x56};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

const std::vector<uint8_t> kScanInfo = {0,    0,    1,    0xB2, 0x10, 0x0E, 0x00, 0x80, 0x80,
                                        0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80};

}  // namespace

// The header takes the encoder's temporal_reference, type and vbv_delay (or
// 0xFFFF with a fixed vbv_delay, while the notice carries the model's value)
// and keeps the stored header's bits after vbv_delay; the rest is copied as
// it stands, from a header alone to more than one piece.
TEST(PassThroughWriter, HeaderIsTheEncodersAndTheRestIsCopied) {
  for (int fixed : {0, 1})
    for (size_t extra : {size_t(0), size_t(1025)}) {
      Writer w;
      w.ctx->params.fixed_vbv_delay = fixed;
      std::vector<uint8_t> rest(extra);
      for (size_t i = 0; i < extra; ++i) rest[i] = uint8_t(0x40 + i % 7);
      std::vector<uint8_t> p = stored(1, rest);
      ASSERT_EQ(tarnenc::put_raw_hdr(w.ctx, p.data(), int32_t(8 + extra)), 0);
      const std::vector<uint8_t> out = w.written();
      ASSERT_EQ(out.size(), 8 + extra);
      // temporal_reference 5 (10 bits), type 1, vbv_delay, then 101.
      const uint32_t vbv = fixed ? 0xFFFF : 1234;
      const uint64_t bits = (uint64_t(5) << 22) | (uint64_t(1) << 19) | (uint64_t(vbv) << 3) | 5;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(out[4 + i], uint8_t(bits >> (24 - 8 * i))) << i;
      EXPECT_TRUE(std::equal(rest.begin(), rest.end(), out.begin() + 8));
      const auto notes = w.out->notifications(0x100);
      ASSERT_EQ(notes.size(), 1u);
      int32_t rec[6];
      std::memcpy(rec, notes[0]->info.data(), sizeof rec);
      EXPECT_EQ(rec[0], 1);
      EXPECT_EQ(rec[1], 5);
      EXPECT_EQ(rec[3], 1234);
    }
}

// Under 3:2 pulldown the first picture coding extension takes the encoder's
// top_field_first; without pulldown, with the fixed pattern 6 or in MPEG-1
// the stored bytes stay as they are.
TEST(PassThroughWriter, TopFieldFirstFollowsTheEncoderUnderPulldown) {
  struct Case {
    int preset, pulldown, encoder_tff, stored_tff, expected_tff;
  } cases[] = {
      {TARNENC_PRESET_MPEG2, 2, 1, 0, 1}, {TARNENC_PRESET_MPEG2, 2, 0, 1, 0},
      {TARNENC_PRESET_MPEG2, 2, 1, 1, 1}, {TARNENC_PRESET_MPEG2, 0, 1, 0, 0},
      {TARNENC_PRESET_MPEG2, 6, 1, 0, 0}, {TARNENC_PRESET_MPEG1, 2, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Writer w(c.preset);
    w.ctx->params.pulldown = c.pulldown;
    w.ctx->picture.top_field_first = c.encoder_tff;
    std::vector<uint8_t> ext = kCodingExtension;
    ext[7] = uint8_t(c.stored_tff ? ext[7] | 0x80 : ext[7] & 0x7F);  // top_field_first
    std::vector<uint8_t> p = stored(1, ext + kSlice + ext);
    ASSERT_EQ(tarnenc::put_raw_hdr(w.ctx, p.data(), int32_t(8 + 2 * ext.size() + kSlice.size())),
              0);
    const std::vector<uint8_t> out = w.written();
    ASSERT_GE(out.size(), 32u);
    EXPECT_EQ(out[15] >> 7, c.expected_tff) << c.pulldown << " " << c.preset;
    EXPECT_EQ(out[15] & 0x7F, ext[7] & 0x7F);
    // only the first extension is patched
    EXPECT_EQ(out[8 + ext.size() + kSlice.size() + 7], ext[7]);
  }
}

// SuperVCD I pictures carry the scan information before their first slice:
// inserted when the picture has no user data, not when its user data is the
// scan information already, in front of other user data; P pictures get none.
TEST(PassThroughWriter, SuperVcdScanInformation) {
  const std::vector<uint8_t> own = {0, 0, 1, 0xB2, 0x10, 0x0E, 1, 2, 3};
  const std::vector<uint8_t> other = {0, 0, 1, 0xB2, 0x47, 0x41, 1, 2, 3};
  struct Case {
    int type;
    std::vector<uint8_t> body;
    bool inserted;
  } cases[] = {
      {1, kCodingExtension + kSlice, true},
      {1, kCodingExtension + own + kSlice, false},
      {1, kCodingExtension + other + kSlice, true},
      {2, kCodingExtension + kSlice, false},
  };
  for (const Case& c : cases) {
    Writer w(TARNENC_PRESET_SVCD);
    w.ctx->picture.picture_coding_type = c.type;
    std::vector<uint8_t> p = stored(c.type, c.body);
    ASSERT_EQ(tarnenc::put_raw_hdr(w.ctx, p.data(), int32_t(8 + c.body.size())), 0);
    const std::vector<uint8_t> out = w.written();
    EXPECT_EQ(contains(out, kScanInfo), c.inserted);
    EXPECT_TRUE(contains(out, kSlice));
    if (c.inserted) {
      // right before the stored user data or the first slice
      const auto at = std::search(out.begin(), out.end(), kScanInfo.begin(), kScanInfo.end());
      EXPECT_EQ(at[kScanInfo.size() + 3], c.body.size() > 16 ? 0xB2 : 0x01);
    }
    EXPECT_EQ((w.ctx->unit_flags & 4) != 0, c.type == 1);
  }
}

// A stored type that differs is reported and written under the encoder's;
// a failing output stream is reported and leaves the macroblock marks.
TEST(PassThroughWriter, TypeMismatchAndFailedStream) {
  {
    Writer w;
    std::vector<uint8_t> p = stored(2, kSlice);
    EXPECT_EQ(tarnenc::put_raw_hdr(w.ctx, p.data(), int32_t(8 + kSlice.size())), 0);
    const auto lines = tarnenc_test::printed_lines().err;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("frame types do not match, actual 1, raw 2"), std::string::npos);
    EXPECT_EQ((w.written()[5] >> 3) & 7, 1);
  }
  {
    Writer w(TARNENC_PRESET_MPEG2, 0);
    w.ctx->mb[0].flags = 2;
    std::vector<uint8_t> rest(70000, 0x55);
    std::vector<uint8_t> p = stored(1, rest);
    EXPECT_EQ(tarnenc::put_raw_hdr(w.ctx, p.data(), int32_t(p.size() - 1024)), 2);
    bool said = false;
    for (const auto& l : tarnenc_test::printed_lines().err)
      said |= l.find("V007:Unable to write raw picture data") != std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_EQ(w.ctx->mb[0].flags, 2);
  }
}
