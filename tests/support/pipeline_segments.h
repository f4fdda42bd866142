// Decoder buffer of ISO/IEC 13818-2 Annex C for a constant bit rate stream
// whose rate changes at sequence headers: the bits from a sequence header on
// arrive at the rate that header states, without a gap after the bits before
// it. Independent of the library; the stream parser of pipeline_stream.h
// finds the pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline_stream.h"

namespace pipetest {

struct RateSegment {
  size_t start = 0;     // byte offset of the sequence header that starts it (0 for the first)
  double bit_rate = 0;  // bits per second
};

// The rate segments of a stream: a new one at each sequence header whose
// bit_rate differs from the one before.
std::vector<RateSegment> rate_segments(const std::vector<uint8_t>& bytes);

// The checks of check_cbr_buffer over the piecewise arrival: every picture has
// fully arrived when it is removed, the buffer never holds more than
// vbv_buffer_size, and each vbv_delay agrees with the decoding schedule
// (pictures decoded one display period apart, 13818-2 C.9) within `ticks`.
BufferCheck check_cbr_segments(const std::vector<uint8_t>& bytes, const StreamInfo& s,
                               double ticks = 2.0);

}  // namespace pipetest
