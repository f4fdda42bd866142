// Picture coding through the slice workers: host protocol and notifications,
// failures of the output stream, re-coding, forced and repeated pictures.
#include <gtest/gtest.h>

#include <cstring>

#include "coding/slice_coder.h"
#include "coding/slice_workers.h"
#include "coding/stream_headers.h"
#include "common/bit_writer.h"
#include "motion/macroblock_activity.h"
#include "picture_fixture.h"
#include "rate/rate_control.h"

namespace tarnenc::test {
namespace {

using tarnhost::MemoryStream;
using tarnhost::StreamEvent;

void end_picture_unit(TestEncoder& enc) {
  PictureEndRecord rec{};
  rec.picture_coding_type = static_cast<uint16_t>(enc.ctx()->picture.picture_coding_type);
  rec.unit_flags = static_cast<uint16_t>(enc.ctx()->unit_flags);
  enc.ctx()->writer->end_unit(enc.ctx()->writer, &rec);
  enc.ctx()->unit_flags = 0;
}

// I P B with a sequence header, GOP header and end code, one unit per picture.
void code_ipb(TestEncoder& enc) {
  int p0 = enc.add_picture(11), p1 = enc.add_picture(12, 1), p2 = enc.add_picture(13, 2);
  enc.begin_sequence();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  end_picture_unit(enc);
  ASSERT_EQ(enc.code_picture(2, 2, p2, p0, -1), 1);
  end_picture_unit(enc);
  ASSERT_EQ(enc.code_picture(3, 1, p1, p0, p2), 1);
  end_picture_unit(enc);
  enc.end_sequence();
}

TEST(PictureCoding, NotificationsOfASequence) {
  CodingOptions o;
  o.chunk = 300;
  TestEncoder enc(o);
  enc.ctx()->params.display_extension = 1;
  code_ipb(enc);
  const std::vector<uint8_t>& bytes = enc.finish();
  std::vector<uint32_t> ids;
  for (const StreamEvent& e : enc.host()->events) {
    if (e.kind != StreamEvent::Notify) continue;
    ids.push_back(e.id);
    if (e.id == NOTIFY_PICTURE_END) {
      EXPECT_EQ(e.offset, 0);
      EXPECT_EQ(e.info_size, 32);
      continue;
    }
    // Every start code notice points at its code in the stream.
    uint64_t at = MemoryStream::absolute(e);
    ASSERT_LT(at + 3, bytes.size());
    EXPECT_EQ(bytes[at + 2], 1);
    EXPECT_EQ(bytes[at + 3], e.id & 0xFF);
    EXPECT_EQ(e.info_size, start_code_info_size(e.id));
  }
  const std::vector<uint32_t> want = {
      SEQUENCE_HEADER_CODE, EXTENSION_START_CODE, EXTENSION_START_CODE, GROUP_START_CODE,
      PICTURE_START_CODE,   EXTENSION_START_CODE, NOTIFY_PICTURE_END,   PICTURE_START_CODE,
      EXTENSION_START_CODE, NOTIFY_PICTURE_END,   PICTURE_START_CODE,   EXTENSION_START_CODE,
      NOTIFY_PICTURE_END,   SEQUENCE_END_CODE};
  EXPECT_EQ(ids, want);  // slice start codes travel unannounced inside the workers' streams

  auto seq = enc.host()->notifications(SEQUENCE_HEADER_CODE);
  SequenceHeaderRecord s;
  std::memcpy(&s, seq[0]->info.data(), sizeof s);
  EXPECT_EQ(s.video_type, 2);
  EXPECT_EQ(s.frame_rate_code, 3);
  EXPECT_EQ(s.bit_rate_in_use, 4000000);
  EXPECT_EQ(s.vbv_buffer_size, 112);
  auto gop = enc.host()->notifications(GROUP_START_CODE);
  GopHeaderRecord g;
  std::memcpy(&g, gop[0]->info.data(), sizeof g);
  EXPECT_EQ(g.words[0], 16);
  EXPECT_EQ(g.words[1], 12);
  EXPECT_EQ(g.words[2], 3);
  auto pics = enc.host()->notifications(PICTURE_START_CODE);
  ASSERT_EQ(pics.size(), 3u);
  const int types[3] = {1, 2, 3}, refs[3] = {0, 2, 1};
  for (int i = 0; i < 3; ++i) {
    PictureHeaderRecord p;
    std::memcpy(&p, pics[i]->info.data(), sizeof p);
    EXPECT_EQ(p.picture_coding_type, types[i]);
    EXPECT_EQ(p.temporal_reference, refs[i]);
    EXPECT_EQ(p.vbv_delay, 0xFFFF);
    EXPECT_EQ(p.progressive_frame, 1);
  }
  // Every picture unit ends with a commit, then a reservation, then the notice.
  const auto& ev = enc.host()->events;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].kind != StreamEvent::Notify || ev[i].id != NOTIFY_PICTURE_END) continue;
    ASSERT_GE(i, 3u);
    EXPECT_EQ(ev[i - 1].kind, StreamEvent::Reserve);
    EXPECT_EQ(ev[i - 2].kind, StreamEvent::ChunkSize);
    EXPECT_EQ(ev[i - 3].kind, StreamEvent::Commit);
  }
}

