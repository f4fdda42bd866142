// MotionEstimator, motion estimation's record of an encoder instance: the
// routines chosen by the motion search mode at start-up, the filtered-luma
// buffers, the band workers and what the last estimation leaves for the
// picture drivers. Included by motion/ and by the drivers in pipeline/ only;
// the context holds a pointer to it.
#pragma once

#include <cstdint>

#include "common/kernel_table.h"
#include "common/mb_info.h"
#include "common/planes.h"
#include "motion/search/search_vector.h"

struct EncoderContext;

namespace tarnenc {

// Decides one macroblock: intra or predicted, direction, motion type and
// vectors. fwd_y, bwd_y: reconstructed luma of the references; cur_y: source
// luma of the current picture; above: the entry of the row above in the same
// band, or null. The search windows are the picture's (PictureParams: sxf,
// syf forward, sxb, syb backward).
using DecideMacroblockFn = void (*)(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                                    const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo* above,
                                    MbInfo* mb);

// Field-vector search of one macroblock against one reference: both fields'
// best vectors and a frame vector near their mean (positions in half pels).
using SearchFieldVectorsFn = void (*)(EncoderContext* ctx, const PicturePlanes* ref,
                                      const uint8_t* block, int32_t x, int32_t y, int32_t rx,
                                      int32_t ry, int32_t frame_pos[2], int32_t top_pos[2],
                                      int32_t bottom_pos[2], int32_t* frame_sad, int32_t* field_sad,
                                      int32_t* top_select, int32_t* bottom_select,
                                      const MbInfo* mb);

// The decision of field pictures; installed, never called (only frame
// pictures are coded).
using DecideFieldPictureMacroblockFn = void (*)(EncoderContext* ctx, const uint8_t* fwd_y,
                                                const uint8_t* bwd_y, const uint8_t* cur_y,
                                                int32_t x, int32_t y, const MbInfo* above,
                                                MbInfo* mb);

// One block search: what it reads (the block, its reference, start and
// window) and the best position it leaves, in half pels.
struct VectorSearch {
  SearchRequest request;
  int32_t best_x, best_y;
};

// Block search (full-pel strategy, optionally refined to half pels): returns
// the SAD at the best position and leaves the position in the search. Every
// evaluated position lies in [min_x, max_x] x [min_y, max_y] of the request,
// whatever the start.
using SearchVectorFn = int32_t (*)(EncoderContext* ctx, VectorSearch* search);

// Called when a picture becomes a reference: destination is a filtered-luma
// buffer (coded_width x coded_height), source the reference's source planes.
using PrepareReferenceFn = void (*)(EncoderContext* ctx, uint8_t* destination,
                                    const YCbCrPlanes* source);

struct MotionSlots {
  DecideMacroblockFn decide_macroblock;
  SearchFieldVectorsFn search_field_vectors;
  DecideFieldPictureMacroblockFn decide_field_picture_macroblock;
  SearchVectorFn search_vector;
  PrepareReferenceFn prepare_reference;
  // The block SADs the mode searches with: the kernel table's fast members in
  // modes 0 and 2, its exact ones in every other mode.
  SadFn sad_16x8;
  SadFn sad_16x16;
  // Exact SADs of a list of candidates for the full-pel searches: the kernel
  // table's member where the mode's block SADs are its exact ones, else null.
  SadListFn sad_16xn_list;
};

constexpr int kMaxMotionWorkers = 16;

struct MotionRowBoard;  // motion/picture_motion.cpp: the rows of one picture shared by the bands

// Other work for the motion workers: run(job, i) for each entry i of a pool
// of n, the entries in any order and at the same time.
struct MotionJob {
  void (*run)(const MotionJob* job, int32_t index, int32_t n);
};

// One band of one picture. Entry 0 is the calling thread's band; entry i of
// the others runs on entry i of the instance's worker pool. The caller writes
// everything up to end_line before the pool entry starts and reads the results
// after it is done.
struct MotionWorker {
  EncoderContext* ctx;
  MbInfo* mb;
  const PicturePlanes* fwd;  // fwd_ref, bwd_ref, cur_pic of the picture
  const PicturePlanes* bwd;
  const PicturePlanes* cur;
  YCbCrPlanes pred;              // the prediction store (Y pointer used)
  int32_t first_line, end_line;  // luma lines [first_line, end_line)
  MotionRowBoard* board;         // set: rows of every band taken from the board
  const MotionJob* job;          // set: this job instead of a band
  int32_t job_count;             // the n of the job's entries
  // Results of the band.
  uint64_t activity_sum;
  int32_t max_fwd_h, max_fwd_v, max_bwd_h, max_bwd_v;
  int32_t intra_count, bidir_count, inter_count;
  uint64_t intra_cost_sum, bidir_cost_sum, inter_cost_sum;
};

// Allocated zeroed with the context and released with it (pipeline's stage
// records), so it lives from tarnEncNew to tarnEncFree; a finished instance
// that starts again zeroes it.
struct MotionEstimator {
  // Chosen by the search mode at start-up, with the search-threshold weight.
  MotionSlots motion_slots;
  int32_t search_threshold_weight;
  // Filtered-luma buffers of the modes that search on box-filtered luma
  // (coded_width x coded_height, host allocator); the shutdown releases them.
  uint8_t* backward_filter;
  uint8_t* forward_filter;
  // Sums of the last estimation, and its field-distance scale factors (1/256).
  MotionStats motion_stats;
  int32_t mv_scale[8];
  // 1 when the entries flagged MB_FLAG_PREENCODED were filled from a decoded
  // pre-encoded picture for the picture about to be estimated; the estimation
  // consumes it (clears it on every call).
  int32_t kept_mb_decisions;
  uint8_t me_thread_count;  // bands of a picture, 1 to 16 (set at start-up)
  // The bands (entry 0 on the encoder thread).
  MotionWorker me_workers[kMaxMotionWorkers];
};

// Motion's part of start-up, once the pixel kernel table is filled: the search
// mode's slots and buffers (setup_motion_estimation), then the references'
// filtered-luma words. On an allocation failure fatal_status is 2.
void motion_estimator_init(EncoderContext* ctx);
// Motion's part of the shutdown: stops the band workers' threads and releases
// the filtered-luma buffers. The record stays until the context is freed.
void motion_estimator_free(EncoderContext* ctx);

}  // namespace tarnenc
