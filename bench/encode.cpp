// Encoding speed beside ffmpeg's mpeg2video in the same run, at 720x576 (DVD
// preset) and 1920x1080 (Blu-ray HD preset), default performance level: frames
// per second with all threads and single-threaded, processor seconds per
// frame, cores used on average (processor time over wall time), each as a
// ratio to ffmpeg at the same bit rate, GOP length and anchor distance, plus a
// thread-count sweep (the process is confined to the first N processors, for
// both encoders). Two lines say what the threads cost beside other work: the
// processor time of the threaded encode over the single-threaded one's, and N
// encodes at once (N processes, each with all threads, as a farm of encodes
// runs them) against N ffmpeg encodes at once, with the share of the
// machine's processor time left idle meanwhile (--at-once-only: those lines
// alone). Figures are medians of --repeat runs.
//
//   bench_encode [--frames N] [--clip SD.y4m] [--hd-clip HD.y4m] [--repeat R]
//                [--sweep 1,2,4,8,15] [--at-once N (default 6, 0: none)] [--no-ffmpeg]
//                [--at-once-only]
//
// Without clips a noisy test pattern is generated. Real footage (see the
// project's test-data notes): opencv-doc's box.mp4 scaled with lanczos, e.g.
//   ffmpeg -r 25 -i box.mp4 -vf "select=gte(n\,1),scale=720:576:flags=lanczos,setsar=1"
//     -frames:v 400 -pix_fmt yuv420p -f yuv4mpegpipe box_720x576.y4m
// and the same with scale=1920:1080 (HD from SD footage scaled up, not native).
//
// Profiles of one encode:
//   perf record -g -o enc.data bench/bench_encode --frames 400 --clip box_720x576.y4m
//     --repeat 1 --sweep 1 --no-ffmpeg
//   perf report -i enc.data --no-children --percent-limit 1
//   perf report -i enc.data --no-children --sort symbol --comm bench_encode
// The single-threaded encode alone (processor time per frame), and the lines
// of one kernel (perf has no hardware counters on some machines: the samples
// are of the clock, and a load's wait shows on the instruction after it):
//   perf record -g -o st.data tools/tarnenc --quiet --single-thread box_720x576.y4m out.m2v
//   perf report -i st.data --no-children --percent-limit 0.7 --stdio -g none
//   perf annotate -i st.data --stdio -s tarnenc::residual_8x8_mmx
// A/B of processor time against an older build (runs paired, medians):
//   farm-bench -n 7 --vs 'OLD/tools/tarnenc --quiet --single-thread box_720x576.y4m a.m2v'
//     -- NEW/tools/tarnenc --quiet --single-thread box_720x576.y4m b.m2v
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
  std::string source;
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

