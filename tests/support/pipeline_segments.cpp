/*
 * Measures decoder buffer occupancy against the rates the stream itself declares. The raw bytes
 * are scanned for sequence headers to get the rate segments, an arrival clock built from them
 * converts between bit positions and seconds, and the parsed pictures are walked in coded order
 * against that clock. The bytes and the parsed pictures must describe the same stream, because
 * picture offsets are looked up directly on the clock.
 */
#include "pipeline_segments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pipetest {

namespace {

// Arrival of the stream's bits over piecewise constant rates.
struct Arrival {
  // Parallel arrays with one entry per segment. Both lookups read entry 0 unconditionally, so they
  // need at least one segment.
  std::vector<double> start_bits, start_time, rate;
  double total_bits = 0;

  Arrival(const std::vector<RateSegment>& segs, size_t bytes) : total_bits(double(bytes) * 8) {
    double t = 0;
    for (size_t k = 0; k < segs.size(); ++k) {
      const double b = double(segs[k].start) * 8;
      // The bits up to this boundary arrived at the previous segment's rate, so it is used before
      // the new one is pushed: 4,000,000 bits at 4 Mbit/s put the second segment at 1.0 s.
      if (k > 0) t += (b - start_bits.back()) / rate.back();
      start_bits.push_back(b);
      start_time.push_back(t);
      rate.push_back(segs[k].bit_rate);
    }
  }
  // Seconds at which bit `b` has arrived.
  double time_of(double b) const {
    size_t k = 0;
    while (k + 1 < start_bits.size() && start_bits[k + 1] <= b) ++k;
    return start_time[k] + (b - start_bits[k]) / rate[k];
  }
  // Bits arrived by time t (at most the whole stream).
  double bits_by(double t) const {
    size_t k = 0;
    while (k + 1 < start_time.size() && start_time[k + 1] <= t) ++k;
    return std::min(total_bits, start_bits[k] + (t - start_time[k]) * rate[k]);
  }
};

}  // namespace

std::vector<RateSegment> rate_segments(const std::vector<uint8_t>& b) {
  std::vector<RateSegment> segs;
  for (size_t i = 0; i + 11 < b.size(); ++i) {
    if (b[i] || b[i + 1] || b[i + 2] != 1 || b[i + 3] != 0xB3) continue;
    // bit_rate_value: 18 bits after 12 + 12 + 4 + 4 bits of the header
    const uint32_t v =
        (uint32_t(b[i + 8]) << 10) | (uint32_t(b[i + 9]) << 2) | (uint32_t(b[i + 10]) >> 6);
    uint64_t value = v;
    // MPEG-2: the sequence extension that follows carries the upper 12 bits.
    for (size_t j = i + 12; j + 9 < b.size() && j < i + 12 + 140; ++j) {
      if (b[j] || b[j + 1] || b[j + 2] != 1) continue;
      if (b[j + 3] == 0xB5 && (b[j + 4] >> 4) == 1) {
        const uint32_t ext = ((uint32_t(b[j + 6]) & 0x1F) << 7) | (uint32_t(b[j + 7]) >> 1);
        value |= uint64_t(ext) << 18;
      }
      // Only the first start code after the header counts; if it is not a sequence extension, the
      // 18-bit value stands alone.
      break;
    }
    const uint64_t rate = value * 400;
    if (segs.empty() || double(rate) != segs.back().bit_rate)
      segs.push_back({segs.empty() ? 0 : i, double(rate)});
  }
  return segs;
}

BufferCheck check_cbr_segments(const std::vector<uint8_t>& bytes, const StreamInfo& s,
                               double ticks) {
  BufferCheck c;
  const std::vector<RateSegment> segs = rate_segments(bytes);
  const double size = double(s.seq.vbv_buffer_size) * 16384;
  if (segs.empty() || s.pictures.empty() || segs.front().bit_rate <= 0) {
    c.ok = false;
    c.problem = "no bit rate or no pictures";
    return c;
  }
  const Arrival a(segs, bytes.size());
  const PictureInfo& p0 = s.pictures[0];
  double t = a.time_of(double(p0.start + 4) * 8) + p0.vbv_delay / 90000.0;
  c.min_level = size;
  double ref_period = -1;
  for (size_t k = 0; k < s.pictures.size(); ++k) {
    const PictureInfo& p = s.pictures[k];
    if (k > 0) {
      const PictureInfo& prev = s.pictures[k - 1];
      const double prev_period = picture_period(s, prev);
      if (prev.type == 3) {
        t += prev_period;
      } else {
        // A reference picture is displayed when the next one is decoded, so the gap after it is
        // the period of the reference before it; the first uses its own. References lasting 1.5T
        // and then T are both followed by gaps of 1.5T.
        t += ref_period >= 0 ? ref_period : prev_period;
        ref_period = prev_period;
      }
    }
    const double arrive_sc = a.time_of(double(p.start + 4) * 8);
    if (p.vbv_delay != 0xFFFF && std::fabs(arrive_sc + p.vbv_delay / 90000.0 - t) * 90000 > ticks) {
      // A mismatch does not end the walk: all are counted, the first is described, and ok is
      // cleared after the loop.
      if (c.vbv_delay_mismatches++ == 0 && c.problem.empty()) {
        char m[160];
        std::snprintf(m, sizeof m, "picture %zu: vbv_delay %d, the schedule gives %.1f", k,
                      p.vbv_delay, (t - arrive_sc) * 90000);
        c.problem = m;
      }
    }
    const double last_bit = a.time_of(double(p.end) * 8);
    if (last_bit > t + 1e-9) {
      c.ok = false;
      char m[160];
      std::snprintf(m, sizeof m, "underflow at picture %zu: last bit at %.6f s, decoded at %.6f s",
                    k, last_bit, t);
      c.problem = m;
      break;
    }
    // Everything before unit_start has already left with earlier pictures, so subtracting it
    // leaves the occupancy just before this removal.
    const double level = a.bits_by(t) - double(p.unit_start) * 8;
    c.max_level = std::max(c.max_level, level);
    if (k == 0) c.first_level = level;
    const double after = level - double(p.end - p.unit_start) * 8;
    c.last_level = after;
    c.min_level = std::min(c.min_level, after);
    if (level > size + 1) {
      c.ok = false;
      char m[160];
      std::snprintf(m, sizeof m, "overflow at picture %zu: %.0f bits in a buffer of %.0f", k, level,
                    size);
      c.problem = m;
      break;
    }
  }
  if (c.vbv_delay_mismatches) c.ok = false;
  return c;
}

}  // namespace pipetest
