#include "passthrough_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tool {

bool read_stream_file(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) *why = "read error";
  return !failed;
}

bool stream_picture_info(const tarnhost::EsSequence& q, tarnhost::Y4mInfo* info, std::string* why) {
  static const int kRates[9][2] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                   {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  if (q.frame_rate_code < 1 || q.frame_rate_code > 8 || q.width <= 0 || q.height <= 0) {
    *why = "the sequence header is not usable";
    return false;
  }
  if (q.chroma_format != 1 && q.chroma_format != 2) {
    *why = "only 4:2:0 and 4:2:2 streams can be passed through";
    return false;
  }
  info->width = q.width;
  info->height = q.height;
  info->rate_num = kRates[q.frame_rate_code][0];
  info->rate_den = kRates[q.frame_rate_code][1];
  info->chroma = q.chroma_format == 2 ? 422 : 420;
  // Frames coded afresh keep the stream's field order.
  info->interlace = q.progressive_sequence ? 'p' : q.top_field_first ? 't' : 'b';
  return true;
}

}  // namespace tool
