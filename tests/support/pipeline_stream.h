// An MPEG-1/MPEG-2 video elementary stream parser for the tests, written from
// ISO/IEC 11172-2 and 13818-2 (6.2, Annex C) and independent of the library:
// it finds the headers above the slice layer and checks the decoder buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pipetest {

struct SequenceInfo {
  int width = 0, height = 0;
  int aspect_ratio = 0;  // aspect_ratio_information (MPEG-1: pel_aspect_ratio)
  int frame_rate_code = 0;
  double frame_rate = 0;
  uint64_t bit_rate = 0;         // bits per second (400 bit/s units times 400)
  uint32_t vbv_buffer_size = 0;  // 16384-bit units
  bool mpeg2 = false;
  int chroma_format = 1;
  bool progressive_sequence = false;
  int profile_level = 0;
};

struct PictureInfo {
  size_t start = 0;       // byte offset of the picture start code
  size_t unit_start = 0;  // first byte of the headers that precede it (sequence, GOP)
  size_t end = 0;         // byte offset of the next picture's unit (or stream end)
  int type = 0;           // 1 I, 2 P, 3 B
  int temporal_reference = 0;
  int vbv_delay = 0;
  bool top_field_first = false, repeat_first_field = false, progressive_frame = true;
  int q_scale_type = 0;
  bool gop_start = false;  // a GOP header precedes it
  bool closed_gop = false;
  bool broken_link = false;
  int first_slice_quantiser = 0;      // quantiser_scale_code of the first slice
  std::vector<int> slice_quantisers;  // quantiser_scale_code of every slice
};

struct StreamInfo {
  SequenceInfo seq;
  std::vector<PictureInfo> pictures;  // in coded order
  bool sequence_end = false;
  int sequence_headers = 0;
  std::string error;  // empty when the parse succeeded
};

StreamInfo parse_stream(const std::vector<uint8_t>& bytes);

// Display order of the pictures (temporal_reference within each GOP): the
// indices into pictures, in display order.
std::vector<size_t> display_order(const StreamInfo& s);

// Picture types in display order as letters ("IBBP...").
std::string display_types(const StreamInfo& s);

struct BufferCheck {
  bool ok = true;
  std::string problem;           // first violation found
  double max_level = 0;          // largest occupancy before a removal (bits)
  double min_level = 0;          // smallest occupancy after a removal (bits)
  int vbv_delay_mismatches = 0;  // vbv_delay chain breaks larger than the tolerance
  double first_level = 0;        // occupancy before the first removal (bits)
  double last_level = 0;         // occupancy after the last removal
};

// Display duration of a frame picture in seconds (13818-2 6.3.10, repeat_first_field).
double picture_period(const StreamInfo& s, const PictureInfo& p);

// Simulates the decoder buffer of ISO/IEC 13818-2 Annex C for a constant bit
// rate stream: bits arrive at the sequence's bit rate; picture n is removed
// vbv_delay(n) after the last byte of its start code arrived, all of its
// bytes (with the headers before it) at once. Checks that no picture is
// removed before it has fully arrived, that the buffer never holds more than
// vbv_buffer_size, and that the vbv_delay values agree with the picture
// periods (a tolerance of `ticks` 90 kHz periods).
BufferCheck check_cbr_buffer(const std::vector<uint8_t>& bytes, const StreamInfo& s,
                             double ticks = 2.0);

// Leaky-bucket check for variable bit rate streams (Annex C.3.2 without
// vbv_delay): the buffer fills at the peak rate until full, pictures are
// removed one picture period apart starting one buffer fill after the start.
BufferCheck check_vbr_buffer(const std::vector<uint8_t>& bytes, const StreamInfo& s,
                             double peak_rate);

}  // namespace pipetest