TEST(PictureCoding, ChunkSizeAndWorkerCountDoNotChangeTheStream) {
  std::vector<uint8_t> ref;
  for (int chunk : {4096, 1, 7, 100}) {
    for (int threads : {1, 2, 3, 16}) {
      CodingOptions o;
      o.chunk = chunk;
      o.threads = threads;
      TestEncoder enc(o);
      code_ipb(enc);
      EXPECT_TRUE(enc.errors.empty()) << enc.errors[0];
      const std::vector<uint8_t>& b = enc.finish();
      if (ref.empty())
        ref = b;
      else
        EXPECT_EQ(b, ref) << "chunk " << chunk << ", " << threads << " workers";
    }
  }
}

TEST(PictureCoding, LastSlicePositionPointsIntoTheLastBand) {
  CodingOptions o;
  o.threads = 3;
  TestEncoder enc(o);
  int p0 = enc.add_picture(5);
  enc.begin_sequence();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  const std::vector<uint8_t>& b = enc.finish();
  uint64_t at = enc.ctx()->slice_coder->last_slice_pos;
  ASSERT_LT(at + 3, b.size());
  EXPECT_EQ(b[at], 0);
  EXPECT_EQ(b[at + 1], 0);
  EXPECT_EQ(b[at + 2], 1);
  EXPECT_EQ(b[at + 3], 0x101 + enc.ctx()->geometry.mb_rows - 1 - 0x100);
  EXPECT_GT(enc.ctx()->slice_coder->slice_data_bits, 0u);
}

TEST(PictureCoding, FailedOutputIsReportedWithItsMessage) {
  {
    TestEncoder enc(CodingOptions{});
    int p0 = enc.add_picture(1);
    enc.host()->fail_reserve_after = 0;
    EXPECT_EQ(enc.code_picture(1, 0, p0, -1, -1), 0);
    ASSERT_EQ(enc.errors.size(), 1u);
    EXPECT_EQ(enc.errors[0], "V006:Unable to write a picture header to the output stream.");
  }
  {
    // The header fits the first chunk; the picture data needs another.
    CodingOptions o;
    o.chunk = 600;
    TestEncoder enc(o);
    int p0 = enc.add_picture(1);
    enc.host()->fail_reserve_after = 1;
    EXPECT_EQ(enc.code_picture(1, 0, p0, -1, -1), 0);
    ASSERT_EQ(enc.errors.size(), 1u);
    EXPECT_EQ(enc.errors[0].rfind("Critical error: Cannot write picture data (", 0), 0u)
        << enc.errors[0];
    EXPECT_NE(enc.ctx()->writer->error, 0);
  }
  {
    TestEncoder enc(CodingOptions{});
    int p0 = enc.add_picture(1), p1 = enc.add_picture(1);
    enc.host()->fail_reserve_after = 0;
    EXPECT_EQ(enc.code_skipped_picture(2, 1, p1, p0, -1, MB_FORWARD), 0);
    ASSERT_EQ(enc.errors.size(), 1u);
    EXPECT_EQ(enc.errors[0], "V008:Unable to write a skipped picture header to the output stream.");
  }
}

