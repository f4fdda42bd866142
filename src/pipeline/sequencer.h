// Sequencer: the pipeline's own state of an instance, from the put call that
// delivers a frame to the reordering step that hands it to the picture
// driver: the source queue, the planner, the raw-picture FIFOs and the
// pass-through decoder, and what the put caller keeps between puts. Only
// pipeline/ sees the record; the context holds a pointer to it
// (EncoderContext::sequencer), allocated zeroed with the context and released
// with it (pipeline/stage_records.h).
//
// Threads: the put caller writes the queue's put side, the producer side of
// the FIFOs and the put caller's words below; the encoder thread writes the
// rest. The source queue's note says how the two are ordered.
#pragma once
#include <cstdint>

#include "pipeline/pass_through_state.h"
#include "pipeline/planner/planner_state.h"
#include "pipeline/source_queue_state.h"

struct EncoderContext;

namespace tarnenc {

struct RingFifo;
struct DecoderContext;
struct DecoderParseState;

struct Sequencer {
  // the source queue, then the ring position of the last reference the
  // reordering step took
  SourceQueue source_queue;
  int32_t last_ref_index;

  // the planner: its slots (chosen by the multipass mode), its state
  // (allocated at start-up) and the frame-number base of its decisions
  PlannerSlots planner_slots;
  VContent* v_content;
  int32_t planner_frame_base;

  // put caller only: requests of puts since the last queued frame, frames
  // until the next dropped one (drop_period), an unsupported pixel format
  // reported, and what it has read of the host's pre-encoded stream
  FrameRequests pending_requests;
  int32_t frame_drop_countdown;
  int32_t warned_fourcc;
  PreEncodedInput pre_encoded_input;

  // pre-encoded pictures: the raw-picture FIFOs (one producer, the put
  // caller; one consumer, the encoder thread), the settings' matrices as
  // start-up settled them (load flags, then intra, non-intra, chroma intra,
  // chroma non-intra), and the pass-through decoder with what the encoder
  // thread keeps of the pictures it passed through; the decoder's records are
  // allocated on the first pre-encoded picture (C runtime heap, like its
  // frame store)
  RingFifo* raw_fifo_ref;
  RingFifo* raw_fifo_B;
  int32_t saved_load_flags[4];
  int16_t saved_matrices[4][64];
  DecoderContext* decoder;
  DecoderParseState* decoder_parse;
  PassThroughState pass_through;
};

// The last step of start-up: creates the source queue (and its encoder
// thread), the raw-picture FIFOs, the pass-through decoder's empty state and
// the planner. 0, or 2 after a failure (message printed; sequencer_free
// releases what was made).
int sequencer_init(EncoderContext* ctx);
// Shutdown: releases the planner, the FIFOs, the decoder and the source
// queue's buffers; safe after a failed or partial sequencer_init.
void sequencer_free(EncoderContext* ctx);

}  // namespace tarnenc
