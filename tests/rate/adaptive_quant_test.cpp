// Adaptive quantisation from the profile keys "AdaptiveQuantMode" and
// "AdaptiveQuantStrength": the announcement, the refusals, and streams that
// still decode with each mode.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/context.h"
#include "common/mb_info.h"
#include "encode_harness.h"
#include "foundation_printers.h"
#include "pipeline_stream.h"
#include "rate/rate.h"
#include "rate/rate_control.h"
#include "test_context.h"

using namespace pipetest;

// Labels: profile threads
TEST(AdaptiveQuant, ProfileKeysSelectTheModeOrAreRefused) {
  struct Case {
    const char* profile;
    const char* line;
  } cases[] = {
      {"[TARNENC]\nAdaptiveQuantMode=1\nAdaptiveQuantStrength=50\n",
       "I:AdaptiveQuantMode:     Brightness"},
      {"[TARNENC]\nAdaptiveQuantMode=2\nAdaptiveQuantStrength=-40\n",
       "I:AdaptiveQuantMode:     Contrast"},
      {"[TARNENC]\nAdaptiveQuantMode=3\nAdaptiveQuantStrength=70\n", "I:AdaptiveQuantStrength: 70"},
      {"[TARNENC]\nAdaptiveQuantMode=7\n", "I:AdaptiveQuantMode: Unknown"},
      {"[TARNENC]\nAdaptiveQuantMode=1\nAdaptiveQuantStrength=120\n",
       "I:AdaptiveQuantStrength: Invalid"},
  };
  for (const Case& c : cases) {
    tarnenc_test::ScopedProfile profile(c.profile);
    EncodeJob job;
    job.preset = TARNENC_PRESET_DVD;
    job.width = 416;
    job.height = 96;
    job.frames = 8;
    job.recon = false;
    const EncodeResult r = run_encode(job);
    ASSERT_EQ(r.init_result, 0) << c.profile;
    EXPECT_TRUE(r.has(c.line)) << c.profile;
    const StreamInfo s = parse_stream(r.stream);
    EXPECT_EQ(s.pictures.size(), 8u) << c.profile;
    // the quantisers of the slices stay in range with every mode
    for (const PictureInfo& p : s.pictures)
      for (int q : p.slice_quantisers) {
        EXPECT_GE(q, 1);
        EXPECT_LE(q, 31);
      }
  }
}

// The non-linear quantiser_scale a macroblock gets is the one its value's
// range names in the coder's value-to-code table (ISO/IEC 13818-2 table 7-6
// read as ranges): 30 lies in 30..33 and becomes 32, 9 becomes 8, 26 becomes 24.
TEST(MacroblockQuantiser, NonLinearScalesSnapThroughTheCodeTable) {
  struct Case {
    int code;  // the constant quantiser's code
    int activity;
    int expected;
  } cases[] = {
      {14, 24576, 32},  // 20 x 1.5 = 30
      {6, 24576, 8},    // 6 x 1.5 = 9
      {14, 0, 20},      // factor 1: the code's own scale
      {12, 40960, 24},  // 16 x 13 / 8 = 26
      {18, 8192, 40},   // 32 x 5 / 4 = 40
  };
  tarnenc_test::TestContextPtr store = tarnenc_test::make_test_context();
  EncoderContext* ctx = store.get();
  ctx->params.rate_control_mode = 1;  // constant quantiser, activity-modulated
  ctx->picture.q_scale_type = 1;
  ctx->mpeg2_stream = 1;
  ctx->picture.picture_coding_type = 1;
  ctx->rate->avg_act = 1.0;
  for (const Case& c : cases) {
    ctx->params.cqt_quant_i = c.code;
    tarnenc::MbInfo mb{};
    mb.macroblock_type = tarnenc::MB_INTRA;
    mb.activity = uint32_t(c.activity);
    EXPECT_EQ(tarnenc::macroblock_quantiser(ctx, mb, 0), c.expected)
        << "code " << c.code << " activity " << c.activity;
  }
}