// Streams whose pictures repeat their reference, written by the zero-motion
// path and by the forced skip of an oversized picture.
TEST(SkippedPictures, DecodeAsRepeatsOfTheirReference) {
  for (int frame_pred : {1, 0}) {
    for (bool mpeg2 : {true, false}) {
      if (!mpeg2 && frame_pred == 0) continue;
      CodingOptions o;
      o.mpeg2 = mpeg2;
      o.frame_pred_frame_dct = frame_pred;
      TestEncoder enc(o);
      int p0 = enc.add_picture(21), p1 = enc.add_picture(22, 3), p2 = enc.add_picture(23, 5);
      enc.begin_sequence();
      ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
      ASSERT_EQ(enc.code_skipped_picture(2, 2, p2, p0, -1, MB_FORWARD), 1);
      // The reconstruction of the repeated P picture is its reference.
      EXPECT_EQ(enc.picture(p2).rec[0], enc.picture(p0).rec[0]);
      EXPECT_EQ(enc.picture(p2).rec[1], enc.picture(p0).rec[1]);
      // A repeated B picture: copy it from the forward reference for the comparison.
      ASSERT_EQ(enc.code_skipped_picture(3, 1, p1, p0, p2, MB_FORWARD), 1);
      for (int c = 0; c < 3; ++c) enc.picture(p1).rec[c] = enc.picture(p0).rec[c];
      enc.end_sequence();
      EXPECT_TRUE(enc.errors.empty());
      EXPECT_EQ(enc.ctx()->rate->skipped_frames, 2);
      std::string report = check_with_oracles(enc, {p0, p1, p2}, 50.0, 50.0, {true, true, true});
      std::printf("[ skipped mpeg%d frame_pred %d ] %s\n", mpeg2 ? 2 : 1, frame_pred,
                  report.c_str());
    }
  }
}

TEST(SkippedPictures, BPictureRowsHoldTwoCodedMacroblocks) {
  CodingOptions o;
  o.width = 45 * 16;
  o.height = 4 * 16;
  TestEncoder enc(o);
  int p0 = enc.add_picture(1), p1 = enc.add_picture(2);
  ASSERT_EQ(enc.code_skipped_picture(3, 1, p1, p0, p0, MB_BACKWARD), 1);
  int coded = 0, skipped = 0;
  for (int i = 0; i < enc.ctx()->geometry.mb_count; ++i)
    (enc.ctx()->mb[i].flags & MB_FLAG_SKIPPED ? skipped : coded)++;
  EXPECT_EQ(coded, 2 * 4);
  EXPECT_EQ(skipped, 43 * 4);
  // One slice per row, each announced to the host with its row.
  auto slices = enc.host()->events;
  int announced = 0;
  for (const StreamEvent& e : slices)
    if (e.kind == StreamEvent::Notify && e.id >= 0x101 && e.id <= 0x1AF) {
      EXPECT_EQ(e.info_word, static_cast<int32_t>(e.id - 0x101));
      EXPECT_EQ(e.info_size, 0);
      ++announced;
    }
  EXPECT_EQ(announced, 4);
}

TEST(Recoding, OversizedPicturesRaiseQuantisersThenSkip) {
  CodingOptions o;
  o.quant = 4;
  TestEncoder enc(o);
  int p0 = enc.add_picture(31), p1 = enc.add_picture(32, 4), p2 = enc.add_picture(33, 2);
  enc.begin_sequence();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  EXPECT_EQ(enc.ctx()->slice_coder->coding_passes, 1);
  const int32_t one_pass_bits = static_cast<int32_t>(enc.ctx()->slice_coder->slice_data_bits);

  // A P picture that must shrink to below half its size: coded again coarser.
  ::EncoderContext* ctx = enc.ctx();
  const uint64_t before = ctx->writer->bit_count;
  ctx->rate->bitcnt_EOP = before;
  // Limit through the fixture's state: code_picture resets it, so set it in a decision hook.
  ASSERT_EQ(
      enc.code_picture(2, 2, p2, p0, -1,
                       [&](MbInfo&, int, int) { ctx->rate->vbv_fullness = one_pass_bits / 3; }),
      1);
  EXPECT_GT(ctx->slice_coder->coding_passes, 1);
  for (int i = 0; i < ctx->geometry.mb_count; ++i) EXPECT_GE(ctx->mb[i].mquant, 4);

  // A B picture that cannot fit at all: every quantiser at the ceiling, then skipped.
  ASSERT_EQ(
      enc.code_picture(3, 1, p1, p0, p2, [&](MbInfo&, int, int) { ctx->rate->vbv_fullness = 10; }),
      1);
  EXPECT_EQ(ctx->rate->skipped_frames, 1);
  int coded = 0;
  for (int i = 0; i < ctx->geometry.mb_count; ++i) {
    EXPECT_EQ(ctx->mb[i].mquant, 8);
    if (!(ctx->mb[i].flags & MB_FLAG_SKIPPED)) ++coded;
  }
  EXPECT_EQ(coded, 2 * ctx->geometry.mb_rows);
  // No reconstruction for a B picture skipped this way; compare with the forward reference.
  for (int c = 0; c < 3; ++c) enc.picture(p1).rec[c] = enc.picture(p0).rec[c];
  enc.end_sequence();
  EXPECT_TRUE(enc.errors.empty());
  std::string report = check_with_oracles(enc, {p0, p1, p2}, 50.0, 40.0, {true, true, false});
  std::printf("[ recoded ] %s\n", report.c_str());
}

