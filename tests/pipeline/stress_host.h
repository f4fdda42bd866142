// A host that puts frames the way a busy application does: at random speeds,
// with random per-frame options (buffer target and floor requests, values,
// user data, picture reports, bit-rate overrides), value puts without a
// picture, dropped and repeated frames. It knows which picture each put must
// become, so a decoded stream can be checked frame by frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarnenc/tarnenc.h"

namespace pipetest {

struct StressJob {
  int width = 176, height = 144;
  int frames = 40;  // frames put (value puts without a picture not counted)
  int N = 12, M = 3;
  bool single_thread = false;  // "MT_OFF" through the profile
  uint32_t options_seed = 1;   // drives every per-frame option
  uint32_t timing_seed = 0;    // drives the producer's pauses; 0: no pauses
  bool random_options = true;
  // Kinds of random options used (all by default): 1 buffer target, 2 buffer
  // floor, 4 user data, 8 values with frames, 16 value puts without a
  // picture, 32 repeated frames, 64 bit-rate overrides.
  uint32_t option_kinds = 0x7f;
  int drop_period = 0;
  bool cbr = true;
  double bit_rate = 1200000;  // multiple of 400
  int vbv_size = 0;           // 16 kbit units, 0 keep the preset's
  // One bit-rate override put with frame override_at (-1 none).
  int override_at = -1;
  double override_rate = 0;
  int one_processor = 0;  // run with the process bound to one processor
  bool packed = false;    // frames put as packed 4:2:2 "YUY2" instead of "I420"
  // Pre-encoded pictures of the frames (display order, one per frame): about
  // pre_encoded_percent of the frames are put as these (PUT_RAW_PICTURE, with
  // their pixels as well).
  const std::vector<std::vector<uint8_t>>* pictures = nullptr;
  int pre_encoded_percent = 0;
};

struct StressResult {
  int init_result = -1;
  int done_result = -1;
  std::vector<uint8_t> stream;
  std::vector<int> expected;     // frame number shown by each picture, display order
  std::vector<int> put_results;  // nonzero results
  std::vector<std::string> messages;
  int reports = 0, reports_expected = 0;
  int request_mismatches = 0;  // pictures coded with another buffer-target request than theirs
  int user_data_released = 0, user_data_given = 0;
  uint32_t underflows = 0, overflows = 0;
  bool has(const std::string& text) const;
};

// Frame number drawn into the top macroblock row (10 cells of 16x16).
void stamp_frame(uint8_t* y, uint8_t* cb, uint8_t* cr, int w, int h, int number);
int read_stamp(const uint8_t* y, int stride, int w, int h);

StressResult run_stress(const StressJob& job);

}  // namespace pipetest
