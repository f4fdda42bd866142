/*
 * Reads and writes uncompressed YUV4MPEG2 clips, one text header followed by frames that each
 * start with a FRAME line. The reader must be opened first, since the size and chroma format from
 * the header decide how many bytes read_frame takes. Its failures leave a text in error_, whereas
 * the plain end of the clip returns false without setting one. The writer remembers any failed
 * write until close, which gives the verdict on the whole file.
 */
#include "y4m.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarnhost {

size_t y4m_frame_bytes(const Y4mInfo& info) {
  // Widening to size_t comes before the product. Odd sizes round the chroma up: 5x3 in 4:2:0 has
  // 15 luma bytes and two planes of 3x2, 27 in all; in 4:2:2 the planes are 3x3, 33 in all.
  const size_t luma = size_t(info.width) * info.height;
  const size_t cw = size_t(info.width + 1) / 2;
  const size_t ch = info.chroma == 420 ? size_t(info.height + 1) / 2 : size_t(info.height);
  return luma + 2 * cw * ch;
}

// The planes lie back to back without padding, so i must be 0, 1 or 2 and data must already hold a
// whole frame. For 5x3 in 4:2:0 they start at 0, 15 and 21.
uint8_t* Y4mFrame::plane(int i, const Y4mInfo& info) {
  const size_t luma = size_t(info.width) * info.height;
  const size_t cw = size_t(info.width + 1) / 2;
  const size_t ch = info.chroma == 420 ? size_t(info.height + 1) / 2 : size_t(info.height);
  return data.data() + (i == 0 ? 0 : luma + (i - 1) * cw * ch);
}

Y4mReader::~Y4mReader() {
  if (owned_ && file_) std::fclose(file_);
}

// True only when a newline was found. On failure the characters read so far stay in line, which
// read_frame uses to tell a cut header from the end of the clip. The limit stops binary input
// without newlines from filling memory.
static bool read_line(std::FILE* f, std::string* line, size_t limit) {
  line->clear();
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
    if (line->size() >= limit) return false;
    line->push_back(char(c));
  }
  return c == '\n';
}

// 8-bit 4:2:0 (any chroma siting) and 4:2:2. Deeper samples ("420p10") are
// refused: read as bytes they would be another picture.
bool Y4mReader::parse_colour_space(const char* v) {
  static const char* const k420[] = {"420", "420jpeg", "420mpeg2", "420paldv"};
  for (const char* c : k420)
    if (!std::strcmp(v, c)) {
      info_.chroma = 420;
      return true;
    }
  if (!std::strcmp(v, "422")) {
    info_.chroma = 422;
    return true;
  }
  const char* p = std::strchr(v, 'p');
  // "420p10" gives 10 after the 'p' and is reported as too deep. Without a number above 8 there,
  // the general message is used.
  if (p && p != v && std::atoi(p + 1) > 8)
    error_ = "unsupported Y4M colour space 'C" + std::string(v) + "': " + std::string(p + 1) +
             " bits per sample (8 only)";
  else
    error_ = "unsupported Y4M colour space 'C" + std::string(v) + "' (4:2:0 and 4:2:2 only)";
  return false;
}

bool Y4mReader::parse_header(const std::string& line) {
  if (line.compare(0, 10, "YUV4MPEG2 ") != 0) {
    error_ = "not a YUV4MPEG2 file (no 'YUV4MPEG2' signature)";
    return false;
  }
  size_t pos = 10;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    // The last tag has no space after it and runs to the end of the line. Doubled spaces produce
    // empty tags, which are skipped below.
    if (end == std::string::npos) end = line.size();
    const std::string tok = line.substr(pos, end - pos);
    pos = end + 1;
    if (tok.empty()) continue;
    const char* v = tok.c_str() + 1;
    switch (tok[0]) {
      case 'W':
        info_.width = std::atoi(v);
        break;
      case 'H':
        info_.height = std::atoi(v);
        break;
      case 'F':
        // When the text does not match, the fields keep their former values; the rate is judged
        // after the loop.
        std::sscanf(v, "%d:%d", &info_.rate_num, &info_.rate_den);
        break;
      case 'I':
        // p, t, b; '?' leaves the field order to the host. Mixed clips carry
        // each frame's own order in its FRAME line, which is not read.
        if (std::strlen(v) != 1 || !std::strchr("ptb?", *v)) {
          error_ = "unsupported Y4M interlacing 'I" + std::string(v) +
                   "' (p, t, b or ?: each frame's own order is not read)";
          return false;
        }
        info_.interlace = *v;
        break;
      case 'A':
        std::sscanf(v, "%d:%d", &info_.aspect_num, &info_.aspect_den);
        break;
      case 'C':
        if (!parse_colour_space(v)) return false;
        break;
      case 'X':  // an application's own tag: may be ignored
        break;
      default:
        error_ = "unknown Y4M header tag '" + tok + "'";
        return false;
    }
  }
  // Checked after the loop, since the tags may come in any order. atoi gives 0 for text that is no
  // number, which is refused here as well.
  if (info_.width <= 0 || info_.height <= 0 || info_.width > 16383 || info_.height > 16383) {
    error_ = "missing or invalid picture size in the Y4M header";
    return false;
  }
  if (info_.rate_num <= 0 || info_.rate_den <= 0) {
    error_ = "missing or invalid frame rate in the Y4M header";
    return false;
  }
  return true;
}

