// Elementary-stream front end of the pass-through decoder.
#include "passthrough/decoder/stream_decoder.h"

#include <cstring>

#include "passthrough/decoder/headers.h"

namespace tarnenc {

namespace {

// Turns a byte stream arriving in arbitrary pieces into pictures in display order. Bytes collect
// in pending until a sequence header with enough data behind it sets up the decoder; run then
// decodes as much as it can and drops what was consumed. Finished pictures reach the sink through
// picture_done, which holds back each reference picture until the next one is decoded. The order
// of calls is init, any number of feeds, finish to flush the tail and the last reference, then
// free.
constexpr size_t kSetupRoom = 300;  // bytes wanted after a sequence header to read its extension

// Position of the first sequence header code, or -1.
ptrdiff_t find_sequence_header(const std::vector<uint8_t>& b) {
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3)
      return static_cast<ptrdiff_t>(i);
  return -1;
}

bool setup_from_stream(StreamDecoder* s, size_t pos) {
  DecoderSetup setup;
  if (!read_sequence_setup(s->pending.data() + pos, s->pending.size() - pos, s->cpu_flags, &setup))
    return false;
  return setup_decoder(&s->dec, &s->ps, &setup) == 0;
}

}  // namespace

// Reads the sequence header (and its extension) into a set-up record, the
// way a picture driver's own sequence values describe its pictures.
bool read_sequence_setup(const uint8_t* data, size_t size, uint32_t cpu_flags,
                         DecoderSetup* setup_out) {
  // A throwaway decoder parses the headers, so the caller's decoder is not touched; both return
  // paths after this must delete it.
  DecoderContext* probe = new DecoderContext;
  DecoderParseState probe_ps;
  init_decoder(probe, &probe_ps);
  init_bit_reader(&probe->reader, data, static_cast<int32_t>(size));
  if (next_start_code(&probe->reader, 0xFFFFFF00u, 0x100u) != 0x1B3) {
    delete probe;
    return false;
  }
  flush_bits32(&probe->reader);
  parse_sequence_header(probe);
  uint32_t code = next_start_code(&probe->reader, 0xFFFFFF00u, 0x100u);
  if (code == 0x1B5) {
    flush_bits32(&probe->reader);
    // Identifier 1 is the sequence extension, which carries the MPEG-2 values. Any other extension
    // is left unparsed here.
    if (show_bits(&probe->reader, 4) == 1) parse_extension(probe);
  }
  DecoderSetup& setup = *setup_out;
  std::memset(&setup, 0, sizeof setup);
  setup.horizontal_size = probe->horizontal_size;
  setup.vertical_size = probe->vertical_size;
  setup.mpeg2 = probe->mpeg2;
  setup.progressive_sequence = probe->progressive_sequence;
  setup.chroma_format = probe->chroma_format;
  setup.cpu_flags = cpu_flags;
  setup.load_matrix[0] = static_cast<uint8_t>(probe->load_intra_quantiser_matrix);
  setup.load_matrix[1] = static_cast<uint8_t>(probe->load_non_intra_quantiser_matrix);
  const int32_t* m[4] = {probe->intra_quantiser_matrix, probe->non_intra_quantiser_matrix,
                         probe->chroma_intra_quantiser_matrix,
                         probe->chroma_non_intra_quantiser_matrix};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 64; ++i) setup.matrix[k][i] = static_cast<int16_t>(m[k][i]);
  delete probe;
  return true;
}

