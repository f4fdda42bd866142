/*
 * Prints the closing messages of an encode on standard error: a warning when the stream ran well
 * over the rate asked, and the pass-through counts.
 */
#include "report.h"

#include <cstdio>
#include <cstring>

namespace tool {

void warn_if_rate_not_kept(double asked_bps, uint64_t stream_bytes, long frames,
                           double frame_rate) {
  if (asked_bps <= 0 || frames <= 0 || frame_rate <= 0) return;
  // Bits over seconds: 1000000 bytes in 50 frames at 25 a second make 4 Mbit/s, which warns when 3
  // Mbit/s was asked (limit 3.75).
  const double kept = double(stream_bytes) * 8 / (frames / frame_rate);
  // A quarter above the rate asked is more than a rate control's overshoot
  // on a short clip.
  if (kept <= 1.25 * asked_bps) return;
  std::fprintf(stderr,
               "tarnenc: warning: the stream needed %.0f kbit/s, more than the %.0f kbit/s asked: "
               "these pictures cannot be coded in fewer bits\n",
               kept / 1000, asked_bps / 1000);
}

void print_pass_through_counts(const std::vector<uint8_t>& frame_stats) {
  int32_t n[3] = {0, 0, 0};
  // Words 2 to 4 are bytes 8 to 19; a shorter record leaves the counts at 0.
  if (frame_stats.size() >= 20) std::memcpy(n, frame_stats.data() + 8, sizeof n);
  std::fprintf(stderr,
               "tarnenc: pictures written through %d, coded afresh %d, repeated in place of an "
               "unusable one %d\n",
               int(n[0]), int(n[1]), int(n[2]));
}

}  // namespace tool
