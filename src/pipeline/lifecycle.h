// The pipeline's part of tarnEncInit and tarnEncDone. The exports follow their
// fixed order and call these where the pipeline takes over.
#pragma once
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// The end of tarnEncInit once the options are applied: attach the bit writer
// to the stream, create the source queue, run the start-up routine and, when
// start is given, resume from its picture. Returns 0 or the failing step's
// result (its message printed).
int32_t start_pipeline(EncoderContext* ctx, bufstream* stream, const StartFrameRecord* start);
// The body of tarnEncDone after the abort flag is stored: drain the source
// queue when it was created, then the shutdown routine. Safe after any failed
// tarnEncInit. Returns 0, or 2 (with its message) when the encoder failed
// after a successful tarnEncInit (a failure the puts answered is answered
// again: frames may be missing) or the output stream refused a write of the last
// pictures, the sequence end or the final commit.
int32_t finish_pipeline(EncoderContext* ctx);
// Start frame of INIT_START_FRAME; 0 or 2.
int start_from_frame(EncoderContext* ctx, const StartFrameRecord* record);

}  // namespace tarnenc
