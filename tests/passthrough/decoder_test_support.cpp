/*
 * Decodes a stream into tightly packed pictures and measures how far they are from another
 * decoder's. The stream decoder is fed in chunks and hands each finished picture to a callback,
 * which appends it to the result that the comparison later reads plane by plane. Input comes from
 * an encoder command or from a field-picture stream written here call by call.
 */
#include "decoder_test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "passthrough/decoder/stream_decoder.h"

namespace dectest {

// A file that cannot be opened yields an empty vector, the same as an empty file.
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
  // Rows are copied one at a time to leave out the stride padding, so planes can later be compared
  // by plain index.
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

// The decoder holds the address of d as its callback argument, so d must stay in place until the
// decoder is done. chunk must be above 0, or the loop would not advance; 10 bytes in chunks of 4
// are fed as 4, 4 and 2.
Decoded decode_stream(const std::vector<uint8_t>& stream, size_t chunk, uint32_t cpu_flags) {
  Decoded d;
  auto s = std::make_unique<tarnenc::StreamDecoder>();
  tarnenc::stream_decoder_init(s.get(), cpu_flags, collect, &d);
  for (size_t at = 0; at < stream.size(); at += chunk)
    tarnenc::stream_decoder_feed(s.get(), stream.data() + at, std::min(chunk, stream.size() - at));
  tarnenc::stream_decoder_finish(s.get());
  // The status is read after finishing, so that bits raised there can count, and before the
  // decoder is freed.
  d.status = s->status_seen;
  tarnenc::stream_decoder_free(s.get());
  return d;
}

Difference compare(const Decoded& ours, const std::vector<oracle::DecodedPicture>& theirs) {
  Difference r;
  // An early return leaves the remaining figures unmeasured: here they stay at 99 dB and 0, which
  // looks like a perfect match, so callers must check first_problem too.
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
      // Two empty planes count as a problem, since nothing would have been compared.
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
      // Identical planes would divide by zero, so they get 99. If every sample is off by 1, se
      // equals the plane size and the result is about 48.1 dB.
      double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a[c]->size() / se);
      if (psnr < r.worst_psnr) r.worst_psnr = psnr;
    }
  }
  return r;
}

// The field calls come in pairs, the third argument false and then true, so six of them make three
// pictures and the closing intra frame the fourth, the count the field-picture test expects.
std::vector<uint8_t> field_picture_stream() {
  using fieldstreams::Select;
  fieldstreams::FieldStreamWriter w(fieldstreams::FieldStreamShape{});
  w.sequence();
  w.gop(true);
  w.field(1, 0, false, 1);
  w.field(2, 0, true, 2, Select::first_field_only);
  w.field(2, 2, false, 3, Select::any, true);
  w.field(2, 2, true, 4, Select::any, true);
  w.field(3, 1, false, 5);
  w.field(3, 1, true, 6);
  w.intra_frame(3, 7);  // a frame picture after the field pairs
  w.sequence_end();
  return w.bytes();
}

}  // namespace dectest
