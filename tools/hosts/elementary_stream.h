// MPEG-1/MPEG-2 video elementary streams for the example host's pass-through
// mode: the stream is cut into pictures (each with the sequence and GOP
// headers in front of it, as a host hands pre-encoded pictures to the
// library) and put into display order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnhost {

struct EsSequence {
  int width = 0, height = 0;
  int aspect_ratio = 0;     // aspect_ratio_information
  int frame_rate_code = 0;  // 1..8
  int64_t bit_rate = 0;     // bits per second (0 when the field is the VBR marker)
  int vbv_buffer_size = 0;  // 16384-bit units
  bool mpeg2 = false;
  int chroma_format = 1;
  bool progressive_sequence = true;
  int profile_and_level = 0;    // profile_and_level_indication of the sequence extension
  bool top_field_first = true;  // of its first picture (for a field pair: its first field is top)
};

// A frame: one frame picture, or a field pair (both fields, the host hands
// them over as one picture). A field whose frame has no second field stands
// alone.
struct EsPicture {
  size_t begin = 0, end = 0;  // bytes [begin, end) of the stream: headers, picture, slices
  int type = 0;               // 1 I, 2 P, 3 B (of the first field)
  int structure = 3;          // picture_structure of the first picture: 1 top, 2 bottom, 3 frame
  bool field_pair = false;
};

struct EsStream {
  EsSequence sequence;                // of the first sequence header
  std::vector<EsPicture> pictures;    // coded order, one per frame
  std::vector<size_t> display_order;  // indices into pictures
  std::string error;                  // empty when the stream could be read
};

EsStream split_elementary_stream(const std::vector<uint8_t>& bytes);

}  // namespace tarnhost
