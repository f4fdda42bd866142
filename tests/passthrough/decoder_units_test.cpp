// The decoder's bit reader, header parsers and the macroblock records it
// leaves for the encoder, on small hand-made inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/context.h"
#include "decoder_test_support.h"
#include "kernels/pixel.h"
#include "passthrough/decoder/headers.h"
#include "passthrough/macroblock_stats.h"

namespace {

using namespace tarnenc;

TEST(DecoderBitReader, StartCodesAndEnds) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t code;
    int cursor;  // bytes loaded
    int flags;   // end_of_data and error
  };
  const Case cases[] = {
      {{0, 0, 1, 0xB3, 0x12}, 0x1B3, 4, 0},
      {{0, 0, 0, 1, 0, 7}, 0x100, 5, 0},
      {{0, 0, 0, 0, 0, 0, 1}, 0, 7, 1},  // no whole start code
      {{0x12, 0x34, 0, 0, 1, 0xB8}, 0x1B8, 6, 0},
  };
  for (const Case& c : cases) {
    DecoderBitReader r;
    init_bit_reader(&r, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(c.code, next_start_code(&r, 0xFFFFFF00u, 0x100u));
    EXPECT_EQ(c.cursor, r.cursor - r.start);
    EXPECT_EQ(c.flags, r.end_of_data);
    EXPECT_EQ(c.flags, r.error);
    EXPECT_EQ(0, r.bits_consumed);
    if (c.flags) {
      EXPECT_EQ(0u, next_start_code(&r, 0xFFFFFF00u, 0x100u));  // at once
    } else if (c.cursor == static_cast<int>(c.bytes.size())) {
      flush_bits32(&r);  // the code was the last four bytes
      EXPECT_EQ(1, r.error);
      EXPECT_EQ(0u, r.cache);
    }
  }
  // Counting: 19 bits are 3 bytes, 25 are 4; reads past the end are zeros.
  const uint8_t bits[] = {0xA5, 0x5A, 0xFF, 0x00, 0x81};
  DecoderBitReader r;
  init_bit_reader(&r, bits, 5);
  refill_bits(&r);
  EXPECT_EQ((0xA55Au << 3) | 0x7u, get_bits(&r, 19));
  EXPECT_EQ(3, r.bytes_consumed);
  get_bits(&r, 6);
  EXPECT_EQ(4, r.bytes_consumed);
  EXPECT_EQ(0x81u, get_bits(&r, 15) & 0xFF);
  EXPECT_EQ(0u, get_bits(&r, 16));  // past the end: zeros, and the flags say so
  EXPECT_EQ(1, r.error);
  EXPECT_EQ(1, r.end_of_data);
}

std::unique_ptr<DecoderContext> parsed(const std::vector<uint8_t>& stream) {
  auto dec = std::make_unique<DecoderContext>();
  DecoderParseState ps;
  init_decoder(dec.get(), &ps);
  init_bit_reader(&dec->reader, stream.data(), static_cast<int32_t>(stream.size()));
  get_header(dec.get(), 1);
  return dec;
}

TEST(DecoderHeaders, SequenceHeaderMatricesAndRates) {
  auto header = [](int frame_rate_code, bool load) {
    dectest::BitPacker b;
    b.start_code(0xB3);
    b.put(352, 12);
    b.put(288, 12);
    b.put(2, 4);
    b.put(static_cast<uint32_t>(frame_rate_code), 4);
    b.put(1000, 18);
    b.put(1, 1);
    b.put(20, 10);
    b.put(0, 1);
    b.put(load ? 1 : 0, 1);
    if (load)
      for (int i = 1; i <= 64; ++i) b.put(static_cast<uint32_t>(i), 8);
    b.put(0, 1);
    b.start_code(0xB8);
    b.put(0, 27);
    b.bytes.resize(b.bytes.size() + 8, 0);
    return b.bytes;
  };
  auto dec = parsed(header(13, false));
  EXPECT_EQ(5, dec->frame_rate_code);
  EXPECT_EQ(352, dec->horizontal_size);
  EXPECT_EQ(0, dec->mpeg2);
  EXPECT_EQ(1, dec->chroma_format);
  const int first_row[8] = {8, 16, 19, 22, 26, 27, 29, 34};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(first_row[i], dec->intra_quantiser_matrix[i]);
    EXPECT_EQ(first_row[i], dec->chroma_intra_quantiser_matrix[i]);
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(16, dec->non_intra_quantiser_matrix[i]);
  dec = parsed(header(8, true));
  EXPECT_EQ(8, dec->frame_rate_code);
  // Transmitted 1, 2, 3, ... in zig-zag order.
  EXPECT_EQ(1, dec->intra_quantiser_matrix[0]);
  EXPECT_EQ(2, dec->intra_quantiser_matrix[1]);
  EXPECT_EQ(3, dec->intra_quantiser_matrix[8]);
  EXPECT_EQ(4, dec->intra_quantiser_matrix[16]);
  EXPECT_EQ(5, dec->intra_quantiser_matrix[9]);
  EXPECT_EQ(dec->intra_quantiser_matrix[9], dec->chroma_intra_quantiser_matrix[9]);
}

