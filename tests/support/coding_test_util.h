// Small helpers of the coding tests: writers over memory, bit strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bit_writer.h"
#include "hosts/host_streams.h"

namespace tarnenc::test {

// A writer over a recording memory stream.
struct RecordingWriter {
  tarnhost::MemoryStream* host;
  BitWriter w;
  explicit RecordingWriter(int32_t chunk = 4096) : host(tarnhost::memory_stream_open(chunk)) {
    init_bit_writer(&w, &host->bs);
  }
  ~RecordingWriter() { tarnhost::memory_stream_close(host); }
  // Commits the pending bytes (pads to a byte first).
  const std::vector<uint8_t>& flush() {
    align_bits(&w);
    w.close_writer(&w);
    return host->bytes;
  }
};

// The first nbits of bytes as a string of '0' and '1'.
inline std::string bit_string(const std::vector<uint8_t>& bytes, uint64_t nbits) {
  std::string s;
  for (uint64_t i = 0; i < nbits && i / 8 < bytes.size(); ++i)
    s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

}  // namespace tarnenc::test
