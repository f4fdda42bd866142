// Decoding speed of the pass-through decoder in frames per second at
// 720x576 and 1920x1080, beside ffmpeg's single-threaded decode of the same
// streams (made here by ffmpeg from testsrc2 with temporal noise, GOP 12 with
// two B pictures).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "passthrough/decoder/stream_decoder.h"
#include "platform/cpu.h"

namespace {

// Reads in 64 KB pieces until fread returns 0. A file that cannot be opened gives an empty vector,
// the same result as an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The decoder's picture callback. The user pointer is main's picture counter, so it must stay an
// int for the cast to hold.
void count(void* user, const tarnenc::StreamPicture&) { ++*static_cast<int*>(user); }

}  // namespace

int main() {
  struct Case {
    const char* size;
    const char* rate;
    int frames;
  };
  const Case cases[] = {{"720x576", "8M", 100}, {"1920x1080", "25M", 50}};
  const uint32_t cpu = tarnenc::detect_cpu_features();
  std::printf("%-10s %8s %12s %14s %12s\n", "size", "frames", "ours fps", "ffmpeg -threads 1",
              "ratio");
  for (const Case& c : cases) {
    std::string path = std::string("/tmp/bench_decoder_") + c.size + ".m2v";
    std::string make = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") +
                       c.size + ":rate=25 -vf noise=alls=8:allf=t -frames:v " +
                       std::to_string(c.frames) + " -c:v mpeg2video -g 12 -bf 2 -b:v " + c.rate +
                       " -maxrate " + c.rate + " -bufsize 4M " + path;
    if (std::system(make.c_str()) != 0) {
      std::printf("%-10s ffmpeg is needed to make the stream\n", c.size);
      return 1;
    }
    std::vector<uint8_t> stream = read_file(path);
    // Starts above any real time, so the first run always replaces it. The fastest of three runs
    // is kept, as the one least disturbed by other work.
    double best = 1e9;
    int pictures = 0;
    for (int run = 0; run < 3; ++run) {
      auto s = std::make_unique<tarnenc::StreamDecoder>();
      // Reset per run, otherwise the three runs would add up and the printed count and rate would
      // be tripled.
      pictures = 0;
      auto t0 = std::chrono::steady_clock::now();
      tarnenc::stream_decoder_init(s.get(), cpu, count, &pictures);
      tarnenc::stream_decoder_feed(s.get(), stream.data(), stream.size());
      // Finishing belongs inside the timed span, so that pictures delivered at the end of the
      // stream are paid for as well. Allocation and freeing stay outside it.
      tarnenc::stream_decoder_finish(s.get());
      double t = seconds_since(t0);
      tarnenc::stream_decoder_free(s.get());
      if (t < best) best = t;
    }
    double ffmpeg_best = 1e9;
    for (int run = 0; run < 3; ++run) {
      // The clock covers the whole ffmpeg process, including its start and reading the file, while
      // the decoder above is fed from memory. The null output discards the decoded pictures.
      std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i " + path + " -f null -";
      auto t0 = std::chrono::steady_clock::now();
      if (std::system(cmd.c_str()) != 0) break;
      double t = seconds_since(t0);
      if (t < ffmpeg_best) ffmpeg_best = t;
    }
    // The first rate uses the pictures actually delivered: 100 pictures in 0.5 s make 200 fps. A
    // ratio above 1 means this decoder is faster.
    double ours = pictures / best, theirs = c.frames / ffmpeg_best;
    std::printf("%-10s %8d %12.1f %14.1f %12.2f\n", c.size, pictures, ours, theirs, ours / theirs);
    std::remove(path.c_str());
  }
  return 0;
}
