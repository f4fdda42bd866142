// Reordering: the step the source queue runs for each buffer in display order
// (and once more to flush). It tells the planner about the newest buffer and,
// whenever the planner chooses a reference, codes that reference and then the
// B pictures between the previous reference and it, in display order.
#pragma once

#include "common/context.h"
#include "pipeline/source_queue_state.h"

namespace tarnenc {

// What the step calls to code the pictures it has put in coded order. Each
// answers 0 or the failure status that stops the queue.
struct ReorderCoders {
  // Makes the buffer at ring position ref the backward reference and codes it
  // as picture_type (1 I, 2 P); prev is the previous reference's position.
  int (*code_reference)(EncoderContext* ctx, int ref, int prev, int picture_type);
  // Codes the B picture at ring position pos (ctx->b_index and
  // ctx->zero_motion_mode set by the step); prev as above.
  int (*code_b_picture)(EncoderContext* ctx, int pos, int prev);
  // Closes the coded picture's unit in the output stream (after its buffer is released).
  void (*end_picture)(EncoderContext* ctx);
};

// The encoder's coders (the picture driver with the reference handling around it).
const ReorderCoders& encoder_coders();

// One step of queue q of ctx: flush STEP_FRAME for the buffer just taken,
// STEP_FLUSH at the end of the stream (codes what is left and writes the
// sequence end code when asked), STEP_REFERENCE_NOW when the queue holds no
// room for the frames a pending group waits for (the newest taken frame
// becomes its reference and the group is coded). Answers 0, -1 when the
// encode was aborted or the last buffer is missing, or the coders' failure.
int reorder_step(EncoderContext* ctx, SourceQueue* q, int flush, const ReorderCoders& coders);

// reorder_step with the encoder's coders: the queue's step.
int encode_reordering_buffer(SourceQueue* q, int flush);

// Ends the picture unit of the picture just coded (the writer's end_unit record).
void end_picture_unit(EncoderContext* ctx);

}  // namespace tarnenc
