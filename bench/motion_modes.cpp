// Whole-encoder time per picture for every motion search mode word (modes 0
// to 31, without and with half-pel refinement), beside the bits and the luma
// PSNR each gives at a fixed quantiser: the speed/quality ladder of the modes.
//
//   bench_motion_modes [clip.y4m] [frames] [quantiser]
//
// The clip (4:2:0 Y4M, cropped to whole macroblocks; TARNENC_BENCH_Y4M is read
// when no argument names one) defaults to a generated interlaced 720x576 clip:
// a panning, noisy texture with an object that accelerates across it, each
// field sampled at its own time. Coded as interlaced MPEG-2, M = 3, on the
// encoder thread with the instance's default worker counts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_streams.h"
#include "tarnenc/tarnenc.h"
#include "y4m.h"

namespace {

struct Clip {
  int w = 0, h = 0;
  std::string name;
  std::vector<std::vector<uint8_t>> frames;  // I420
};

Clip generated(int frames) {
  Clip c;
  c.w = 720;
  c.h = 576;
  c.name = "generated interlaced 720x576";
  const int cw = c.w + 256, ch = c.h + 64;
  std::mt19937 rng(7);
  std::vector<float> canvas(size_t(cw) * ch, 128.f);
  std::uniform_real_distribution<float> u(0, 1);
  for (int b = 0; b < cw * ch / 40; ++b) {
    float cx = u(rng) * cw, cy = u(rng) * ch, s = 2 + 5 * u(rng), a = (u(rng) - 0.5f) * 110;
    int r = int(3 * s) + 1;
    for (int y = std::max(0, int(cy) - r); y < std::min(ch, int(cy) + r); ++y)
      for (int x = std::max(0, int(cx) - r); x < std::min(cw, int(cx) + r); ++x)
        canvas[size_t(y) * cw + x] +=
            a * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s));
  }
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> frame(size_t(c.w) * c.h * 3 / 2, 128);
    for (int y = 0; y < c.h; ++y) {
      const int t = 2 * f + (y & 1);
      const int ox = 60 + t * t / 4, oy = 80 + t;
      for (int x = 0; x < c.w; ++x) {
        float v = canvas[size_t(y + 32) * cw + x + 2 * t];
        if (x >= ox && x < ox + 96 && y >= oy && y < oy + 64)
          v = canvas[size_t(y - oy) * cw + (x - ox) + cw / 2] + 40;
        v += float(int(rng() % 7) - 3);
        frame[size_t(y) * c.w + x] = uint8_t(std::clamp(int(v), 0, 255));
      }
    }
    c.frames.push_back(std::move(frame));
  }
  return c;
}

Clip load(const char* path, int frames) {
  Clip c;
  tarnhost::Y4mReader r;
  if (!path || !r.open(path) || r.info().chroma != 420) {
    if (path)
      std::fprintf(stderr, "cannot read %s as a 4:2:0 Y4M clip; using the generated clip\n", path);
    return generated(frames);
  }
  const tarnhost::Y4mInfo& in = r.info();
  c.w = in.width / 16 * 16;
  c.h = in.height / 16 * 16;
  c.name = path;
  tarnhost::Y4mFrame f;
  while (int(c.frames.size()) < frames && r.read_frame(&f)) {
    std::vector<uint8_t> out(size_t(c.w) * c.h * 3 / 2);
    uint8_t* dst = out.data();
    for (int p = 0; p < 3; ++p) {
      const int s = p ? 2 : 1, w = c.w / s, h = c.h / s, stride = in.width / s;
      for (int y = 0; y < h; ++y, dst += w)
        std::memcpy(dst, f.plane(p, in) + size_t(y) * stride, size_t(w));
    }
    c.frames.push_back(std::move(out));
  }
  return c;
}

int quiet(const char*, ...) { return 0; }
void* resolve(const char* name) {
  for (const char* p : {"wrn_printf", "inf_printf", "prg_printf"})
    if (!std::strcmp(name, p)) return reinterpret_cast<void*>(quiet);
  return nullptr;
}

