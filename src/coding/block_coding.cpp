#include "coding/block_coding.h"

#include "coding/vlc_tables.h"
#include "common/context.h"

namespace tarnenc {

namespace {

inline void run_level_scan(const int16_t* block, RunLevel* pairs, const uint8_t* scan) {
  // From the last position to the first, so each run is known when its level
  // is met: a level's entry holds run 0, a zero's the distance to the next
  // level (or past the end). Without a branch: levels are unpredictable; and
  // without a multiply, which would lengthen the chain from one run to the next.
  int32_t run = 1;
  pairs[64] = {0, 0};
  for (int k = 63; k >= 0; --k) {
    const int32_t level = block[scan[k]];
    const int32_t zeros = -static_cast<int32_t>(level == 0);  // all ones at a zero
    const int32_t here = run & zeros;
    pairs[k] = {here, level};
    run = here + 1;
  }
}

// Escape: 000001, 6-bit run, then the level in the stream's form.
inline void put_escape(BitPacker& p, int32_t run, int32_t level, bool mpeg1) {
  if (mpeg1) {
    p.put((kDctEscape.code << 6) | static_cast<uint32_t>(run), 12);
    if (level >= -127 && level <= 127)
      p.put(static_cast<uint32_t>(level) & 0xFF, 8);
    else
      p.put(static_cast<uint32_t>(level) & 0x80FF, 16);
  } else {
    p.put((kDctEscape.code << 18) | (static_cast<uint32_t>(run) << 12) |
              (static_cast<uint32_t>(level) & 0xFFF),
          24);
  }
}

inline void put_coefficients(BitPacker& p, const RunLevel* pairs, int pos, const DctRunCodes* table,
                             bool mpeg1) {
  while (pos < 64) {
    int32_t run = pairs[pos].run;
    int at = pos + run;
    int32_t level = pairs[at].level;
    if (level == 0) break;
    const DctRunCodes& row = table[run];
    if (level >= -row.max_level && level <= row.max_level) {
      const VlcCode& c = row.codes[row.max_level + level];
      p.put(static_cast<uint32_t>(c.code), c.length);
    } else {
      put_escape(p, run, level, mpeg1);
    }
    pos = at + 1;
  }
}

}  // namespace

void run_level_zigzag(const int16_t* block, RunLevel* pairs) {
  run_level_scan(block, pairs, zigzag_scan);
}

void run_level_alternate(const int16_t* block, RunLevel* pairs) {
  run_level_scan(block, pairs, alternate_scan);
}

uint32_t write_intra_block(BitWriter* w, const RunLevel* pairs, int32_t dc_diff, int32_t component,
                           BlockSyntax syntax) {
  BitPacker p(w);
  int32_t size = dc_size_of(dc_diff);
  const VlcCode& sc = component == 0 ? dc_size_luma_vlc[size] : dc_size_chroma_vlc[size];
  p.put(static_cast<uint32_t>(sc.code), sc.length);
  if (size) {
    int32_t v = dc_diff > 0 ? dc_diff : dc_diff + (1 << size) - 1;
    p.put(static_cast<uint32_t>(v), size);
  }
  bool b15 = syntax == BlockSyntax::Mpeg2B15;
  put_coefficients(p, pairs, 1, b15 ? dct_coef_vlc_b15 : dct_coef_vlc_b14,
                   syntax == BlockSyntax::Mpeg1);
  const VlcCode& eob = b15 ? kEobB15 : kEobB14;
  p.put(static_cast<uint32_t>(eob.code), eob.length);
  return p.finish();
}

uint32_t write_non_intra_block(BitWriter* w, const RunLevel* pairs, bool mpeg1) {
  BitPacker p(w);
  int pos = 0;
  int32_t first = pairs[0].level;
  if (first == 1 || first == -1) {
    p.put(first == 1 ? 0x2u : 0x3u, 2);  // "1s"
    pos = 1;
  }
  put_coefficients(p, pairs, pos, dct_coef_vlc_b14, mpeg1);
  p.put(static_cast<uint32_t>(kEobB14.code), kEobB14.length);
  return p.finish();
}

namespace {

inline int32_t intra_block(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                           int32_t dc_diff, int32_t component, BlockSyntax syntax) {
  RunLevel pairs[65];
  coders->run_level_scan(block, pairs);
  return static_cast<int32_t>(write_intra_block(w, pairs, dc_diff, component, syntax));
}

inline int32_t non_intra_block(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                               bool mpeg1) {
  RunLevel pairs[65];
  coders->run_level_scan(block, pairs);
  return static_cast<int32_t>(write_non_intra_block(w, pairs, mpeg1));
}

}  // namespace

int32_t put_intra_block_mpeg1(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                              int32_t dc_diff, int32_t component) {
  return intra_block(coders, block, w, dc_diff, component, BlockSyntax::Mpeg1);
}
int32_t put_intra_block_b14(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                            int32_t dc_diff, int32_t component) {
  return intra_block(coders, block, w, dc_diff, component, BlockSyntax::Mpeg2B14);
}
int32_t put_intra_block_b15(const BlockCoders* coders, const int16_t* block, BitWriter* w,
                            int32_t dc_diff, int32_t component) {
  return intra_block(coders, block, w, dc_diff, component, BlockSyntax::Mpeg2B15);
}
int32_t put_non_intra_block_mpeg1(const BlockCoders* coders, const int16_t* block, BitWriter* w) {
  return non_intra_block(coders, block, w, true);
}
int32_t put_non_intra_block_mpeg2(const BlockCoders* coders, const int16_t* block, BitWriter* w) {
  return non_intra_block(coders, block, w, false);
}

void select_block_coders(::EncoderContext* ctx) {
  BlockCoders& k = ctx->coding.block_coders;
  k.run_level_scan = ctx->alternate_scan ? run_level_alternate : run_level_zigzag;
  if (!ctx->mpeg2_stream) {
    k.put_intra_block = put_intra_block_mpeg1;
    k.put_non_intra_block = put_non_intra_block_mpeg1;
  } else {
    k.put_intra_block = ctx->intra_vlc_format == 1 ? put_intra_block_b15 : put_intra_block_b14;
    k.put_non_intra_block = put_non_intra_block_mpeg2;
  }
}

}  // namespace tarnenc
