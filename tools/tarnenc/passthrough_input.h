// A pre-encoded elementary stream as the input of the example host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elementary_stream.h"
#include "y4m.h"

namespace tool {

// The whole file (or standard input for "-"); false with the reason.
bool read_stream_file(const std::string& path, std::vector<uint8_t>* out, std::string* why);

// The picture format of a pre-encoded stream, as a Y4M clip would state it.
bool stream_picture_info(const tarnhost::EsSequence& q, tarnhost::Y4mInfo* info, std::string* why);

}  // namespace tool
