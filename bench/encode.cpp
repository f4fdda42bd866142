// Encoding speed at 720x576 (DVD preset) and 1920x1080 (Blu-ray HD preset):
// frames per second with all threads and single-threaded, and, when ffmpeg is
// installed, ffmpeg's mpeg2video at the same bit rate, GOP length and anchor
// distance in the same run, as a speed ratio with both luma PSNR figures.
//
//   bench_encode [--frames N] [--clip FILE.y4m]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_streams.h"
#include "tarnenc/tarnenc.h"
#include "y4m.h"

namespace {

int quiet(const char*, ...) { return 0; }
void* resolver(const char* name) {
  if (!std::strcmp(name, "inf_printf") || !std::strcmp(name, "prg_printf") ||
      !std::strcmp(name, "wrn_printf"))
    return reinterpret_cast<void*>(quiet);
  return nullptr;
}

struct Clip {
  int w, h;
  std::vector<std::vector<uint8_t>> frames;  // I420
};

bool have(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string tmp(const std::string& name) {
  const char* d = std::getenv("TMPDIR");
  return std::string(d ? d : "/tmp") + "/tarnenc_bench_" + std::to_string(getpid()) + "_" + name;
}

bool read_y4m(const std::string& path, Clip* clip, int limit) {
  tarnhost::Y4mReader r;
  if (!r.open(path) || r.info().chroma != 420) return false;
  clip->w = r.info().width;
  clip->h = r.info().height;
  tarnhost::Y4mFrame f;
  while (int(clip->frames.size()) < limit && r.read_frame(&f)) clip->frames.push_back(f.data);
  return !clip->frames.empty();
}

// A moving, noisy test clip: from ffmpeg when present, else drawn here.
Clip make_clip(int w, int h, int n, const std::string& given) {
  Clip c{w, h, {}};
  if (!given.empty() && read_y4m(given, &c, n)) return c;
  c.frames.clear();
  c.w = w;
  c.h = h;
  if (have("ffmpeg")) {
    const std::string path = tmp("src.y4m");
    const std::string cmd = "ffmpeg -v error -f lavfi -i 'testsrc2=size=" + std::to_string(w) +
                            "x" + std::to_string(h) + ":rate=25,noise=alls=6:allf=t' -frames:v " +
                            std::to_string(n) + " -pix_fmt yuv420p -f yuv4mpegpipe -y '" + path +
                            "'";
    if (std::system(cmd.c_str()) == 0 && read_y4m(path, &c, n)) {
      std::remove(path.c_str());
      return c;
    }
    std::remove(path.c_str());
  }
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f[size_t(y) * w + x] = uint8_t(((x + 3 * i) ^ (y + i)) & 0xff);
    c.frames.push_back(std::move(f));
  }
  return c;
}

struct Run {
  double seconds = 0;
  std::vector<uint8_t> stream;
};

Run encode(const Clip& clip, int32_t preset, bool single, mpeg_v_settings* out_settings) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, preset, 1);
  s.horizontal_size = clip.w;
  s.vertical_size = clip.h;
  if (single) s.settings_flags |= 0x20000;
  *out_settings = s;
  Run run;
  EncoderContext* enc = tarnEncNew(resolver, &s, 0, -1, 0, 0);
  if (!enc) return run;
  tarnhost::MemoryStream* m = tarnhost::memory_stream_open(1 << 20);
  const auto t0 = std::chrono::steady_clock::now();
  if (tarnEncInit(enc, &m->bs, 0, nullptr) == 0)
    for (const auto& f : clip.frames)
      if (tarnEncPutFrame(enc, f.data(), clip.w, clip.w, clip.h, TARNENC_FOURCC('I', '4', '2', '0'),
                          0, nullptr))
        break;
  tarnEncDone(enc, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  tarnEncFree(enc);
  run.stream = m->bytes;
  tarnhost::memory_stream_close(m);
  return run;
}

