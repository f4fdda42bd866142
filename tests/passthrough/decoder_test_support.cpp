#include "decoder_test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "passthrough/decoder/stream_decoder.h"

namespace dectest {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

std::vector<uint8_t> make_stream(const std::string& command, const std::string& path) {
  return oracle::oracle_make_stream(command, path);
}

namespace {

void collect(void* user, const tarnenc::StreamPicture& p) {
  Decoded* d = static_cast<Decoded*>(user);
  d->width = p.width;
  d->height = p.height;
  d->chroma_format = p.chroma_format;
  oracle::DecodedPicture out;
  for (int y = 0; y < p.height; ++y)
    out.y.insert(out.y.end(), p.planes[0] + y * p.strides[0],
                 p.planes[0] + y * p.strides[0] + p.width);
  for (int c = 1; c <= 2; ++c) {
    std::vector<uint8_t>& plane = c == 1 ? out.cb : out.cr;
    for (int y = 0; y < p.chroma_height; ++y)
      plane.insert(plane.end(), p.planes[c] + y * p.strides[c],
                   p.planes[c] + y * p.strides[c] + p.chroma_width);
  }
  d->pictures.push_back(std::move(out));
  d->infos.push_back(p.info);
}

}  // namespace

Decoded decode_stream(const std::vector<uint8_t>& stream, size_t chunk, uint32_t cpu_flags) {
  Decoded d;
  auto s = std::make_unique<tarnenc::StreamDecoder>();
  tarnenc::stream_decoder_init(s.get(), cpu_flags, collect, &d);
  for (size_t at = 0; at < stream.size(); at += chunk)
    tarnenc::stream_decoder_feed(s.get(), stream.data() + at, std::min(chunk, stream.size() - at));
  tarnenc::stream_decoder_finish(s.get());
  d.status = s->status_seen;
  tarnenc::stream_decoder_free(s.get());
  return d;
}

Difference compare(const Decoded& ours, const std::vector<oracle::DecodedPicture>& theirs) {
  Difference r;
  if (ours.pictures.size() != theirs.size()) {
    r.first_problem = "picture count " + std::to_string(ours.pictures.size()) + " against " +
                      std::to_string(theirs.size());
    return r;
  }
  for (size_t i = 0; i < theirs.size(); ++i) {
    const std::vector<uint8_t>* a[3] = {&ours.pictures[i].y, &ours.pictures[i].cb,
                                        &ours.pictures[i].cr};
    const std::vector<uint8_t>* b[3] = {&theirs[i].y, &theirs[i].cb, &theirs[i].cr};
    for (int c = 0; c < 3; ++c) {
      if (a[c]->size() != b[c]->size() || a[c]->empty()) {
        r.first_problem = "plane size differs in picture " + std::to_string(i);
        return r;
      }
      double se = 0;
      for (size_t k = 0; k < a[c]->size(); ++k) {
        int d = static_cast<int>((*a[c])[k]) - (*b[c])[k];
        se += d * d;
        if (std::abs(d) > r.max_diff) r.max_diff = std::abs(d);
      }
      double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a[c]->size() / se);
      if (psnr < r.worst_psnr) r.worst_psnr = psnr;
    }
  }
  return r;
}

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

namespace {

// dct_dc_differential with its size code (Tables B-12, B-13), |d| <= 7.
void put_dc(BitPacker& b, int d, bool chroma) {
  int size = d == 0 ? 0 : std::abs(d) <= 1 ? 1 : std::abs(d) <= 3 ? 2 : 3;
  static const uint32_t luma[4][2] = {{0x4, 3}, {0x0, 2}, {0x1, 2}, {0x5, 3}};
  static const uint32_t chroma_codes[4][2] = {{0x0, 2}, {0x1, 2}, {0x2, 2}, {0x6, 3}};
  const uint32_t* code = chroma ? chroma_codes[size] : luma[size];
  b.put(code[0], static_cast<int>(code[1]));
  if (size) b.put(static_cast<uint32_t>(d > 0 ? d : d + (1 << size) - 1), size);
}

// motion_code (Table B-10) for -2..2 with f_code 1 (no residual).
void put_motion(BitPacker& b, int v) {
  if (v == 0) return b.put(1, 1);
  int m = std::abs(v);
  b.put(m == 1 ? 0x1 : 0x1, m == 1 ? 2 : 3);  // 01s, 001s
  b.put(v < 0 ? 1 : 0, 1);
}

void picture(BitPacker& b, int tr, int type, int structure, int second) {
  b.start_code(0x00);
  b.put(static_cast<uint32_t>(tr), 10);
  b.put(static_cast<uint32_t>(type), 3);
  b.put(0xFFFF, 16);
  if (type >= 2) b.put(0xF, 4);  // full_pel 0, forward_f_code 7
  if (type == 3) b.put(0xF, 4);
  b.put(0, 1);  // extra_bit_picture
  b.start_code(0xB5);
  b.put(8, 4);
  int fwd = type >= 2 ? 1 : 15, bwd = type == 3 ? 1 : 15;
  b.put(static_cast<uint32_t>(fwd), 4);
  b.put(static_cast<uint32_t>(fwd), 4);
  b.put(static_cast<uint32_t>(bwd), 4);
  b.put(static_cast<uint32_t>(bwd), 4);
  b.put(0, 2);  // intra_dc_precision 8 bits
  b.put(static_cast<uint32_t>(structure), 2);
  b.put(1, 1);  // top_field_first
  b.put(0, 1);  // frame_pred_frame_dct
  b.put(0, 6);  // concealment, q_scale_type, intra_vlc, alternate_scan, rff, chroma_420_type
  b.put(0, 1);  // progressive_frame
  b.put(0, 1);  // composite_display_flag
  (void)second;
}

}  // namespace

