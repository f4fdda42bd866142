#include "report.h"

#include <cstdio>

namespace tool {

void warn_if_rate_not_kept(double asked_bps, uint64_t stream_bytes, long frames,
                           double frame_rate) {
  if (asked_bps <= 0 || frames <= 0 || frame_rate <= 0) return;
  const double kept = double(stream_bytes) * 8 / (frames / frame_rate);
  // A quarter above the rate asked is more than a rate control's overshoot
  // on a short clip.
  if (kept <= 1.25 * asked_bps) return;
  std::fprintf(stderr,
               "tarnenc: warning: the stream needed %.0f kbit/s, more than the %.0f kbit/s asked: "
               "these pictures cannot be coded in fewer bits\n",
               kept / 1000, asked_bps / 1000);
}

}  // namespace tool