// Luma PSNR of a stream decoded by ffmpeg against the source; -1 without ffmpeg.
double stream_psnr(const std::vector<uint8_t>& stream, const Clip& clip) {
  if (!have("ffmpeg")) return -1;
  const std::string path = tmp("psnr.m2v");
  tarnhost::write_file(path.c_str(), stream);
  const std::string cmd = "ffmpeg -v error -f mpegvideo -i '" + path +
                          "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -";
  FILE* p = popen(cmd.c_str(), "r");
  const size_t frame = size_t(clip.w) * clip.h * 3 / 2, luma = size_t(clip.w) * clip.h;
  std::vector<uint8_t> buf(frame);
  double se = 0;
  size_t n = 0, k = 0;
  while (p && std::fread(buf.data(), 1, frame, p) == frame && k < clip.frames.size()) {
    for (size_t i = 0; i < luma; ++i) {
      const double d = double(buf[i]) - clip.frames[k][i];
      se += d * d;
    }
    n += luma;
    ++k;
  }
  if (p) pclose(p);
  std::remove(path.c_str());
  if (!n) return -1;
  const double mse = se / double(n);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

Run ffmpeg_encode(const Clip& clip, const mpeg_v_settings& s) {
  Run run;
  const std::string src = tmp("src.yuv"), out = tmp("ff.m2v");
  {
    FILE* f = std::fopen(src.c_str(), "wb");
    for (const auto& fr : clip.frames) std::fwrite(fr.data(), 1, fr.size(), f);
    std::fclose(f);
  }
  const long rate = long(s.avg_bit_rate > 0 ? s.avg_bit_rate : s.bit_rate);
  const long peak = long(s.max_bit_rate > rate ? s.max_bit_rate : rate);
  const long buffer = long(s.vbv_buffer_size) * 16384;
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -r 25 -i '%s' -c:v "
                "mpeg2video -b:v %ld "
                "-maxrate %ld -bufsize %ld -g %d -bf %d -f mpeg2video '%s'",
                clip.w, clip.h, src.c_str(), rate, peak, buffer, s.N, s.M - 1, out.c_str());
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc == 0) {
    FILE* f = std::fopen(out.c_str(), "rb");
    uint8_t b[65536];
    size_t n;
    while (f && (n = std::fread(b, 1, sizeof b, f)) > 0)
      run.stream.insert(run.stream.end(), b, b + n);
    if (f) std::fclose(f);
  }
  std::remove(src.c_str());
  std::remove(out.c_str());
  return run;
}

void bench(const char* name, int32_t preset, int w, int h, int frames,
           const std::string& clip_path) {
  const Clip clip = make_clip(w, h, frames, clip_path);
  const int n = int(clip.frames.size());
  mpeg_v_settings s;
  const Run all = encode(clip, preset, false, &s);
  const Run one = encode(clip, preset, true, &s);
  const double psnr = stream_psnr(all.stream, clip);
  const double kbps = double(all.stream.size()) * 8 / (n / 25.0) / 1000;
  std::printf("%-10s %dx%d, %d frames, N=%d M=%d, %.0f kbit/s\n", name, clip.w, clip.h, n, s.N, s.M,
              kbps);
  std::printf("  tarnenc all threads : %7.1f frame/s   PSNR-Y %.2f dB\n", n / all.seconds, psnr);
  std::printf("  tarnenc one thread  : %7.1f frame/s\n", n / one.seconds);
  if (have("ffmpeg")) {
    const Run ff = ffmpeg_encode(clip, s);
    if (!ff.stream.empty()) {
      const double ff_psnr = stream_psnr(ff.stream, clip);
      const double ff_kbps = double(ff.stream.size()) * 8 / (n / 25.0) / 1000;
      std::printf(
          "  ffmpeg mpeg2video   : %7.1f frame/s   PSNR-Y %.2f dB, %.0f kbit/s (same rate, GOP, "
          "anchors)\n",
          n / ff.seconds, ff_psnr, ff_kbps);
      std::printf("  speed ratio tarnenc/ffmpeg: %.2f   PSNR-Y %.2f vs %.2f dB\n",
                  ff.seconds / all.seconds, psnr, ff_psnr);
    }
  } else {
    std::printf("  (ffmpeg not installed: no comparison)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 100;
  std::string clip;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
      frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc)
      clip = argv[++i];
  }
  bench("DVD", TARNENC_PRESET_DVD, 720, 576, frames, clip);
  bench("Blu-ray HD", TARNENC_PRESET_BD_HD, 1920, 1080, frames / 2 > 0 ? frames / 2 : 1, "");
  return 0;
}