struct Row {
  double ms_per_picture = 0;
  size_t bytes = 0;
  double psnr = 0;
  bool ok = false;
};

Row encode(const Clip& c, int word, int quant) {
  Row row;
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  s.horizontal_size = c.w;
  s.vertical_size = c.h;
  s.N = 12;
  s.M = 3;
  s.bitrate_mode = 2;
  s.cqt_quant = (quant << 8) | (quant << 16) | (quant << 24);
  s.topfirst = 1;
  s.motion_search_mode = uint8_t(word);
  EncoderContext* enc = tarnEncNew(resolve, &s, 0, -1, 0, 0);
  if (!enc) return row;
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open(1 << 20);
  // Collect the bytes as a file host would write them: no event records, no
  // poisoning of each 1 MB reservation (a memset per picture on the encoder thread).
  out->record_events = false;
  out->poison_reservations = false;
  const size_t luma = size_t(c.w) * c.h;
  std::vector<std::vector<uint8_t>> recon(c.frames.size(), std::vector<uint8_t>(luma * 3 / 2));
  std::vector<OutputFrameDesc> descs(c.frames.size());
  const auto t0 = std::chrono::steady_clock::now();
  bool ok = tarnEncInit(enc, &out->bs, 0, nullptr) == 0;
  for (size_t i = 0; ok && i < c.frames.size(); ++i) {
    OutputFrameDesc& d = descs[i];
    std::memset(&d, 0, sizeof d);
    d.width = uint32_t(c.w);
    d.height = uint32_t(c.h);
    d.fourcc = TARNENC_FOURCC('I', '4', '2', '0');
    d.plane[0] = recon[i].data();
    d.plane[1] = d.plane[0] + luma;
    d.plane[2] = d.plane[1] + luma / 4;
    d.stride[0] = c.w;
    d.stride[1] = d.stride[2] = c.w / 2;
    void* opts[1] = {&d};
    std::vector<uint8_t> frame = c.frames[i];
    ok = tarnEncPutFrame(enc, frame.data(), c.w, c.w, c.h, TARNENC_FOURCC('I', '4', '2', '0'),
                         PUT_RECON_OUT, opts) == 0;
  }
  tarnEncDone(enc, 0);
  const auto t1 = std::chrono::steady_clock::now();
  tarnEncFree(enc);
  row.ok = ok;
  row.ms_per_picture =
      std::chrono::duration<double, std::milli>(t1 - t0).count() / double(c.frames.size());
  row.bytes = out->bytes.size();
  double sum = 0;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    double se = 0;
    for (size_t k = 0; k < luma; ++k) {
      const double d = double(c.frames[i][k]) - recon[i][k];
      se += d * d;
    }
    sum += se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(luma) / se);
  }
  row.psnr = sum / double(c.frames.size());
  tarnhost::memory_stream_close(out);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 && argv[1][0] ? argv[1] : std::getenv("TARNENC_BENCH_Y4M");
  const int frames = argc > 2 ? std::max(4, std::atoi(argv[2])) : 12;
  const int quant = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 31) : 6;
  const Clip c = load(path, frames);
  std::printf("clip: %s, %dx%d, %zu pictures, constant quantiser %d\n", c.name.c_str(), c.w, c.h,
              c.frames.size(), quant);
  std::printf("mode  refine  ms/picture     bytes  luma PSNR\n");
  for (int mode = 0; mode < 32; ++mode)
    for (int half = 0; half < 2; ++half) {
      Row best;
      for (int rep = 0; rep < 3; ++rep) {  // the fastest of three runs
        Row r = encode(c, 2 * mode + half, quant);
        if (rep == 0 || r.ms_per_picture < best.ms_per_picture) best = r;
      }
      std::printf("%4d  %-6s  %10.2f  %8zu  %8.2f%s\n", mode, half ? "half" : "full",
                  best.ms_per_picture, best.bytes, best.psnr, best.ok ? "" : "  (encode failed)");
    }
  return 0;
}
