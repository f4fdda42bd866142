/*
 * The tests set encoder parameters by hand, call a header, time code or user data writer without
 * coding a picture, and check the result bit by bit. Parameters have to be in place before the
 * call, because the writer turns them into bits there and then. For headers, BitReader finds a
 * start code and skips the exact widths of the fields ahead of the one under test, so each skip
 * count mirrors the MPEG syntax order. User data tests also check what the host was notified of.
 */
#include "coding/stream_headers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/bit_writer.h"
#include "picture_fixture.h"
#include "rate/rate_control.h"

namespace tarnenc::test {
namespace {

// Reads fields MSB first out of a byte string.
struct BitReader {
  // Held by reference, so the byte vector must outlive the reader.
  const std::vector<uint8_t>& b;
  size_t pos = 0;
  // Bit 0 of the string is the top bit of byte 0: at pos 10 the shift is 7 - 2 = 5 within byte 1.
  // There is no bounds check, so callers must stay inside the string.
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((b[pos / 8] >> (7 - pos % 8)) & 1);
    return v;
  }
  // Positions the reader just after the next start code with this value.
  bool seek(uint32_t code, size_t from_byte = 0) {
    // Start codes are byte aligned, so whole bytes are enough. Writing the bound as i + 3 keeps
    // strings shorter than four bytes, even empty ones, out of the loop.
    for (size_t i = from_byte; i + 3 < b.size(); ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == (code & 0xFF)) {
        // The position is in bits and lies past all four start code bytes. A failed search leaves
        // it where it was.
        pos = (i + 4) * 8;
        return true;
      }
    return false;
  }
};

std::vector<uint8_t> sequence_header_of(TestEncoder& enc) {
  put_sequence_header(enc.ctx());
  return enc.finish();
}

// The header carries the rate in units of 400 bit/s: 1150000 / 400 = 2875. Variable rate writes
// the maximum instead, 9800000 / 400 = 24500 in MPEG-2, and all ones in MPEG-1. At 120 Mbit/s the
// value 300000 needs more than 18 bits, so the header keeps 37856 and the extension gets 1.
TEST(SequenceHeader, BitRateValue) {
  const struct {
    bool mpeg2;
    int mode;
    int rate, max_rate;
    uint32_t value, extension;
  } cases[] = {
      {false, RC_VBR, 1150000, 2000000, 0x3FFFF, 0},
      {false, RC_CBR, 1150000, 2000000, 2875, 0},
      {true, RC_VBR, 4000000, 9800000, 24500, 0},
      {true, RC_CBR, 120000000, 120000000, 300000 & 0x3FFFF, 300000 >> 18},
  };
  for (const auto& c : cases) {
    CodingOptions o;
    o.mpeg2 = c.mpeg2;
    TestEncoder enc(o);
    enc.ctx()->params.rate_control_mode = c.mode;
    enc.ctx()->rate->bit_rate_in_use = c.rate;
    enc.ctx()->params.max_bit_rate = c.max_rate;
    std::vector<uint8_t> b = sequence_header_of(enc);
    BitReader r{b};
    ASSERT_TRUE(r.seek(SEQUENCE_HEADER_CODE));
    // Skips width, height, aspect ratio and frame rate code.
    r.get(12 + 12 + 4 + 4);
    EXPECT_EQ(r.get(18), c.value) << c.rate;
    EXPECT_EQ(r.get(1), 1u);  // marker
    if (c.mpeg2) {
      ASSERT_TRUE(r.seek(EXTENSION_START_CODE));
      // Skips the extension identifier, profile and level, progressive flag, chroma format and
      // both size extensions.
      r.get(4 + 8 + 1 + 2 + 2 + 2);
      EXPECT_EQ(r.get(12), c.extension);
    }
  }
}

// The header has 12 bits for the height and the extension two more: 4096 is 0x1000, which leaves 0
// in the header and 1 in the extension.
TEST(SequenceHeader, SizeExtensionsAndProfileEscape) {
  const struct {
    int vertical;
    uint32_t value, extension;
  } cases[] = {{1088, 1088, 0}, {4096, 0, 1}, {576, 576, 0}};
  for (const auto& c : cases) {
    TestEncoder enc(CodingOptions{});
    enc.ctx()->params.vertical_size = c.vertical;
    enc.ctx()->params.profile = 7;
    enc.ctx()->params.level = 8;
    std::vector<uint8_t> b = sequence_header_of(enc);
    BitReader r{b};
    ASSERT_TRUE(r.seek(SEQUENCE_HEADER_CODE));
    r.get(12);
    EXPECT_EQ(r.get(12), c.value);
    ASSERT_TRUE(r.seek(EXTENSION_START_CODE));
    EXPECT_EQ(r.get(4), 1u);
    EXPECT_EQ(r.get(8), 0x85u);  // 4:2:2 profile at main level
    // The progressive flag, chroma format and horizontal size extension come before the vertical
    // one.
    r.get(1 + 2 + 2);
    EXPECT_EQ(r.get(2), c.extension);
  }
}

// Without pulldown the code passes unchanged. With pulldown 1 the film rates 1 and 2 become 7 and
// 8 in a progressive sequence, and 4 and 5 otherwise. Pulldown 6 turns code 1 into 6.
TEST(SequenceHeader, FrameRateCodeFollowsPulldown) {
  const struct {
    int pulldown, progressive, code;
    uint32_t written;
  } cases[] = {{0, 0, 3, 3}, {6, 0, 1, 6}, {1, 1, 1, 7}, {1, 1, 2, 8}, {1, 0, 1, 4}, {1, 0, 2, 5}};
  for (const auto& c : cases) {
    TestEncoder enc(CodingOptions{});
    enc.ctx()->params.pulldown = c.pulldown;
    enc.ctx()->params.progressive_sequence = c.progressive;
    enc.ctx()->params.frame_rate_code = c.code;
    std::vector<uint8_t> b = sequence_header_of(enc);
    BitReader r{b};
    ASSERT_TRUE(r.seek(SEQUENCE_HEADER_CODE));
    r.get(28);
    EXPECT_EQ(r.get(4), c.written);
  }
}

TEST(TimeCode, DropFrame) {
  TestEncoder enc(CodingOptions{});
  ::EncoderContext* ctx = enc.ctx();
  // Splits the 25-bit time code into drop flag, hours, minutes, marker bit, seconds and pictures.
  auto fields = [](uint32_t tc) {
    return std::vector<uint32_t>{(tc >> 24) & 1, (tc >> 19) & 31, (tc >> 13) & 63,
                                 (tc >> 12) & 1, (tc >> 6) & 63,  tc & 63};
  };
  // Ten minutes drop two numbers in nine of their minutes: 10 * 1800 - 9 * 2 = 17982.
  EXPECT_EQ(fields(drop_frame_time_code(ctx, 17982)), (std::vector<uint32_t>{1, 0, 10, 1, 0, 0}));
  // Numbers 0 and 1 are dropped at the start of minute 1, so the picture after 00:00:59 number 29
  // is number 2.
  EXPECT_EQ(fields(drop_frame_time_code(ctx, 1800)), (std::vector<uint32_t>{1, 0, 1, 1, 0, 2}));
  EXPECT_EQ(fields(drop_frame_time_code(ctx, 1799)), (std::vector<uint32_t>{1, 0, 0, 1, 59, 29}));
  ctx->params.frame_rate = 25.0;
  // 3661 seconds are 01:01:01, and 7 pictures remain.
  EXPECT_EQ(fields(non_drop_time_code(ctx, 25 * 3661 + 7)),
            (std::vector<uint32_t>{0, 1, 1, 1, 1, 7}));
  ctx->params.frame_rate = 0.0;  // no division by zero
  non_drop_time_code(ctx, 100);
}

struct UserDataCase {
  std::vector<uint8_t> blob;
  bool written;
  size_t payload;  // bytes after the user_data start code
};

// A blob is refused whole if it holds a start code other than user data, or ends in a prefix that
// the next unit could complete. A blob that already begins with the user data start code does not
// get a second one, hence payload 3 for seven bytes.
TEST(UserData, StartCodeScanCoversTheWholeBlob) {
  const UserDataCase cases[] = {
      {{'a', 0, 0, 1, 0xB3, 'b'}, false, 0},
      {{0, 0, 1, 0xB2, 'x', 'y', 'z'}, true, 3},
      {{'h', 'i'}, true, 2},
      {{0, 0, 1}, false, 0},                       // short blob that is a start-code prefix
      {{'a', 'b', 0, 0, 1}, false, 0},             // would join the start code that follows
      {{'a', 'b', 'c', 0, 0, 1, 0xB8}, false, 0},  // last window
      {{'a', 0, 0, 1, 0xB2, 'q'}, true, 6},        // another user data start code is harmless
      {{}, false, 0},
  };
  for (const UserDataCase& c : cases) {
    TestEncoder enc(CodingOptions{});
    put_user_data(enc.ctx(), c.blob.data(), static_cast<uint32_t>(c.blob.size()));
    const std::vector<uint8_t>& b = enc.finish();
    auto notes = enc.host()->notifications(USER_DATA_START_CODE);
    // A refused blob leaves no trace: neither bytes nor a notification.
    if (!c.written) {
      EXPECT_TRUE(b.empty());
      EXPECT_TRUE(notes.empty());
      continue;
    }
    ASSERT_EQ(b.size(), 4 + c.payload);
    ASSERT_EQ(notes.size(), 1u);
    // The size stays 3 whatever the payload, here 2, 3 or 6 bytes.
    EXPECT_EQ(notes[0]->info_size, 3);
    ASSERT_EQ(notes[0]->info.size(), 3u);
    EXPECT_EQ(notes[0]->info[0], b[4]);
  }
}

TEST(PictureHeader, QuantMatrixExtensionCarriesChromaMatricesOnlyFor422) {
  for (int chroma : {1, 2}) {
    CodingOptions o;
    o.chroma_format = chroma;
    o.load_matrices = true;
    TestEncoder enc(o);
    ::EncoderContext* ctx = enc.ctx();
    ctx->picture.picture_coding_type = 1;
    ctx->picture.picture_structure = 3;
    put_picture_header(ctx);
    std::vector<uint8_t> b = enc.finish();
    BitReader r{b};
    // picture coding extension, then the quant matrix extension
    ASSERT_TRUE(r.seek(EXTENSION_START_CODE));
    // Starting at the current byte passes over the extension just found; the default start would
    // find the same one again.
    ASSERT_TRUE(r.seek(EXTENSION_START_CODE, r.pos / 8));
    EXPECT_EQ(r.get(4), 3u);
    EXPECT_EQ(r.get(1), 1u);
    for (int i = 0; i < 64; ++i) r.get(8);
    EXPECT_EQ(r.get(1), 1u);
    for (int i = 0; i < 64; ++i) r.get(8);
    // The load flag is present for both formats, but 64 matrix bytes follow only when it is set,
    // so the reader must skip them before the next flag.
    EXPECT_EQ(r.get(1), chroma == 2 ? 1u : 0u);  // chroma intra
    if (chroma == 2) {
      EXPECT_EQ(r.get(8), static_cast<uint32_t>(ctx->params.chroma_intra_matrix[0]));
      for (int i = 1; i < 64; ++i) r.get(8);
    }
    EXPECT_EQ(r.get(1), 0u);  // chroma non-intra
  }
}

TEST(UserData, InitUserDataFollowsTheFirstOrEverySequenceHeader) {
  for (uint32_t placement : {0x10000u, 0x20000u}) {
    TestEncoder enc(CodingOptions{});
    uint8_t blob[] = {'t', 'a', 'g', 's'};
    enc.ctx()->user_data = {blob, 4, 4};
    enc.ctx()->user_data_placement = placement;
    put_sequence_header(enc.ctx());
    EXPECT_EQ(enc.ctx()->unit_flags, UNIT_SEQUENCE_HEADER | UNIT_SEQUENCE_USER_DATA);
    // The second header tells the placements apart: 0x10000 leaves one notification in total,
    // 0x20000 one per header.
    put_sequence_header(enc.ctx());
    enc.finish();
    EXPECT_EQ(enc.host()->notifications(USER_DATA_START_CODE).size(),
              placement == 0x20000u ? 2u : 1u);
  }
}

TEST(UserData, TimeCodeRecord) {
  TestEncoder enc(CodingOptions{});
  ::EncoderContext* ctx = enc.ctx();
  // 1525 pictures at 25 a second are 61 seconds, and the temporal reference supplies the picture
  // number within the group.
  ctx->picture.gop_start = 25 * 61;
  ctx->picture.temporal_reference = 3;
  put_time_code_user_data(ctx);
  std::vector<uint8_t> b = enc.finish();
  ASSERT_EQ(b.size(), 16u);
  auto notes = enc.host()->notifications(USER_DATA_START_CODE);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0]->info_null);
  EXPECT_EQ(notes[0]->info_size, 3);
  // 00:01:01 picture 3 as BCD digits: pictures 03, seconds 01, minutes 01, hours 00.
  EXPECT_EQ(b[4], 0x00);
  EXPECT_EQ(b[5], 0x01);
  EXPECT_EQ(b[6], 0x03);
  BitReader r{b};
  r.pos = 7 * 8;
  uint32_t high = r.get(16);
  // A single bit separates the two 16-bit halves of the value and belongs to neither.
  r.get(1);
  uint32_t low = r.get(16);
  EXPECT_EQ((high << 16) | low, 0x03010100u);
}

}  // namespace
}  // namespace tarnenc::test
