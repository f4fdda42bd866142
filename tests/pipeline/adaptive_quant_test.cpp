// Adaptive quantisation from the profile keys "AdaptiveQuantMode" and
// "AdaptiveQuantStrength": the announcement, the refusals, and streams that
// still decode with each mode.
#include <gtest/gtest.h>

#include "encode_harness.h"
#include "foundation_printers.h"
#include "pipeline_stream.h"

using namespace pipetest;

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
