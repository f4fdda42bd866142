// A pre-encoded elementary stream as the input of the example host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elementary_stream.h"
#include "tarnenc/tarnenc.h"
#include "y4m.h"

namespace tool {

// The whole file (or standard input for "-"); false with the reason.
bool read_stream_file(const std::string& path, std::vector<uint8_t>* out, std::string* why);

// The picture format of a pre-encoded stream, as a Y4M clip would state it.
bool stream_picture_info(const tarnhost::EsSequence& q, tarnhost::Y4mInfo* info, std::string* why);

// Takes the stream's sequence into the record: its chroma format, and
// without a preset of the host's choosing its profile and level (the 4:2:2
// profile for 4:2:2) and decoder buffer size as well, so that its pictures
// can be written through. A preset the host chose keeps its rules: a stream
// it cannot take (another MPEG version, a chroma format its rules refuse) is
// refused. Returns the reason of a refusal, else empty.
std::string take_stream_sequence(mpeg_v_settings* s, const tarnhost::EsSequence& q,
                                 bool preset_given);

// The rates a stream's pictures need (bits per second, multiples of 400):
// over the whole stream, and the most over any second of it.
struct StreamRates {
  double average = 0, peak = 0;
};
StreamRates measure_stream_rates(const tarnhost::EsStream& es, double frame_rate);

}  // namespace tool
