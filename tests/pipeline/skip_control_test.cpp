// Skip-control codes on the put flags: the B pictures of a group repeat their
// forward or backward reference, as the code asks, and decode as such.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encode_harness.h"
#include "oracle_decoders.h"
#include "pipeline_stream.h"

using namespace pipetest;

TEST(SkipControl, BPicturesRepeatTheReferenceTheCodeAsksFor) {
  struct Case {
    uint32_t code;
    std::vector<char> repeats;  // per B position: 'f' forward reference, 'b' backward, '-' coded
  } cases[] = {
      {3, {'f', 'f', 'b', 'b'}},
      {2, {'f', '-', '-', 'b'}},
      {1, {'f', '-', '-', '-'}},
      {0, {'-', '-', '-', '-'}},
  };
  for (const Case& c : cases) {
    EncodeJob job;
    job.preset = TARNENC_PRESET_DVD;
    job.width = 416;
    job.height = 96;
    job.frames = 16;
    job.N = 15;
    job.M = 5;
    job.put_flags = c.code;
    job.recon = false;
    const EncodeResult r = run_encode(job);
    ASSERT_EQ(r.init_result, 0);
    const std::string path = oracle::oracle_temp_path("skip" + std::to_string(c.code) + ".m2v");
    oracle::oracle_write_file(path, r.stream);
    const oracle::DecodeResult d = oracle::oracle_decode_mpeg2dec(path, 1);
    std::remove(path.c_str());
    ASSERT_TRUE(d.clean()) << d.diagnostics;
    ASSERT_EQ(d.pictures.size(), 16u);
    std::vector<int> shown;
    for (const auto& p : d.pictures)
      shown.push_back(read_frame_number(p.y.data(), d.width, d.width, d.height));
    // the group between the references 5 and 10 (B pictures 6..9)
    for (int k = 0; k < 4; ++k) {
      const int frame = 6 + k;
      const int expect = c.repeats[size_t(k)] == 'f' ? 5 : c.repeats[size_t(k)] == 'b' ? 10 : frame;
      EXPECT_EQ(shown[size_t(frame)], expect) << "code " << c.code << " B position " << k;
    }
  }
}