namespace {

// The planes point straight into the decoder's frame, so the sink gets no copy of its own.
void hand_out(StreamDecoder* s, const DecoderFrame& f) {
  const DecoderContext& d = s->dec;
  StreamPicture p;
  for (int c = 0; c < 3; ++c) {
    p.planes[c] = f.planes[c];
    p.strides[c] = d.stride[c];
  }
  p.width = d.store_horizontal_size;
  p.height = d.store_vertical_size;
  p.chroma_format = d.store_chroma_format;
  // Halved sizes round up: a 4:2:0 width of 45 gives 23 chroma samples. 4:2:2 halves the width but
  // keeps the full height.
  p.chroma_width = d.store_chroma_format == 3 ? p.width : (p.width + 1) / 2;
  p.chroma_height = d.store_chroma_format == 1 ? (p.height + 1) / 2 : p.height;
  p.picture_coding_type = f.header.word[DPH_PICTURE_CODING_TYPE];
  p.temporal_reference = f.header.word[DPH_TEMPORAL_REFERENCE];
  p.flags = f.flags;
  p.info = f.info;
  // Counts pictures even when no sink is set.
  ++s->pictures_out;
  if (s->sink) s->sink(s->user, p);
}

// After a finished picture: B pictures go out at once, a reference when the
// next reference has been decoded.
void picture_done(StreamDecoder* s) {
  DecoderContext& d = s->dec;
  // The target's flags pointer tells which frame was decoded into; frame[2] holds B pictures.
  if (d.target.flags == &d.frame[2].flags) {
    if (d.frame[2].flags & DEC_FRAME_DECODED) hand_out(s, d.frame[2]);
    return;
  }
  if (s->ref_waiting) hand_out(s, d.frame[1]);
  s->ref_waiting = (d.frame[0].flags & DEC_FRAME_DECODED) != 0;
}

void run(StreamDecoder* s, int32_t limit) {
  size_t offset = 0;
  while (offset < s->pending.size()) {
    const uint8_t* p = s->pending.data() + offset;
    int32_t n = static_cast<int32_t>(s->pending.size() - offset);
    int32_t r = decode_picture(&s->dec, &s->ps, &p, &n, limit);
    size_t next = static_cast<size_t>(p - s->pending.data());
    s->status_seen |= s->ps.status;
    bool done = (s->ps.status & DEC_PICTURE_DONE) != 0;
    if (done) picture_done(s);
    // The per-picture state must be reset before the next picture; decoding then goes on from the
    // first byte not consumed.
    if (done || r == DECODE_SEQUENCE_END) {
      reset_decoder_picture(&s->dec, &s->ps);
      offset = next;
      continue;
    }
    if (next == offset && r == 0) {
      // Stopped before a code with no picture open: let the next call take it.
      reset_decoder_picture(&s->dec, &s->ps);
      s->ps.stop_before = 0;
      const uint8_t* q = s->pending.data() + offset;
      int32_t m = static_cast<int32_t>(s->pending.size() - offset);
      decode_picture(&s->dec, &s->ps, &q, &m, limit);
      s->status_seen |= s->ps.status;
      if (s->ps.status & DEC_PICTURE_DONE) picture_done(s);
      next = static_cast<size_t>(q - s->pending.data());
      // Two attempts without progress mean more data is needed; without this exit the loop would
      // never end.
      if (next == offset) break;
    }
    offset = next;
    // The offset has been moved first, so bytes already consumed are dropped below and only the
    // unread rest waits for the next feed.
    if (r == DECODE_NEED_DATA || r == SLICE_NEED_DATA) break;
  }
  s->pending.erase(s->pending.begin(), s->pending.begin() + static_cast<ptrdiff_t>(offset));
}

bool try_setup(StreamDecoder* s, bool final_data) {
  // set_up is 0 while no header has been handled, 1 after success and -1 after failure; the
  // outcome is final until the next init.
  if (s->set_up) return s->set_up > 0;
  ptrdiff_t pos = find_sequence_header(s->pending);
  if (pos < 0) {
    // Keep the last three bytes: they may begin a start code.
    if (s->pending.size() > 3) s->pending.erase(s->pending.begin(), s->pending.end() - 3);
    return false;
  }
  // Setting up too early could miss the extension and take an MPEG-2 stream for MPEG-1. At the end
  // of the stream no more can come, so it goes ahead.
  if (!final_data && s->pending.size() - static_cast<size_t>(pos) < kSetupRoom) return false;
  // Bytes before the header are dropped, but the header itself stays in pending and is parsed
  // again by run.
  s->pending.erase(s->pending.begin(), s->pending.begin() + pos);
  s->set_up = setup_from_stream(s, 0) ? 1 : -1;
  if (s->set_up > 0) reset_decoder_picture(&s->dec, &s->ps);
  return s->set_up > 0;
}

}  // namespace

void stream_decoder_init(StreamDecoder* s, uint32_t cpu_flags, StreamPictureSink sink, void* user) {
  std::memset(&s->dec, 0, sizeof s->dec);
  std::memset(&s->ps, 0, sizeof s->ps);
  s->pending.clear();
  s->cpu_flags = cpu_flags;
  s->set_up = 0;
  s->ref_waiting = 0;
  s->status_seen = 0;
  s->pictures_out = 0;
  s->sink = sink;
  s->user = user;
}

// Returns 2 once setup has failed, and 0 otherwise, also while still waiting for a sequence
// header.
int32_t stream_decoder_feed(StreamDecoder* s, const uint8_t* bytes, size_t n) {
  if (s->set_up < 0) return 2;
  s->pending.insert(s->pending.end(), bytes, bytes + n);
  if (!try_setup(s, false)) return s->set_up < 0 ? 2 : 0;
  run(s, 0);
  return 0;
}

int32_t stream_decoder_finish(StreamDecoder* s) {
  if (!try_setup(s, true)) return s->set_up < 0 ? 2 : 0;
  // A sequence end code ends the last picture; the zero bytes behind it give
  // the decoder's look-ahead room, and the limit lets a short slice end there.
  static const uint8_t kTail[4] = {0, 0, 1, 0xB7};
  s->pending.insert(s->pending.end(), kTail, kTail + 4);
  s->pending.insert(s->pending.end(), 1024, 0);
  // The limit of 1028 is the length of the appended tail: 4 code bytes plus 1024 zeros.
  run(s, 1028);
  // The last reference has no successor to push it out, and as the newest one it is still in
  // frame[0].
  if (s->ref_waiting) hand_out(s, s->dec.frame[0]);
  s->ref_waiting = 0;
  s->pending.clear();
  return 0;
}

void stream_decoder_free(StreamDecoder* s) {
  destroy_decoder(&s->dec, &s->ps);
  s->pending.clear();
  s->pending.shrink_to_fit();
}

}  // namespace tarnenc
