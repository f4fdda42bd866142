// Fuzz targets of the pass-through decoder.
#include "decoder_fuzz_targets.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/coding_tables.h"
#include "passthrough/decoder/decoder.h"
#include "passthrough/decoder/headers.h"
#include "tarnenc/tarnenc.h"

using namespace tarnenc;

namespace {

// The running total is unsigned, so adding values to it wraps instead of overflowing, and negative
// vectors or coefficients are cast before they are added.
struct Sum {
  uint32_t v = 0;
};

// Reads every argument the way the statistics hook does, so that a pointer
// into stale or too small state shows under AddressSanitizer.
void touch_macroblock(void* user, int32_t address, int32_t bits, int32_t skipped,
                      int32_t macroblock_type, int32_t motion_type, int32_t dct_type,
                      int32_t quantiser_scale, int32_t cbp, const int32_t* PMV,
                      const int32_t* field_selects, const int32_t* dmvector,
                      const int16_t* blocks) {
  Sum* s = static_cast<Sum*>(user);
  s->v += static_cast<uint32_t>(address + bits + skipped + macroblock_type + motion_type +
                                dct_type + quantiser_scale + cbp);
  for (int i = 0; i < 8; ++i) s->v += static_cast<uint32_t>(PMV[i]);
  for (int i = 0; i < 4; ++i) s->v += static_cast<uint32_t>(field_selects[i]);
  s->v += static_cast<uint32_t>(dmvector[0] + dmvector[1]);
  // A call may come without coefficients. When they are there, six blocks of 64 are read whatever
  // the chroma format.
  if (blocks)
    for (int i = 0; i < 6 * 64; ++i) s->v += static_cast<uint32_t>(blocks[i]);
}

// The pointers in p aim into bytes, so a copy of this struct would still point at the source's
// storage, and resizing bytes would leave p dangling.
struct Planes {
  std::vector<uint8_t> bytes;
  uint8_t* p[3];
};

// A source-queue slot's planes: exactly sized, so any write outside shows.
void make_planes(Planes* q, const DecoderContext& d) {
  // The sizes come from the decoder, so setup_decoder must have succeeded before this is called.
  size_t L = static_cast<size_t>(d.luma_width) * d.luma_height;
  size_t C = static_cast<size_t>(d.chroma_width) * d.chroma_height;
  q->bytes.assign(L + 2 * C, 0);
  q->p[0] = q->bytes.data();
  q->p[1] = q->p[0] + L;
  q->p[2] = q->p[1] + C;
}

}  // namespace

int fuzz_decoder_pictures(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  DecoderSetup setup;
  std::memset(&setup, 0, sizeof setup);
  const uint8_t a = data[0], b = data[1];
  // The low five bits of each byte pick a size in steps of 8, so sizes that are not whole
  // macroblocks occur too: a = 0x21 gives a width of 24 with mpeg2 set.
  setup.horizontal_size = 16 + (a & 0x1f) * 8;  // 16..264
  setup.vertical_size = 16 + (b & 0x1f) * 8;
  setup.mpeg2 = (a >> 5) & 1;
  // Two bits give 0 to 3 and the modulo folds 3 back to 0, which keeps the format within 1 to 3.
  setup.chroma_format = 1 + ((a >> 6) % 3);
  setup.progressive_sequence = (b >> 5) & 1;
  setup.cpu_flags = (b & 0x40) ? CPU_MMX | CPU_SSE2 : 0;
  for (int i = 0; i < 64; ++i) {
    setup.matrix[0][i] = setup.matrix[2][i] = default_intra_matrix[i];
    setup.matrix[1][i] = setup.matrix[3][i] = 16;
  }
  data += 2;
  size -= 2;
  auto dec = std::make_unique<DecoderContext>();
  DecoderParseState ps;
  std::memset(dec.get(), 0, sizeof *dec);
  if (setup_decoder(dec.get(), &ps, &setup) != 0) return 0;
  Planes slots[3];
  for (Planes& s : slots) make_planes(&s, *dec);
  Sum sum;

  // Cut at picture start codes; each piece is one pre-encoded picture with
  // the 1024 zero bytes the FIFO stores behind it.
  std::vector<size_t> starts;
  // The bound is written as i + 3 < size because size can be 0 here, and size - 3 would wrap to a
  // huge value.
  for (size_t i = 0; i + 3 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0)
      starts.push_back(i);
  if (starts.empty()) starts.push_back(0);
  int next_slot = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    // The first piece starts at 0, so bytes ahead of the first start code are decoded with the
    // first picture instead of being dropped.
    size_t from = k == 0 ? 0 : starts[k];
    size_t to = k + 1 < starts.size() ? starts[k + 1] : size;
    std::vector<uint8_t> picture(data + from, data + to);
    picture.resize(picture.size() + 1024, 0);
    int type = 0;
    // The type sits behind the 4-byte start code and the 10 bits of temporal_reference, in bits 3
    // to 5 of byte 5: 0x18 gives 3, a B picture, which goes to frame[2]. The first piece may not
    // begin with a start code, so its type stays 0 and it goes to frame[1].
    if (k > 0 && to - from > 5) type = (data[from + 5] >> 3) & 7;
    Planes& slot = slots[next_slot];
    next_slot = (next_slot + 1) % 3;
    DecoderFrame& f = dec->frame[type == 3 ? 2 : 1];
    // The decoder writes straight into the slot, so slots has to outlive the last decode_picture
    // call.
    for (int c = 0; c < 3; ++c) f.planes[c] = slot.p[c];
    dec->parse_only = 0;
    dec->on_macroblock = touch_macroblock;
    dec->macroblock_user = &sum;
    reset_decoder_picture(dec.get(), &ps);
    const uint8_t* p = picture.data();
    int32_t n = static_cast<int32_t>(picture.size());
    decode_picture(dec.get(), &ps, &p, &n, 1024);
    dec->on_macroblock = nullptr;
    // Only a frame[0] whose flags are still zero after a non-B picture is marked ready; flags
    // already set are kept.
    if (type != 3 && dec->frame[0].flags == 0) dec->frame[0].flags = DEC_FRAME_READY;
  }
  // The frame-store planes were replaced by the slots; give the blocks back.
  destroy_decoder(dec.get(), &ps);
  // The mask makes the result 0 whatever was summed, the value libFuzzer expects from a target.
  return static_cast<int>(sum.v & 0);
}

int fuzz_header_parser(const uint8_t* data, size_t size) {
  auto dec = std::make_unique<DecoderContext>();
  DecoderParseState ps;
  init_decoder(dec.get(), &ps);
  init_bit_reader(&dec->reader, data, static_cast<int32_t>(size));
  // The cap of 64 ends the walk even if the reader reports no error, and wanted % 3 cycles the
  // second argument through 0, 1 and 2.
  for (int wanted = 0; wanted < 64 && !dec->reader.error; ++wanted)
    get_header(dec.get(), wanted % 3);
  DecodedPictureHeader h;
  std::memset(&h, 0, sizeof h);
  // The copy also runs after a reader error, so it is tried on a partly filled context as well.
  copy_decoder_header_info(&h, dec.get());
  destroy_decoder(dec.get(), &ps);
  return 0;
}