std::vector<uint8_t> field_picture_stream() {
  BitPacker b;
  b.start_code(0xB3);
  b.put(64, 12);
  b.put(64, 12);
  b.put(1, 4);  // square samples
  b.put(3, 4);  // 25 Hz
  b.put(10000, 18);
  b.put(1, 1);
  b.put(112, 10);
  b.put(0, 3);  // constrained, no matrices
  b.start_code(0xB5);
  b.put(1, 4);
  b.put(0x48, 8);  // main profile, main level
  b.put(0, 1);     // interlaced sequence
  b.put(1, 2);     // 4:2:0
  b.put(0, 4);
  b.put(0, 12);
  b.put(1, 1);
  b.put(0, 8);
  b.put(0, 8);
  b.start_code(0xB8);
  b.put(0x1000, 25);  // time code 0 with its marker
  b.put(1, 1);        // closed_gop
  b.put(0, 1);

  const int mb_cols = 4, field_rows = 2;
  // The I field: DC-only intra macroblocks of varied brightness and colour.
  // frame: a frame picture of twice the rows (frame DCT chosen per macroblock).
  auto intra_field = [&](int seed, bool frame = false) {
    for (int r = 0; r < (frame ? 2 * field_rows : field_rows); ++r) {
      b.start_code(static_cast<uint8_t>(r + 1));
      b.put(8, 5);  // quantiser_scale_code
      b.put(0, 1);
      for (int m = 0; m < mb_cols; ++m) {
        b.put(1, 1);                                        // macroblock_address_increment 1
        b.put(1, 1);                                        // intra
        if (frame) b.put(static_cast<uint32_t>(m & 1), 1);  // dct_type
        for (int k = 0; k < 6; ++k) {
          int d = ((seed + 3 * m + 5 * r + 7 * k) % 15) - 7;
          put_dc(b, d, k >= 4);
          b.put(0x2, 2);  // end of block
        }
      }
    }
  };
  // Predicted fields: macroblock m of each row uses field, 16x8 or dual-prime
  // motion (P) or field motion in both directions (B). Vectors are small and
  // never leave the reference field (decoders differ outside it).
  auto safe_h = [&](int m, int s) {
    int h = (s % 5) - 2;
    if (m == 0 && h < 0) h = -h;
    if (m == mb_cols - 1 && h > 0) h = -h;
    return h;
  };
  auto safe_v = [&](int r, int s) { return r == 0 ? s % 2 : -(s % 2); };
  // own_frame_only: the second field of the first frame, which has no other
  // reference than its first field (the opposite parity).
  auto predicted_field = [&](int type, int bottom, int seed, bool own_frame_only = false) {
    for (int r = 0; r < field_rows; ++r) {
      b.start_code(static_cast<uint8_t>(r + 1));
      b.put(8, 5);
      b.put(0, 1);
      for (int m = 0; m < mb_cols; ++m) {
        b.put(1, 1);
        int s = seed + 3 * m + 2 * r;
        if (type == 2) {
          b.put(0x1, 3);  // motion forward, not coded
          int kind = own_frame_only ? m % 2 : m % 3;
          if (kind == 0) {
            b.put(1, 2);  // field motion
            b.put(static_cast<uint32_t>(own_frame_only ? 1 - bottom : (m + r + bottom) & 1), 1);
            put_motion(b, safe_h(m, s));
            put_motion(b, safe_v(r, s));
          } else if (kind == 1) {
            b.put(2, 2);  // 16x8
            for (int half = 0; half < 2; ++half) {
              b.put(static_cast<uint32_t>(own_frame_only ? 1 - bottom : half ^ bottom), 1);
              put_motion(b, safe_h(m, s + half));
              put_motion(b, safe_v(r, s + half));
            }
          } else {
            // Dual prime: the vertical differential cancels the parity
            // correction, so the derived vector stays inside the field.
            b.put(3, 2);
            put_motion(b, safe_h(m, s));
            b.put(0x2, 2);  // dmvector +1
            put_motion(b, 0);
            b.put(bottom ? 0x3 : 0x2, 2);
          }
        } else {
          b.put(0x2, 2);  // interpolated, not coded
          b.put(1, 2);    // field motion
          b.put(static_cast<uint32_t>(m & 1), 1);
          put_motion(b, safe_h(m, s));
          put_motion(b, safe_v(r, s));
          b.put(static_cast<uint32_t>((m >> 1) & 1), 1);
          put_motion(b, safe_h(m, s + 1));
          put_motion(b, safe_v(r, s + 1));
        }
      }
    }
  };
  picture(b, 0, 1, 1, 0);
  intra_field(1);
  picture(b, 0, 2, 2, 1);
  predicted_field(2, 1, 2, true);
  picture(b, 2, 2, 1, 0);
  predicted_field(2, 0, 3);
  picture(b, 2, 2, 2, 1);
  predicted_field(2, 1, 4);
  picture(b, 1, 3, 1, 0);
  predicted_field(3, 0, 5);
  picture(b, 1, 3, 2, 1);
  predicted_field(3, 1, 6);
  // A frame picture after the field pairs.
  picture(b, 3, 1, 3, 0);
  intra_field(7, true);
  b.start_code(0xB7);
  return b.bytes;
}

}  // namespace dectest
