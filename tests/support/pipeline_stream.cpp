#include "pipeline_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pipetest {

namespace {

const double kFrameRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

struct Bits {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;  // bit position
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
      r.get(4);
      s.seq.frame_rate_code = int(r.get(4));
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
        s.seq.bit_rate = (s.seq.bit_rate / 400 + (ext << 18)) * 400;
        s.seq.vbv_buffer_size |= vbv_ext << 10;
      } else if (id == 8 && cur) {  // picture coding extension
        r.get(16);  // f_codes
        r.get(2);   // intra_dc_precision
        r.get(2);   // picture_structure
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
  if (cur && !cur->end) cur->end = n;
  if (!s.sequence_headers) s.error = "no sequence header";
  else if (s.pictures.empty()) s.error = "no picture";
  return s;
}

std::vector<size_t> display_order(const StreamInfo& s) {
  std::vector<size_t> order;
  size_t gop_begin = 0;
  for (size_t i = 0; i <= s.pictures.size(); ++i) {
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
  for (size_t i : display_order(s)) t += " IPBD"[std::min(s.pictures[i].type, 4)];
  return t;
}

namespace {

// Display duration of a picture in seconds (frame pictures; 13818-2 6.3.10).
double picture_period(const StreamInfo& s, const PictureInfo& p) {
  const double T = 1.0 / s.seq.frame_rate;
  if (!s.seq.mpeg2 || !p.repeat_first_field) return T;
  if (s.seq.progressive_sequence) return p.top_field_first ? 3 * T : 2 * T;
  return 1.5 * T;
}

}  // namespace

BufferCheck check_cbr_buffer(const std::vector<uint8_t>& bytes, const StreamInfo& s, double ticks) {
  BufferCheck c;
  (void)bytes;
  const double R = double(s.seq.bit_rate);
  const double size = double(s.seq.vbv_buffer_size) * 16384;
  if (R <= 0 || s.pictures.empty()) {
    c.ok = false;
    c.problem = "no bit rate or no pictures";
    return c;
  }
  // Decoding time of picture 0 from its vbv_delay; later pictures follow in
  // display periods of the previously decoded picture (13818-2 C.9-C.12: the
  // decoding interval is the display period of the picture before in coded
  // order when no B pictures interleave... for frame pictures it is the
  // period of the previous picture in coded order).
  const PictureInfo& p0 = s.pictures[0];
  double t = (double(p0.start + 4) * 8) / R + p0.vbv_delay / 90000.0;
  c.min_level = size;
  double ref_period = -1;  // display period of the last reference before the previous picture
  for (size_t k = 0; k < s.pictures.size(); ++k) {
    const PictureInfo& p = s.pictures[k];
    if (k > 0) {
      // C.9: after a B picture the next one is decoded when the B picture's
      // display ends; after a reference, when the display of the reference
      // before it ends (the one shown while the new reference waits).
      const PictureInfo& prev = s.pictures[k - 1];
      const double prev_period = picture_period(s, prev);
      if (prev.type == 3) {
        t += prev_period;
      } else {
        t += ref_period >= 0 ? ref_period : prev_period;
        ref_period = prev_period;
      }
    }
    // vbv_delay chain: the delay this picture states against the model time
    const double arrive_sc = double(p.start + 4) * 8 / R;
    const double stated = arrive_sc + p.vbv_delay / 90000.0;
    if (p.vbv_delay != 0xFFFF && std::fabs(stated - t) * 90000 > ticks) {
      if (c.vbv_delay_mismatches++ == 0 && c.problem.empty()) {
        char m[160];
        std::snprintf(m, sizeof m, "picture %zu: vbv_delay %d, the chain gives %.1f", k, p.vbv_delay,
                      (t - arrive_sc) * 90000);
        c.problem = m;
      }
    }
    // All bits of the picture have arrived by its decoding time.
    const double last_bit = double(p.end) * 8 / R;
    if (last_bit > t + 1e-9) {
      c.ok = false;
      if (c.problem.empty() || c.vbv_delay_mismatches) {
        char m[160];
        std::snprintf(m, sizeof m, "underflow at picture %zu: last bit at %.6f s, decoded at %.6f s", k, last_bit, t);
        c.problem = m;
      }
      break;
    }
    // Occupancy just before removal: bits arrived by t minus bits removed before.
    const double arrived = std::min(t * R, double(bytes.size()) * 8);
    const double removed_before = double(p.unit_start) * 8;
    const double level = arrived - removed_before;
    c.max_level = std::max(c.max_level, level);
    if (k == 0) c.first_level = level;
    const double after = level - double(p.end - p.unit_start) * 8;
    c.last_level = after;
    c.min_level = std::min(c.min_level, after);
    if (level > size + 1) {
      c.ok = false;
      char m[160];
      std::snprintf(m, sizeof m, "overflow at picture %zu: %.0f bits in a buffer of %.0f", k, level, size);
      c.problem = m;
      break;
    }
  }
  if (c.vbv_delay_mismatches) c.ok = false;
  return c;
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
      std::snprintf(m, sizeof m, "underflow at picture %zu: %.0f bits needed, %.0f in the buffer", k, bits, level);
      c.problem = m;
      return c;
    }
    level -= bits;
    c.min_level = std::min(c.min_level, level);
    level = std::min(size, level + peak * picture_period(s, p));
  }
  return c;
}

}  // namespace pipetest