TEST(DecoderHeaders, QuantiserScaleBySyntax) {
  DecoderContext dec;
  std::memset(&dec, 0, sizeof dec);
  struct Case {
    int mpeg2, q_scale_type, code, scale;
  };
  const Case cases[] = {{1, 1, 24, 56}, {1, 0, 24, 48}, {0, 1, 24, 24}, {1, 1, 31, 112}};
  for (const Case& c : cases) {
    dec.mpeg2 = c.mpeg2;
    dec.q_scale_type = c.q_scale_type;
    EXPECT_EQ(c.scale, quantiser_scale_of(&dec, c.code));
  }
}

// The macroblock records: skipped entries, energies and the vector clip.
TEST(RawMacroblockStats, RecordsSyntaxEnergiesAndClippedVectors) {
  auto ctx = std::make_unique<::EncoderContext>();
  std::vector<MbInfo> mb(45 * 36);
  ctx->mb = mb.data();
  ctx->geometry.mb_count = 45 * 36;
  ctx->geometry.mb_width = 45;
  ctx->geometry.coded_width = 720;
  ctx->geometry.coded_height = 576;
  ctx->geometry.blocks_per_mb = 6;
  ctx->picture.picture_coding_type = 2;
  ctx->picture.picture_structure = 3;
  ctx->kernels.block_energy_64 = block_energy_64_c;
  const int32_t zero8[8] = {}, zero4[4] = {}, zero2[2] = {};
  // Skipped: flags 3, nothing measured.
  collect_raw_macroblock_stats(ctx.get(), 5, 0, 1, 8, 2, 1, 8, 0, zero8, zero4, zero2, nullptr);
  EXPECT_EQ(3, mb[5].flags);
  EXPECT_EQ(0, mb[5].bits);
  EXPECT_EQ(0u, mb[5].cost);
  // An address past the picture changes nothing.
  MbInfo before = mb.back();
  collect_raw_macroblock_stats(ctx.get(), ctx->geometry.mb_count, 9, 0, 1, 0, 0, 8, 63, zero8,
                               zero4, zero2, nullptr);
  EXPECT_EQ(0, std::memcmp(&before, &mb.back(), sizeof before));
  // Energies: luma blocks of energy 250 each (one coefficient of 5 in each
  // of ten positions), chroma 100 each; the intra DC does not count.
  std::vector<int16_t> blocks(6 * 64, 0);
  for (int j = 0; j < 6; ++j) {
    blocks[j * 64] = 40;  // DC
    for (int i = 1; i <= (j < 4 ? 10 : 4); ++i) blocks[j * 64 + i] = 5;
  }
  ctx->mpeg2_stream = 0;
  collect_raw_macroblock_stats(ctx.get(), 7, 120, 0, 1, 0, 0, 8, 63, zero8, zero4, zero2,
                               blocks.data());
  EXPECT_EQ(1000u, mb[7].cost);
  EXPECT_EQ((1200u + 600u) >> 1, mb[7].activity);  // (s + t + (s + t) / 2) / 2
  EXPECT_EQ(1000, mb[7].var_min);
  EXPECT_EQ(static_cast<int16_t>(80 * 8 + 0x4000), mb[7].luma_sum_top);
  EXPECT_EQ(MB_FLAG_PREENCODED, mb[7].flags);
  ctx->mpeg2_stream = 1;
  collect_raw_macroblock_stats(ctx.get(), 7, 120, 0, 1, 0, 0, 8, 63, zero8, zero4, zero2,
                               blocks.data());
  EXPECT_EQ(1000u, mb[7].activity);
  // Vectors: one half-pel left of the top-left macroblock; the bottom-right
  // one of a 720x576 picture with horizontal 1.
  int32_t left[8] = {-1, 0, 0, 0, 0, 0, 0, 0};
  collect_raw_macroblock_stats(ctx.get(), 0, 50, 0, 8, 2, 0, 8, 0, left, zero4, zero2, nullptr);
  EXPECT_EQ(0, mb[0].vectors[0][0][0]);
  MbInfo e = mb[0];
  e.vectors[0][0][0] = 1;
  EXPECT_EQ(0x1, clip_recorded_motion_vectors(&e, 704, 560, 720, 576, 2, 3, 1));
  e.vectors[0][0][0] = -2;
  EXPECT_EQ(0, clip_recorded_motion_vectors(&e, 704, 560, 720, 576, 2, 3, 1));
}

}  // namespace
