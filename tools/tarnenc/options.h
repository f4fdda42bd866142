// The command line of the example host.
#pragma once

#include <string>

namespace tool {

struct Options {
  std::string preset = "dvd";
  int pal = -1;
  double bitrate = 0, max_bitrate = 0;  // bit/s; 0: the preset's
  int quant = 0, gop = 0, anchor = 0;   // 0: the preset's
  int level = -1;                       // -1: the preset's
  std::string mode;                     // cbr, vbr, cqt or empty (the preset's)
  bool single_thread = false;
  bool multipass = false;
  bool passthrough = false;
  bool preset_given = false;
  bool force = false;  // code a record the full settings check refuses
  std::string recon;
  std::string recon_format;
  std::string input, output;
};

enum class ParseResult {
  run,    // the options are checked and an encode can start
  done,   // --help or --version was answered
  error,  // a message was printed; exit status 2
};

ParseResult parse_args(int argc, char** argv, Options* o);

// A bit rate as users type it: "6000000", "6000k", "9.5M". False unless it
// names a whole number of bits per second above 0.
bool parse_bit_rate(const char* text, double* bps);

// The preset code of a name or a number, -1 when it is neither.
int preset_code(const std::string& name);

}  // namespace tool
