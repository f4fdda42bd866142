// Shared pieces of the decoder tests: streams made by the installed encoders,
// decodes through the decoder's stream front end and the picture driver's
// way, and comparisons of decoded pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "field_streams.h"
#include "oracle_decoders.h"

namespace dectest {

// Runs a shell command that writes `path`; returns the file's bytes (empty
// when the command failed or wrote nothing).
std::vector<uint8_t> make_stream(const std::string& command, const std::string& path);
std::vector<uint8_t> read_file(const std::string& path);

// Decoded pictures in display order, each cut to the displayed size.
struct Decoded {
  std::vector<oracle::DecodedPicture> pictures;
  std::vector<int> infos;  // DEC_INFO_* of each picture
  int width = 0, height = 0, chroma_format = 1;
  int status = 0;  // every status bit met
};

// The stream fed to the decoder's front end in chunks of `chunk` bytes.
Decoded decode_stream(const std::vector<uint8_t>& stream, size_t chunk,
                      uint32_t cpu_flags = 0x2020);

struct Difference {
  double worst_psnr = 99;  // smallest over pictures and planes
  int max_diff = 0;
  std::string first_problem;  // empty when the counts and sizes agree
};
Difference compare(const Decoded& ours, const std::vector<oracle::DecodedPicture>& theirs);

using fieldstreams::BitPacker;

// A 64x64 interlaced MPEG-2 stream of field pictures that no installed
// encoder makes: an I/P field pair, a P/P pair and a B/B pair, with field,
// 16x8 and dual-prime prediction, second fields predicted from their own
// frame's first field, and half-sample vectors; then an I frame picture.
std::vector<uint8_t> field_picture_stream();

}  // namespace dectest
