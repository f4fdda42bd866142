/*
 * Starts the host through the shell with its two output streams sent to temporary files, then
 * collects those files into a ToolRun and deletes them. Clips are drawn frame by frame in one
 * planar buffer and handed to the Y4M writer.
 */
#include "tool_runner.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "encode_harness.h"
#include "oracle_decoders.h"
#include "test_system.h"
#include "y4m.h"

namespace tooltest {

std::string temp(const std::string& name) { return oracle::oracle_temp_path("tool_" + name); }

namespace {

std::string take_file(const std::string& path) {
  std::string text;
  {
    // The inner scope closes the stream before the removal below, since Windows will not delete an
    // open file. A file that cannot be opened gives an empty string.
    std::ifstream f(path);
    text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::remove(path.c_str());
  return text;
}

}  // namespace

#ifdef TARNENC_TOOL_PATH
ToolRun run_tool(const std::string& args) {
  const std::string err_path = temp("stderr.txt"), out_path = temp("stdout.txt");
  // The redirections come first: args may redirect the standard output again.
  const std::string cmd =
      test_system::native_path(TARNENC_TOOL_PATH) + " >" + out_path + " 2>" + err_path + " " + args;
  const int st = std::system(cmd.c_str());
  // Braced initialisers run left to right, in the field order status, err, out.
  ToolRun r{test_system::exit_code_of(st), take_file(err_path), take_file(out_path)};
  return r;
}
#endif

std::string write_clip(const std::string& name, int w, int h, int frames, int chroma,
                       char interlace, int sar_num, int sar_den, int rate_num, int rate_den) {
  const std::string path = temp(name);
  tarnhost::Y4mInfo info;
  info.width = w;
  info.height = h;
  info.rate_num = rate_num;
  info.rate_den = rate_den;
  info.chroma = chroma;
  info.interlace = interlace;
  info.aspect_num = sar_num;
  info.aspect_den = sar_den;
  tarnhost::Y4mWriter out;
  if (!out.open(path, info)) return path;
  // Odd sizes round up: 177x97 in 4:2:0 has 89x49 chroma planes, so a frame takes 17169 + 2 * 4361
  // = 25891 bytes.
  const int cw = (w + 1) / 2, ch = chroma == 420 ? (h + 1) / 2 : h;
  std::vector<uint8_t> f(size_t(w) * h + 2 * size_t(cw) * ch);
  for (int i = 0; i < frames; ++i) {
    pipetest::draw_frame(f.data(), f.data() + w * h, f.data() + w * h + cw * ch, w, h, cw, ch, i,
                         0);
    out.write_frame(f.data(), f.data() + w * h, f.data() + w * h + cw * ch, w, cw);
  }
  return path;
}

std::vector<uint8_t> read_file(const std::string& path) {
  // Binary mode keeps line-end bytes unchanged on Windows.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

}  // namespace tooltest
