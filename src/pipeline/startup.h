// Instance start-up (last step of tarnEncInit) and shutdown (inside
// tarnEncDone). Both run on the caller's thread with no worker running.
#pragma once
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

struct BitWriter;

// 0, or 2 after an allocation failure (message printed; shutdown_encoder
// releases what was allocated).
int startup_encoder(EncoderContext* ctx, BitWriter* writer);
// Runs whatever state start-up reached; safe after a failed start-up.
void shutdown_encoder(EncoderContext* ctx);

// Drains the queue and stops the encoder thread (tarnEncDone).
void finish_encoding(EncoderContext* ctx);

}  // namespace tarnenc
