#include "field_streams.h"

#include <cstdlib>
#include <cstring>

namespace fieldstreams {

void BitPacker::put(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (used == 0) bytes.push_back(0);
    if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
    used = (used + 1) & 7;
  }
}

void BitPacker::align() { used = 0; }

void BitPacker::start_code(uint8_t code) {
  align();
  bytes.push_back(0);
  bytes.push_back(0);
  bytes.push_back(1);
  bytes.push_back(code);
}

void put_dc(BitPacker& b, int d, bool chroma) {
  int size = d == 0 ? 0 : std::abs(d) <= 1 ? 1 : std::abs(d) <= 3 ? 2 : 3;
  static const uint32_t luma[4][2] = {{0x4, 3}, {0x0, 2}, {0x1, 2}, {0x5, 3}};
  static const uint32_t chroma_codes[4][2] = {{0x0, 2}, {0x1, 2}, {0x2, 2}, {0x6, 3}};
  const uint32_t* code = chroma ? chroma_codes[size] : luma[size];
  b.put(code[0], static_cast<int>(code[1]));
  if (size) b.put(static_cast<uint32_t>(d > 0 ? d : d + (1 << size) - 1), size);
}

void put_motion(BitPacker& b, int v) {
  static const uint32_t codes[5][2] = {{0x1, 1}, {0x1, 2}, {0x1, 3}, {0x1, 4}, {0x3, 6}};
  const int m = std::abs(v);
  b.put(codes[m][0], static_cast<int>(codes[m][1]));
  if (m) b.put(v < 0 ? 1 : 0, 1);
}

void FieldStreamWriter::sequence() {
  b_.start_code(0xB3);
  b_.put(static_cast<uint32_t>(width()), 12);
  b_.put(static_cast<uint32_t>(height()), 12);
  b_.put(2, 4);  // 4:3
  b_.put(3, 4);  // 25 Hz
  b_.put(10000, 18);
  b_.put(1, 1);
  b_.put(112, 10);
  b_.put(0, 3);  // constrained, no matrices
  b_.start_code(0xB5);
  b_.put(1, 4);
  b_.put(shape_.chroma_format == 2 ? 0x85 : 0x48, 8);  // 4:2:2 or main profile, main level
  b_.put(0, 1);                                        // interlaced sequence
  b_.put(static_cast<uint32_t>(shape_.chroma_format), 2);
  b_.put(0, 4);
  b_.put(0, 12);
  b_.put(1, 1);
  b_.put(0, 8);
  b_.put(0, 8);
}

void FieldStreamWriter::gop(bool closed) {
  b_.start_code(0xB8);
  b_.put(0x1000, 25);  // time code 0 with its marker
  b_.put(closed ? 1 : 0, 1);
  b_.put(0, 1);
}

void FieldStreamWriter::intra_frame(int temporal_reference, int seed) {
  picture_header(1, temporal_reference, 3);
  intra_slices(seed, true);
}

void FieldStreamWriter::sequence_end() { b_.start_code(0xB7); }

void FieldStreamWriter::picture_header(int type, int temporal_reference, int structure) {
  b_.start_code(0x00);
  b_.put(static_cast<uint32_t>(temporal_reference), 10);
  b_.put(static_cast<uint32_t>(type), 3);
  b_.put(0xFFFF, 16);
  if (type >= 2) b_.put(0xF, 4);  // full_pel 0, forward_f_code 7
  if (type == 3) b_.put(0xF, 4);
  b_.put(0, 1);  // extra_bit_picture
  b_.start_code(0xB5);
  b_.put(8, 4);
  const uint32_t fwd = type >= 2 ? 1 : 15, bwd = type == 3 ? 1 : 15;
  b_.put(fwd, 4);
  b_.put(fwd, 4);
  b_.put(bwd, 4);
  b_.put(bwd, 4);
  b_.put(0, 2);  // intra_dc_precision 8 bits
  b_.put(static_cast<uint32_t>(structure), 2);
  b_.put(structure == 3 ? 1 : 0, 1);  // top_field_first: 0 in a field picture
  b_.put(0, 1);                       // frame_pred_frame_dct
  b_.put(0, 6);  // concealment, q_scale_type, intra_vlc, alternate_scan, rff, chroma_420_type
  b_.put(0, 1);  // progressive_frame
  b_.put(0, 1);  // composite_display_flag
}

// DC-only intra macroblocks of gently varied brightness and colour.
void FieldStreamWriter::intra_slices(int seed, bool frame) {
  const int blocks = shape_.chroma_format == 2 ? 8 : 6;
  for (int r = 0; r < (frame ? 2 : 1) * shape_.field_mb_rows; ++r) {
    b_.start_code(static_cast<uint8_t>(r + 1));
    b_.put(8, 5);  // quantiser_scale_code
    b_.put(0, 1);
    for (int m = 0; m < shape_.mb_cols; ++m) {
      b_.put(1, 1);                                        // macroblock_address_increment 1
      b_.put(1, 1);                                        // intra
      if (frame) b_.put(static_cast<uint32_t>(m & 1), 1);  // dct_type
      for (int k = 0; k < blocks; ++k) {
        put_dc(b_, ((seed + 3 * m + 5 * r + 7 * k) % 15) - 7, k >= 4);
        b_.put(0x2, 2);  // end of block
      }
    }
  }
}

