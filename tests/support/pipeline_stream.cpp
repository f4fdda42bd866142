/*
 * Turns a video elementary stream into one record per picture, then derives display order, display
 * time and buffer behaviour from those records. The parse is a single forward scan for start codes
 * that carries the current picture and the offset of any headers waiting for the next one, so that
 * headers are charged to the picture they precede. The constant-rate check hands over to the
 * segment-based one, while the variable-rate check runs its own simulation here.
 */
#include "pipeline_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pipeline_segments.h"

namespace pipetest {

namespace {

const double kFrameRates[9] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                               50, 60000.0 / 1001, 60};

struct Bits {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;  // bit position
  // Reads k bits, most significant first, and advances. Past the end it yields zeros, so a
  // truncated header parses without reading out of bounds.
  uint32_t get(int k) {
    uint32_t v = 0;
    for (int i = 0; i < k; ++i, ++pos) {
      const size_t byte = pos >> 3;
      const uint32_t bit = byte < n ? (p[byte] >> (7 - (pos & 7))) & 1 : 0;
      v = (v << 1) | bit;
    }
    return v;
  }
};

}  // namespace

StreamInfo parse_stream(const std::vector<uint8_t>& b) {
  StreamInfo s;
  const size_t n = b.size();
  // SIZE_MAX means no header is waiting. The first sequence or GOP header after a picture sets it,
  // so a sequence header followed by a GOP header keeps the earlier offset.
  size_t unit_start = SIZE_MAX;
  bool pending_gop = false, closed = false, broken = false;
  PictureInfo* cur = nullptr;
  for (size_t i = 0; i + 3 < n; ++i) {
    if (b[i] || b[i + 1] || b[i + 2] != 1) continue;
    const uint8_t code = b[i + 3];
    Bits r{b.data() + i + 4, n - i - 4};
    if (code == 0xB3) {
      if (unit_start == SIZE_MAX) unit_start = i;
      s.sequence_headers++;
      s.seq.width = int(r.get(12));
      s.seq.height = int(r.get(12));
      s.seq.aspect_ratio = int(r.get(4));
      s.seq.frame_rate_code = int(r.get(4));
      // The code has 4 bits but the table ends at 8, so larger codes give a rate of 0.
      s.seq.frame_rate = s.seq.frame_rate_code <= 8 ? kFrameRates[s.seq.frame_rate_code] : 0;
      s.seq.bit_rate = uint64_t(r.get(18)) * 400;
      r.get(1);
      s.seq.vbv_buffer_size = r.get(10);
    } else if (code == 0xB5) {
      const uint32_t id = r.get(4);
      if (id == 1) {  // sequence extension
        s.seq.mpeg2 = true;
        s.seq.profile_level = int(r.get(8));
        s.seq.progressive_sequence = r.get(1);
        s.seq.chroma_format = int(r.get(2));
        s.seq.width |= int(r.get(2)) << 12;
        s.seq.height |= int(r.get(2)) << 12;
        const uint64_t ext = r.get(12);  // upper 12 bits of the 30-bit bit_rate_value
        r.get(1);
        const uint32_t vbv_ext = r.get(8);
        // Goes back to 400 bit/s units before adding the upper bits: an extension value of 1 adds
        // 262144 units, or 104,857,600 bit/s.
        s.seq.bit_rate = (s.seq.bit_rate / 400 + (ext << 18)) * 400;
        s.seq.vbv_buffer_size |= vbv_ext << 10;
      } else if (id == 8 && cur) {  // picture coding extension
        r.get(16);                  // f_codes
        r.get(2);                   // intra_dc_precision
        r.get(2);                   // picture_structure
        cur->top_field_first = r.get(1);
        r.get(1);  // frame_pred_frame_dct
        r.get(1);  // concealment
        cur->q_scale_type = int(r.get(1));
        r.get(1);  // intra_vlc_format
        r.get(1);  // alternate_scan
        cur->repeat_first_field = r.get(1);
        r.get(1);  // chroma_420_type
        cur->progressive_frame = r.get(1);
      }
    } else if (code == 0xB8) {
      if (unit_start == SIZE_MAX) unit_start = i;
      r.get(25);
      closed = r.get(1);
      broken = r.get(1);
      pending_gop = true;
    } else if (code == 0x00) {
      // The previous picture must be closed before emplace_back, which may reallocate the vector
      // and invalidate cur, and before unit_start is reset.
      if (cur) cur->end = unit_start != SIZE_MAX ? unit_start : i;
      s.pictures.emplace_back();
      cur = &s.pictures.back();
      cur->start = i;
      cur->unit_start = unit_start != SIZE_MAX ? unit_start : i;
      unit_start = SIZE_MAX;
      cur->temporal_reference = int(r.get(10));
      cur->type = int(r.get(3));
      cur->vbv_delay = int(r.get(16));
      cur->gop_start = pending_gop;
      // Unlike pending_gop, these two flags are not cleared, so every picture up to the next GOP
      // header carries them.
      cur->closed_gop = closed;
      cur->broken_link = broken;
      pending_gop = false;
    } else if (code >= 0x01 && code <= 0xAF && cur) {
      // slice: the vertical size extension is absent below 2800 lines
      const uint32_t q = r.get(5);
      if (cur->slice_quantisers.empty()) cur->first_slice_quantiser = int(q);
      cur->slice_quantisers.push_back(int(q));
      i += 4;
    } else if (code == 0xB7) {
      s.sequence_end = true;
      if (cur) cur->end = i;
      cur = nullptr;
    }
  }
  // An end of 0 means not set yet: without a sequence end code, the last picture runs to the end
  // of the data.
  if (cur && !cur->end) cur->end = n;
  if (!s.sequence_headers)
    s.error = "no sequence header";
  else if (s.pictures.empty())
    s.error = "no picture";
  return s;
}

