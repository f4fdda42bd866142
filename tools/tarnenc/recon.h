// The reconstructed pictures of an encode, written to a Y4M file or a raw
// file of packed frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "tarnenc/tarnenc.h"
#include "y4m.h"

namespace tool {

struct PackedFormat {
  const char* code;
  int bytes_per_pixel;
};

// The packed output format of a code, nullptr when it is none.
const PackedFormat* packed_format(const std::string& code);

// Reconstructed pictures come back through the output descriptors.
// They are filled in coded order and written in display order, so each
// descriptor stays put (a deque) until its turn comes.
struct Recon {
  tarnhost::Y4mWriter writer;
  tarnhost::Y4mInfo info;
  const PackedFormat* packed = nullptr;  // raw packed frames instead of Y4M
  std::FILE* raw = nullptr;
  std::deque<std::vector<uint8_t>> frames;
  std::deque<OutputFrameDesc> descs;
  bool write_failed = false;  // a frame could not be written: the encode stops
  bool missing = false;       // the library did not fill a picture

  size_t packed_row() const { return size_t(info.width) * packed->bytes_per_pixel; }

  // Creates the file for pictures of info's size; false when it cannot.
  bool open(const std::string& path, const tarnhost::Y4mInfo& picture);
  // A descriptor for the next picture put.
  OutputFrameDesc* add();
  // Writes the leading frames whose pictures are done (all of them at the end).
  void drain(bool all);
  // Closes the file: false when a write failed, also the last one.
  bool close();
};

}  // namespace tool
