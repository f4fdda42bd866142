/*
 * Runs one encoder from creation to release with seeded puts, and predicts which frame number each
 * decoded picture must show and which buffer-target level must be in force when it is coded. The
 * producer loop in run_stress records its prediction for a frame before putting it; the report
 * callback then compares the encoder's state with it. Frame numbers are drawn into the luma as
 * coarse cells that can be read back after lossy coding. The callback's state pointer, the release
 * count and the captured messages are shared by the whole process, so two runs must not overlap.
 */
#include "stress_host.h"

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "common/context.h"
#include "encode_harness.h"
#include "foundation_printers.h"
#include "host_streams.h"
#include "pipeline/picture_services.h"
#include "rate/rate_control.h"
#include "test_system.h"
#include "watchdog.h"

namespace pipetest {

namespace {

// Ten bits tell frame numbers 0 to 1023 apart; a higher number reads back modulo 1024.
constexpr int kStampBits = 10;
constexpr int kNoValue = INT_MIN;

// What the picture-report callback (on the encoder thread) checks. Filled by
// the producer for frame i before frame i is put; the queue orders the two.
struct ReportState {
  EncoderContext* enc = nullptr;
  std::vector<int32_t> carried;  // buffer-target level carried by put i, or kNoValue
  int32_t current = kNoValue;    // level in force, in coding order
  std::atomic<int> reports{0};
  std::atomic<int> mismatches{0};
};
ReportState* g_state = nullptr;

void on_report(const int32_t* r) {
  ReportState& st = *g_state;
  const int frame = r[1];
  st.reports++;
  if (frame < 0 || size_t(frame) >= st.carried.size()) {
    st.mismatches++;
    return;
  }
  // Reports are taken in coding order, and a level holds until a later coded picture carries its
  // own. If put 3 carries 500000 and B pictures 1 and 2, coded after it, carry none, they are
  // expected to use 500000 too.
  if (st.carried[size_t(frame)] != kNoValue) st.current = st.carried[size_t(frame)];
  if (st.current != kNoValue && st.enc->requests.buffer_target_level != st.current) st.mismatches++;
}

std::atomic<int> g_released{0};
void on_release(tarnenc::FrameUserData*) { g_released++; }

struct ReportRequest {
  int32_t reserved;
  int32_t tag;
  int32_t user;
  void (*callback)(const int32_t*);
};

// Binds the calling thread (and the threads it starts) to one processor.
class OneProcessor {
 public:
  explicit OneProcessor(bool on) : on_(on) {
    if (!on_) return;
    saved_ = test_system::process_affinity();
    // ANDing a mask with its two's complement negative keeps the lowest set bit: 12 (1100) gives 4
    // (0100).
    test_system::set_process_affinity(saved_ & (~saved_ + 1));  // its lowest processor
  }
  ~OneProcessor() {
    if (on_) test_system::set_process_affinity(saved_);
  }

 private:
  bool on_;
  uint64_t saved_ = 0;
};

}  // namespace

bool StressResult::has(const std::string& text) const {
  for (const auto& m : messages)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

void stamp_frame(uint8_t* y, uint8_t* cb, uint8_t* cr, int w, int h, int number) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int v;
      // Cell k holds bit k, lowest bit leftmost: number 5 makes cells 0 and 2 bright and the other
      // eight dark.
      if (r < 16 && c < kStampBits * 16)
        v = ((number >> (c / 16)) & 1) ? 216 : 40;
      else
        v = 60 + ((c + 3 * number) * 5 + (r + number) * 3) % 140;
      y[size_t(r) * w + c] = uint8_t(v);
    }
  const int cw = w / 2, ch = h / 2;
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      cb[size_t(r) * cw + c] = uint8_t(128 + ((c + number) % 24) - 12);
      cr[size_t(r) * cw + c] = uint8_t(128 + ((r + 2 * number) % 20) - 10);
    }
}