TEST(Recoding, ForcedSkipOfAPPictureCopiesItsReference) {
  TestEncoder enc(CodingOptions{});
  int p0 = enc.add_picture(41), p1 = enc.add_picture(42, 6);
  enc.begin_sequence();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  ::EncoderContext* ctx = enc.ctx();
  ASSERT_EQ(
      enc.code_picture(2, 1, p1, p0, -1, [&](MbInfo&, int, int) { ctx->rate->vbv_fullness = 0; }),
      1);
  EXPECT_EQ(ctx->picture.skip_level, 4);
  EXPECT_EQ(enc.picture(p1).rec[0], enc.picture(p0).rec[0]);
  enc.end_sequence();
  check_with_oracles(enc, {p0, p1}, 50.0, 50.0, {true, true});
}

TEST(Recoding, NegativeFullnessNeverRecodes) {
  TestEncoder enc(CodingOptions{});
  int p0 = enc.add_picture(1);
  ::EncoderContext* ctx = enc.ctx();
  ctx->picture.skip_level = -1;  // the planner's skip control is not the coder's to reset
  ASSERT_EQ(
      enc.code_picture(1, 0, p0, -1, -1, [&](MbInfo&, int, int) { ctx->rate->vbv_fullness = -5; }),
      1);
  EXPECT_EQ(ctx->slice_coder->coding_passes, 1);
  EXPECT_EQ(ctx->picture.skip_level, -1);
}

TEST(Recoding, LinearQuantiserStopsAtTheCeiling) {
  TestEncoder enc(CodingOptions{});
  int p0 = enc.add_picture(1);
  ::EncoderContext* ctx = enc.ctx();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1,
                             [&](MbInfo& mb, int x, int) {
                               mb.mquant = x == 0 ? 60 : x == 1 ? 62 : 30;
                               ctx->rate->vbv_fullness = 1;
                             }),
            1);
  // An I picture that cannot fit is written as it is, every quantiser at 62.
  EXPECT_EQ(ctx->rate->skipped_frames, 0);
  for (int i = 0; i < ctx->geometry.mb_count; ++i) EXPECT_EQ(ctx->sav_mb[i].mquant, 62);
  EXPECT_EQ(ctx->slice_coder->coding_passes, 9);  // 30 -> 62 in eight steps of 4
}

// Extreme pictures: 0/255 checkerboards at the finest quantiser give levels
// far outside the tables, coded with the escapes of each stream type.
TEST(Escapes, ExtremeLevelsRoundTrip) {
  for (bool mpeg2 : {true, false}) {
    for (int vlc : {0, 1}) {
      if (!mpeg2 && vlc) continue;
      CodingOptions o;
      o.mpeg2 = mpeg2;
      o.intra_vlc_format = vlc;
      o.quant = 2;
      o.intra_dc_precision = mpeg2 ? 3 : 0;
      TestEncoder enc(o);
      int p0 = enc.add_picture(1), p1 = enc.add_picture(2);
      for (int k = 0; k < 2; ++k) {
        TestPicture& pic = enc.picture(k == 0 ? p0 : p1);
        for (int y = 0; y < pic.height; ++y)
          for (int x = 0; x < pic.width; ++x)
            pic.src[0][y * pic.stride + x] = ((x + y + k) & 1)       ? 255
                                             : ((x / 4 + y / 4) & 1) ? 0
                                                                     : 128;
      }
      enc.begin_sequence();
      ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
      ASSERT_EQ(enc.code_picture(2, 1, p1, p0, -1), 1);
      enc.end_sequence();
      std::string report = check_with_oracles(enc, {p0, p1}, 40.0, 40.0, {true, false});
      std::printf("[ escapes mpeg%d vlc %d ] %s\n", mpeg2 ? 2 : 1, vlc, report.c_str());
    }
  }
}