void FieldStreamWriter::predicted_slices(int type, bool bottom, int seed, Select select,
                                         bool dual_prime) {
  const int cols = shape_.mb_cols, rows = shape_.field_mb_rows;
  // Horizontal components keep the block inside the picture (decoders differ
  // outside it), vertical ones inside the field.
  auto safe_h = [&](int m, int s) {
    int h = (s % 5) - 2;
    if (m == 0 && h < 0) h = -h;
    if (m == cols - 1 && h > 0) h = -h;
    return h;
  };
  auto safe_v = [&](int r, int s) {
    return r == 0 ? s % 2 : r == rows - 1 ? -(s % 2) : (s % 3) - 1;
  };
  const int own = bottom ? 1 : 0;
  auto field_select = [&](int pick) {
    switch (select) {
      case Select::first_field_only:
        return 1 - own;
      case Select::same_parity_only:
        return own;
      default:
        return pick & 1;
    }
  };
  // A motion code carries the difference to the vector predictor (reset at
  // every slice): vectors are written as the predictor makes them.
  int pmv[2][2][2];
  auto vector = [&](int r, int s, int h, int v) {
    put_motion(b_, h - pmv[r][s][0]);
    put_motion(b_, v - pmv[r][s][1]);
    pmv[r][s][0] = h;
    pmv[r][s][1] = v;
  };
  // One vector of a field picture predicts both: the second takes the first's.
  auto one_vector = [&](int s) {
    pmv[1][s][0] = pmv[0][s][0];
    pmv[1][s][1] = pmv[0][s][1];
  };
  for (int r = 0; r < rows; ++r) {
    b_.start_code(static_cast<uint8_t>(r + 1));
    b_.put(8, 5);
    b_.put(0, 1);
    std::memset(pmv, 0, sizeof pmv);
    for (int m = 0; m < cols; ++m) {
      b_.put(1, 1);
      const int s = seed + 3 * m + 2 * r;
      if (type == 3) {
        b_.put(0x2, 2);  // interpolated, not coded
        b_.put(1, 2);    // field motion
        b_.put(static_cast<uint32_t>(m & 1), 1);
        vector(0, 0, safe_h(m, s), safe_v(r, s));
        one_vector(0);
        b_.put(static_cast<uint32_t>((m >> 1) & 1), 1);
        vector(0, 1, safe_h(m, s + 1), safe_v(r, s + 1));
        one_vector(1);
        continue;
      }
      b_.put(0x1, 3);  // motion forward, not coded
      int kind = m % 3;
      // The derived dual-prime vector reaches half a sample right of its
      // own: never at the last column.
      if (kind == 2 && (!dual_prime || select != Select::any || m == cols - 1)) kind = 0;
      if (kind == 0) {
        b_.put(1, 2);  // field motion
        b_.put(static_cast<uint32_t>(field_select(m + r + own)), 1);
        vector(0, 0, safe_h(m, s), safe_v(r, s));
        one_vector(0);
      } else if (kind == 1) {
        b_.put(2, 2);  // 16x8
        for (int half = 0; half < 2; ++half) {
          b_.put(static_cast<uint32_t>(field_select(half ^ own)), 1);
          vector(half, 0, safe_h(m, s + half),
                 r == 0 && half == 0 ? safe_v(0, s) : -((s + half) % 2));
        }
      } else {
        // The vertical differential cancels the parity correction, so the
        // derived vector stays inside the field.
        b_.put(3, 2);
        const int h = safe_h(m, s);
        put_motion(b_, h - pmv[0][0][0]);
        b_.put(0x2, 2);  // dmvector +1
        put_motion(b_, -pmv[0][0][1]);
        b_.put(bottom ? 0x3 : 0x2, 2);
        pmv[0][0][0] = h;
        pmv[0][0][1] = 0;
        one_vector(0);
      }
    }
  }
}

void FieldStreamWriter::field(int type, int temporal_reference, bool second, int seed,
                              Select select, bool dual_prime) {
  const bool bottom = shape_.top_field_first == second;
  picture_header(type, temporal_reference, bottom ? 2 : 1);
  if (type == 1)
    intra_slices(seed, false);
  else
    predicted_slices(type, bottom, seed, select, dual_prime);
}

std::vector<uint8_t> field_stream(const FieldStreamShape& shape) {
  FieldStreamWriter w(shape);
  w.sequence();
  int seed = 1;
  bool first_frame = true;
  for (const std::string& g : shape.gops) {
    w.gop(true);
    // Coded order: each reference, then the B frames shown before it.
    size_t last_ref = 0;
    for (size_t k = 0; k < g.size(); ++k) {
      if (g[k] == 'B') continue;
      const int tr = static_cast<int>(k);
      if (g[k] == 'P') {
        // Dual prime only where no B frame lies between the field and its reference.
        const bool adjacent = k == last_ref + 1;
        w.field(2, tr, false, seed++, Select::any, adjacent);
        w.field(2, tr, true, seed++, Select::any, adjacent);
      } else {
        w.field(1, tr, false, seed++);
        if (g[k] == 'i')
          w.field(1, tr, true, seed++);
        else
          w.field(2, tr, true, seed++, first_frame ? Select::first_field_only : Select::any);
      }
      first_frame = false;
      for (size_t j = last_ref + 1; j < k; ++j) {
        w.field(3, static_cast<int>(j), false, seed++);
        w.field(3, static_cast<int>(j), true, seed++);
      }
      last_ref = k;
    }
  }
  w.sequence_end();
  return w.bytes();
}

int frame_count(const FieldStreamShape& shape) {
  int n = 0;
  for (const std::string& g : shape.gops) n += static_cast<int>(g.size());
  return n;
}

}  // namespace fieldstreams
