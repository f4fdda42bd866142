// Drives whole encodes through the public interface for the pipeline tests:
// synthetic moving clips with the frame number drawn into the luma, a memory
// output stream, and the reconstructed pictures through PUT_RECON_OUT.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host_streams.h"
#include "tarnenc/tarnenc.h"

namespace pipetest {

struct EncodeJob {
  int32_t preset = TARNENC_PRESET_MPEG2;
  int pal = 1;
  int width = 0, height = 0;  // 0: the preset's size
  int frames = 10;
  int N = 0, M = 0;  // 0: the preset's
  int mode = -1;     // bitrate_mode override (-1 keep)
  double bit_rate = 0, max_bit_rate = 0;
  int cqt = 0;  // constant quantiser (all types)
  bool single_thread = false;
  bool recon = true;
  bool random_speed = false;
  uint32_t seed = 1;
  uint32_t extra_flags = 0;  // settings_flags bits to add
  uint32_t init_options = 0;
  void** init_ptrs = nullptr;
  int cut_at = -1;                  // content changes completely from this frame on
  int level = -1;                   // tarnEncPerformance level
  int chroma = 0;                   // 0 keep, 1 4:2:0, 2 4:2:2
  uint32_t put_flags = 0;           // PutFrameFlags of every put
  int64_t fail_reserve_after = -1;  // the output stream refuses reservations after this many
  int done_abort = 0;               // abort argument of tarnEncDone
  int closed_gop_period = -1;       // settings' closed_gop_period (-1 keep)
  int noise_scene = 0;              // the scene after cut_at is noise
  int64_t vbv_size = 0;             // vbv_buffer_size override (16 kbit units)
  int pulldown = 0;
  std::function<void(mpeg_v_settings&)> adjust;  // last change to the record before tarnEncNew
  bool camera_noise = false;  // noise on the moving pattern, as a camera gives           // 3:2
                              // pulldown mode (the source is then at the film rate)
};

struct EncodeResult {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;   // I420 or 4:2:2 planar, display order
  std::vector<std::vector<uint8_t>> source;  // what was put, display order
  int width = 0, height = 0, chroma_format = 1;
  double frame_rate = 0;
  int init_result = -1;
  std::vector<int> put_results;
  std::vector<std::string> messages;  // every printed line, with a letter prefix
  uint32_t max_bitrate_reported = 0;
  int put_after_done = 0;  // result of a put between tarnEncDone and tarnEncFree
  bool has(const std::string& text) const;
};

// Luma value pattern that encodes a frame number in 16x16 blocks (survives
// coarse quantisation): read_frame_number inverts it, -1 when unreadable.
void draw_frame(uint8_t* y, uint8_t* cb, uint8_t* cr, int w, int h, int cw, int ch, int number,
                int scene);
int read_frame_number(const uint8_t* y, int stride, int w, int h);

EncodeResult run_encode(const EncodeJob& job);

// One instance driven directly through the exports, for tests that need
// their own calls (options per put, calls after Done). DVD preset, 4:2:0.
struct ApiHost {
  mpeg_v_settings s;
  EncoderContext* enc = nullptr;
  tarnhost::MemoryStream* out = nullptr;
  int w, h;
  std::vector<uint8_t> frame;

  ApiHost(int width, int height, int N = 0, int M = 0, uint32_t settings_flags = 0);
  ~ApiHost();
  // Creates the instance again after the test changed `s`.
  void recreate();
  // Puts frame number i (drawn into the luma), or the given buffer and code.
  int put(int i, uint32_t flags = 0, void** opts = nullptr);
  int put_buffer(const void* buffer, uint32_t fourcc, uint32_t flags = 0, void** opts = nullptr);
};

// Test printers collect lines here (one process-wide log; tests run serially).
std::vector<std::string>& captured_messages();
// Empties the log under the printers' lock (instances on other threads may print).
void clear_captured_messages();
GetRcCallback capturing_resolver();

}  // namespace pipetest