// Interlaced-looking content chooses field DCT; its stream decodes as reconstructed.
TEST(FieldDct, InterlacedContentRoundTrips) {
  for (int chroma : {1, 2}) {
    CodingOptions o;
    o.frame_pred_frame_dct = 0;
    o.chroma_format = chroma;
    TestEncoder enc(o);
    int p0 = enc.add_picture(1), p1 = enc.add_picture(2, 2);
    for (int k = 0; k < 2; ++k) {
      TestPicture& pic = enc.picture(k == 0 ? p0 : p1);
      for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
          if ((x / 16) % 2 == 0)
            pic.src[0][y * pic.stride + x] = (y & 1) ? 200 + (x + k) % 20 : 40 + (x * 3) % 17;
    }
    enc.begin_sequence();
    ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
    int fields = 0;
    for (int i = 0; i < enc.ctx()->geometry.mb_count; ++i) fields += enc.ctx()->mb[i].dct_type;
    EXPECT_GT(fields, 0);
    ASSERT_EQ(enc.code_picture(2, 1, p1, p0, -1), 1);
    enc.end_sequence();
    std::string report = check_with_oracles(enc, {p0, p1}, 50.0, 40.0, {true, false});
    std::printf("[ field dct %s ] %s\n", chroma == 2 ? "4:2:2" : "4:2:0", report.c_str());
  }
}

TEST(Activity, FlatAlternatingAndFrameOnly) {
  CodingOptions o;
  o.frame_pred_frame_dct = 0;
  TestEncoder enc(o);
  ::EncoderContext* ctx = enc.ctx();
  ctx->picture.picture_structure = 3;
  ctx->picture.frame_pred_frame_dct = 0;
  int p = enc.add_picture(1);
  TestPicture& pic = enc.picture(p);
  const uint8_t* planes[3] = {pic.src[0].data(), pic.src[1].data(), pic.src[2].data()};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) pic.src[0][y * pic.stride + x] = x < 16 ? 77 : ((y & 1) ? 255 : 0);
  MbInfo flat{};
  EXPECT_EQ(compute_macroblock_activity(ctx, flat, planes, 0, 0, nullptr), 0u);
  EXPECT_EQ(flat.activity, 0u);
  EXPECT_EQ(flat.var_min, 0);
  EXPECT_EQ(flat.var_max, 0);
  EXPECT_EQ(flat.dct_type, 0);
  EXPECT_EQ(static_cast<uint16_t>(flat.luma_sum_top), 77 * 128);
  MbInfo lines{};
  // The frame measure is large, each field flat: field DCT, and the field measure stands.
  EXPECT_EQ(compute_macroblock_activity(ctx, lines, planes, 16, 0, nullptr), 0u);
  EXPECT_EQ(lines.dct_type, 1);
  EXPECT_EQ(lines.var_max, 0);  // each field is flat
  EXPECT_EQ(static_cast<uint16_t>(lines.luma_sum_top), 0);
  EXPECT_EQ(static_cast<uint16_t>(lines.luma_sum_bottom), 255 * 128);
  ctx->picture.frame_pred_frame_dct = 1;
  MbInfo frame_only{};
  compute_macroblock_activity(ctx, frame_only, planes, 16, 0, nullptr);
  EXPECT_EQ(frame_only.dct_type, 0);
  EXPECT_EQ(static_cast<uint16_t>(frame_only.luma_sum_top), static_cast<uint16_t>(255 * 64));
}

// A B macroblock after a field-predicted one is coded, not skipped: decoders
// differ in what a skipped macroblock repeats after field motion.
TEST(SkipRules, NoBSkipAfterFieldMotion) {
  CodingOptions o;
  o.frame_pred_frame_dct = 0;
  o.quant = 2;
  TestEncoder enc(o);
  int p0 = enc.add_picture(7), p1 = enc.add_picture(7), p2 = enc.add_picture(7);
  enc.begin_sequence();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  ASSERT_EQ(
      enc.code_picture(2, 2, p2, p0, -1, [](MbInfo& mb, int, int) { mb.macroblock_type = 0; }), 1);
  ASSERT_EQ(enc.code_picture(3, 1, p1, p0, p2,
                             [](MbInfo& mb, int x, int) {
                               mb.macroblock_type = MB_FORWARD;
                               mb.mquant = 16;
                               if (x == 1) {
                                 mb.motion_type = MOTION_FIELD;
                                 mb.field_select[1][0] =
                                     1;  // each field from its own parity: the same prediction
                               }
                             }),
            1);
  const ::EncoderContext* ctx = enc.ctx();
  const MbInfo* row = ctx->mb;
  EXPECT_FALSE(row[1].flags & MB_FLAG_SKIPPED);
  EXPECT_FALSE(row[2].flags & MB_FLAG_SKIPPED);
  EXPECT_TRUE(row[3].flags & MB_FLAG_SKIPPED);
  enc.end_sequence();
  check_with_oracles(enc, {p0, p1, p2}, 50.0, 40.0, {true, false, false});
}

