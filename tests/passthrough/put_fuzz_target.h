// The fuzz target of pre-encoded pictures through the public interface, as a
// plain function so that the suite replays its corpus and the fuzzing build
// wraps it.
#pragma once

#include <cstddef>
#include <cstdint>

// Input: one byte that chooses the instance (MPEG version, decode on request,
// pixels with every put, the encoder thread), then stream data cut into puts
// the way a host cuts a stream (each picture with the headers in front of
// it). Every put must answer 0 or 2, Done 0 or 2, and the output must hold
// one picture per put that answered 0 unless something answered 2 (the
// process aborts otherwise).
int fuzz_pre_encoded_puts(const uint8_t* data, size_t size);