int read_stamp(const uint8_t* y, int stride, int w, int h) {
  if (w < kStampBits * 16 || h < 16) return -1;
  int n = 0;
  for (int b = 0; b < kStampBits; ++b) {
    int sum = 0;
    // Only the inner 8x8 samples of a cell count, which keeps coding errors at the cell borders
    // out of the average.
    for (int r = 4; r < 12; ++r)
      for (int c = 4; c < 12; ++c) sum += y[size_t(r) * stride + b * 16 + c];
    const int avg = sum / 64;
    // An average of 101 to 150 lies too far from both drawn levels, 40 and 216, to be trusted as a
    // bit, so the whole read fails instead of returning a wrong number.
    if (avg > 150)
      n |= 1 << b;
    else if (avg > 100)
      return -1;
  }
  return n;
}

StressResult run_stress(const StressJob& job) {
  StressResult res;
  std::unique_ptr<tarnenc_test::ScopedProfile> profile;
  if (job.single_thread)
    profile = std::make_unique<tarnenc_test::ScopedProfile>("[TARNENC]\nMT_OFF=1\n");
  OneProcessor bind(job.one_processor != 0);
  captured_messages().clear();
  g_released = 0;

  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  s.horizontal_size = job.width;
  s.vertical_size = job.height;
  s.N = job.N;
  s.M = job.M;
  // Longer B runs need motion ranges for more picture distances. An entry left at zero takes the
  // whole entry before it, and this chains: if entry 3 is the last one set, 4 to 7 all become
  // copies of it.
  for (int k = 1; k < 8; ++k)
    if (s.motion_data[k].forw_hor_f_code == 0) s.motion_data[k] = s.motion_data[k - 1];
  s.drop_period = job.drop_period;
  s.write_sequence_header = 1;
  if (job.cbr) {
    s.bitrate_mode = 1;
    s.fixed_vbv_delay = 0;
  }
  s.bit_rate = s.avg_bit_rate = s.max_bit_rate = job.bit_rate;
  s.min_bit_rate = 0;
  if (job.vbv_size) s.vbv_buffer_size = job.vbv_size;
  const int w = job.width, h = job.height;

  EncoderContext* enc = tarnEncNew(capturing_resolver(), &s, 0, -1, 0, 0);
  // init_result is still -1 here, so the caller sees a failed start along with the messages.
  if (!enc) {
    res.messages = captured_messages();
    return res;
  }
  ReportState state;
  state.enc = enc;
  state.carried.assign(size_t(job.frames), kNoValue);
  g_state = &state;
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open(16384);
  tarnenc_test::Watchdog watchdog("stress host: encode", 300);
  res.init_result = tarnEncInit(enc, &out->bs, 0, nullptr);

  // Options and pauses draw from separate generators, so changing the timing seed leaves the
  // sequence of puts and options unchanged. Comparing a threaded run with a single-threaded one
  // depends on this.
  std::mt19937 opt_rng(job.options_seed);
  std::mt19937 time_rng(job.timing_seed);
  auto chance = [&](int percent) { return int(opt_rng() % 100) < percent; };
  auto uses = [&](uint32_t kind) { return job.random_options && (job.option_kinds & kind); };
  // The buffer size in bits, as the parameter counts units of 16384 bits.
  const int64_t V = int64_t(enc->params.vbv_buffer_size) * 16384;

  std::vector<uint8_t> frame(size_t(w) * h * 3 / 2), packed(size_t(w) * h * 2);
  // Records live until tarnEncDone: the library may read them until the frame is released.
  std::vector<ReportRequest> reports(size_t(job.frames));
  std::vector<RawPictureDesc> raw(size_t(job.frames));
  std::vector<tarnenc::FrameUserData> user_data(size_t(job.frames) * 4);
  // These vectors must not grow, since the library holds pointers into them. A frame needs at most
  // 7 records (three value puts, target, floor, own value, override) and 4 user-data entries,
  // within the 16 and 4 reserved.
  std::vector<std::array<int32_t, 3>> records(size_t(job.frames) * 16);
  size_t next_record = 0, next_user = 0;
  static const uint8_t kUserBytes[] = {'s', 't', 'r', 'e', 's', 's'};
  auto new_user_data = [&]() {
    tarnenc::FrameUserData& u = user_data[next_user++];
    u = tarnenc::FrameUserData{0, on_release, int32_t(sizeof kUserBytes), kUserBytes};
    res.user_data_given++;
    return &u;
  };
  auto new_record = [&](int32_t a, int32_t b, int32_t c) {
    auto& r = records[next_record++];
    r = {a, b, c};
    return r.data();
  };

  int countdown = job.drop_period >> 1;  // the library's start value
  int last_shown = -1;
  int32_t pending_value = kNoValue;
  // A buffer-target request of a frame that is dropped waits for the next
  // frame that is queued.
  int32_t pending_level = kNoValue;
  int value_counter = 1000;
  for (int i = 0; i < job.frames && res.init_result == 0; ++i) {
    // Value puts without a picture before the frame.
    if (job.random_options) {
      const int k = int(opt_rng() % 4);
      for (int v = 0; v < k && uses(16) && next_user + 2 < user_data.size(); ++v) {
        std::vector<void*> opts;
        uint32_t flags = PUT_SET_VALUE;
        if (chance(20)) {
          flags |= PUT_USER_DATA;
          opts.push_back(new_user_data());
        }
        pending_value = ++value_counter;
        opts.push_back(new_record(0, 0, pending_value));
        const int r = tarnEncPutFrame(enc, nullptr, 0, 0, 0, 0, flags, opts.data());
        if (r) res.put_results.push_back(r);
      }
    }
    // A repeat needs an earlier frame that was really queued, hence the test on last_shown.
    const bool repeat = chance(8) && uses(32) && i > 0 && last_shown >= 0;
    uint32_t flags = 0;
    std::vector<void*> opts;
    if (chance(10) && uses(1)) {
      flags |= PUT_BUFFER_TARGET;
      // The level falls between V/8 and just under V/2.
      int32_t* target = new_record(0, int32_t(V / 8 + opt_rng() % uint32_t(V * 3 / 8)),
                                   int32_t(1 + opt_rng() % 8));
      pending_level = target[1];
      opts.push_back(target);
    }
    if (chance(10) && uses(2)) {
      flags |= PUT_BUFFER_FLOOR;
      opts.push_back(
          new_record(0, int32_t(V / 8 + opt_rng() % uint32_t(V / 4)), int32_t(1 + opt_rng() % 8)));
    }
    if (chance(10) && uses(4)) {
      flags |= PUT_USER_DATA;
      opts.push_back(new_user_data());
    }
    int32_t own_value = kNoValue;
    if (chance(30) && uses(8) && !repeat) {
      flags |= PUT_SET_VALUE;
      own_value = ++value_counter;
      opts.push_back(new_record(0, 0, own_value));
    }
    if (job.pictures && size_t(i) < job.pictures->size() && !repeat &&
        chance(job.pre_encoded_percent)) {
      const std::vector<uint8_t>& pic = (*job.pictures)[size_t(i)];
      flags |= PUT_RAW_PICTURE;
      raw[size_t(i)] = RawPictureDesc{0, 0, pic.data(), int32_t(pic.size()), i};
      opts.push_back(&raw[size_t(i)]);
    }
    flags |= PUT_PICTURE_REPORT;
    reports[size_t(i)] = ReportRequest{0, i, 0, on_report};
    opts.push_back(&reports[size_t(i)]);
    const bool override_here = i == job.override_at || (chance(2) && uses(64) && job.cbr);
    if (override_here) {
      double rate = i == job.override_at ? job.override_rate
                                         : job.bit_rate * (0.8 + 0.4 * (opt_rng() % 1000) / 1000.0);
      // Rounds down to a multiple of 400, the unit of the sequence header's bit rate: 960480
      // becomes 960400.
      rate = double(int64_t(rate / 400) * 400);
      flags |= PUT_BITRATE_OVERRIDE;
      opts.push_back(new_record(int32_t(rate), int32_t(rate), 0));
    }
    if (repeat) flags |= PUT_REPEAT_FRAME;
    // The library's frame dropping, counted the same way.
    int n = countdown;
    // With a period of 7 the count starts at 3, so frames 2, 9, 16 and so on are dropped. With a
    // period of 0 n never reaches 1, so nothing is dropped.
    if (n < 1) n = job.drop_period;
    countdown = n - 1;
    const bool dropped = n - 1 == 0;
    if (!dropped) {
      // Must be written before the put below, because the callback may read it as soon as the
      // frame is queued. A dropped frame skips this block, so its level stays pending and
      // last_shown does not move: a repeat right after a drop shows the frame queued before it.
      state.carried[size_t(i)] = pending_level;
      pending_level = kNoValue;
      pending_value = kNoValue;
      if (!repeat) last_shown = i;
      res.expected.push_back(last_shown);
      res.reports_expected++;
    }
    uint8_t* y = frame.data();
    // The same buffer is redrawn for every put, so the run relies on the library having finished
    // with the pixels when the put returns.
    stamp_frame(y, y + size_t(w) * h, y + size_t(w) * h * 5 / 4, w, h, i);
    const void* pixels = frame.data();
    int32_t stride = w;
    uint32_t fourcc = TARNENC_FOURCC('I', '4', '2', '0');
    if (job.packed) {  // Y0 Cb Y1 Cr, chroma rows repeated for both lines of a pair
      const uint8_t* cb = y + size_t(w) * h;
      const uint8_t* cr = cb + size_t(w / 2) * (h / 2);
      for (int row = 0; row < h; ++row)
        for (int c = 0; c < w / 2; ++c) {
          uint8_t* o = &packed[size_t(row) * w * 2 + size_t(c) * 4];
          o[0] = y[size_t(row) * w + 2 * c];
          // Cb is raised by 6 on odd rows, so the two lines of a pair differ in it; the largest
          // value, 139 + 6, still fits a byte.
          o[1] = uint8_t(cb[size_t(row / 2) * (w / 2) + c] + (row & 1) * 6);
          o[2] = y[size_t(row) * w + 2 * c + 1];
          o[3] = cr[size_t(row / 2) * (w / 2) + c];
        }
      pixels = packed.data();
      stride = 2 * w;
      fourcc = TARNENC_FOURCC('Y', 'U', 'Y', '2');
    }
    const int r =
        tarnEncPutFrame(enc, repeat ? nullptr : pixels, stride, w, h, fourcc, flags, opts.data());
    if (r) res.put_results.push_back(r);
    if (job.timing_seed) {
      const uint32_t t = time_rng() % 100;
      if (t < 30)
        std::this_thread::sleep_for(std::chrono::microseconds(time_rng() % 1500));
      else if (t < 33)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Done comes before the counters are read, so that pictures still queued are included. It also
  // runs when init failed and the loop was skipped.
  res.done_result = tarnEncDone(enc, 0);
  res.reports = state.reports;
  res.request_mismatches = state.mismatches;
  // Read before tarnEncFree, as the rate state belongs to the encoder.
  res.underflows = uint32_t(enc->rate->vbv_underflows);
  res.overflows = uint32_t(enc->rate->vbv_overflows);
  tarnEncFree(enc);
  g_state = nullptr;
  // Read after tarnEncFree, so records released as late as that call are counted as well.
  res.user_data_released = g_released;
  res.stream = out->bytes;
  tarnhost::memory_stream_close(out);
  res.messages = captured_messages();
  return res;
}

}  // namespace pipetest
