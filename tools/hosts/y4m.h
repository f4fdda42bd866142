// YUV4MPEG2 (Y4M) files: the reader the example host and the tests use for
// source clips, and a writer for decoded or reconstructed pictures. Planar
// 8-bit 4:2:0 and 4:2:2 only: the reader refuses other clips and tags it
// does not read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnhost {

struct Y4mInfo {
  int width = 0;
  int height = 0;
  int rate_num = 0;  // frame rate numerator
  int rate_den = 1;
  char interlace = 'p';  // p, t, b or ? (unknown)
  int chroma = 420;      // 420 or 422
  int aspect_num = 0, aspect_den = 0;
};

// Planar picture: Y, then Cb, then Cr, each plane's rows packed (stride = width).
struct Y4mFrame {
  std::vector<uint8_t> data;
  uint8_t* plane(int i, const Y4mInfo& info);
};

size_t y4m_frame_bytes(const Y4mInfo& info);

class Y4mReader {
 public:
  // Opens a file, or standard input for "-". False with a message in error().
  bool open(const std::string& path);
  bool read_frame(Y4mFrame* frame);  // false at the end or on a short frame (see error())
  const Y4mInfo& info() const { return info_; }
  const std::string& error() const { return error_; }
  ~Y4mReader();

 private:
  bool parse_header(const std::string& line);
  bool parse_colour_space(const char* value);
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  Y4mInfo info_;
  std::string error_;
};

class Y4mWriter {
 public:
  // Creates a file, or writes to standard output for "-"; false when it
  // cannot be created.
  bool open(const std::string& path, const Y4mInfo& info);
  bool write_frame(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int y_stride,
                   int c_stride);
  // Closes the file (standard output is flushed): false when any write
  // failed, also one that only the last flush or the close shows.
  bool close();
  ~Y4mWriter();

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  bool failed_ = false;
  Y4mInfo info_;
};

}  // namespace tarnhost
