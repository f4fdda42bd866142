// Decodes, with ffmpeg and mpeg2dec on this (Linux) side, the streams that
// the Windows build's tests hand over under wine (see oracle_decoders.h).
// Usage: oracle_handover FOLDER          decode what is pending, once
//        oracle_handover --serve FOLDER  decode until FOLDER/serving is removed
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "oracle_decoders.h"

int main(int argc, char** argv) {
  const bool serve = argc == 3 && std::strcmp(argv[1], "--serve") == 0;
  if (argc != 2 && !serve) {
    std::fprintf(stderr, "usage: oracle_handover [--serve] FOLDER\n");
    return 2;
  }
  if (!oracle::oracle_tool_present("ffmpeg") || !oracle::oracle_tool_present("mpeg2dec")) {
    std::fprintf(stderr, "oracle_handover: ffmpeg and mpeg2dec are needed\n");
    return 1;
  }
  const std::string folder = argv[argc - 1];
  std::error_code ec;
  std::filesystem::create_directories(folder + "/pending", ec);
  const int n =
      serve ? oracle::oracle_serve_handed_over(folder) : oracle::oracle_decode_handed_over(folder);
  std::printf("%d handed-over streams decoded\n", n);
  return 0;
}
