/*
 * Runs the encoder from settings record to finished stream and gathers what it produced.
 * run_encode fills the record, creates an instance, feeds it frames from draw_frame and copies
 * stream, messages and return codes into an EncodeResult; ApiHost offers creation and puts singly
 * and leaves init and done to the test. Both empty the shared message log before creating an
 * instance, and the encoder reaches that log through printers that resolve finds by name.
 * read_frame_number recovers the number draw_frame put into the luma.
 */
#include "encode_harness.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace pipetest {

namespace {

// Held while a line is added or the log is emptied. captured_messages() hands out the vector
// without it, so read the log only while no encoder thread is printing.
std::mutex g_lock;

// Formats before taking the lock, so printers block each other only for the append. Text beyond
// 1023 characters is cut off.
void capture(char letter, const char* fmt, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::lock_guard<std::mutex> l(g_lock);
  captured_messages().push_back(std::string(1, letter) + ":" + buf);
}
int cap_err(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  capture('E', f, ap);
  va_end(ap);
  return 0;
}
int cap_wrn(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  capture('W', f, ap);
  va_end(ap);
  return 0;
}
int cap_inf(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  capture('I', f, ap);
  va_end(ap);
  return 0;
}
// Accepts the call but stores nothing, so these lines never reach EncodeResult::messages.
int cap_prg(const char*, ...) { return 0; }

void* resolve(const char* name) {
  if (!std::strcmp(name, "err_printf")) return reinterpret_cast<void*>(cap_err);
  if (!std::strcmp(name, "wrn_printf")) return reinterpret_cast<void*>(cap_wrn);
  if (!std::strcmp(name, "inf_printf")) return reinterpret_cast<void*>(cap_inf);
  if (!std::strcmp(name, "prg_printf")) return reinterpret_cast<void*>(cap_prg);
  return nullptr;
}

// Twelve cells of 24 pixels need a picture at least 288 wide and hold numbers up to 4095; frame
// 4096 would read back as 0.
constexpr int kBits = 12;
constexpr int kCell = 24;  // pixels per bit cell

}  // namespace

std::vector<std::string>& captured_messages() {
  static std::vector<std::string> m;
  return m;
}

void clear_captured_messages() {
  std::lock_guard<std::mutex> l(g_lock);
  captured_messages().clear();
}

GetRcCallback capturing_resolver() { return resolve; }

bool EncodeResult::has(const std::string& text) const {
  for (const auto& m : messages)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// Frame number: 12 cells of 24x32 in the top rows, 40 for 0 and 216 for 1;
// the rest a moving diagonal pattern whose phase depends on the scene.
void draw_frame(uint8_t* y, uint8_t* cb, uint8_t* cr, int w, int h, int cw, int ch, int number,
                int scene) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int v;
      if (r < 32 && c < kBits * kCell) {
        // The lowest bit is leftmost: number 5 makes cells 0 and 2 bright.
        const int bit = (number >> (c / kCell)) & 1;
        v = bit ? 216 : 40;
      } else if (scene == 0 || scene == 3) {
        // The pattern stays within 64 to 191 and the noise below adds -8 to 8, so the sum fits a
        // byte without clamping.
        v = 64 + ((c + 2 * number) * 3 + r * 2) % 128;
        if (scene == 3) {  // with camera-like noise
          uint32_t x = uint32_t(r * 7919 + c * 104729 + number * 1299709);
          x ^= x >> 13;
          x *= 0x5bd1e995u;
          x ^= x >> 15;
          v += int(x % 17) - 8;
        }
      } else if (scene == 1) {
        v = 180 - ((c * 7 - number * 3) ^ (r * 5)) % 90;
      } else {  // noise
        uint32_t x = uint32_t(r * 7919 + c * 104729 + number * 1299709);
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        // The remainder 0 to 219 gives 16 to 235, the nominal range of video luma.
        v = 16 + int(x % 220);
      }
      y[size_t(r) * w + c] = uint8_t(v);
    }
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      cb[size_t(r) * cw + c] = uint8_t(128 + ((c + number) % 32) - 16);
      cr[size_t(r) * cw + c] = uint8_t(scene ? 90 : 128 + ((r + number) % 24) - 12);
    }
}

int read_frame_number(const uint8_t* y, int stride, int w, int h) {
  if (w < kBits * kCell || h < 32) return -1;
  int n = 0;
  for (int b = 0; b < kBits; ++b) {
    int sum = 0;
    // Only the inner 12x16 pixels count, which keeps coding blur at the cell borders out of the
    // average; their number is the 192 below.
    for (int r = 8; r < 24; ++r)
      for (int c = 6; c < 18; ++c) sum += y[size_t(r) * stride + b * kCell + c];
    const int avg = sum / 192;
    // Undistorted cells average 40 or 216. A value from 101 to 150 rejects the whole number rather
    // than guessing one bit.
    if (avg > 150)
      n |= 1 << b;
    else if (avg > 100)
      return -1;
  }
  return n;
}

