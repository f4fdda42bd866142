// Fuzz target: a host that hands whatever bytes it has to the encoder as
// pre-encoded pictures.
#include "put_fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_streams.h"
#include "pass_through_settings.h"
#include "tarnenc/tarnenc.h"

namespace {

constexpr int kW = 64, kH = 48;
constexpr size_t kMaxPuts = 48;

void* quiet(const char*) { return nullptr; }
int silent(const char*, ...) { return 0; }
void* resolve(const char* name) {
  // Messages are not wanted in a fuzzing run: every printer is silent.
  const std::string n = name;
  if (n == "err_printf" || n == "wrn_printf" || n == "inf_printf" || n == "prg_printf")
    return reinterpret_cast<void*>(silent);
  return quiet(name);
}

bool start_code(const uint8_t* p, size_t i, size_t size) {
  return i + 3 < size && !p[i] && !p[i + 1] && p[i + 2] == 1;
}

// Cut points: every picture start code, moved back over the sequence and GOP
// headers (and their extensions) that come right before it.
std::vector<size_t> cuts_of(const uint8_t* p, size_t size) {
  std::vector<size_t> cuts;
  size_t headers = size;  // first header after the last slice, or size
  for (size_t i = 0; i + 3 < size; ++i) {
    if (!start_code(p, i, size)) continue;
    const uint8_t code = p[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      if (headers == size) headers = i;
    } else if (code == 0x00) {
      cuts.push_back(headers != size ? headers : i);
      headers = size;
    } else if (code >= 0x01 && code <= 0xAF) {
      headers = size;
    }
  }
  return cuts;
}

int count_pictures(const std::vector<uint8_t>& s) {
  int n = 0;
  for (size_t i = 0; i + 3 < s.size(); ++i) n += start_code(s.data(), i, s.size()) && !s[i + 3];
  return n;
}

[[noreturn]] void fail(const char* what, int a, int b) {
  std::fprintf(stderr, "pre-encoded puts: %s (%d, %d)\n", what, a, b);
  std::abort();
}

}  // namespace

int fuzz_pre_encoded_puts(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  const bool mpeg2 = !(choice & 1), on_request = choice & 2, pixels = choice & 4,
             threaded = choice & 8;
  mpeg_v_settings s = tarnenc_test::pass_through_settings(mpeg2, kW, kH, 2000000, 40, threaded);
  EncoderContext* enc = tarnEncNew(resolve, &s, 0, -1, 0, 0);
  if (!enc) fail("settings refused", 0, 0);
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open(16384);
  if (tarnEncInit(enc, &out->bs, on_request ? INIT_RAW_DECODE_ON_REQUEST : 0, nullptr) != 0)
    fail("Init failed", 0, 0);
  std::vector<uint8_t> frame(size_t(kW) * kH * 3 / 2, 0x80);
  std::vector<size_t> cuts = cuts_of(data, size);
  if (cuts.empty() || cuts.front() != 0) cuts.insert(cuts.begin(), 0);
  int accepted = 0;
  bool refused = false;
  for (size_t k = 0; k < cuts.size() && k < kMaxPuts; ++k) {
    const size_t end = k + 1 < cuts.size() ? cuts[k + 1] : size;
    RawPictureDesc d{};
    d.flags = (on_request && (data[cuts[k]] & 1)) ? RAW_PICTURE_DECODE_ALWAYS : 0;
    d.data = data + cuts[k];
    d.size = int32_t(end - cuts[k]);
    void* opts[1] = {&d};
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + k * 13);
    const int r = tarnEncPutFrame(enc, pixels ? frame.data() : nullptr, kW, kW, kH,
                                  TARNENC_FOURCC('I', '4', '2', '0'), PUT_RAW_PICTURE, opts);
    if (r != 0 && r != 2) fail("a put answered neither 0 nor 2", int(k), r);
    accepted += r == 0;
    refused = refused || r == 2;
  }
  const int done = tarnEncDone(enc, 0);
  tarnEncFree(enc);
  const int written = count_pictures(out->bytes);
  tarnhost::memory_stream_close(out);
  // Done answers 2 for a failure met on the way (the puts from then on said so).
  if (done != 0 && done != 2) fail("Done answered", done, 0);
  refused = refused || done == 2;
  // Every frame that answered 0 is in the stream, unless the encoder failed
  // (its puts answer 2 from then on, and frames queued before may be lost).
  if (written > accepted || (written < accepted && !refused))
    fail("pictures written differ from the puts that answered 0", written, accepted);
  return 0;
}
