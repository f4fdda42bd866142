#include "elementary_stream.h"

namespace tarnhost {

namespace {

bool prefix_at(const std::vector<uint8_t>& b, size_t i) {
  return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

void read_sequence_header(const std::vector<uint8_t>& b, size_t i, EsSequence* s) {
  if (i + 12 > b.size()) return;
  s->width = (b[i + 4] << 4) | (b[i + 5] >> 4);
  s->height = ((b[i + 5] & 15) << 8) | b[i + 6];
  s->aspect_ratio = b[i + 7] >> 4;
  s->frame_rate_code = b[i + 7] & 15;
  const uint32_t rate = (uint32_t(b[i + 8]) << 10) | (uint32_t(b[i + 9]) << 2) | (b[i + 10] >> 6);
  s->bit_rate = rate == 0x3FFFF ? 0 : int64_t(rate) * 400;
  s->vbv_buffer_size = ((b[i + 10] & 0x1F) << 5) | (b[i + 11] >> 3);
}

void read_sequence_extension(const std::vector<uint8_t>& b, size_t i, EsSequence* s) {
  if (i + 10 > b.size()) return;
  s->mpeg2 = true;
  s->profile_and_level = ((b[i + 4] & 15) << 4) | (b[i + 5] >> 4);
  s->progressive_sequence = (b[i + 5] >> 3) & 1;
  s->chroma_format = (b[i + 5] >> 1) & 3;
  s->width |= (((b[i + 5] & 1) << 1) | (b[i + 6] >> 7)) << 12;
  s->height |= ((b[i + 6] >> 5) & 3) << 12;
  const int64_t rate_ext = ((b[i + 6] & 0x1F) << 7) | (b[i + 7] >> 1);
  if (s->bit_rate) s->bit_rate += (rate_ext << 18) * 400;
  s->vbv_buffer_size |= b[i + 8] << 10;
}

// The picture coding extension after a picture header: picture_structure
// and top_field_first.
void read_picture_coding_extension(const std::vector<uint8_t>& b, size_t i, EsPicture* p,
                                   bool* top_field_first) {
  if (i + 8 >= b.size()) return;
  p->structure = b[i + 6] & 3;
  *top_field_first = p->structure == 3 ? (b[i + 7] >> 7) != 0 : p->structure == 1;
}

// Whether a field of type `second` may complete a frame whose first field is
// of type `first`: I then I or P, P then P, B then B.
bool completes(int first, int second) {
  return first == 1 ? (second == 1 || second == 2) : second == first;
}

// Both fields of a frame become one picture: a field followed at once by a
// field of the other parity that may complete its frame.
std::vector<EsPicture> pair_fields(const std::vector<EsPicture>& in) {
  std::vector<EsPicture> out;
  for (size_t k = 0; k < in.size(); ++k) {
    EsPicture p = in[k];
    const bool field = p.structure == 1 || p.structure == 2;
    if (field && k + 1 < in.size() && in[k + 1].begin == p.end &&
        in[k + 1].structure == 3 - p.structure && completes(p.type, in[k + 1].type)) {
      p.end = in[++k].end;
      p.field_pair = true;
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace

EsStream split_elementary_stream(const std::vector<uint8_t>& b) {
  EsStream out;
  bool seen_sequence = false;
  size_t unit_start = SIZE_MAX;  // first header of the picture being gathered
  bool in_picture = false;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (!prefix_at(b, i)) continue;
    const uint8_t code = b[i + 3];
    const bool starts_unit = code == 0xB3 || code == 0xB8 || code == 0x00 || code == 0xB7;
    if (starts_unit && in_picture) {
      out.pictures.back().end = i;
      in_picture = false;
    }
    if (code == 0xB3) {
      if (!seen_sequence) read_sequence_header(b, i, &out.sequence);
      seen_sequence = true;
      if (unit_start == SIZE_MAX) unit_start = i;
    } else if (code == 0xB5 && i + 4 < b.size() && (b[i + 4] >> 4) == 1) {
      if (out.pictures.empty()) read_sequence_extension(b, i, &out.sequence);
    } else if (code == 0xB5 && i + 4 < b.size() && (b[i + 4] >> 4) == 8 && in_picture) {
      bool top_first = true;
      read_picture_coding_extension(b, i, &out.pictures.back(), &top_first);
      if (out.pictures.size() == 1) out.sequence.top_field_first = top_first;
    } else if (code == 0xB8) {
      if (unit_start == SIZE_MAX) unit_start = i;
    } else if (code == 0x00) {
      EsPicture p;
      p.begin = unit_start == SIZE_MAX ? i : unit_start;
      p.type = i + 5 < b.size() ? (b[i + 5] >> 3) & 7 : 0;
      out.pictures.push_back(p);
      unit_start = SIZE_MAX;
      in_picture = true;
    }
    i += 3;
  }
  if (in_picture) out.pictures.back().end = b.size();
  out.pictures = pair_fields(out.pictures);
  if (!seen_sequence)
    out.error = "no sequence header";
  else if (out.pictures.empty())
    out.error = "no picture";
  // Display order: a reference is shown when the next reference arrives.
  bool held = false;
  size_t ref = 0;
  for (size_t k = 0; k < out.pictures.size(); ++k) {
    if (out.pictures[k].type == 3) {
      out.display_order.push_back(k);
      continue;
    }
    if (held) out.display_order.push_back(ref);
    ref = k;
    held = true;
  }
  if (held) out.display_order.push_back(ref);
  return out;
}

}  // namespace tarnhost
