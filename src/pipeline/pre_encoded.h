// Pre-encoded pictures on the main road. The put caller's thread parses a
// host's pre-encoded picture and stores it in the raw-picture FIFO of its type
// (pre_encoded_input.cpp); the encoder thread takes it back, decodes it into
// the frame's planes with the pass-through decoder, and either writes it
// through under its own headers or codes the decoded pixels afresh
// (pre_encoded.cpp). The records are in pipeline/pass_through_state.h.
#pragma once
#include <cstdint>

#include "pipeline/pass_through_state.h"

struct EncoderContext;

namespace tarnenc {

struct SourceBuffer;

// Put thread. Restores the stream state at a put of a frame that is not
// pre-encoded (its matrices are the settings' again).
void reset_pre_encoded_input(EncoderContext* ctx);

// Encoder thread, before the frame's pre-filters: takes a stored picture back
// and decodes it into the frame's planes (the frame then has pixels). Does
// nothing for other frames.
void decode_pre_encoded_frame(EncoderContext* ctx, int index);
// Encoder thread, before motion estimation of a decoded picture: decisions
// the encoder's picture cannot code (field motion or field DCT where the
// picture has frame_pred_frame_dct; any of a picture coded as another type
// or decoded with errors) are decided afresh.
void drop_unusable_decisions(EncoderContext* ctx, const SourceBuffer* buf);
// Encoder thread, after every reference picture: the decoder predicts the
// pre-encoded pictures that follow from its pixels (decoded or not), so the
// decoder's references are always the encoder's.
void note_reference_picture(EncoderContext* ctx, int index);
// Encoder thread, before an I picture is coded: the matrices its frame asks
// for come into force (a sequence header is then due).
void apply_frame_matrices(EncoderContext* ctx, const SourceBuffer* buf);
// Encoder thread: 0 when the frame's pre-encoded picture is written through,
// else the RecodeReason bits. Reads the planner's target and the buffer model.
uint32_t pre_encoded_recode_reasons(EncoderContext* ctx, const SourceBuffer* buf,
                                    int prev_ref_index);
// Encoder thread: writes the stored picture through (header, data, rate
// control). 0, or 2 when the output failed.
int write_pre_encoded_picture(EncoderContext* ctx, SourceBuffer* buf);
// Encoder thread, at the end of every picture: drops the frame's stored block.
void release_pre_encoded_data(EncoderContext* ctx, SourceBuffer* buf);
// Start-up and shutdown: the decoder's empty state, and its release.
void clear_pass_through_decoder(EncoderContext* ctx);

}  // namespace tarnenc