ApiHost::ApiHost(int width, int height, int N, int M, uint32_t settings_flags)
    : w(width), h(height) {
  clear_captured_messages();
  tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
  s.horizontal_size = w;
  s.vertical_size = h;
  if (N) s.N = N;
  if (M) s.M = M;
  s.settings_flags |= settings_flags;
  enc = tarnEncNew(capturing_resolver(), &s, 0, -1, 0, 0);
  // Only opened here: the encoder writes to it once the test passes out->bs to tarnEncInit.
  out = tarnhost::memory_stream_open(8192);
  frame.resize(size_t(w) * h * 3 / 2);
}

// The encoder goes first because a test may have given it this stream.
ApiHost::~ApiHost() {
  if (enc) tarnEncFree(enc);
  tarnhost::memory_stream_close(out);
}

// The old instance is freed before the log is emptied, so its last messages do not mix with the
// new one's. The output stream is kept, bytes included.
void ApiHost::recreate() {
  if (enc) tarnEncFree(enc);
  clear_captured_messages();
  enc = tarnEncNew(capturing_resolver(), &s, 0, -1, 0, 0);
}

int ApiHost::put(int i, uint32_t flags, void** opts) {
  // The plane offsets assume even sizes: at 416x96 Cb starts at 39936 and Cr at 49920.
  draw_frame(frame.data(), frame.data() + w * h, frame.data() + w * h * 5 / 4, w, h, w / 2, h / 2,
             i, 0);
  return put_buffer(frame.data(), TARNENC_FOURCC('I', '4', '2', '0'), flags, opts);
}

int ApiHost::put_buffer(const void* buffer, uint32_t fourcc, uint32_t flags, void** opts) {
  return tarnEncPutFrame(enc, buffer, w, w, h, fourcc, flags, opts);
}

