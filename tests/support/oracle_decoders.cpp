#include "oracle_decoders.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_system.h"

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
  return test_system::exit_code_of(status);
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

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// The hand-over folder between the Windows build (run under wine, where the
// decoders cannot run) and the Linux side: a stream the Windows build wants
// decoded waits in <folder>/pending under its key; the Linux side decodes it
// with the real tool and leaves the result as <folder>/<key>.dec.
// tool-chroma-hash-size: a decode is a function of exactly these.
std::string handover_key(const std::string& tool, int chroma_format,
                         const std::vector<uint8_t>& stream) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (uint8_t b : stream) h = (h ^ b) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return tool + "-" + std::to_string(chroma_format) + "-" + hex + "-" +
         std::to_string(stream.size());
}

uint32_t get_u32(std::ifstream& f) {
  uint32_t v = 0;
  f.read(reinterpret_cast<char*>(&v), 4);
  return v;
}
template <class Bytes>
bool get_bytes(std::ifstream& f, Bytes* b) {
  const uint32_t n = get_u32(f);
  if (!f || n > (1u << 30)) return false;
  b->resize(n);
  f.read(reinterpret_cast<char*>(&(*b)[0]), n);
  return static_cast<bool>(f) || n == 0;
}

#ifndef _WIN32
void put_u32(std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); }
void put_bytes(std::ofstream& f, const std::string& b) {
  put_u32(f, static_cast<uint32_t>(b.size()));
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
}
void put_bytes(std::ofstream& f, const std::vector<uint8_t>& b) {
  put_bytes(f, std::string(b.begin(), b.end()));
}
bool store_result(const std::string& path, const DecodeResult& r) {
  std::ofstream f(path, std::ios::binary);
  for (int v :
       {int(r.ran), r.exit_code, r.width, r.height, r.chroma_format, int(r.pictures.size())})
    put_u32(f, static_cast<uint32_t>(v));
  put_bytes(f, r.diagnostics);
  for (const DecodedPicture& p : r.pictures) {
    put_bytes(f, p.y);
    put_bytes(f, p.cb);
    put_bytes(f, p.cr);
  }
  return static_cast<bool>(f);
}
#endif

bool load_result(const std::string& path, DecodeResult* r) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  r->ran = get_u32(f) != 0;
  r->exit_code = static_cast<int32_t>(get_u32(f));
  r->width = static_cast<int>(get_u32(f));
  r->height = static_cast<int>(get_u32(f));
  r->chroma_format = static_cast<int>(get_u32(f));
  const uint32_t count = get_u32(f);
  if (!f || !get_bytes(f, &r->diagnostics)) return false;
  r->pictures.resize(count);
  for (DecodedPicture& p : r->pictures)
    if (!get_bytes(f, &p.y) || !get_bytes(f, &p.cb) || !get_bytes(f, &p.cr)) return false;
  return true;
}

#ifdef _WIN32
std::string handover_folder() {
  const char* dir = std::getenv("TARNENC_ORACLE_HANDOVER");
  return dir != nullptr && *dir != '\0' ? test_system::native_path(dir) : std::string();
}

