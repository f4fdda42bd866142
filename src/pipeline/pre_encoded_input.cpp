// The put thread's side of pre-encoded pictures: the headers in front of and
// after the picture start code are read inside the host's bytes only, the
// picture is checked against the encoder's stream, and its bytes are stored
// in the raw-picture FIFO of its type with a tag naming the frame.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "coding/vlc_tables.h"
#include "common/coding_tables.h"
#include "common/context.h"
#include "common/picture_type.h"
#include "passthrough/ring_fifo.h"
#include "pipeline/frame_input.h"
#include "pipeline/pre_encoded.h"
#include "pipeline/sequencer.h"
#include "pipeline/source_queue.h"

namespace tarnenc {

namespace {

// Bits of the host's bytes, most significant first; reads past the end give
// nothing and set `short_read`.
struct HostBits {
  const uint8_t* p;
  int64_t size;  // bytes
  int64_t pos;   // bit position
  bool short_read = false;
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      if ((pos >> 3) >= size) {
        short_read = true;
        return 0;
      }
      v = (v << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1);
    }
    return v;
  }
};

bool is_prefix(const uint8_t* p, int pos) { return !p[pos] && !p[pos + 1] && p[pos + 2] == 1; }

void settings_matrices(const EncoderContext* ctx, FrameMatrices* m) {
  std::memcpy(m->m, ctx->sequencer->saved_matrices, sizeof m->m);
}

// A matrix of 64 values in zig-zag order, 8 bits each. False when one is 0:
// no stream can state it (eight zero bits after a matrix's last bits would
// begin a start code) and no picture is coded with it.
bool read_matrix(HostBits& b, int16_t* raster) {
  bool usable = true;
  for (int i = 0; i < 64; ++i) {
    raster[zigzag_scan[i]] = int16_t(b.get(8));
    usable = usable && raster[zigzag_scan[i]] != 0;
  }
  return usable;
}

// Sequence header (ISO/IEC 13818-2 6.2.2.1) at h, `avail` bytes from its
// start code on. Taken only when every byte it announces is there: a header
// cut short is no header the pictures can rely on.
void read_sequence_header(PreEncodedInput& in, const uint8_t* h, int avail) {
  HostBits b{h, avail, 32};
  const int width = int(b.get(12)), height = int(b.get(12));
  b.get(4 + 4 + 18 + 1 + 10 + 1);  // aspect, rate, bit_rate, marker, vbv size, constrained
  FrameMatrices m;
  bool usable = true;
  const bool intra = b.get(1);
  if (intra)
    usable = read_matrix(b, m.m[0]);
  else
    std::copy(default_intra_matrix, default_intra_matrix + 64, m.m[0]);
  const bool non_intra = b.get(1);
  if (non_intra)
    usable = read_matrix(b, m.m[1]) && usable;
  else
    for (auto& v : m.m[1]) v = 16;
  if (b.short_read) return;
  in.bad_matrices = usable ? 0 : 1;
  // A sequence header sets the chroma matrices to the luma ones.
  std::memcpy(m.m[2], m.m[0], sizeof m.m[2]);
  std::memcpy(m.m[3], m.m[1], sizeof m.m[3]);
  in.matrices = m;
  in.width = width;
  in.height = height;
  in.chroma_format = 1;
}

// Sequence extension: chroma format and the size's high bits.
void read_sequence_extension(PreEncodedInput& in, const uint8_t* h, int avail) {
  HostBits b{h, avail, 36};
  b.get(8 + 1);  // profile_and_level, progressive_sequence
  const int chroma = int(b.get(2)), hx = int(b.get(2)), vx = int(b.get(2));
  if (b.short_read) return;
  in.chroma_format = chroma;
  in.width = (in.width & 0xfff) | (hx << 12);
  in.height = (in.height & 0xfff) | (vx << 12);
}

