// DV-geometry readers and writers: picture rows per second per family and
// geometry (readers: the picture converted and every macroblock read;
// writers: every macroblock put and the picture finished), and, when ffmpeg is
// installed, its swscale doing the nearest conversion in the same run (packed
// 4:2:2 or RGB to and from planar 4:1:1 / 4:2:0, and the 1920 <-> 1280 scaling
// of 1080-line pictures).
//
//   bench_dvpixels [--repeat N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dvpixels/readers/picture_reader.h"
#include "dvpixels/writers/picture_writer.h"
#include "ffmpeg_filter_time.h"

namespace {

using namespace tarnenc;

// One packed pixel format and the reader constructor for it. bpp is bytes per pixel and sizes both
// the buffer and its stride. A null ffmpeg_format means no counterpart, and the ffmpeg column
// shows a dash.
struct Family {
  const char* name;
  PictureReader* (*ctor)(int32_t, DvGeometryCode);
  uint32_t bpp;
  const char* ffmpeg_format;
};

const Family families[] = {
    {"AYUV (vector arithmetic)", new_ayuv_reader_mmx, 4, nullptr},
    {"AYUV", new_ayuv_reader, 4, nullptr},
    {"AYUV alpha", new_ayuv_alpha_reader, 4, nullptr},
    {"UYVY clamped", new_uyvy_clamped_reader, 2, nullptr},
    {"UYVY", new_uyvy_reader, 2, "uyvy422"},
    {"YUY2 clamped", new_yuy2_clamped_reader, 2, nullptr},
    {"YUY2", new_yuy2_reader, 2, "yuyv422"},
    {"RGB24", new_rgb24_reader, 3, "bgr24"},
    {"RGB24 studio", new_rgb24_studio_reader, 3, nullptr},
    {"RGB32", new_rgb32_reader, 4, "bgra"},
    {"RGB32 alpha", new_rgb32_alpha_reader, 4, nullptr},
    {"RGB32 studio", new_rgb32_studio_reader, 4, nullptr},
    {"RGB32 alpha studio", new_rgb32_alpha_studio_reader, 4, nullptr},
};

// Width and height describe the packed picture in memory, which can be wider than the macroblock
// grid. A null ffmpeg_filter leaves out the comparison.
struct Geometry {
  const char* name;
  DvGeometryCode code;
  uint32_t width, height;
  const char* ffmpeg_filter;  // the nearest swscale job
};

// Code 37 appears twice: once from a 1920-wide picture that must be narrowed to the 1280 grid,
// once from a picture already 1280 wide.
const Geometry geometries[] = {
    {"SD 4:1:1 720x480", 3, 720, 480, "format=yuv411p"},
    {"SD 4:2:0 720x576", 0, 720, 576, "format=yuv420p"},
    {"1080 on 1280, from 1920", 37, 1920, 1080, "scale=1280:1080:flags=lanczos,format=yuv422p"},
    {"1080 on 1280, direct", 37, 1280, 1080, nullptr},
};

using tarnbench::seconds_now;

// Rows per second of one picture converted and read whole, best of `repeat`.
double reader_rows_per_second(const Family& f, const Geometry& g, const std::vector<uint8_t>& pic,
                              int repeat) {
  // The reader is a C-style object: its functions are members that take the reader itself, and it
  // must be released through its own destroy.
  PictureReader* r = f.ctor(0, g.code);
  MacroblockPixels m;
  double best = 1e9;
  for (int i = 0; i < repeat; ++i) {
    const double t0 = seconds_now();
    // Setup and preparation are timed along with the reads, so conversion work is counted whether
    // it happens up front or per macroblock.
    r->setup(r, pic.data(), int32_t(g.width * f.bpp), g.width, g.height);
    r->prepare_picture(r);
    const bool hd = g.code == 37;
    // The grid is 1280 wide for code 37 even when the picture is 1920. Code 3 steps 8 lines
    // because most of its macroblocks are 32x8.
    const uint32_t w = hd ? 1280 : 720, step_y = hd || g.code == 0 ? 16 : 8;
    // The bound keeps a macroblock from reaching below the picture: with 576 lines and steps of 16
    // the last y is 560.
    for (uint32_t y = 0; y + step_y <= g.height; y += step_y)
      for (uint32_t x = 0; x < w; x += (g.code == 3 && x < 704) ? 32 : 16) {
        // In 4:1:1 the 32-wide steps end at x = 704, and the remaining 16 columns hold 16x16
        // macroblocks, so these are taken on every other 8-line step only. For 720x480 that makes
        // 60 x 22 + 30 = 1350 macroblocks.
        if (g.code == 3 && x == 704 && y % 16) continue;
        r->get_macroblock(r, x, y, &m);
      }
    best = std::min(best, seconds_now() - t0);
  }
  r->destroy(r);
  // Rows of one picture over the fastest time: 576 rows in 2 ms make 288000 rows per second.
  return g.height / best;
}

// The shell's exit status is 0 only when the command is found, and its output is discarded to keep
// the table clean.
bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// swscale on `frames` copies of the picture, less the cost of reading them.
double ffmpeg_rows_per_second(const char* in_format, uint32_t width, uint32_t height,
                              const char* filter, const std::vector<uint8_t>& pic) {
  const int frames = 60;
  const double seconds =
      tarnbench::ffmpeg_filter_seconds(in_format, width, height, filter, pic, frames);
  // A time that is not positive, possible because the reading cost is subtracted, gives 0, which
  // the caller prints as a dash. Otherwise 60 pictures of 576 rows in 0.25 s make 138240.
  return seconds > 0 ? frames * double(height) / seconds : 0;
}

// The writers' counterpart of Family. The constructor takes two further integers, both passed as 0
// here.
struct WriterFamily {
  const char* name;
  PictureWriter* (*ctor)(int32_t, DvGeometryCode, int32_t, int32_t);
  uint32_t bpp;
  const char* ffmpeg_format;
};

const WriterFamily writer_families[] = {
    {"AYUV (vector arithmetic)", new_ayuv_writer_mmx, 4, nullptr},
    {"AYUV", new_ayuv_writer, 4, nullptr},
    {"UYVY clamped", new_uyvy_clamped_writer, 2, nullptr},
    {"UYVY", new_uyvy_writer, 2, "uyvy422"},
    {"YUY2 clamped", new_yuy2_clamped_writer, 2, nullptr},
    {"YUY2", new_yuy2_writer, 2, "yuyv422"},
    {"RGB24", new_rgb24_writer, 3, "bgr24"},
    {"RGB24 studio", new_rgb24_studio_writer, 3, nullptr},
    {"RGB32", new_rgb32_writer, 4, "bgra"},
    {"RGB32 studio", new_rgb32_studio_writer, 4, nullptr},
    {"RGB555", new_rgb555_writer, 2, "rgb555le"},
    {"RGB565", new_rgb565_writer, 2, "rgb565le"},
};

struct WriterGeometry {
  const char* name;
  DvGeometryCode code;
  uint32_t width, height;     // the destination
  uint32_t coded_width;       // of the macroblock grid
  const char* ffmpeg_source;  // planar source of the nearest swscale job
  uint32_t source_width;
};

// In the third row the 1280-wide grid is widened to a 1920 destination. The last row needs no
// scaling and has no ffmpeg job, so its source width of 0 is never used.
const WriterGeometry writer_geometries[] = {
    {"SD 4:1:1 720x480", 3, 720, 480, 720, "yuv411p", 720},
    {"SD 4:2:0 720x576", 0, 720, 576, 720, "yuv420p", 720},
    {"1080 on 1280, to 1920", 37, 1920, 1080, 1280, "yuv422p", 1280},
    {"1080 on 1280, direct", 37, 1280, 1080, 1280, nullptr, 0},
};

// Puts the same random macroblock at every grid position, so the timed span holds no cost for
// producing input. The walk over the grid matches the reader's, including the narrower last column
// of 4:1:1.
double writer_rows_per_second(const WriterFamily& f, const WriterGeometry& g, int repeat) {
  PictureWriter* w = f.ctor(0, g.code, 0, 0);
  // Rows are packed without padding, which must agree with the stride of width times bpp given to
  // setup.
  std::vector<uint8_t> dest(size_t(g.width) * g.height * f.bpp);
  MacroblockPixels m;
  std::mt19937 rng(2);
  for (auto& b : m.bytes) b = uint8_t(rng());
  double best = 1e9;
  for (int i = 0; i < repeat; ++i) {
    const double t0 = seconds_now();
    w->setup(w, dest.data(), int32_t(g.width * f.bpp), g.width, g.height);
    const bool hd = g.code == 37;
    const uint32_t step_y = hd || g.code == 0 ? 16 : 8;
    for (uint32_t y = 0; y + step_y <= g.height; y += step_y)
      for (uint32_t x = 0; x < g.coded_width; x += (g.code == 3 && x < 704) ? 32 : 16) {
        if (g.code == 3 && x == 704 && y % 16) continue;
        w->put_macroblock(w, x, y, &m);
      }
    // Must follow the last put_macroblock and precede the clock reading, so that work left until
    // the end of the picture is counted.
    w->finish_picture(w);
    best = std::min(best, seconds_now() - t0);
  }
  w->destroy(w);
  return g.height / best;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  // Stopping one short of the end guarantees that argv[i + 1] exists. atoi gives 0 for text that
  // is not a number, and the lower limit of 1 then still yields one timed run.
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
  const bool ffmpeg = have_ffmpeg();
  std::printf("DV-geometry readers, picture rows per second (one thread, best of %d)\n", repeat);
  std::printf("%-26s %-26s %12s %12s\n", "family", "geometry", "tarnenc", "ffmpeg");
  // One seeded generator runs on through both tables, so contents differ between rows but repeat
  // from one start of the program to the next.
  std::mt19937 rng(1);
  for (const Geometry& g : geometries)
    for (const Family& f : families) {
      std::vector<uint8_t> pic(size_t(g.width) * g.height * f.bpp);
      for (auto& b : pic) b = uint8_t(rng());
      const double ours = reader_rows_per_second(f, g, pic, repeat);
      double theirs = 0;
      // All three must be present: the tool, a matching pixel format and a matching job. Otherwise
      // theirs stays 0.
      if (ffmpeg && f.ffmpeg_format && g.ffmpeg_filter)
        theirs = ffmpeg_rows_per_second(f.ffmpeg_format, g.width, g.height, g.ffmpeg_filter, pic);
      // Zero stands for no figure, whether the comparison was skipped or gave no usable time.
      if (theirs > 0)
        std::printf("%-26s %-26s %12.0f %12.0f\n", f.name, g.name, ours, theirs);
      else
        std::printf("%-26s %-26s %12.0f %12s\n", f.name, g.name, ours, "-");
    }
  std::printf("\nDV-geometry writers, picture rows per second (one thread, best of %d)\n", repeat);
  std::printf("%-26s %-26s %12s %12s\n", "family", "geometry", "tarnenc", "ffmpeg");
  for (const WriterGeometry& g : writer_geometries)
    for (const WriterFamily& f : writer_families) {
      const double ours = writer_rows_per_second(f, g, repeat);
      double theirs = 0;
      if (ffmpeg && f.ffmpeg_format && g.ffmpeg_source) {
        // The planar source of the same picture size, converted (and widened).
        const size_t bytes = size_t(g.source_width) * g.height * 3;
        std::vector<uint8_t> planar(bytes);
        for (auto& b : planar) b = uint8_t(rng());
        char filter[128];
        // The output size is that of the destination, so the same string covers widening and plain
        // conversion: UYVY from 1280 to 1920 gives scale=1920:1080:flags=lanczos,format=uyvy422.
        std::snprintf(filter, sizeof filter, "scale=%u:%u:flags=lanczos,format=%s", g.width,
                      g.height, f.ffmpeg_format);
        theirs = ffmpeg_rows_per_second(g.ffmpeg_source, g.source_width, g.height, filter, planar);
      }
      if (theirs > 0)
        std::printf("%-26s %-26s %12.0f %12.0f\n", f.name, g.name, ours, theirs);
      else
        std::printf("%-26s %-26s %12.0f %12s\n", f.name, g.name, ours, "-");
    }
  if (!ffmpeg) std::printf("(ffmpeg not installed: no comparison)\n");
  return 0;
}
