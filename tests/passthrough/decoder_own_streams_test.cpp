// The encoder's own streams decode to exactly its reconstructed pictures: the
// decoder predicts and transforms with the same kernels the encoder used.
#include <gtest/gtest.h>

#include "decoder_test_support.h"
#include "encode_harness.h"

namespace {

TEST(DecoderOwnStreams, DecodeToTheEncodersReconstruction) {
  struct Job {
    const char* name;
    int32_t preset;
    int chroma;
    int width, height;
  };
  const Job jobs[] = {
      {"MPEG-1", TARNENC_PRESET_MPEG1, 0, 0, 0},
      {"DVD", TARNENC_PRESET_DVD, 0, 0, 0},
      {"XDCAM 4:2:2", TARNENC_PRESET_XDCAM_422_1920_CBR50, 0, 0, 0},
  };
  for (const Job& j : jobs) {
    SCOPED_TRACE(j.name);
    pipetest::EncodeJob job;
    job.preset = j.preset;
    job.width = j.width;
    job.height = j.height;
    job.frames = j.preset == TARNENC_PRESET_XDCAM_422_1920_CBR50 ? 5 : 12;
    job.chroma = j.chroma;
    job.recon = true;
    pipetest::EncodeResult r = pipetest::run_encode(job);
    std::string log;
    for (const std::string& m : r.messages) log += m + "\n";
    ASSERT_FALSE(r.stream.empty()) << "init " << r.init_result << "\n" << log;
    ASSERT_FALSE(r.recon.empty());
    dectest::Decoded d = dectest::decode_stream(r.stream, 4096);
    ASSERT_EQ(r.recon.size(), d.pictures.size());
    const size_t luma = static_cast<size_t>(r.width) * r.height;
    for (size_t i = 0; i < r.recon.size(); ++i) {
      const std::vector<uint8_t>& rec = r.recon[i];
      std::vector<uint8_t> ours(d.pictures[i].y);
      ours.insert(ours.end(), d.pictures[i].cb.begin(), d.pictures[i].cb.end());
      ours.insert(ours.end(), d.pictures[i].cr.begin(), d.pictures[i].cr.end());
      ASSERT_EQ(rec.size(), ours.size()) << i;
      // The reconstruction comes back as I420: a 4:2:2 instance's chroma is
      // converted, so only its luma is compared.
      const size_t compared = r.chroma_format == 1 ? rec.size() : luma;
      size_t differ = 0;
      for (size_t k = 0; k < compared; ++k) differ += rec[k] != ours[k];
      EXPECT_EQ(0u, differ) << "picture " << i << " (luma " << luma << " samples)";
    }
  }
}

}  // namespace