std::vector<size_t> display_order(const StreamInfo& s) {
  std::vector<size_t> order;
  size_t gop_begin = 0;
  for (size_t i = 0; i <= s.pictures.size(); ++i) {
    // The extra pass at i == size flushes the last GOP, and i > gop_begin avoids an empty group
    // when a GOP header precedes the first picture. Coded temporal references 2, 0, 1 come out as
    // indices 1, 2, 0.
    if (i == s.pictures.size() || (i > gop_begin && s.pictures[i].gop_start)) {
      std::vector<size_t> g;
      for (size_t k = gop_begin; k < i; ++k) g.push_back(k);
      std::stable_sort(g.begin(), g.end(), [&](size_t a, size_t b) {
        return s.pictures[a].temporal_reference < s.pictures[b].temporal_reference;
      });
      order.insert(order.end(), g.begin(), g.end());
      gop_begin = i;
    }
  }
  return order;
}

std::string display_types(const StreamInfo& s) {
  std::string t;
  // Type 0 prints as a space, and types of 4 and above are clamped to D to stay inside the
  // literal.
  for (size_t i : display_order(s)) t += " IPBD"[std::min(s.pictures[i].type, 4)];
  return t;
}

double picture_period(const StreamInfo& s, const PictureInfo& p) {
  const double T = 1.0 / s.seq.frame_rate;
  if (!s.seq.mpeg2 || !p.repeat_first_field) return T;
  if (s.seq.progressive_sequence) return p.top_field_first ? 3 * T : 2 * T;
  // Outside progressive sequences the repeat adds one field, making three: 60 ms instead of 40 ms
  // at 25 frames per second.
  return 1.5 * T;
}

BufferCheck check_cbr_buffer(const std::vector<uint8_t>& bytes, const StreamInfo& s, double ticks) {
  // A constant-rate stream is the one-segment case of the piecewise arrival.
  return check_cbr_segments(bytes, s, ticks);
}

BufferCheck check_vbr_buffer(const std::vector<uint8_t>& bytes, const StreamInfo& s, double peak) {
  BufferCheck c;
  (void)bytes;  // a VBR check needs only the parsed picture sizes
  const double size = double(s.seq.vbv_buffer_size) * 16384;
  // The buffer fills at the peak rate until full; the first picture is
  // removed when it is full.
  double level = size;
  c.min_level = size;
  for (size_t k = 0; k < s.pictures.size(); ++k) {
    const PictureInfo& p = s.pictures[k];
    const double bits = double(p.end - p.unit_start) * 8;
    c.max_level = std::max(c.max_level, level);
    if (bits > level + 1) {
      c.ok = false;
      char m[160];
      std::snprintf(m, sizeof m, "underflow at picture %zu: %.0f bits needed, %.0f in the buffer",
                    k, bits, level);
      c.problem = m;
      return c;
    }
    level -= bits;
    c.min_level = std::min(c.min_level, level);
    // Capping at the buffer size means this model cannot overflow, so only underflow is tested.
    // From 1,835,008 bits, removing 400,000 and refilling for 40 ms at 8 Mbit/s gives 1,755,008.
    level = std::min(size, level + peak * picture_period(s, p));
  }
  return c;
}

}  // namespace pipetest