bool Y4mReader::open(const std::string& path) {
  if (path == "-") {
    file_ = stdin;
    owned_ = false;
  } else {
    file_ = std::fopen(path.c_str(), "rb");
    owned_ = true;
    if (!file_) {
      error_ = "cannot open '" + path + "': " + std::strerror(errno);
      return false;
    }
  }
  std::string line;
  if (!read_line(file_, &line, 4096)) {
    error_ = "not a YUV4MPEG2 file (no header line)";
    return false;
  }
  return parse_header(line);
}

bool Y4mReader::read_frame(Y4mFrame* frame) {
  std::string line;
  if (!read_line(file_, &line, 4096)) {
    // Nothing read at all means the clip ended between two frames, which is no error.
    if (!line.empty()) error_ = "truncated frame header";
    return false;
  }
  // Only the first five characters count, so parameters after FRAME are accepted and ignored.
  if (line.compare(0, 5, "FRAME") != 0) {
    error_ = "bad frame header '" + line.substr(0, 16) + "'";
    return false;
  }
  // A frame object reused for the next picture keeps its storage, as the size does not change
  // within a clip.
  frame->data.resize(y4m_frame_bytes(info_));
  const size_t got = std::fread(frame->data.data(), 1, frame->data.size(), file_);
  if (got != frame->data.size()) {
    error_ = "truncated frame (" + std::to_string(got) + " of " +
             std::to_string(frame->data.size()) + " bytes)";
    return false;
  }
  return true;
}

Y4mWriter::~Y4mWriter() { close(); }

// May be called repeatedly: once file_ is null, it only repeats the verdict. The destructor
// discards that answer, so a caller who needs it must call close first.
bool Y4mWriter::close() {
  if (file_) {
    // Buffered data may fail only now, so this result is added to earlier failures. A stream not
    // owned is flushed and left open.
    failed_ |= (owned_ ? std::fclose(file_) : std::fflush(file_)) != 0;
    file_ = nullptr;
  }
  return !failed_;
}

bool Y4mWriter::open(const std::string& path, const Y4mInfo& info) {
  info_ = info;
  if (path == "-") {
    file_ = stdout;
  } else {
    file_ = std::fopen(path.c_str(), "wb");
    owned_ = true;
  }
  if (!file_) return false;
  // A failed header write does not change the answer of open; it shows in close. Aspect terms of 0
  // are written as 1.
  failed_ = std::fprintf(
                file_, "YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d C%s\n", info.width, info.height,
                info.rate_num, info.rate_den, info.interlace, info.aspect_num ? info.aspect_num : 1,
                info.aspect_den ? info.aspect_den : 1, info.chroma == 422 ? "422" : "420mpeg2") < 0;
  return true;
}

bool Y4mWriter::write_frame(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int y_stride,
                            int c_stride) {
  if (!file_) return false;
  bool ok = std::fputs("FRAME\n", file_) >= 0;
  // Rows are written one by one to leave out the padding: with width 5 and stride 8, five bytes
  // are taken at offsets 0, 8, 16 and so on.
  for (int r = 0; r < info_.height; ++r)
    ok &=
        std::fwrite(y + size_t(r) * y_stride, 1, size_t(info_.width), file_) == size_t(info_.width);
  const int cw = (info_.width + 1) / 2,
            ch = info_.chroma == 420 ? (info_.height + 1) / 2 : info_.height;
  // All of cb goes before cr, the order in which Y4mFrame::plane numbers them 1 and 2.
  for (const uint8_t* p : {cb, cr})
    for (int r = 0; r < ch; ++r)
      ok &= std::fwrite(p + size_t(r) * c_stride, 1, size_t(cw), file_) == size_t(cw);
  // The answer covers this frame alone, while failed_ carries a failure on to close.
  failed_ |= !ok;
  return ok;
}

}  // namespace tarnhost
