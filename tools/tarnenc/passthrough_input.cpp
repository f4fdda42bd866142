/*
 * Turns a pre-encoded stream into what an encode needs: its bytes in memory, a picture format, an
 * adjusted settings record and two bit rates. Apart from the file reader, the functions work on a
 * sequence header and picture list already parsed by the caller, and they share no state. A
 * refusal comes back as text, either through *why with a false result or as the string
 * take_stream_sequence returns.
 */
#include "passthrough_input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "settings_change.h"

namespace tool {

// Appends to *out, so bytes already there stay in front. An empty file succeeds and adds nothing.
bool read_stream_file(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error, so ferror tells them apart, and it has to be
  // asked before fclose ends the stream.
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) *why = "read error";
  return !failed;
}

bool stream_picture_info(const tarnhost::EsSequence& q, tarnhost::Y4mInfo* info, std::string* why) {
  static const int kRates[9][2] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                   {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  // The range check also keeps the index into kRates within bounds; entry 0 only fills the place
  // of code 0.
  if (q.frame_rate_code < 1 || q.frame_rate_code > 8 || q.width <= 0 || q.height <= 0) {
    *why = "the sequence header is not usable";
    return false;
  }
  if (q.chroma_format != 1 && q.chroma_format != 2) {
    *why = "only 4:2:0 and 4:2:2 streams can be passed through";
    return false;
  }
  info->width = q.width;
  info->height = q.height;
  info->rate_num = kRates[q.frame_rate_code][0];
  info->rate_den = kRates[q.frame_rate_code][1];
  info->chroma = q.chroma_format == 2 ? 422 : 420;
  // Frames coded afresh keep the stream's field order.
  info->interlace = q.progressive_sequence ? 'p' : q.top_field_first ? 't' : 'b';
  return true;
}

namespace {

// The settings' profile and level codes (1 high, 4 main, 5 simple, 7 4:2:2;
// 4 high, 6 high-1440, 8 main, 10 low) of a profile_and_level_indication;
// false for escaped values other than the two 4:2:2 ones (ISO/IEC 13818-2
// 8.2) and for reserved ones.
bool stream_profile_level(int indication, int32_t* profile, int32_t* level) {
  if (indication == 0x85 || indication == 0x82) {
    *profile = 7;
    *level = indication == 0x85 ? 8 : 4;
    return true;
  }
  // Bits 4 to 6 hold the profile and the low four bits the level: 0x48 gives profile 4 and level
  // 8.
  const int p = (indication >> 4) & 7, l = indication & 15;
  if ((indication & 0x80) || p < 1 || p > 5 || (l != 4 && l != 6 && l != 8 && l != 10))
    return false;
  *profile = p;
  *level = l;
  return true;
}

double bits_of(const tarnhost::EsPicture& p) { return 8.0 * double(p.end - p.begin); }

}  // namespace

std::string take_stream_sequence(mpeg_v_settings* s, const tarnhost::EsSequence& q,
                                 bool preset_given) {
  // One flag says MPEG-1 and the other MPEG-2, so equal values mean that the preset and the stream
  // disagree.
  if (is_mpeg1_type(s->video_type) == q.mpeg2)
    return q.mpeg2 ? "the preset writes MPEG-1, the stream is MPEG-2"
                   : "the preset writes MPEG-2, the stream is MPEG-1";
  if (!q.mpeg2) return "";
  int32_t profile = 0, level = 0;
  const bool stated = stream_profile_level(q.profile_and_level, &profile, &level);
  if (q.chroma_format == 2 && (!stated || profile != 7)) {
    // A 4:2:2 stream is coded in the 4:2:2 profile, at the level its size needs.
    profile = 7;
    level = q.width <= 720 && q.height <= 608 ? 8 : 4;
  }
  auto take = [&](mpeg_v_settings* r) {
    r->chroma_format = q.chroma_format;
    // Without a stated or derived pair both codes are still 0, and the record keeps its own.
    if (stated || q.chroma_format == 2) {
      r->profile = profile;
      r->level = level;
    }
  };
  if (!preset_given) {
    take(s);
    if (q.vbv_buffer_size > 0) s->vbv_buffer_size = q.vbv_buffer_size;
    return "";
  }
  // With a chosen preset an equal chroma format changes nothing, not even profile and level. A
  // refused change leaves *s as it was, so the message below can still name the preset's format.
  if (s->chroma_format == q.chroma_format || change_if_allowed(s, take)) return "";
  return std::string("the preset codes 4:") + (s->chroma_format == 2 ? "2:2" : "2:0") +
         " and cannot take this 4:" + (q.chroma_format == 2 ? "2:2" : "2:0") +
         " stream; choose another preset, or none to take the stream's own set-up";
}

StreamRates measure_stream_rates(const tarnhost::EsStream& es, double frame_rate) {
  StreamRates r;
  const size_t n = es.pictures.size();
  // One second of pictures, rounded: 29.97 gives 30. The floor of 1 keeps the divisor below above
  // zero.
  const size_t window = std::max<size_t>(1, size_t(frame_rate + 0.5));
  double total = 0, in_window = 0;
  for (size_t k = 0; k < n; ++k) {
    total += bits_of(es.pictures[k]);
    in_window += bits_of(es.pictures[k]);
    if (k >= window) in_window -= bits_of(es.pictures[k - window]);
    // Until the window is full the sum is divided by the pictures seen so far: a first picture of
    // 100000 bits at 25 pictures a second counts as 2.5 Mbit/s.
    r.peak = std::max(r.peak, in_window * frame_rate / double(std::min(k + 1, window)));
  }
  auto round_up = [](double v) { return std::ceil(v / 400) * 400; };
  r.average = n ? round_up(total * frame_rate / double(n)) : 0;
  // Taking the larger value keeps the peak from falling below the average.
  r.peak = round_up(std::max(r.peak, r.average));
  return r;
}

}  // namespace tool
