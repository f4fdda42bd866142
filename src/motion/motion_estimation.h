// Motion estimation of the encoder instance: set-up by search mode, the
// picture driver with its band workers, and the decision and search members.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "motion/motion_estimator.h"

namespace tarnenc {

// Decodes motion_search_mode (bit 0 half-pel refinement, bits 1-5 the mode;
// modes above 17 act as 16) into the MotionSlots, the threshold weight and,
// for modes 5 to 13, the two filtered-luma buffers. Call after the pixel kernel
// table is filled: modes 0 and 2 install the fast SADs in it. On an
// allocation failure it prints, sets fatal_status to 2 and stops.
void setup_motion_estimation(EncoderContext* ctx);

// prepare_reference members.
void prepare_reference_none(EncoderContext* ctx, uint8_t* destination, const YCbCrPlanes* source);
void prepare_filtered_reference(EncoderContext* ctx, uint8_t* destination,
                                const YCbCrPlanes* source);

// The picture driver: activity, decision, prediction and statistics of every
// macroblock over me_thread_count bands (band 0 on the calling thread), then
// MotionStats, the f_codes of P and B pictures and mv_scale, with the
// picture's search windows (PictureParams). Returns 1.
int32_t estimate_picture_motion(EncoderContext* ctx, const YCbCrPlanes* pred, MbInfo* mb);
// Zero vectors for every macroblock (repeated pictures, skip level 4). Returns 1.
int32_t zero_motion_fill(EncoderContext* ctx, const YCbCrPlanes* pred, MbInfo* mb);
// One band (the worker body runs it; tests may call it directly). Returns 0.
int32_t estimate_motion_band(MotionWorker* worker);
// Runs job over the motion workers (me_thread_count entries, at most
// most_shares, entry 0 on the calling thread) and returns when every entry is
// done.
void run_motion_job(EncoderContext* ctx, const MotionJob* job, int32_t most_shares);
// Stops and joins every started thread of the worker pool and closes its
// semaphores; the pool can start again afterwards. Called by the shutdown.
void stop_motion_workers(EncoderContext* ctx);

// The f_code covering a largest vector magnitude (v for v >= 0, -v - 1 below).
int32_t f_code_for_magnitude(int32_t magnitude);

// Decision members of modes 0 and 1, and 2 and 3.
void decide_macroblock_m0(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                          const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo* above,
                          MbInfo* mb);
void decide_macroblock_m2(EncoderContext* ctx, const uint8_t* fwd_y, const uint8_t* bwd_y,
                          const uint8_t* cur_y, int32_t x, int32_t y, const MbInfo* above,
                          MbInfo* mb);
void decide_field_picture_macroblock(EncoderContext* ctx, const uint8_t* fwd_y,
                                     const uint8_t* bwd_y, const uint8_t* cur_y, int32_t x,
                                     int32_t y, const MbInfo* above, MbInfo* mb);

// The decision quantiser q of a macroblock (1..31).
int32_t decision_quantiser(const EncoderContext* ctx, const MbInfo* mb);

// search_vector members: the nine strategies and their half-pel twins.
#define TARNENC_SEARCH_MEMBER(name) int32_t name(EncoderContext* ctx, VectorSearch* search);
TARNENC_SEARCH_MEMBER(full_pel_search_m2)
TARNENC_SEARCH_MEMBER(full_pel_search_m5)
TARNENC_SEARCH_MEMBER(full_pel_search_m7)
TARNENC_SEARCH_MEMBER(full_pel_search_m8)
TARNENC_SEARCH_MEMBER(full_pel_search_m9)
TARNENC_SEARCH_MEMBER(full_pel_search_m10)
TARNENC_SEARCH_MEMBER(full_pel_search_m12)
TARNENC_SEARCH_MEMBER(full_pel_search_m14)
TARNENC_SEARCH_MEMBER(full_pel_search_m16)
TARNENC_SEARCH_MEMBER(half_pel_search_m2)
TARNENC_SEARCH_MEMBER(half_pel_search_m5)
TARNENC_SEARCH_MEMBER(half_pel_search_m7)
TARNENC_SEARCH_MEMBER(half_pel_search_m8)
TARNENC_SEARCH_MEMBER(half_pel_search_m9)
TARNENC_SEARCH_MEMBER(half_pel_search_m10)
TARNENC_SEARCH_MEMBER(half_pel_search_m12)
TARNENC_SEARCH_MEMBER(half_pel_search_m14)
TARNENC_SEARCH_MEMBER(half_pel_search_m16)
#undef TARNENC_SEARCH_MEMBER

}  // namespace tarnenc
