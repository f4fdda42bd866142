// The command line of the example host.
#pragma once

#include <string>

namespace tool {

struct Options {
  std::string preset = "dvd";
  int pal = -1;
  long long bitrate = 0, max_bitrate = 0, quant = 0, gop = 0, anchor = 0, level = -1;
  std::string mode;
  bool single_thread = false;
  bool multipass = false;
  bool passthrough = false;
  bool preset_given = false;
  std::string recon;
  std::string recon_format;
  std::string input, output;
};

// False (after a message) when the command line cannot be used; --help
// prints the usage and exits.
bool parse_args(int argc, char** argv, Options* o);

// The preset code of a name or a number, -1 when it is neither.
int preset_code(const std::string& name);

}  // namespace tool