// Quant matrix extension: changes the matrices from this picture on.
void read_quant_matrix_extension(PreEncodedInput& in, const uint8_t* h, int avail) {
  HostBits b{h, avail, 36};
  FrameMatrices m = in.matrices;
  bool usable = true;
  if (b.get(1)) {
    usable = read_matrix(b, m.m[0]) && usable;
    std::memcpy(m.m[2], m.m[0], sizeof m.m[2]);
  }
  if (b.get(1)) {
    usable = read_matrix(b, m.m[1]) && usable;
    std::memcpy(m.m[3], m.m[1], sizeof m.m[3]);
  }
  if (b.get(1)) usable = read_matrix(b, m.m[2]) && usable;
  if (b.get(1)) usable = read_matrix(b, m.m[3]) && usable;
  if (b.short_read) return;
  in.matrices = m;
  if (!usable) in.bad_matrices = 1;
}

// Bytes of a picture header of this type, from its start code to its last
// fixed field (ISO/IEC 13818-2 6.2.3: I 62 bits, P 66, B 70).
int picture_header_bytes(int type) { return type == PICTURE_TYPE_I ? 8 : 9; }

// The picture coding extension between a picture header at `start` and its
// first slice: picture_structure (1 top field, 2 bottom field, 3 frame) and
// progressive_frame; structure 0 when there is none.
struct CodingExtension {
  int structure = 0;
  bool progressive_frame = false;
  bool repeat_first_field = false;
  uint8_t f_codes[3] = {};  // the extension's first three bytes (its id, then the f_codes)
};

CodingExtension coding_extension(const uint8_t* p, int size, int start) {
  CodingExtension e;
  for (int pos = start + 4; pos + 4 <= size; ++pos) {
    if (!is_prefix(p, pos)) continue;
    const uint8_t code = p[pos + 3];
    if ((code >= 0x01 && code <= 0xAF) || code == 0x00) break;
    if (code == 0xB5 && size - pos > 8 && (p[pos + 4] >> 4) == 8) {
      e.structure = p[pos + 6] & 3;
      e.progressive_frame = p[pos + 8] >> 7;
      e.repeat_first_field = (p[pos + 7] >> 1) & 1;
      std::memcpy(e.f_codes, p + pos + 4, sizeof e.f_codes);
      break;
    }
  }
  return e;
}

// A field picture at `start` and the field that completes its frame: the
// next picture of the data, of the other parity, and of a type that may
// follow (I then I or P; P then P; B then B). The second field's offset from
// `start`, or 0 when the data holds none.
int second_field_of(const uint8_t* p, int size, int start, int type, int structure) {
  for (int pos = start + 4; pos + 6 <= size; ++pos) {
    if (!is_prefix(p, pos) || p[pos + 3] != 0x00) continue;
    const int second = (p[pos + 5] >> 3) & 7;
    const bool follows = type == PICTURE_TYPE_I
                             ? (second == PICTURE_TYPE_I || second == PICTURE_TYPE_P)
                             : second == type;
    if (size - pos < picture_header_bytes(second) || !follows) return 0;
    const int other = structure == 1 ? 2 : 1;
    return coding_extension(p, size, pos).structure == other ? pos - start : 0;
  }
  return 0;
}

struct ParsedPicture {
  int start = -1;  // offset of the picture start code
  int type = 0;
  int temporal_reference = 0;
  bool closed_gop = false, broken_link = false;
  bool mpeg2 = false;         // a picture coding extension follows the header
  bool own_matrices = false;  // a quant matrix extension follows the header
  bool interlaced = false;    // progressive_frame 0, or a field picture
  bool field = false;         // picture_structure 1 or 2
  int second_field = 0;       // of a field: its second field's offset from `start`, or 0
  bool repeat_first_field = false;
  bool odd_f_codes = false;  // a vector range no picture of its type has
};

// f_code values a picture of this type can carry: 1..9 for each direction
// it predicts in, 15 for the others (ISO/IEC 13818-2 6.3.10).
bool usable_f_codes(int type, const uint8_t* ext) {
  const int f[4] = {ext[0] & 15, ext[1] >> 4, ext[1] & 15, ext[2] >> 4};
  for (int k = 0; k < 4; ++k) {
    const bool used = (k < 2 && type >= PICTURE_TYPE_P) || (k >= 2 && type == PICTURE_TYPE_B);
    if (used ? (f[k] < 1 || f[k] > 9) : f[k] != 15) return false;
  }
  return true;
}

