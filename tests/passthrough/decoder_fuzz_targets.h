// The two fuzz targets of the pass-through decoder, as plain functions so that
// the suite replays their corpus and the fuzzing build wraps them.
#pragma once

#include <cstddef>
#include <cstdint>

// Input: two bytes that choose the set-up (size, MPEG version, chroma format,
// structure), then stream data cut into pictures at picture start codes and
// decoded one by one the way the picture driver does it.
int fuzz_decoder_pictures(const uint8_t* data, size_t size);
// Input: stream data walked header by header.
int fuzz_header_parser(const uint8_t* data, size_t size);