// A failed tarnEncNew returns early with init_result still -1. A failed tarnEncInit skips the
// frames but still goes through done, the late put and free.
EncodeResult run_encode(const EncodeJob& job) {
  EncodeResult res;
  clear_captured_messages();
  mpeg_v_settings s;
  if (!tarnEncDefaults(&s, job.preset, job.pal)) {
    // generic codes have no name but still fill the record
  }
  if (job.width) s.horizontal_size = job.width;
  if (job.height) s.vertical_size = job.height;
  if (job.N) s.N = job.N;
  if (job.M) s.M = job.M;
  // B positions beyond the preset's anchor distance take the search of the
  // last position it defines.
  for (int k = 1; k < 8; ++k)
    if (s.motion_data[k].forw_hor_f_code == 0) s.motion_data[k] = s.motion_data[k - 1];
  if (job.mode >= 0) s.bitrate_mode = job.mode;
  if (job.bit_rate > 0) {
    s.bit_rate = s.avg_bit_rate = job.bit_rate;
    // A preset minimum above the new rate would contradict it.
    if (s.min_bit_rate > job.bit_rate) s.min_bit_rate = 0;
  }
  if (job.mode == 1) s.fixed_vbv_delay = 0;  // CBR streams carry real vbv_delay values
  if (job.max_bit_rate > 0) s.max_bit_rate = job.max_bit_rate;
  // The value fills the upper three bytes and leaves the lowest 0: 8 becomes 0x08080800.
  if (job.cqt) s.cqt_quant = (job.cqt << 8) | (job.cqt << 16) | (job.cqt << 24);
  if (job.single_thread) s.settings_flags |= 0x20000;
  if (job.chroma) s.chroma_format = job.chroma;
  s.settings_flags |= job.extra_flags;
  if (job.closed_gop_period >= 0) s.closed_gop_period = job.closed_gop_period;
  if (job.vbv_size) s.vbv_buffer_size = int32_t(job.vbv_size);
  if (job.pulldown) {
    s.pulldown = job.pulldown;
    s.frame_rate_code = 1;  // film: 24000/1001 frames, shown at 30000/1001
    s.frame_rate = 24000.0 / 1001;
    s.progressive_frame = 1;
    for (int t = 0; t < 3; ++t)
      s.frame_pred_dct_tab[t] = 1;  // progressive frames use frame prediction
  }
  // Comes before adjust, so a test can still alter what the level set.
  if (job.level >= 0) tarnEncPerformance(&s, 0, job.level);
  if (job.adjust) job.adjust(s);
  // Taken after adjust, so the buffers below match the record the encoder is given.
  res.width = s.horizontal_size;
  res.height = s.vertical_size;
  res.chroma_format = s.chroma_format;
  res.frame_rate = s.frame_rate;
  EncoderContext* enc = tarnEncNew(capturing_resolver(), &s, 0, -1, 0, 0);
  if (!enc) {
    res.messages = captured_messages();
    return res;
  }
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open(65536);
  out->fail_reserve_after = job.fail_reserve_after;
  res.init_result = tarnEncInit(enc, &out->bs, job.init_options, job.init_ptrs);
  const int w = res.width, h = res.height;
  // Odd sizes round up, and 4:2:2 keeps the full chroma height. A 720x576 4:2:0 frame takes 414720
  // + 2 x 103680 = 622080 bytes.
  const int cw = (w + 1) / 2, ch = res.chroma_format == 1 ? (h + 1) / 2 : h;
  const size_t frame_bytes = size_t(w) * h + 2 * size_t(cw) * ch;
  // Growing a deque at its end leaves existing elements in place, so descriptor pointers already
  // given to the encoder stay valid; a vector could move them.
  std::deque<OutputFrameDesc> descs;
  std::deque<std::vector<uint8_t>> recon;
  std::mt19937 rng(job.seed);
  const uint32_t fourcc = res.chroma_format == 2 ? TARNENC_FOURCC('Y', 'V', '1', '6')
                                                 : TARNENC_FOURCC('I', '4', '2', '0');
  if (res.init_result == 0) {
    std::vector<uint8_t> frame(frame_bytes), put(frame_bytes);
    for (int i = 0; i < job.frames; ++i) {
      uint8_t* y = frame.data();
      uint8_t* cb = y + size_t(w) * h;
      uint8_t* cr = cb + size_t(cw) * ch;
      draw_frame(y, cb, cr, w, h, cw, ch, i,
                 job.cut_at >= 0 && i >= job.cut_at ? (job.noise_scene ? 2 : 1)
                                                    : (job.camera_noise ? 3 : 0));
      // The source keeps Cb before Cr even for 4:2:2; only the copy handed to the encoder is
      // reordered.
      res.source.push_back(frame);
      put = frame;
      if (res.chroma_format == 2) {  // the planar 4:2:2 code carries Cr first
        std::memcpy(put.data() + size_t(w) * h, cr, size_t(cw) * ch);
        std::memcpy(put.data() + size_t(w) * h + size_t(cw) * ch, cb, size_t(cw) * ch);
      }
      void* opts[2] = {nullptr, nullptr};
      uint32_t flags = job.put_flags;
      if (job.recon) {
        recon.emplace_back(frame_bytes, 0);
        descs.emplace_back();
        OutputFrameDesc& d = descs.back();
        // Clears flags too, so a later OUTPUT_FRAME_FILLED can only come from the encoder.
        std::memset(&d, 0, sizeof d);
        d.width = w;
        d.height = h;
        d.fourcc = TARNENC_FOURCC('I', '4', '2', '0');
        d.plane[0] = recon.back().data();
        d.plane[1] = d.plane[0] + size_t(w) * h;
        // Only the luma of the reconstruction is compared: 4:2:0 output serves
        // 4:2:2 instances as well.
        d.plane[2] = d.plane[1] + size_t(cw) * ((h + 1) / 2);
        d.stride[0] = w;
        d.stride[1] = d.stride[2] = cw;
        flags |= PUT_RECON_OUT;
        opts[0] = &d;
      }
      // A refused put does not end the loop, so put_results has one entry per frame and shows
      // where failures began.
      res.put_results.push_back(tarnEncPutFrame(enc, put.data(), w, w, h, fourcc, flags, opts));
      // About one put in four is followed by a pause below 2 ms, varying the timing between caller
      // and encoder; the same seed requests the same pauses.
      if (job.random_speed && rng() % 4 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    }
  }
  tarnEncDone(enc, job.done_abort);
  {
    std::vector<uint8_t> dummy(frame_bytes, 128);
    res.put_after_done = tarnEncPutFrame(enc, dummy.data(), w, w, h, fourcc, 0, nullptr);
  }
  // Must be asked before tarnEncFree, which ends the life of enc.
  res.max_bitrate_reported = uint32_t(tarnEncGetMaxBitrate(enc));
  tarnEncFree(enc);
  // Checked only once the encoder is gone. Unfilled pictures are dropped, so after a gap
  // res.recon[i] no longer belongs to res.source[i].
  for (size_t i = 0; i < recon.size(); ++i)
    if (descs[i].flags & OUTPUT_FRAME_FILLED) res.recon.push_back(recon[i]);
  // Stream and messages are copied after tarnEncFree, so anything it still writes or prints is
  // included.
  res.stream = out->bytes;
  tarnhost::memory_stream_close(out);
  res.messages = captured_messages();
  return res;
}

}  // namespace pipetest