// A P picture that repeats its reference exactly (identical source, fine
// quantiser): zero-vector macroblocks without pattern are skipped in the row,
// coded as forward motion without pattern at both row ends, and a raised
// quantiser without pattern is never sent.
TEST(SkipRules, PPictureSkipsAndRowEnds) {
  CodingOptions o;
  o.quant = 2;
  TestEncoder enc(o);
  int p0 = enc.add_picture(9), p1 = enc.add_picture(9);
  enc.begin_sequence();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  ASSERT_EQ(enc.code_picture(2, 1, p1, p0, -1,
                             [](MbInfo& mb, int x, int) {
                               mb.macroblock_type = 0;  // zero vector, no motion compensation
                               mb.mquant = x == 3 ? 62 : 16;
                             }),
            1);
  const ::EncoderContext* ctx = enc.ctx();
  for (int y = 0; y < ctx->geometry.mb_rows; ++y) {
    for (int x = 0; x < ctx->geometry.mb_width; ++x) {
      const MbInfo& mb = ctx->mb[y * ctx->geometry.mb_width + x];
      ASSERT_EQ(mb.coded_block_pattern, 0) << x << "," << y;
      EXPECT_FALSE(mb.macroblock_type & MB_QUANT);
      if (x == 0 || x == ctx->geometry.mb_width - 1) {
        EXPECT_EQ(mb.flags & MB_FLAG_SKIPPED, 0);
        EXPECT_EQ(mb.macroblock_type, MB_FORWARD);
      } else {
        EXPECT_EQ(mb.flags & MB_FLAG_SKIPPED, MB_FLAG_SKIPPED);
        EXPECT_EQ(mb.bits, 0);
      }
    }
  }
  enc.end_sequence();
  check_with_oracles(enc, {p0, p1}, 50.0, 50.0, {true, true});
}

// A B picture that is its forward reference moved by two pixels: macroblocks
// repeating the previous one's direction and vector are skipped.
TEST(SkipRules, BPictureSkipsRepeatedVectors) {
  CodingOptions o;
  o.quant = 2;
  o.predict_with_vectors = true;
  TestEncoder enc(o);
  int p0 = enc.add_picture(4), p1 = enc.add_picture(4), p2 = enc.add_picture(4);
  enc.begin_sequence();
  ASSERT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  ASSERT_EQ(enc.code_picture(2, 2, p2, p0, -1,
                             [](MbInfo& mb, int, int) { mb.macroblock_type = MB_FORWARD; }),
            1);
  TestPicture& b = enc.picture(p1);
  const TestPicture& ref = enc.picture(p0);
  for (int c = 0; c < 3; ++c) {
    const int w = c == 0 ? b.width : b.width / 2, h = c == 0 ? b.height : b.chroma_height;
    const int stride = c == 0 ? b.stride : b.chroma_stride, shift = c == 0 ? 2 : 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        b.src[c][y * stride + x] = ref.rec[c][y * stride + std::min(x + shift, w - 1)];
  }
  const int last = enc.ctx()->geometry.mb_width - 1;
  ASSERT_EQ(
      enc.code_picture(3, 1, p1, p0, p2,
                       [&](MbInfo& mb, int x, int) {
                         mb.macroblock_type = MB_FORWARD;
                         mb.mquant = 16;
                         mb.vectors[0][0][0] =
                             x == last ? 0 : 4;  // two luma pixels (one chroma pixel) to the right
                       }),
      1);
  const ::EncoderContext* ctx = enc.ctx();
  for (int x = 0; x <= last; ++x) {
    const MbInfo& mb = ctx->mb[x];
    EXPECT_EQ((mb.flags & MB_FLAG_SKIPPED) != 0, x >= 1 && x < last) << x;
  }
  enc.end_sequence();
  check_with_oracles(enc, {p0, p1, p2}, 50.0, 40.0, {true, false, false});
}

}  // namespace
}  // namespace tarnenc::test