// MPEG-1: forward_f_code (P and B) and backward_f_code (B) of the picture
// header, 1..7.
bool usable_mpeg1_f_codes(int type, const uint8_t* h, int avail) {
  if (type == PICTURE_TYPE_I) return true;
  HostBits b{h, avail, 61};
  b.get(1);  // full_pel_forward_vector
  const int forward = int(b.get(3));
  bool ok = forward >= 1;
  if (type == PICTURE_TYPE_B) {
    b.get(1);
    ok = ok && b.get(3) >= 1;
  }
  return ok && !b.short_read;
}

ParsedPicture parse_picture(PreEncodedInput& in, const uint8_t* p, int size) {
  ParsedPicture r;
  int pos = 0;
  // Headers in front of the picture start code.
  for (; pos + 4 <= size; ++pos) {
    if (!is_prefix(p, pos)) continue;
    const uint8_t code = p[pos + 3];
    const int avail = size - pos;
    if (code == 0x00) {
      r.start = pos;
      break;
    }
    if (code == 0xB3) {
      read_sequence_header(in, p + pos, avail);
    } else if (code == 0xB5 && avail > 4 && (p[pos + 4] >> 4) == 1) {
      read_sequence_extension(in, p + pos, avail);
    } else if (code == 0xB8 && avail > 7) {
      r.closed_gop = (p[pos + 7] >> 6) & 1;
      r.broken_link = (p[pos + 7] >> 5) & 1;
    }
  }
  if (r.start < 0 || size - r.start < 6) return ParsedPicture{};
  const uint8_t* h = p + r.start;
  r.type = (h[5] >> 3) & 7;
  r.temporal_reference = (h[4] << 2) | (h[5] >> 6);
  // The whole header must lie inside the host's bytes.
  if (r.type >= PICTURE_TYPE_I && r.type <= PICTURE_TYPE_B &&
      size - r.start < picture_header_bytes(r.type))
    return ParsedPicture{};
  // Extensions between the picture header and its first slice.
  for (pos = r.start + 4; pos + 4 <= size; ++pos) {
    if (!is_prefix(p, pos)) continue;
    const uint8_t code = p[pos + 3];
    if (code >= 0x01 && code <= 0xAF) break;
    if (code != 0xB5 || size - pos <= 4) continue;
    const int id = p[pos + 4] >> 4;
    if (id == 8) r.mpeg2 = true;
    if (id == 3) {
      r.own_matrices = true;
      read_quant_matrix_extension(in, p + pos, size - pos);
    }
  }
  const CodingExtension e = coding_extension(p, size, r.start);
  if (e.structure) {
    r.field = e.structure != 3;
    r.interlaced = r.field || !e.progressive_frame;
    if (r.field) r.second_field = second_field_of(p, size, r.start, r.type, e.structure);
    r.repeat_first_field = e.repeat_first_field;
    r.odd_f_codes = !usable_f_codes(r.type, e.f_codes);
  }
  if (!r.mpeg2) r.odd_f_codes = !usable_mpeg1_f_codes(r.type, h, size - r.start);
  return r;
}

// Whether the picture belongs to the stream the encoder writes; the reason
// for the message when it does not.
const char* stream_mismatch(const EncoderContext* ctx, const PreEncodedInput& in,
                            const ParsedPicture& pic) {
  const auto& s = ctx->params;
  if (in.width && (in.width != s.horizontal_size || in.height != s.vertical_size))
    return "picture size";
  if (pic.mpeg2 != (ctx->mpeg2_stream != 0)) return "MPEG version";
  if (pic.mpeg2 && in.chroma_format != s.chroma_format) return "chroma format";
  if (in.bad_matrices) return "quantiser matrix with a zero entry";
  return nullptr;
}

void refuse(EncoderContext* ctx, PreEncodedInput& in, const char* what) {
  if (in.warned) return;
  in.warned = 1;
  ctx->host_services.wrn_printf(
      "put_frame: a pre-encoded picture of frame %d does not fit the stream (%s); it is coded "
      "from the frame's pixels",
      ctx->sequencer->source_queue.put_count.load(), what);
}

