// The steps of the instance lifecycle that the exports hand to the picture
// pipeline and the coding subsystem. The exports themselves (exports.cpp)
// follow their fixed order and call these where the pipeline takes over.
#pragma once
#include <cstdint>

#include "api/context.h"

namespace tarnenc {

// The frame-input path behind tarnEncPut, tarnEncPutFrame, tarnEncPutFrameV.
// Returns 0, 2 after an error, or the queue's result (-1 after an abort).
int put_frame(EncoderContext* ctx, const void* buffer, int32_t stride, int32_t width,
              int32_t height, uint32_t fourcc, uint32_t flags, void** opt_ptrs);

// Reads the profile keys "AdaptiveQuantMode" and "AdaptiveQuantStrength" into
// the rate-control state (tarnEncInit).
void read_adaptive_quant_settings(EncoderContext* ctx);

// The end of tarnEncInit once the options are applied: attach the bit writer
// to the stream, create the source queue, run the start-up routine and, when
// start is given, resume from its picture. Returns 0 or the failing step's
// result (its message printed).
int32_t start_pipeline(EncoderContext* ctx, bufstream* stream, const StartFrameRecord* start);

// The body of tarnEncDone after the abort flag is stored: drain the source
// queue when it was created, then the shutdown routine. Safe after any failed
// tarnEncInit.
void finish_pipeline(EncoderContext* ctx);

// The library's own multipass statistics store (files named after base_name),
// or NULL when the name is unusable or memory is short.
bufstream* create_multipass_store(const char* base_name);

}  // namespace tarnenc
