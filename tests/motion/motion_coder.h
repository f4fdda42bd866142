// The coder's test fixture with motion estimation set up for a search mode:
// pictures are coded with the decisions of estimate_picture_motion, so tests
// can look at the decisions and hand the stream to the decoder oracles.
#pragma once

#include <cstdint>

#include "picture_fixture.h"

namespace tarnenc::test {

// Picture flags of the coded pictures (frame pictures).
struct MotionPictureFlags {
  int frame_pred_frame_dct = 1;
  int progressive_frame = 1;
  int top_field_first = 0;
};

class MotionCoder {
 public:
  MotionCoder(const CodingOptions& o, int mode_word, int me_threads);
  ~MotionCoder();
  MotionCoder(const MotionCoder&) = delete;
  MotionCoder& operator=(const MotionCoder&) = delete;

  // Codes picture `index` as type 1/2/3 (temporal reference tr, B position
  // b_index) against the reconstructions of fwd and bwd (-1 for none), with
  // decisions from motion estimation. Returns the picture's bits, or -1 when
  // the coder failed.
  long code(int type, int tr, int index, int fwd, int bwd, int b_index);

  TestEncoder enc;
  MotionPictureFlags flags;
  // Counts over the coded P and B pictures.
  int forward = 0, backward = 0;
  int moving = 0;                                // with a nonzero vector
  int predicted[2] = {0, 0}, field[2] = {0, 0};  // [P, B]: non-intra, of them field motion
};

}  // namespace tarnenc::test
