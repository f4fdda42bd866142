// Runs the example host program as a user would and makes its input clips.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

// A path in the tests' temporary directory.
std::string temp(const std::string& name);

struct ToolRun {
  int status;       // the exit status, -1 when the program did not exit normally
  std::string err;  // standard error
  std::string out;  // standard output, unless args redirect it
};

// The host with args (shell words; they may redirect the standard input).
ToolRun run_tool(const std::string& args);

// A Y4M clip of moving numbered frames in the temporary directory.
std::string write_clip(const std::string& name, int w, int h, int frames, int chroma = 420,
                       char interlace = 'p', int sar_num = 0, int sar_den = 0, int rate_num = 25,
                       int rate_den = 1);

std::vector<uint8_t> read_file(const std::string& path);

}  // namespace tooltest
