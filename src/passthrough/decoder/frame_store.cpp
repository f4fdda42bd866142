// Decoder context, set-up and frame store.
#include <cstdlib>
#include <cstring>

#include "kernels/dct.h"
#include "passthrough/decoder/block_decode.h"
#include "passthrough/decoder/decoder.h"
#include "passthrough/decoder/headers.h"
#include "passthrough/decoder/prediction.h"
#include "tarnenc/tarnenc.h"

namespace tarnenc {

namespace {

// The two defaults that init_decoder installs; setup_decoder swaps them for the driver's pair when
// one is given.
void* heap_alloc(size_t n) { return std::malloc(n); }
void heap_free(void* p) { std::free(p); }

// Rounds up to a multiple of 32: 0x1001 becomes 0x1020, and 0x1020 stays. It advances the pointer
// by at most 31 bytes, which the allocation has to leave room for.
uint8_t* align32(uint8_t* p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<uint8_t*>((v + 31) & ~static_cast<uintptr_t>(31));
}

// The plane pointers are copied while flags and info point into frame 0 itself. Call this again
// after frame 0's planes change, or the target keeps the old addresses. target.header is left to
// the caller.
void point_target_at_frame0(DecoderContext* dec) {
  DecoderFrame& f = dec->frame[0];
  for (int c = 0; c < 3; ++c) dec->target.planes[c] = f.planes[c];
  dec->target.flags = &f.flags;
  dec->target.info = &f.info;
}

}  // namespace

// Do-nothing hooks, installed in place of null pointers when pixels are not wanted.
void no_mb_pixels(void*, void*, int32_t, int32_t, const uint8_t*) {}
void no_emit_mb_pixels(void*, void*, int32_t, int32_t, uint8_t* const[3], const int32_t[3],
                       DecoderPixelHook) {}

// Clears both structures without releasing anything, so the context must not own frame blocks when
// this is called.
void init_decoder(DecoderContext* dec, DecoderParseState* ps) {
  std::memset(dec, 0, sizeof *dec);
  std::memset(ps, 0, sizeof *ps);
  dec->mem_alloc = heap_alloc;
  dec->mem_free = heap_free;
  dec->target.header = nullptr;
  // The planes are still null here; this gives target.flags and target.info valid addresses before
  // a frame store exists.
  point_target_at_frame0(dec);
  init_bit_reader(&dec->reader, nullptr, 0);
  dec->initialised = 1;
}

// Run it before each picture; a driver that wants its own pixel hooks or masks sets them
// afterwards, since this puts the defaults back. The picture-open and picture-setup mode bits and
// the macroblock counters survive, so a picture already begun is not forgotten.
void reset_decoder_picture(DecoderContext* dec, DecoderParseState* ps) {
  ps->drop_level = 0;
  dec->on_mb_pixels = no_mb_pixels;
  dec->emit_mb_pixels = dec->parse_only ? no_emit_mb_pixels : emit_macroblock_pixels;
  dec->store_b_frames = 1;
  ps->status = 0;
  ps->stop_before = 0;
  ps->signal_mask = DEC_PICTURE_DONE;
  ps->skip_headers = DEC_SLICE;
  // New data follows: a slice left unfinished by an earlier call is abandoned.
  ps->mode &= ~(MODE_ADDRESS_PENDING | MODE_IN_SLICE | MODE_INCREMENT_PENDING);
}

// Forgets decoding progress but keeps the planes, their samples and target.header. The parse state
// is zeroed as a whole, masks included, so reset_decoder_picture has to run before the next
// picture.
void reset_decoder_frames(DecoderContext* dec, DecoderParseState* ps) {
  DecodedPictureHeader* header = dec->target.header;
  point_target_at_frame0(dec);
  dec->target.header = header;
  for (DecoderFrame& f : dec->frame) {
    f.flags = 0;
    f.info = 0;
  }
  dec->reader.end_of_data = 0;
  init_bit_reader(&dec->reader, nullptr, 0);
  std::memset(ps, 0, sizeof *ps);
}

// Carves three 32-byte aligned planes out of one allocation. The return value is the raw block,
// which is what must be released; planes[0] may lie up to 31 bytes beyond it.
void* alloc_decoder_frame(uint8_t* planes[3], int32_t luma_size, int32_t chroma_size,
                          DecoderAllocFn alloc) {
  // The 96 spare bytes cover three alignments of at most 31 bytes each, 93 in total. Widening to
  // size_t before the sum keeps it out of 32-bit arithmetic.
  size_t total = static_cast<size_t>(luma_size) + 2 * static_cast<size_t>(chroma_size) + 96;
  uint8_t* block = static_cast<uint8_t*>(alloc(total));
  if (!block) {
    planes[0] = planes[1] = planes[2] = nullptr;
    return nullptr;
  }
  // Never-decoded frames read as black rather than as whatever the heap held.
  std::memset(block, 0, total);
  planes[0] = align32(block);
  planes[1] = align32(planes[0] + luma_size);
  planes[2] = align32(planes[1] + chroma_size);
  // One fill runs from the start of Cb to the end of Cr, alignment gap included. 128 is neutral
  // chroma, which with zero luma gives black.
  if (chroma_size)
    std::memset(planes[1], 128, static_cast<size_t>(planes[2] + chroma_size - planes[1]));
  return block;
}

// Empty slots are skipped, so this also serves a half-finished allocation or a repeated call.
// dec->target may still hold the released addresses afterwards and has to be pointed again.
void free_decoder_frames(DecoderContext* dec) {
  static const int kFrameOf[3] = {1, 0, 2};  // frame_block order
  for (int i = 0; i < 3; ++i) {
    if (!dec->frame_block[i]) continue;
    dec->mem_free(dec->frame_block[i]);
    dec->frame_block[i] = nullptr;
    DecoderFrame& f = dec->frame[kFrameOf[i]];
    f.planes[0] = f.planes[1] = f.planes[2] = nullptr;
  }
}

// The sequence fields, cpu_flags and the allocator must be set first, and no frame blocks may be
// held, because the slots are overwritten without being released.
int32_t alloc_decoder_frames(DecoderContext* dec, DecoderParseState* ps) {
  reset_decoder_frames(dec, ps);
  dec->mb_width = (dec->horizontal_size + 15) / 16;
  // Interlaced MPEG-2 rounds up to an even number of macroblock rows so that each field gets whole
  // macroblocks: 720 lines give 45 rows when progressive, 46 when interlaced.
  dec->mb_height = (dec->mpeg2 && !dec->progressive_sequence) ? 2 * ((dec->vertical_size + 31) / 32)
                                                              : (dec->vertical_size + 15) / 16;
  dec->luma_width = 16 * dec->mb_width;
  dec->luma_height = 16 * dec->mb_height;
  dec->chroma_width = dec->chroma_format == 3 ? dec->luma_width : dec->luma_width / 2;
  dec->chroma_height = dec->chroma_format == 1 ? dec->luma_height / 2 : dec->luma_height;
  dec->stride[0] = dec->luma_width;
  dec->stride[1] = dec->stride[2] = dec->chroma_width;
  // Four luma blocks plus two chroma planes of 4, 2 or 1 blocks each.
  dec->blocks_per_mb = dec->chroma_format == 3 ? 12 : dec->chroma_format == 2 ? 8 : 6;
  // Later headers overwrite the working fields, so the values that the planes were sized for are
  // kept apart for comparison.
  dec->store_horizontal_size = dec->horizontal_size;
  dec->store_vertical_size = dec->vertical_size;
  dec->store_mpeg2 = dec->mpeg2;
  dec->store_progressive_sequence = dec->progressive_sequence;
  dec->store_chroma_format = dec->chroma_format;
  install_decoder_prediction(dec, dec->chroma_format, dec->cpu_flags);

  // With sizes up to 16383 the luma plane is at most 16384 x 16384 = 2^28 samples, which fits an
  // int32_t.
  int32_t L = dec->luma_width * dec->luma_height;
  int32_t C = dec->chroma_width * dec->chroma_height;
  static const int kOrder[3] = {0, 1, 2};      // frame 0, then 1, then 2
  // Must stay the inverse of kFrameOf in free_decoder_frames; otherwise the wrong frame's planes
  // would be cleared when a block is released.
  static const int kBlockSlot[3] = {1, 0, 2};  // frame_block holds frame 1's first
  for (int frame : kOrder) {
    void* block = alloc_decoder_frame(dec->frame[frame].planes, L, C, dec->mem_alloc);
    if (!block) {
      free_decoder_frames(dec);
      // Takes over the planes that were just nulled, so the target does not keep frame 0's
      // released memory.
      point_target_at_frame0(dec);
      return 1;
    }
    dec->frame_block[kBlockSlot[frame]] = block;
  }
  // The call inside reset_decoder_frames ran before the planes existed, so the target must be
  // pointed again.
  point_target_at_frame0(dec);
  return 0;
}

// A context that is already destroyed has a null mem_free, so a second call merely clears it
// again.
void destroy_decoder(DecoderContext* dec, DecoderParseState* ps) {
  if (dec->mem_free) free_decoder_frames(dec);
  std::memset(dec, 0, sizeof *dec);
  std::memset(ps, 0, sizeof *ps);
}

// init_decoder must come first because it zeroes everything set below; the frame store comes last
// because it depends on the size, format, CPU flags and allocator.
int32_t setup_decoder(DecoderContext* dec, DecoderParseState* ps, const DecoderSetup* setup) {
  init_decoder(dec, ps);
  // The pair is taken as a whole or not at all, so a block is not released by a different
  // allocator from the one that supplied it.
  if (setup->mem_alloc && setup->mem_free) {
    dec->mem_alloc = setup->mem_alloc;
    dec->mem_free = setup->mem_free;
  }
  dec->cpu_flags = setup->cpu_flags;
  // The MMX-class member is written with SSE2 intrinsics: it needs both bits.
  dec->idct_8x8 =
      ((setup->cpu_flags & CPU_MMX) && (setup->cpu_flags & CPU_SSE2)) ? idct_8x8_mmx : idct_8x8_c;
  dec->horizontal_size = setup->horizontal_size;
  dec->vertical_size = setup->vertical_size;
  dec->mpeg2 = setup->mpeg2 ? 1 : 0;
  if (dec->mpeg2) {
    dec->progressive_sequence = setup->progressive_sequence ? 1 : 0;
    dec->chroma_format = setup->chroma_format;
    // Starting values until a picture coding extension supplies the real structure: 3 is a frame
    // picture, 2 a bottom field.
    dec->picture_structure = setup->fieldpic ? 2 : 3;
  } else {
    dec->progressive_sequence = 1;
    dec->chroma_format = 1;
    dec->picture_structure = 3;
  }
  dec->frame_pred_frame_dct = 1;
  dec->progressive_frame = 1;
  dec->load_intra_quantiser_matrix = setup->load_matrix[0];
  dec->load_non_intra_quantiser_matrix = setup->load_matrix[1];
  dec->load_chroma_intra_quantiser_matrix = setup->load_matrix[2];
  dec->load_chroma_non_intra_quantiser_matrix = setup->load_matrix[3];
  int32_t* matrices[4] = {dec->intra_quantiser_matrix, dec->non_intra_quantiser_matrix,
                          dec->chroma_intra_quantiser_matrix,
                          dec->chroma_non_intra_quantiser_matrix};
  // The matrices arrive in raster order, so no scan is applied. They are copied whatever the load
  // flags say.
  for (int m = 0; m < 4; ++m)
    for (int i = 0; i < 64; ++i) matrices[m][i] = setup->matrix[m][i];
  // Sizes the syntax can carry (14 bits each), in one of the three chroma formats.
  if (dec->horizontal_size <= 0 || dec->vertical_size <= 0 || dec->horizontal_size > 16383 ||
      dec->vertical_size > 16383 || dec->chroma_format < 1 || dec->chroma_format > 3 ||
      alloc_decoder_frames(dec, ps) != 0) {
    destroy_decoder(dec, ps);
    return 2;
  }
  return 0;
}

}  // namespace tarnenc
