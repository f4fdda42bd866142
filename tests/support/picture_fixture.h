// A hand-built encoder instance that codes synthetic pictures with given
// macroblock decisions and quantisers into a memory host, as the picture
// pipeline will once it exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "hosts/host_streams.h"
#include "oracle_decoders.h"

namespace tarnenc::test {

struct CodingOptions {
  bool mpeg2 = true;
  int chroma_format = 1;  // 1 4:2:0, 2 4:2:2
  int width = 96;
  int height = 64;
  int intra_vlc_format = 0;
  int alternate_scan = 0;
  int q_scale_type = 0;
  int intra_dc_precision = 0;  // 0..3: 8..11 bits
  int frame_pred_frame_dct = 1;
  int progressive_sequence = 1;  // 0: interlaced sequence; the caller sets each picture's flags
  bool load_matrices = false;
  int threads = 1;
  int chunk = 4096;
  int quant = 8;
  uint32_t cpu_flags = 0;
  bool intra_recheck = false;
  // Predictions formed from the decisions' vectors (frame and field motion)
  // by the encoder's motion-compensated prediction instead of zero vectors.
  bool predict_with_vectors = false;  // second pass of multipass coding with a searching mode
  // A quantiser for each macroblock in place of rate control's, or null for
  // `quant` everywhere (the decisions' own MbInfo.mquant).
  int (*macroblock_quantiser)(const ::EncoderContext*, const MbInfo&, int) = nullptr;
};

struct TestPicture {
  int width, height, stride, chroma_stride, chroma_height;
  std::vector<uint8_t> src[3];
  std::vector<uint8_t> rec[3];
  PicturePlanes planes();
  oracle::PlaneRef rec_plane(int c) const;
};

// Decides a macroblock: fills type (and vectors) of the MbInfo.
using MacroblockDecision = std::function<void(MbInfo& mb, int mb_x, int mb_y)>;

class TestEncoder {
 public:
  explicit TestEncoder(const CodingOptions& o);
  ~TestEncoder();
  TestEncoder(const TestEncoder&) = delete;
  TestEncoder& operator=(const TestEncoder&) = delete;

  ::EncoderContext* ctx() { return ctx_; }
  tarnhost::MemoryStream* host() { return host_; }
  const CodingOptions& options() const { return opt_; }

  // A synthetic source picture (seeded texture, shifted by `motion` pixels).
  int add_picture(uint32_t seed, int motion = 0);
  TestPicture& picture(int i) { return *pictures_[i]; }

  void begin_sequence();
  // Codes picture `index` as type 1/2/3 with temporal_reference tr against
  // the reconstructions of `fwd` and `bwd` (-1 for none). Returns the coder's
  // result (1 ok).
  int code_picture(int type, int tr, int index, int fwd, int bwd,
                   const MacroblockDecision& decide = nullptr);
  int code_skipped_picture(int type, int tr, int index, int fwd, int bwd, int direction);
  void end_sequence();
  const std::vector<uint8_t>& finish();

  std::vector<std::string> errors;  // what err_printf printed

 private:
  void setup_picture_state(int type, int tr, int index, int fwd, int bwd);
  void fill_prediction(int fwd, int bwd);

  CodingOptions opt_;
  ::EncoderContext* ctx_;
  tarnhost::MemoryStream* host_;
  std::vector<std::unique_ptr<TestPicture>> pictures_;
  std::vector<MbInfo> mb_, sav_mb_;
  std::vector<MbPInfo> mb_p_, sav_mb_p_;
  std::vector<uint8_t> pred_;
  bool finished_ = false;
};

// Decodes the stream with both oracles and checks clean decodes, the picture
// count and the PSNR of every decoded picture against the reconstructions in
// display order; returns a report line of the PSNR figures.
std::string check_with_oracles(TestEncoder& enc, const std::vector<int>& display_order,
                               double intra_min_db, double min_db,
                               const std::vector<bool>& is_intra);

// The default intra matrix of ISO/IEC 13818-2.
extern const int16_t kDefaultIntraMatrix[64];

}  // namespace tarnenc::test