void put_word(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void reset_pre_encoded_input(EncoderContext* ctx) {
  PreEncodedInput& in = ctx->sequencer->pre_encoded_input;
  settings_matrices(ctx, &in.matrices);
  in.width = in.height = 0;
  in.chroma_format = ctx->params.chroma_format;
  in.bad_matrices = 0;
}

RawStoreResult store_raw_picture(EncoderContext* ctx, SourceBuffer* buf, const RawPictureDesc* d,
                                 const char** unusable) {
  // Without the caller's `unusable` the frame is coded from its pixels: a
  // picture of another stream is reported once.
  auto not_used = [&](const char* what, bool report) {
    if (unusable)
      *unusable = what;
    else if (report)
      refuse(ctx, ctx->sequencer->pre_encoded_input, what);
    return RAW_NOT_USED;
  };
  if (!d) return not_used("no picture descriptor", false);
  if (!d->data || d->size <= 0) return not_used("no picture data", false);
  PreEncodedInput& in = ctx->sequencer->pre_encoded_input;
  const int size = d->size;
  const ParsedPicture pic = parse_picture(in, d->data, size);
  if (pic.type < PICTURE_TYPE_I || pic.type > PICTURE_TYPE_B)
    return pic.start >= 0 || pic.type ? not_used("picture type", true)
                                      : not_used("no picture header", false);
  if (const char* what = stream_mismatch(ctx, in, pic)) return not_used(what, true);
  // A field picture is half a frame: coded alone, the other field would be
  // black. The host hands over both fields of a frame in one put.
  if (pic.field && !pic.second_field)
    return not_used("a field without the field that completes its frame", true);
  uint32_t info = uint32_t(pic.temporal_reference << 8) | uint32_t(pic.type);
  if (pic.type == PICTURE_TYPE_I) {
    if (pic.broken_link) info |= RAW_INFO_BROKEN_LINK;
    if (pic.closed_gop) info |= RAW_INFO_CLOSED_GOP;
    if (ctx->recon_mode == 1 && (d->flags & RAW_PICTURE_CLOSED_GOP)) info |= RAW_INFO_CLOSED_GOP;
  }
  if (pic.own_matrices) info |= RAW_INFO_OWN_MATRICES;
  if (pic.interlaced) info |= RAW_INFO_INTERLACED;
  if (pic.field) info |= RAW_INFO_FIELD;
  if (pic.repeat_first_field) info |= RAW_INFO_REPEAT_FIRST_FIELD;
  if (pic.odd_f_codes) info |= RAW_INFO_ODD_HEADER;
  info |= d->flags & RAW_INFO_DECODE_ALWAYS;
  RingFifo* fifo =
      pic.type == PICTURE_TYPE_B ? ctx->sequencer->raw_fifo_B : ctx->sequencer->raw_fifo_ref;
  const int64_t stored = int64_t(kRawTagBytes) + size + kRawZeroBytes;
  // The library stores every picture itself: data the host says is stored
  // already was never stored by this instance, so the frame has none.
  uint8_t* block = nullptr;
  if (!(d->flags & 0x1000000) && fifo && stored <= INT32_MAX)
    block = static_cast<uint8_t*>(fifo_reserve(fifo, uint32_t(stored)));
  if (!block) {
    if (unusable)
      *unusable = (d->flags & 0x1000000) ? "its data was never stored" : "no room to store it";
    if (!(d->flags & 0x1000000)) {
      if (pic.type == PICTURE_TYPE_B)
        ctx->host_services.err_printf("no free space in raw_fifo_B, requested");
      else
        ctx->host_services.err_printf("no free space in raw_fifo_ref, requested %d",
                                      stored <= INT32_MAX ? int32_t(stored) : INT32_MAX);
    }
    return RAW_NOT_STORED;
  }
  const uint32_t serial = ++in.next_serial ? in.next_serial : ++in.next_serial;
  put_word(block, serial);
  put_word(block + 4, uint32_t(size));
  std::memcpy(block + kRawTagBytes, d->data, size_t(size));
  std::memset(block + kRawTagBytes + size, 0, kRawZeroBytes);
  fifo_commit(fifo, uint32_t(stored));
  buf->raw_serial = serial;
  buf->raw_stored_size = int32_t(stored);
  buf->raw_header_offset = pic.start;
  buf->raw_picture_info = int32_t(info);
  buf->raw_picture_size = size - pic.start;
  buf->raw_second_field = pic.second_field;
  buf->raw_tag = d->tag;
  buf->raw_matrices = in.matrices;
  return RAW_STORED;
}

}  // namespace tarnenc
