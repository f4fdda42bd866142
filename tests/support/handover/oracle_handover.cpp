// Decodes, with ffmpeg and mpeg2dec on this (Linux) side, the streams that
// the Windows build's tests left in the hand-over folder under wine, and
// stores the results where those tests find them when they run again.
// Usage: oracle_handover FOLDER
#include <cstdio>

#include "oracle_decoders.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: oracle_handover FOLDER\n");
    return 2;
  }
  if (!oracle::oracle_tool_present("ffmpeg") || !oracle::oracle_tool_present("mpeg2dec")) {
    std::fprintf(stderr, "oracle_handover: ffmpeg and mpeg2dec are needed\n");
    return 1;
  }
  std::printf("%d handed-over streams decoded\n", oracle::oracle_decode_handed_over(argv[1]));
  return 0;
}
