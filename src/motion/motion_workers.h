// The pool of motion-estimation band workers.
#pragma once

#include <cstdint>

#include "api/planes.h"
#include "motion/mb_info.h"
#include "platform/threads.h"

struct EncoderContext;

namespace tarnenc {

constexpr int kMaxMotionWorkers = 16;

// One band of one picture. Entry 0 is the calling thread's band and never has
// a thread. The caller writes everything up to end_line before releasing
// `start` and reads the results after waiting for `done`.
struct MotionWorker {
  EncoderContext* ctx;
  MbInfo* mb;
  int32_t sxf, syf, sxb, syb;  // search ranges of the picture, full pels
  const PicturePlanes* fwd;    // fwd_ref, bwd_ref, cur_pic of the context
  const PicturePlanes* bwd;
  const PicturePlanes* cur;
  YCbCrPlanes pred;              // the prediction store (Y pointer used)
  int32_t first_line, end_line;  // luma lines [first_line, end_line)
  Thread thread;
  // Results of the band.
  uint64_t activity_sum;
  int32_t max_fwd_h, max_fwd_v, max_bwd_h, max_bwd_v;
  int32_t intra_count, bidir_count, inter_count;
  uint64_t intra_cost_sum, bidir_cost_sum, inter_cost_sum;
  int32_t state;  // WorkerState: 0 no thread, 1 run, 2 stop
  Semaphore start;
  Semaphore done;
};

}  // namespace tarnenc
