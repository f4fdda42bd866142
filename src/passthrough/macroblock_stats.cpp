// Macroblock records of decoded pre-encoded pictures.
#include "passthrough/macroblock_stats.h"

#include "common/context.h"
#include "common/picture_type.h"

namespace tarnenc {

namespace {

// Limits for one 16x16 macroblock in half-pels: px and py are the distances to the left and top
// edges, xmax and ymax the largest displacements to the right and down. With width 720 and x =
// 704, xmax is 1440 - 1408 - 32 = 0, so a positive horizontal vector is out.
struct Bounds {
  int32_t px, py, xmax, ymax;
  bool h_out(int32_t v) const { return px + v < 0 || v > xmax; }
  bool v_out(int32_t v) const { return py + v < 0 || v > ymax; }
};

// Zeroes one stored component when it is out of range; returns its bit or 0.
int32_t clip(int16_t* v, bool out, int32_t bit) {
  if (!out) return 0;
  *v = 0;
  return bit;
}

// Halves with odd values rounded away from zero: 3 gives 2 and -3 gives -2, the latter through the
// arithmetic shift.
int32_t half_toward_plus(int32_t a) { return a > 0 ? (a + 1) >> 1 : a >> 1; }

}  // namespace

int32_t clip_recorded_motion_vectors(MbInfo* e, int32_t x, int32_t y, int32_t width, int32_t height,
                                     int32_t picture_coding_type, int32_t picture_structure,
                                     int32_t top_field_first) {
  (void)picture_structure;  // frame pictures only: the encoder codes nothing else
  if (e->macroblock_type & MB_INTRA) return 0;
  Bounds b{2 * x, 2 * y, 2 * width - 2 * x - 32, 2 * height - 2 * y - 32};
  int32_t result = 0;
  const bool forward = e->macroblock_type & MB_FORWARD;
  // In a P picture the first vector is checked even without the forward flag, but the field and
  // dual-prime checks below need the flag.
  if (forward || picture_coding_type == PICTURE_TYPE_P) {
    int16_t* v = e->vectors[0][0];
    result |= clip(&v[0], b.h_out(v[0]), 0x1);
    result |= clip(&v[1], b.v_out(v[1]), 0x2);
    if (forward && e->motion_type != MOTION_FRAME) {
      if (e->motion_type == MOTION_FIELD) {
        int16_t* w = e->vectors[1][0];
        result |= clip(&w[0], b.h_out(w[0]), 0x10);
        result |= clip(&w[1], b.v_out(w[1]), 0x20);
      } else if (e->motion_type == MOTION_DUAL_PRIME) {
        // The derived vectors of ISO/IEC 13818-2 clause 7.6.3.6 (frame pictures).
        int32_t mvx = e->vectors[0][0][0], mvy = e->vectors[0][0][1] >> 1;
        int32_t d0 = e->dmvector[0], d1 = e->dmvector[1];
        // h1 is half the vector and h3 three halves of it, for a reference field one or three
        // field periods away: mvx = 5 gives h1x = 3 and h3x = 8.
        int32_t h1x = half_toward_plus(mvx), h1y = half_toward_plus(mvy);
        int32_t h3x = half_toward_plus(3 * mvx), h3y = half_toward_plus(3 * mvy);
        int32_t first[2], second[2];
        // The field shown first decides which derived vector spans the shorter distance. The -1
        // and +1 make up for the vertical offset between fields of opposite parity.
        if (top_field_first) {
          first[0] = h1x + d0, first[1] = h1y + d1 - 1;
          second[0] = h3x + d0, second[1] = h3y + d1 + 1;
        } else {
          first[0] = h3x + d0, first[1] = h3y + d1 - 1;
          second[0] = h1x + d0, second[1] = h1y + d1 + 1;
        }
        Bounds f{b.px, b.py >> 1, b.xmax, b.ymax >> 1};  // field units vertically
        // The derived vectors are not stored, so a component out of range zeroes the base vector
        // and the differential it came from. Both derived vectors were computed beforehand, so the
        // second pair of checks still tests the recorded motion.
        if (f.h_out(first[0])) {
          e->vectors[0][0][0] = 0, e->dmvector[0] = 0, result |= 0x4;
        }
        if (f.v_out(first[1])) {
          e->vectors[0][0][1] = 0, e->dmvector[1] = 0, result |= 0x8;
        }
        if (f.h_out(second[0])) {
          e->vectors[0][0][0] = 0, e->dmvector[0] = 0, result |= 0x40;
        }
        if (f.v_out(second[1])) {
          e->vectors[0][0][1] = 0, e->dmvector[1] = 0, result |= 0x80;
        }
        b = f;
      } else {
        // Components zeroed so far stay zeroed, and the backward vectors remain unchecked.
        return -1;
      }
    }
  }
  if (e->macroblock_type & MB_BACKWARD) {
    int16_t* v = e->vectors[0][1];
    result |= clip(&v[0], b.h_out(v[0]), 0x100);
    result |= clip(&v[1], b.v_out(v[1]), 0x200);
    // Unlike the forward side, any type other than frame motion has its second vector checked
    // here, and none is rejected.
    if (e->motion_type != MOTION_FRAME) {
      int16_t* w = e->vectors[1][1];
      result |= clip(&w[0], b.h_out(w[0]), 0x1000);
      result |= clip(&w[1], b.v_out(w[1]), 0x2000);
    }
  }
  return result;
}

void collect_raw_macroblock_stats(void* user, int32_t address, int32_t bits, int32_t skipped,
                                  int32_t macroblock_type, int32_t motion_type, int32_t dct_type,
                                  int32_t quantiser_scale, int32_t coded_block_pattern,
                                  const int32_t* PMV, const int32_t* field_selects,
                                  const int32_t* dmvector, const int16_t* blocks) {
  ::EncoderContext* ctx = static_cast<::EncoderContext*>(user);
  // An address outside the picture is dropped before it can index the record array.
  if (address < 0 || address >= ctx->geometry.mb_count) return;
  MbInfo* e = &ctx->mb[address];
  e->bits = static_cast<int16_t>(bits);
  e->flags = static_cast<uint8_t>(skipped);
  e->macroblock_type = static_cast<uint8_t>(macroblock_type);
  e->motion_type = static_cast<uint8_t>(motion_type);
  e->dct_type = static_cast<uint8_t>(dct_type);
  e->mquant = static_cast<int16_t>(quantiser_scale);
  e->coded_block_pattern = static_cast<int16_t>(coded_block_pattern);
  // The flat index holds vector number, direction and component in its three bits: PMV[6] goes to
  // vectors[1][1][0], the horizontal part of the second backward vector.
  for (int i = 0; i < 8; ++i)
    e->vectors[i >> 2][(i >> 1) & 1][i & 1] = static_cast<int16_t>(PMV[i]);
  for (int i = 0; i < 4; ++i)
    e->field_select[i >> 1][i & 1] = static_cast<uint8_t>(field_selects[i]);
  e->dmvector[0] = static_cast<int16_t>(dmvector[0]);
  e->dmvector[1] = static_cast<int16_t>(dmvector[1]);
  // Works on the vectors just stored, so it must follow the copies, and ctx->picture must already
  // describe this picture. Address 47 with 45 macroblocks per row gives x = 32, y = 16.
  clip_recorded_motion_vectors(e, (address % ctx->geometry.mb_width) * 16,
                               (address / ctx->geometry.mb_width) * 16, ctx->geometry.coded_width,
                               ctx->geometry.coded_height, ctx->picture.picture_coding_type,
                               ctx->picture.picture_structure, ctx->picture.top_field_first);
  // Without coefficients or any prediction or intra flag there is nothing to measure: the
  // statistics become zero, but the record is still marked as pre-encoded.
  if (!blocks || !(macroblock_type & (MB_INTRA | MB_BACKWARD | MB_FORWARD))) {
    e->var_min = e->var_max = 0;
    e->activity = e->cost = 0;
    e->luma_sum_top = e->luma_sum_bottom = 0;
    e->flags |= MB_FLAG_PREENCODED;
    return;
  }
  const int k = ctx->geometry.blocks_per_mb;
  const int32_t pattern = e->coded_block_pattern;  // sign-extended 16 bits
  const bool intra = macroblock_type & MB_INTRA;
  uint32_t energy[12] = {};
  for (int j = 0; j < k && j < 12; ++j) {
    // The highest pattern bit belongs to block 0: with 6 blocks, block 0 is bit 5 and block 5 is
    // bit 0. A block that is not coded keeps energy 0.
    if (!(pattern & (1 << (k - 1 - j)))) continue;
    // The decoder's coefficients are const, so the DC is cleared in a copy.
    int16_t copy[64];
    for (int i = 0; i < 64; ++i) copy[i] = blocks[j * 64 + i];
    if (intra) copy[0] = 0;  // the DC is not activity
    energy[j] = ctx->kernels.block_energy_64(copy);
  }
  uint32_t smallest = 0xFFFFFFFFu, largest = 0, s = 0;
  // Luma blocks alone set the extremes and the cost; one uncoded luma block is enough to make
  // var_min 0.
  for (int j = 0; j < 4; ++j) {
    if (energy[j] < smallest) smallest = energy[j];
    if (energy[j] > largest) largest = energy[j];
    s += energy[j];
  }
  if (ctx->mpeg2_stream) {
    e->activity = s;
  } else {
    // Outside MPEG-2 the chroma energy counts too and the total is scaled by three quarters: u =
    // 100 gives (100 + 50) >> 1 = 75.
    uint32_t t = 0;
    for (int j = 4; j < k && j < 12; ++j) t += energy[j];
    uint32_t u = s + t;
    e->activity = (u + (u >> 1)) >> 1;
  }
  e->cost = s;
  e->var_min = static_cast<int32_t>(smallest << 2);
  e->var_max = static_cast<int32_t>(largest << 2);
  // The DC values of the upper two luma blocks form the top sum, those of the lower two the bottom
  // sum: 100 and 120 give 220 * 8 + 16384 = 18144.
  e->luma_sum_top = static_cast<int16_t>((blocks[0] + blocks[64]) * 8 + 0x4000);
  e->luma_sum_bottom = static_cast<int16_t>((blocks[128] + blocks[192]) * 8 + 0x4000);
  e->flags |= MB_FLAG_PREENCODED;
}

}  // namespace tarnenc
