// Rows coded apart over the row board write the bytes, reconstructions and
// macroblock records that the bands' own coders write, whatever thread takes
// which row: quantisers that follow the previous one and are smoothed at row
// starts and ends, intra, forward, backward and field-DCT macroblocks, an
// intra re-check, a picture coded again with raised quantisers and one
// skipped after every quantiser reached the ceiling.
#include "coding/slice_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "coding/slice_coder.h"
#include "picture_fixture.h"
#include "rate/rate_control.h"

namespace tarnenc::test {
namespace {

// A rate model stand-in that keeps the previous quantiser when the new one is
// close to it, so a row's quantisers depend on the rows before it.
int following_quantiser(const ::EncoderContext*, const MbInfo& mb, int previous) {
  const int q = 2 + static_cast<int>(mb.activity * 13 % 50);
  return previous > q - 8 && previous < q + 8 ? previous : q;
}

struct Coded {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> rec;
  std::vector<MbInfo> mb;
  bool rows_apart = false;
};

// Where two runs' macroblock records first differ ("" when they do not).
std::string first_difference(const std::vector<MbInfo>& a, const std::vector<MbInfo>& b) {
  if (a.size() != b.size()) return "different counts";
  const auto* x = reinterpret_cast<const uint8_t*>(a.data());
  const auto* y = reinterpret_cast<const uint8_t*>(b.data());
  for (size_t i = 0; i < a.size() * sizeof(MbInfo); ++i)
    if (x[i] != y[i])
      return "macroblock " + std::to_string(i / sizeof(MbInfo)) + ", byte " +
             std::to_string(i % sizeof(MbInfo));
  return "";
}

Coded code_sequence(CodingOptions o, bool bands_only) {
  o.macroblock_quantiser = following_quantiser;
  TestEncoder enc(o);
  ::EncoderContext* ctx = enc.ctx();
  ctx->slice_coder->bands_only = bands_only;
  const int p0 = enc.add_picture(51), p1 = enc.add_picture(52, 2), p2 = enc.add_picture(53, 5),
            p3 = enc.add_picture(54, 3);
  Coded c;
  auto keep = [&](int p) {
    for (int i = 0; i < 3; ++i) c.rec.push_back(enc.picture(p).rec[i]);
    c.mb.insert(c.mb.end(), ctx->mb, ctx->mb + ctx->geometry.mb_count);
    c.rows_apart = c.rows_apart || ctx->slice_coder->slice_row_board != nullptr;
  };
  enc.begin_sequence();
  EXPECT_EQ(enc.code_picture(1, 0, p0, -1, -1), 1);
  keep(p0);
  const int32_t intra_bits = static_cast<int32_t>(ctx->slice_coder->slice_data_bits);
  // A P picture that must shrink: coded again with raised quantisers.
  EXPECT_EQ(enc.code_picture(2, 3, p3, p0, -1,
                             [&](MbInfo& mb, int x, int y) {
                               mb.macroblock_type = (x + 2 * y) % 5 == 0 ? MB_INTRA : MB_FORWARD;
                               mb.dct_type = static_cast<uint8_t>((x + y) % 2);
                               ctx->rate->vbv_fullness = intra_bits / 4;
                             }),
            1);
  EXPECT_GT(ctx->slice_coder->coding_passes, 1);
  keep(p3);
  EXPECT_EQ(enc.code_picture(3, 1, p1, p0, p3,
                             [](MbInfo& mb, int x, int y) {
                               mb.macroblock_type = (x + y) % 3 == 0   ? MB_FORWARD
                                                    : (x + y) % 3 == 1 ? MB_BACKWARD
                                                                       : (MB_FORWARD | MB_BACKWARD);
                               if (x == 3 && y == 2) mb.macroblock_type = MB_INTRA;
                             }),
            1);
  keep(p1);
  // A B picture that cannot fit: every quantiser at the ceiling, then skipped.
  EXPECT_EQ(
      enc.code_picture(3, 2, p2, p0, p3, [&](MbInfo&, int, int) { ctx->rate->vbv_fullness = 10; }),
      1);
  c.mb.insert(c.mb.end(), ctx->mb, ctx->mb + ctx->geometry.mb_count);
  enc.end_sequence();
  EXPECT_TRUE(enc.errors.empty()) << enc.errors[0];
  c.stream = enc.finish();
  return c;
}

TEST(SliceRows, RowsCodedApartWriteWhatTheBandsWrite) {
  struct Case {
    const char* name;
    int threads, height, chroma_format, frame_pred_frame_dct, q_scale_type;
    bool mpeg2, intra_recheck;
  } cases[] = {
      // 7 rows over 3 bands: bands of 2 rows and a last one of 3.
      {"three_bands", 3, 7 * 16, 1, 1, 0, true, false},
      // More bands than rows: empty bands and a last one with every row.
      {"sixteen_bands", 16, 7 * 16, 1, 0, 1, true, false},
      {"field_dct_422", 4, 9 * 16, 2, 0, 0, true, false},
      {"nonlinear_recheck", 5, 11 * 16, 1, 1, 1, true, true},
      // Slices run over rows: coded band by band either way.
      {"mpeg1", 3, 7 * 16, 1, 1, 0, false, false},
  };
  for (const Case& k : cases) {
    CodingOptions o;
    o.threads = k.threads;
    o.height = k.height;
    o.chroma_format = k.chroma_format;
    o.frame_pred_frame_dct = k.frame_pred_frame_dct;
    o.progressive_sequence = k.frame_pred_frame_dct;
    o.q_scale_type = k.q_scale_type;
    o.mpeg2 = k.mpeg2;
    o.intra_recheck = k.intra_recheck;
    const Coded bands = code_sequence(o, true);
    EXPECT_FALSE(bands.rows_apart) << k.name;
    // Several runs: which thread codes which row changes from run to run.
    for (int run = 0; run < 4; ++run) {
      const Coded rows = code_sequence(o, false);
      EXPECT_EQ(rows.rows_apart, k.mpeg2) << k.name;
      EXPECT_EQ(rows.stream, bands.stream) << k.name << " run " << run;
      EXPECT_EQ(rows.rec, bands.rec) << k.name << " run " << run;
      EXPECT_EQ(first_difference(rows.mb, bands.mb), "") << k.name << " run " << run;
    }
  }
}

}  // namespace
}  // namespace tarnenc::test