// The given clip, else a moving, noisy test pattern: from ffmpeg when present,
// else drawn here.
Clip make_clip(int w, int h, int n, const std::string& given) {
  Clip c{w, h, given, {}};
  if (!given.empty() && read_y4m(given, &c, n)) return c;
  c.frames.clear();
  c.w = w;
  c.h = h;
  if (have("ffmpeg")) {
    c.source = "ffmpeg testsrc2 with temporal noise";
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
  c.source = "drawn pattern";
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f[size_t(y) * w + x] = uint8_t(((x + 3 * i) ^ (y + i)) & 0xff);
    c.frames.push_back(std::move(f));
  }
  return c;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// Processor seconds (user + system) of this process or of its waited-for children.
double cpu_seconds(int who) {
  rusage u;
  getrusage(who, &u);
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct Run {
  double wall = 0, cpu = 0;
  double idle = 0;  // of the machine's processor time, for runs at once
  std::vector<uint8_t> stream;
};

// Confines this process (and the threads and children it starts later) to the
// first n processors it may run on; n <= 0 restores the whole set.
class Affinity {
 public:
  Affinity() { sched_getaffinity(0, sizeof all_, &all_); }
  int available() const { return CPU_COUNT(&all_); }
  void confine(int n) const {
    if (n <= 0) {
      sched_setaffinity(0, sizeof all_, &all_);
      return;
    }
    cpu_set_t s;
    CPU_ZERO(&s);
    for (int c = 0, k = 0; c < CPU_SETSIZE && k < n; ++c)
      if (CPU_ISSET(c, &all_)) {
        CPU_SET(c, &s);
        ++k;
      }
    sched_setaffinity(0, sizeof s, &s);
  }

 private:
  cpu_set_t all_;
};

Run encode(const Clip& clip, int32_t preset, bool single, mpeg_v_settings* out_settings) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, preset, 1);
  s.horizontal_size = clip.w;
  s.vertical_size = clip.h;
  if (single) s.settings_flags |= SETTINGS_SINGLE_THREADED;
  *out_settings = s;
  Run run;
  EncoderContext* enc = tarnEncNew(resolver, &s, 0, -1, 0, 0);
  if (!enc) return run;
  tarnhost::MemoryStream* m = tarnhost::memory_stream_open(1 << 20);
  // Collect the bytes as a file host would write them: no event records, no
  // poisoning of each 1 MB reservation (a memset per picture on the encoder thread).
  m->record_events = false;
  m->poison_reservations = false;
  const double c0 = cpu_seconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  if (tarnEncInit(enc, &m->bs, 0, nullptr) == 0)
    for (const auto& f : clip.frames)
      if (tarnEncPutFrame(enc, f.data(), clip.w, clip.w, clip.h, TARNENC_FOURCC('I', '4', '2', '0'),
                          0, nullptr))
        break;
  tarnEncDone(enc, 0);
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = cpu_seconds(RUSAGE_SELF) - c0;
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

// The raw source ffmpeg reads (from the page cache after the first run).
std::string write_raw(const Clip& clip) {
  const std::string src = tmp("src.yuv");
  FILE* f = std::fopen(src.c_str(), "wb");
  for (const auto& fr : clip.frames) std::fwrite(fr.data(), 1, fr.size(), f);
  std::fclose(f);
  return src;
}

// threads 0: ffmpeg's own choice (as a user runs it).
Run ffmpeg_encode(const Clip& clip, const std::string& src, const mpeg_v_settings& s, int threads,
                  bool keep) {
  Run run;
  const std::string out = tmp("ff.m2v");
  const long rate = long(s.avg_bit_rate > 0 ? s.avg_bit_rate : s.bit_rate);
  const long peak = long(s.max_bit_rate > rate ? s.max_bit_rate : rate);
  const long buffer = long(s.vbv_buffer_size) * 16384;
  const std::string thr = threads > 0 ? " -threads " + std::to_string(threads) : "";
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -r 25 -i '%s' -c:v "
                "mpeg2video%s -b:v %ld -maxrate %ld -bufsize %ld -g %d -bf %d -f mpeg2video '%s'",
                clip.w, clip.h, src.c_str(), thr.c_str(), rate, peak, buffer, s.N, s.M - 1,
                out.c_str());
  const double c0 = cpu_seconds(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd);
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = cpu_seconds(RUSAGE_CHILDREN) - c0;
  if (rc != 0) run.wall = 0;
  if (rc == 0 && keep) {
    FILE* f = std::fopen(out.c_str(), "rb");
    uint8_t b[65536];
    size_t n;
    while (f && (n = std::fread(b, 1, sizeof b, f)) > 0)
      run.stream.insert(run.stream.end(), b, b + n);
    if (f) std::fclose(f);
  }
  std::remove(out.c_str());
  return run;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Medians of wall and processor seconds over repeated runs of one encoder setup.
struct Timing {
  std::vector<double> wall, cpu, idle;
  void add(const Run& r) {
    wall.push_back(r.wall);
    cpu.push_back(r.cpu);
    idle.push_back(r.idle);
  }
  double fps(int n) const { return n / median(wall); }
  double cpu_per_frame(int n) const { return median(cpu) / n; }
  double cores() const { return median(cpu) / median(wall); }
};

// Ratios to ffmpeg from runs paired by repeat (run r of each beside the other,
// so that a change of the machine's load meets both), then their median.
void print_row(const char* what, const Timing& t, int n, const Timing* ff) {
  std::printf("  %-22s %7.1f frame/s  %7.2f ms cpu/frame  %5.2f cores", what, t.fps(n),
              1000 * t.cpu_per_frame(n), t.cores());
  if (ff && !ff->wall.empty()) {
    std::vector<double> fps, cpu, cores;
    for (size_t r = 0; r < t.wall.size() && r < ff->wall.size(); ++r) {
      fps.push_back(ff->wall[r] / t.wall[r]);
      cpu.push_back(t.cpu[r] / ff->cpu[r]);
      cores.push_back((t.cpu[r] / t.wall[r]) / (ff->cpu[r] / ff->wall[r]));
    }
    std::printf("   ratio to ffmpeg: fps %.2f, cpu/frame %.2f, cores %.2f", median(fps),
                median(cpu), median(cores));
  }
  std::printf("\n");
}

// The machine's load average over the last minute (other work skews the figures).
double load_average() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// Processor time of the threaded encodes over the single-threaded ones, run
// by run, for this tree and for ffmpeg (threads auto over -threads 1).
void print_thread_cost(const Timing& all, const Timing& one, const Timing* ff_all,
                       const Timing* ff_one) {
  auto ratio = [](const Timing& a, const Timing& b) {
    std::vector<double> r;
    for (size_t k = 0; k < a.cpu.size() && k < b.cpu.size(); ++k) r.push_back(a.cpu[k] / b.cpu[k]);
    return median(r);
  };
  std::printf("  cpu threaded / one thread: tarnenc %.2f", ratio(all, one));
  if (ff_all && ff_one && !ff_all->cpu.empty() && !ff_one->cpu.empty())
    std::printf(", ffmpeg %.2f", ratio(*ff_all, *ff_one));
  std::printf("\n");
}

// The machine's processor ticks so far, all and idle (the first line of
// /proc/stat; zeros where there is none).
struct MachineTicks {
  double all = 0, idle = 0;
};

MachineTicks machine_ticks() {
  MachineTicks t;
  if (FILE* f = std::fopen("/proc/stat", "r")) {
    double v[8] = {};
    if (std::fscanf(f, "cpu %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7]) == 8) {
      for (double x : v) t.all += x;
      t.idle = v[3] + v[4];  // idle and waiting for input or output
    }
    std::fclose(f);
  }
  return t;
}

// n processes at once, each running job(); wall time until the last ends,
// the processor time of all of them (and of what they ran), and the share
// of the machine's processor time that was idle meanwhile (whoever else ran).
template <typename Job>
Run run_at_once(int n, Job job) {
  Run run;
  const MachineTicks m0 = machine_ticks();
  const double c0 = cpu_seconds(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int k = 0; k < n; ++k) {
    const pid_t pid = fork();
    if (pid == 0) _exit(job() ? 0 : 1);
    if (pid > 0) children.push_back(pid);
  }
  bool ok = int(children.size()) == n;
  for (pid_t pid : children) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = cpu_seconds(RUSAGE_CHILDREN) - c0;
  const MachineTicks m1 = machine_ticks();
  run.idle = m1.all > m0.all ? (m1.idle - m0.idle) / (m1.all - m0.all) : 0;
  if (!ok) run.wall = 0;
  return run;
}

void print_at_once(int n, const Timing& t, const Timing* ff) {
  char what[64];
  std::snprintf(what, sizeof what, "tarnenc %d at once", n);
  std::printf("  %-22s %7.3f s wall  %7.2f s cpu  %4.1f %% idle", what, median(t.wall),
              median(t.cpu), 100 * median(t.idle));
  if (ff && !ff->wall.empty()) {
    std::vector<double> wall, cpu;
    for (size_t r = 0; r < t.wall.size() && r < ff->wall.size(); ++r) {
      wall.push_back(t.wall[r] / ff->wall[r]);
      cpu.push_back(t.cpu[r] / ff->cpu[r]);
    }
    std::printf("   ratio to %d ffmpeg at once: wall %.2f, cpu %.2f", n, median(wall), median(cpu));
  }
  std::printf("\n");
  if (ff && !ff->wall.empty()) {
    std::snprintf(what, sizeof what, "ffmpeg %d at once", n);
    std::printf("  %-22s %7.3f s wall  %7.2f s cpu  %4.1f %% idle\n", what, median(ff->wall),
                median(ff->cpu), 100 * median(ff->idle));
  }
}

struct Options {
  int frames = 400;
  int repeat = 3;
  int at_once = 6;
  bool ffmpeg = true;
  bool at_once_only = false;  // only the lines of encodes at once (and the sweep)
  std::vector<int> sweep{1, 2, 4, 8, 15};
  std::string sd_clip, hd_clip;
};

void bench(const char* name, int32_t preset, int w, int h, int frames, const std::string& path,
           const Options& o, const Affinity& aff) {
  const Clip clip = make_clip(w, h, frames, path);
  const int n = int(clip.frames.size());
  const bool ff = o.ffmpeg && have("ffmpeg");
  const std::string raw = ff ? write_raw(clip) : "";
  mpeg_v_settings s;
  Timing all, one, ff_all, ff_one;
  std::vector<uint8_t> stream, ff_stream;
  // --at-once-only: one encode for the settings and the stream's figures.
  for (int r = 0; r < (o.at_once_only ? 1 : o.repeat); ++r) {
    const Run a = encode(clip, preset, false, &s);
    all.add(a);
    if (r == 0) stream = a.stream;
    if (o.at_once_only) break;
    one.add(encode(clip, preset, true, &s));
    if (ff) {
      const Run fa = ffmpeg_encode(clip, raw, s, 0, r == 0);
      if (fa.wall > 0) ff_all.add(fa);
      if (r == 0) ff_stream = fa.stream;
      const Run fo = ffmpeg_encode(clip, raw, s, 1, false);
      if (fo.wall > 0) ff_one.add(fo);
    }
  }
  const double kbps = double(stream.size()) * 8 / (n / 25.0) / 1000;
  std::printf(
      "%s %dx%d, %d frames (%s), N=%d M=%d, %.0f kbit/s, PSNR-Y %.2f dB, median of %d, load "
      "%.1f\n",
      name, clip.w, clip.h, n, clip.source.c_str(), s.N, s.M, kbps, stream_psnr(stream, clip),
      o.repeat, load_average());
  if (ff && !ff_stream.empty())
    std::printf(
        "  ffmpeg mpeg2video at the same rate, GOP and anchors: %.0f kbit/s, PSNR-Y %.2f dB\n",
        double(ff_stream.size()) * 8 / (n / 25.0) / 1000, stream_psnr(ff_stream, clip));
  if (!o.at_once_only) {
    print_row("tarnenc all threads", all, n, ff ? &ff_all : nullptr);
    print_row("tarnenc one thread", one, n, ff ? &ff_one : nullptr);
    if (ff) {
      print_row("ffmpeg threads auto", ff_all, n, nullptr);
      print_row("ffmpeg -threads 1", ff_one, n, nullptr);
    }
    print_thread_cost(all, one, ff ? &ff_all : nullptr, ff ? &ff_one : nullptr);
  }
  if (o.at_once > 0) {
    Timing many, ff_many;
    for (int r = 0; r < o.repeat; ++r) {
      const Run m =
          run_at_once(o.at_once, [&] { return !encode(clip, preset, false, &s).stream.empty(); });
      if (m.wall > 0) many.add(m);
      if (ff) {
        const Run f =
            run_at_once(o.at_once, [&] { return ffmpeg_encode(clip, raw, s, 0, false).wall > 0; });
        if (f.wall > 0) ff_many.add(f);
      }
    }
    print_at_once(o.at_once, many, ff ? &ff_many : nullptr);
  }
  for (int t : o.sweep) {
    if (t > aff.available()) continue;
    aff.confine(t);
    Timing tt, tf;
    for (int r = 0; r < o.repeat; ++r) {
      tt.add(encode(clip, preset, false, &s));
      if (ff) {
        const Run f = ffmpeg_encode(clip, raw, s, t, false);
        if (f.wall > 0) tf.add(f);
      }
    }
    aff.confine(0);
    char what[64];
    std::snprintf(what, sizeof what, "tarnenc on %d cpu", t);
    print_row(what, tt, n, ff ? &tf : nullptr);
    if (ff) {
      std::snprintf(what, sizeof what, "ffmpeg on %d cpu", t);
      print_row(what, tf, n, nullptr);
    }
  }
  if (!raw.empty()) std::remove(raw.c_str());
  std::fflush(stdout);
}

std::vector<int> parse_list(const char* s) {
  std::vector<int> v;
  for (const char* p = s; *p;) {
    v.push_back(std::atoi(p));
    p = std::strchr(p, ',');
    if (!p) break;
    ++p;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
      o.frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc)
      o.sd_clip = argv[++i];
    else if (!std::strcmp(argv[i], "--hd-clip") && i + 1 < argc)
      o.hd_clip = argv[++i];
    else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
      o.repeat = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--sweep") && i + 1 < argc)
      o.sweep = parse_list(argv[++i]);
    else if (!std::strcmp(argv[i], "--at-once") && i + 1 < argc)
      o.at_once = std::max(0, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--no-ffmpeg"))
      o.ffmpeg = false;
    else if (!std::strcmp(argv[i], "--at-once-only"))
      o.at_once_only = true;
  }
  const Affinity aff;
  std::printf("%d processors available\n", aff.available());
  bench("DVD", TARNENC_PRESET_DVD, 720, 576, o.frames, o.sd_clip, o, aff);
  bench("Blu-ray HD", TARNENC_PRESET_BD_HD, 1920, 1080, o.frames / 2 > 0 ? o.frames / 2 : 1,
        o.hd_clip, o, aff);
  return 0;
}
