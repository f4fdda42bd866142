// tarnEncPut reads "BGR4" rows at the coded width's stride: a 706-pixel-wide
// picture has rows 720 * 4 = 2880 bytes apart, not 706 * 4.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host_streams.h"
#include "oracle_decoders.h"
#include "tarnenc/tarnenc.h"

namespace {

uint8_t row_grey(int row) { return static_cast<uint8_t>(40 + (row / 8) % 16 * 10); }

TEST(TarnEncPut, RowsAreTheCodedWidthApart) {
  ASSERT_TRUE(oracle::oracle_tool_present("ffmpeg"))
      << "ffmpeg is needed (scripts/test.sh installs it)";
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 0);  // NTSC 720x480
  s.horizontal_size = 706;
  s.display_horizontal_size = 706;
  s.N = 1;
  s.M = 1;
  s.bitrate_mode = 2;  // constant quantiser
  s.cqt_quant = 2;
  tarnEncPerformance(&s, 0, 8);
  EncoderContext* ctx = tarnEncNew(nullptr, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open();
  ASSERT_EQ(tarnEncInit(ctx, &out->bs, 0, nullptr), 0);

  // Every row one grey level, bands of 8 rows; the 14 pixels past the picture
  // width, which a 2824-byte stride would read as the next row's start, are white.
  const int stride = 720 * 4, height = 480;
  std::vector<uint8_t> frame(static_cast<size_t>(stride) * height, 255);
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < 706; ++x)
      for (int c = 0; c < 3; ++c) frame[static_cast<size_t>(r) * stride + 4 * x + c] = row_grey(r);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(tarnEncPut(ctx, frame.data()), 0);
  ASSERT_EQ(tarnEncDone(ctx, 0), 0);
  tarnEncFree(ctx);

  const std::string path = oracle::oracle_temp_path("put_stride.m2v");
  ASSERT_TRUE(oracle::oracle_write_file(path, out->bytes));
  tarnhost::memory_stream_close(out);
  oracle::DecodeResult d = oracle::oracle_decode_ffmpeg(path, 1);
  std::remove(path.c_str());
  ASSERT_TRUE(d.clean()) << d.diagnostics;
  ASSERT_EQ(d.pictures.size(), 2u);
  ASSERT_EQ(d.width, 706);
  // Studio-range luma of a grey level g is 16 + g * 219 / 255; inside each
  // band, away from its edges, every sample of every row matches its band.
  int wrong = 0;
  for (int r = 2; r < height; r += 8)
    for (int x = 8; x < 698; x += 23) {
      int want = 16 + row_grey(r) * 219 / 255;
      int got = d.pictures[0].y[static_cast<size_t>(r) * d.width + x];
      if (std::abs(got - want) > 3) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