// The decode the Linux side made of these very bytes, or a result that fails
// the test (ran = false) after the stream was left for the Linux side.
DecodeResult handed_over(const std::string& tool, const std::string& stream_path,
                         int chroma_format) {
  DecodeResult r;
  r.chroma_format = chroma_format;
  const std::string dir = handover_folder();
  if (dir.empty()) return r;
  const std::vector<uint8_t> stream = read_bytes(stream_path);
  const std::string key = handover_key(tool, chroma_format, stream);
  const std::string result = dir + "/" + key + ".dec";
  if (load_result(result, &r)) return r;
  r = DecodeResult{};
  r.chroma_format = chroma_format;
  if (!std::ifstream(dir + "/serving")) {
    r.diagnostics = "no Linux-side decoder serves the hand-over folder " + dir;
    return r;
  }
  // Written under another name first, so that the Linux side never reads a part.
  const std::string pending = dir + "/pending/" + key + ".m2v";
  const std::string part = pending + "." + std::to_string(test_system::process_id());
  if (!oracle_write_file(part, stream) || std::rename(part.c_str(), pending.c_str()) != 0)
    std::remove(part.c_str());  // the same stream is pending already
  for (int waited = 0; waited < 300000; waited += 20) {
    if (load_result(result, &r)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r = DecodeResult{};
  r.chroma_format = chroma_format;
  r.diagnostics = tool + ": no result from the Linux side for " + pending;
  return r;
}
#endif

#ifndef _WIN32
bool plain_token(const std::string& t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// ffmpeg turning a raw picture file of one pixel format into another, for a
// job named unpack_<in>_<w>x<h>_<out> (pixel format names and the size only:
// nothing else of the name reaches the command). One "picture": all bytes.
DecodeResult unpack_as_named(const std::string& job, const std::string& path) {
  DecodeResult r;
  std::vector<std::string> t;
  for (size_t at = 0, next; at <= job.size(); at = next + 1) {
    next = job.find('_', at);
    if (next == std::string::npos) next = job.size();
    t.push_back(job.substr(at, next - at));
  }
  int w = 0, h = 0;
  char tail = 0;
  if (t.size() != 4 || t[0] != "unpack" || !plain_token(t[1]) || !plain_token(t[3]) ||
      std::sscanf(t[2].c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0)
    return r;
  r.ran = true;
  r.width = w;
  r.height = h;
  const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + t[1] + " -s " +
                          t[2] + " -i " + shell_quote(path) +
                          " -vf scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd+"
                          "full_chroma_int -f rawvideo -pix_fmt " +
                          t[3] + " -";
  r.pictures.emplace_back();
  r.exit_code = run_capture(cmd, &r.pictures[0].y, &r.diagnostics);
  return r;
}
#endif

// Stands for the output file in a command handed over to the Linux side.
constexpr char kOutputMark[] = "@OUT@";

#ifndef _WIN32
// A command the Linux side runs for the Windows build: ffmpeg stages, or
// ffmpeg into mpeg2enc, joined by pipes; option words of letters, digits and
// "-_=:.,+" only, a '/' only between digits (a frame rate such as 24000/1001),
// so that nothing of it names a path, a redirection or a second command; the
// output mark exactly once.
bool command_allowed(const std::string& cmd) {
  const size_t mark = cmd.find(kOutputMark);
  if (mark == std::string::npos || cmd.find(kOutputMark, mark + 1) != std::string::npos)
    return false;
  bool program_next = true;
  std::istringstream words(cmd);
  for (std::string w; words >> w;) {
    if (w == "|") {
      if (program_next) return false;
      program_next = true;
      continue;
    }
    if (program_next) {
      if (w != "ffmpeg" && w != "mpeg2enc") return false;
      program_next = false;
      continue;
    }
    if (w == kOutputMark) continue;
    for (size_t i = 0; i < w.size(); ++i) {
      const char c = w[i];
      const bool digit_slash = c == '/' && i > 0 && i + 1 < w.size() &&
                               std::isdigit(uint8_t(w[i - 1])) && std::isdigit(uint8_t(w[i + 1]));
      if (!std::isalnum(uint8_t(c)) && !std::strchr("-_=:.,+", c) && !digit_slash) return false;
    }
  }
  return !program_next;
}

// Runs a handed-over encoder command in a fresh folder; its output file is
// the one "picture" of the result.
DecodeResult make_as_handed_over(const std::string& command_path) {
  DecodeResult r;
  const std::vector<uint8_t> text = read_bytes(command_path);
  const std::string cmd(text.begin(), text.end());
  if (!command_allowed(cmd)) return r;
  char dir[] = "/tmp/tarnenc_make_XXXXXX";
  if (!mkdtemp(dir)) return r;
  const std::string out = std::string(dir) + "/out.m2v";
  std::string full = cmd;
  full.replace(full.find(kOutputMark), sizeof kOutputMark - 1, shell_quote(out));
  r.ran = true;
  r.exit_code = test_system::exit_code_of(
      std::system(("cd " + shell_quote(dir) + " && " + full + " >/dev/null 2>&1").c_str()));
  r.pictures.emplace_back();
  r.pictures[0].y = read_bytes(out);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}
#endif

}  // namespace

std::vector<uint8_t> oracle_make_stream(const std::string& command, const std::string& out_path) {
  std::remove(out_path.c_str());
#ifdef _WIN32
  std::string job = command;
  for (size_t at; (at = job.find(out_path)) != std::string::npos;)
    job.replace(at, out_path.size(), kOutputMark);
  const std::string job_path = out_path + ".job";
  if (!oracle_write_file(job_path, std::vector<uint8_t>(job.begin(), job.end()))) return {};
  const DecodeResult r = handed_over("make", job_path, 0);
  std::remove(job_path.c_str());
  if (!r.ran || r.exit_code != 0 || r.pictures.size() != 1 ||
      !oracle_write_file(out_path, r.pictures[0].y))
    return {};
  return r.pictures[0].y;
#else
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return {};
  return read_bytes(out_path);
#endif
}

bool oracle_tool_present(const char* program) {
#ifdef _WIN32
  (void)program;  // the tools run on the Linux side, through the hand-over folder
  return !handover_folder().empty();
#else
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
#endif
}

std::string oracle_temp_path(const std::string& name) {
#ifdef TARNENC_TEST_BINARY_DIR
  std::string dir = TARNENC_TEST_BINARY_DIR;
#else
  std::string dir = "/tmp";
#endif
  return test_system::native_path(dir) + "/oracle_" + std::to_string(test_system::process_id()) +
         "_" + name;
}

bool oracle_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

DecodeResult oracle_decode_ffmpeg(const std::string& stream_path, int chroma_format, bool stuffed) {
#ifdef _WIN32
  return handed_over(stuffed ? "ffmpeg_stuffed" : "ffmpeg", stream_path, chroma_format);
#endif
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

DecodeResult oracle_decode_ffmpeg_lenient(const std::string& stream_path, int chroma_format) {
#ifdef _WIN32
  return handed_over("ffmpeg_lenient", stream_path, chroma_format);
#endif
  DecodeResult r;
  r.chroma_format = chroma_format;
  if (!oracle_tool_present("ffmpeg") || !stream_size(stream_path, &r.width, &r.height)) return r;
  r.ran = true;
  const std::string cmd = "ffmpeg -nostdin -hide_banner -v error -xerror -f mpegvideo -i " +
                          shell_quote(stream_path) +
                          " -fps_mode passthrough -f rawvideo -pix_fmt " +
                          (chroma_format == 2 ? "yuv422p" : "yuv420p") + " -";
  std::vector<uint8_t> out;
  std::string ignored;
  r.exit_code = run_capture(cmd, &out, &ignored);
  const size_t luma = static_cast<size_t>(r.width) * r.height;
  const size_t frame = luma + (chroma_format == 2 ? luma : luma / 2);
  for (size_t at = 0; at + frame <= out.size(); at += frame) {
    r.pictures.emplace_back();
    r.pictures.back().y.assign(out.begin() + long(at), out.begin() + long(at + luma));
  }
  return r;
}

bool oracle_unpack_rawvideo(const std::string& raw_path, const std::string& in_format, int width,
                            int height, const std::string& out_format, std::vector<uint8_t>* out) {
  out->clear();
  const std::string job = "unpack_" + in_format + "_" + std::to_string(width) + "x" +
                          std::to_string(height) + "_" + out_format;
#ifdef _WIN32
  DecodeResult r = handed_over(job, raw_path, 0);
#else
  DecodeResult r = unpack_as_named(job, raw_path);
#endif
  if (!r.clean() || r.pictures.size() != 1) return false;
  *out = r.pictures[0].y;
  return true;
}

DecodeResult oracle_decode_mpeg2dec(const std::string& stream_path, int chroma_format) {
#ifdef _WIN32
  return handed_over("mpeg2dec", stream_path, chroma_format);
#endif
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

#ifndef _WIN32
int oracle_decode_handed_over(const std::string& folder) {
  static std::atomic<int> serial{0};
  int decoded = 0;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder + "/pending", ec))
    if (e.path().extension() == ".m2v") names.push_back(e.path().filename().string());
  for (const std::string& name : names) {
    const std::string path = folder + "/pending/" + name;
    const std::string key = name.substr(0, name.size() - 4);
    const std::string tool = key.substr(0, key.find('-'));
    const int chroma = std::atoi(key.c_str() + tool.size() + 1);
    const std::vector<uint8_t> bytes = read_bytes(path);
    if (handover_key(tool, chroma, bytes) != key) continue;  // not what it claims
    // The tool reads a copy of the very bytes checked: the pending file may
    // be gone by the time it starts (another server of the folder took it),
    // and a tool that found no file is no decode of the stream.
    const std::string own = std::to_string(++serial);
    const std::string copy = oracle_temp_path("handover_" + own + ".m2v");
    if (!oracle_write_file(copy, bytes)) continue;
    DecodeResult r = tool == "ffmpeg"                ? oracle_decode_ffmpeg(copy, chroma)
                     : tool == "ffmpeg_stuffed"      ? oracle_decode_ffmpeg(copy, chroma, true)
                     : tool == "ffmpeg_lenient"      ? oracle_decode_ffmpeg_lenient(copy, chroma)
                     : tool == "mpeg2dec"            ? oracle_decode_mpeg2dec(copy, chroma)
                     : tool.rfind("unpack_", 0) == 0 ? unpack_as_named(tool, copy)
                     : tool == "make"                ? make_as_handed_over(copy)
                                                     : DecodeResult{};
    std::remove(copy.c_str());
    // Stored under a name of this process first: the Windows side reads only
    // whole results.
    const std::string result = folder + "/" + key + ".dec";
    const std::string part = result + "." + std::to_string(test_system::process_id()) + "_" + own;
    if (!r.ran || !store_result(part, r) || std::rename(part.c_str(), result.c_str()) != 0) {
      std::remove(part.c_str());
      continue;
    }
    std::remove(path.c_str());
    ++decoded;
  }
  return decoded;
}

std::string oracle_handover_key(const std::string& tool, int chroma_format,
                                const std::vector<uint8_t>& stream) {
  return handover_key(tool, chroma_format, stream);
}

bool oracle_load_handed_over(const std::string& result_path, DecodeResult* result) {
  return load_result(result_path, result);
}

bool oracle_encoder_command_allowed(const std::string& command) { return command_allowed(command); }

int oracle_serve_handed_over(const std::string& folder) {
  const std::string marker = folder + "/serving";
  std::ofstream(marker) << test_system::process_id() << "\n";
  int decoded = 0;
  while (std::ifstream(marker)) {
    const int n = oracle_decode_handed_over(folder);
    decoded += n;
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return decoded;
}
#endif

}  // namespace oracle
