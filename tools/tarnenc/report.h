// What the host says when an encode is over.
#pragma once

#include <cstdint>
#include <vector>

namespace tool {

// A bit rate asked on the command line that the stream did not keep: the
// rate control cannot code the pictures in fewer bits than the lowest
// quantiser scale gives, so the stream comes out at a higher rate. Said as a
// warning, never silently.
void warn_if_rate_not_kept(double asked_bps, uint64_t stream_bytes, long frames, double frame_rate);

// What became of the pre-encoded pictures, from the encoder's last
// statistics record (NOTIFY_FRAME_STATS, words 2 to 4): one line.
void print_pass_through_counts(const std::vector<uint8_t>& frame_stats);

}  // namespace tool
