// Times ffmpeg's swscale (single-threaded) on the same pixels as a benchmark,
// in the same run: `frames` copies of one raw picture are converted through a
// filter, less the time of only reading them.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnbench {

inline double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds ffmpeg spends in `filter` on `frames` copies of `pic` (a raw picture
// of `in_format` at width x height); 0 when ffmpeg fails or the filter's time
// does not stand out of the reading time.
inline double ffmpeg_filter_seconds(const char* in_format, unsigned width, unsigned height,
                                    const char* filter, const std::vector<uint8_t>& pic,
                                    int frames) {
  const std::string path = "/tmp/tarnenc_bench_ffmpeg_" + std::to_string(getpid()) + ".raw";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  for (int i = 0; i < frames; ++i) std::fwrite(pic.data(), 1, pic.size(), file);
  std::fclose(file);
  auto run = [&](const char* vf) {
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt %s -s %ux%u "
                  "-i '%s' -vf %s -f null - 2>/dev/null",
                  in_format, width, height, path.c_str(), vf);
    const double t0 = seconds_now();
    const int rc = std::system(cmd);
    return rc == 0 ? seconds_now() - t0 : -1;
  };
  const double base = run("null"), conv = run(filter);
  std::remove(path.c_str());
  if (base < 0 || conv <= base) return 0;
  return conv - base;
}

}  // namespace tarnbench
