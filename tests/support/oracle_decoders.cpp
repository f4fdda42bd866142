#include "oracle_decoders.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace oracle {

namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command, stdout into a byte vector, stderr into a file read back.
int run_capture(const std::string& command, std::vector<uint8_t>* out, std::string* err) {
  std::string err_path = oracle_temp_path("stderr.txt");
  std::string full = command + " 2>" + shell_quote(err_path);
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->insert(out->end(), buf, buf + n);
  int status = pclose(p);
  std::ifstream f(err_path);
  std::stringstream ss;
  ss << f.rdbuf();
  *err = ss.str();
  std::remove(err_path.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Frame geometry of a stream from its sequence header.
bool stream_size(const std::string& path, int* width, int* height) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i + 7 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3) {
      *width = (b[i + 4] << 4) | (b[i + 5] >> 4);
      *height = ((b[i + 5] & 0xF) << 8) | b[i + 6];
      return true;
    }
  }
  return false;
}

}  // namespace

bool oracle_tool_present(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string oracle_temp_path(const std::string& name) {
#ifdef TARNENC_TEST_BINARY_DIR
  std::string dir = TARNENC_TEST_BINARY_DIR;
#else
  std::string dir = "/tmp";
#endif
  return dir + "/oracle_" + std::to_string(getpid()) + "_" + name;
}

bool oracle_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

DecodeResult oracle_decode_ffmpeg(const std::string& stream_path, int chroma_format, bool stuffed) {
  DecodeResult r;
  r.chroma_format = chroma_format;
  if (!oracle_tool_present("ffmpeg") || !stream_size(stream_path, &r.width, &r.height)) return r;
  r.ran = true;
  // With its bitstream check ffmpeg counts a sequence_end_code after the last
  // slice as trailing slice data (it does so for its own streams too), so it
  // gets the stream without that final code.
  std::string input = stream_path;
  {
    std::ifstream f(stream_path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
    if (b.size() >= 4 && std::equal(b.end() - 4, b.end(), kEnd)) {
      b.resize(b.size() - 4);
      input = oracle_temp_path("ffmpeg_input.m2v");
      oracle_write_file(input, b);
    }
  }
  std::string cmd =
      std::string("ffmpeg -nostdin -hide_banner -v error -xerror -err_detect ") +
      (stuffed ? "+crccheck+buffer+explode " : "+crccheck+bitstream+buffer+explode ") +
      "-f mpegvideo -i " + shell_quote(input) + " -fps_mode passthrough -f rawvideo -pix_fmt " +
      (chroma_format == 2 ? "yuv422p" : "yuv420p") + " -";
  std::vector<uint8_t> out;
  r.exit_code = run_capture(cmd, &out, &r.diagnostics);
  if (input != stream_path) std::remove(input.c_str());
  // The raw muxer's complaints about guessed timestamps say nothing about decoding.
  std::string complaints;
  std::istringstream lines(r.diagnostics);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.find("non monotonically increasing dts") == std::string::npos)
      complaints += line + "\n";
  r.diagnostics = complaints;
  const size_t luma = static_cast<size_t>(r.width) * r.height;
  const size_t chroma = chroma_format == 2 ? luma / 2 : luma / 4;
  const size_t frame = luma + 2 * chroma;
  for (size_t at = 0; at + frame <= out.size(); at += frame) {
    DecodedPicture p;
    p.y.assign(out.begin() + at, out.begin() + at + luma);
    p.cb.assign(out.begin() + at + luma, out.begin() + at + luma + chroma);
    p.cr.assign(out.begin() + at + luma + chroma, out.begin() + at + frame);
    r.pictures.push_back(std::move(p));
  }
  return r;
}

DecodeResult oracle_decode_mpeg2dec(const std::string& stream_path, int chroma_format) {
  DecodeResult r;
  r.chroma_format = chroma_format;
  if (!oracle_tool_present("mpeg2dec") || !stream_size(stream_path, &r.width, &r.height)) return r;
  r.ran = true;
  std::vector<uint8_t> out;
  r.exit_code =
      run_capture("mpeg2dec -o pgmpipe " + shell_quote(stream_path), &out, &r.diagnostics);
  // Its banner, its closing count and the running count it prints while a
  // decode takes longer than half a second go to stderr; anything else there
  // is a complaint.
  std::string complaints;
  std::istringstream lines(r.diagnostics);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.rfind("libmpeg2-", 0) != 0 &&
        line.find(" frames decoded in ") == std::string::npos &&
        !(line.find(" frames in ") != std::string::npos && line.find(" fps)") != std::string::npos))
      complaints += line + "\n";
  r.diagnostics = complaints;
  // Each frame: "P5\n<w> <h>\n255\n", then Y rows, then rows of Cb|Cr halves.
  size_t at = 0;
  while (at < out.size()) {
    int w = 0, h = 0, maxval = 0, consumed = 0;
    std::string head(reinterpret_cast<const char*>(out.data() + at),
                     std::min<size_t>(32, out.size() - at));
    if (std::sscanf(head.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &consumed) != 3) break;
    at += static_cast<size_t>(consumed) + 1;
    if (at + static_cast<size_t>(w) * h > out.size()) break;
    const uint8_t* img = out.data() + at;
    DecodedPicture p;
    // The PGM carries the coded size; keep the displayed area.
    for (int y = 0; y < r.height; ++y) p.y.insert(p.y.end(), img + y * w, img + y * w + r.width);
    // Chroma rows follow the luma rows, Cb and Cr side by side.
    const int luma_rows = chroma_format == 2 ? h / 2 : h * 2 / 3;
    const int ch = chroma_format == 2 ? r.height : r.height / 2, cw = r.width / 2;
    if (luma_rows >= r.height && luma_rows + ch <= h) {
      for (int y = 0; y < ch; ++y) {
        const uint8_t* row = img + static_cast<size_t>(luma_rows + y) * w;
        p.cb.insert(p.cb.end(), row, row + cw);
        p.cr.insert(p.cr.end(), row + w / 2, row + w / 2 + cw);
      }
    }
    r.pictures.push_back(std::move(p));
    at += static_cast<size_t>(w) * h;
  }
  return r;
}

double oracle_psnr(const std::vector<uint8_t>& decoded, const PlaneRef& ref) {
  if (decoded.size() < static_cast<size_t>(ref.width) * ref.height) return 0;
  double se = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      double d = static_cast<double>(decoded[static_cast<size_t>(y) * ref.width + x]) -
                 ref.data[y * ref.stride + x];
      se += d * d;
    }
  if (se == 0) return 99.0;
  double mse = se / (static_cast<double>(ref.width) * ref.height);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace oracle
