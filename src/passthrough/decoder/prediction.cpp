// Prediction of decoded macroblocks.
#include "passthrough/decoder/prediction.h"

#include "common/picture_type.h"
#include "kernels/prediction/motion_comp.h"

namespace tarnenc {

namespace {

// Byte range of the displaced luma area inside a plane of plane_width x
// plane_height samples.
bool luma_area_fits(int32_t ref_offset, int32_t ref_stride, int32_t plane_width,
                    int32_t plane_height, int32_t rows, int32_t x, int32_t y, int32_t dx,
                    int32_t dy) {
  // Vectors count half samples: dx >> 1 rounds down to the whole-sample part, and dx & 1 asks for
  // one more column to interpolate with. In a plane 720 wide, x = 704 with dx = -1 starts at
  // column 703 and ends exactly at the edge, while dx = 1 would need column 720 and is refused.
  int64_t col = static_cast<int64_t>(x) + (dx >> 1);
  if (col < 0 || col + 16 + (dx & 1) > plane_width) return false;
  // The vertical test works on byte offsets instead of row numbers, so it also holds for a single
  // field, where ref_offset picks the first line and ref_stride is twice the plane width. The
  // 64-bit sums keep a large damaged vector from wrapping back into range.
  int64_t first =
      static_cast<int64_t>(ref_offset) + static_cast<int64_t>(y + (dy >> 1)) * ref_stride + col;
  int64_t last = first + static_cast<int64_t>(rows - 1 + (dy & 1)) * ref_stride + 15 + (dx & 1);
  return first >= 0 && last < static_cast<int64_t>(plane_width) * plane_height;
}

template <PredBlockFn Member>
int32_t clamped(const PredKernelTable* k, uint8_t* const dst[3], int32_t dst_offset,
                int32_t dst_stride, const uint8_t* const ref[3], int32_t ref_offset,
                int32_t ref_stride, int32_t plane_width, int32_t plane_height, int32_t rows,
                int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average) {
  // A horizontal displacement off the picture is dropped silently (as the
  // encoder's own vectors never do this, it only meets damaged streams).
  int32_t p = 2 * x + dx;
  // p is the position in half samples, and 2 * plane_width - 32 is the rightmost place for 16
  // columns. With a width of 720 the limit is 1408, so x = 704 with dx = 1 gives 1409 and loses
  // its horizontal part; dy is kept and replaced stays 0.
  if (p < 0 || p > 2 * plane_width - 32) dx = 0;
  int32_t replaced = 0;
  // Here the whole vector is given up for the area at the macroblock's own position, and the 1
  // returned reports it.
  if (!luma_area_fits(ref_offset, ref_stride, plane_width, plane_height, rows, x, y, dx, dy)) {
    dx = 0;
    dy = 0;
    replaced = 1;
    // The unmoved area has to be tested too, since x, y or the plane may themselves not match. On
    // this return nothing is written to dst.
    if (!luma_area_fits(ref_offset, ref_stride, plane_width, plane_height, rows, x, y, 0, 0))
      return 1;  // the macroblock itself lies outside the reference
  }
  Member(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride, rows, x, y, dx, dy, average);
  return replaced;
}

}  // namespace

// The wrappers give the three chroma formats one signature, so that pred_block can point to any of
// them. w and h are the luma plane's size, and the result is 1 when the vector was replaced or the
// block was left out.
int32_t decoder_pred_block_420(const PredKernelTable* k, uint8_t* const dst[3], int32_t dst_offset,
                               int32_t dst_stride, const uint8_t* const ref[3], int32_t ref_offset,
                               int32_t ref_stride, int32_t w, int32_t h, int32_t rows, int32_t x,
                               int32_t y, int32_t dx, int32_t dy, int32_t average) {
  return clamped<pred_block_420>(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride, w, h,
                                 rows, x, y, dx, dy, average);
}
int32_t decoder_pred_block_422(const PredKernelTable* k, uint8_t* const dst[3], int32_t dst_offset,
                               int32_t dst_stride, const uint8_t* const ref[3], int32_t ref_offset,
                               int32_t ref_stride, int32_t w, int32_t h, int32_t rows, int32_t x,
                               int32_t y, int32_t dx, int32_t dy, int32_t average) {
  return clamped<pred_block_422>(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride, w, h,
                                 rows, x, y, dx, dy, average);
}
int32_t decoder_pred_block_444(const PredKernelTable* k, uint8_t* const dst[3], int32_t dst_offset,
                               int32_t dst_stride, const uint8_t* const ref[3], int32_t ref_offset,
                               int32_t ref_stride, int32_t w, int32_t h, int32_t rows, int32_t x,
                               int32_t y, int32_t dx, int32_t dy, int32_t average) {
  return clamped<pred_block_444>(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride, w, h,
                                 rows, x, y, dx, dy, average);
}

// Any other chroma_format leaves pred_block as it was; decode_picture does not start while that
// pointer is null.
void install_decoder_prediction(DecoderContext* dec, int32_t chroma_format, uint32_t cpu_flags) {
  switch (chroma_format) {
    case 1:
      dec->pred_block = decoder_pred_block_420;
      break;
    case 2:
      dec->pred_block = decoder_pred_block_422;
      break;
    case 3:
      dec->pred_block = decoder_pred_block_444;
      break;
    default:
      break;
  }
  dec->pred_kernels = select_pred_kernels(cpu_flags);
}

// Derives the vectors into the opposite-parity field from the one transmitted vector and the small
// correction dmvector. mvy must be in field lines, so frame pictures pass it halved.
void dual_prime_arithmetic(const DecoderContext* dec, int32_t DMV[2][2], const int32_t dmvector[2],
                           int32_t mvx, int32_t mvy) {
  // Halves round away from zero: h(3) is 2 and h(-3) is -2, h3(3) is 5 and h3(-3) is -5.
  auto h = [](int32_t v) { return (v + (v > 0)) >> 1; };
  auto h3 = [](int32_t v) { return (3 * v + (v > 0)) >> 1; };
  // DMV[0] serves the top field and DMV[1] the bottom. The same-parity vector spans two field
  // periods; with the top field first, the top is one period from the previous bottom field and
  // the bottom three from the previous top, hence the factors 1/2 and 3/2. With mvx = 3 and
  // dmvector[0] = 1 this gives 3 and 6. The -1 and +1 make up for the vertical offset between the
  // lines of the two fields.
  if (dec->picture_structure == 3) {
    if (dec->top_field_first) {
      DMV[0][0] = h(mvx) + dmvector[0];
      DMV[0][1] = h(mvy) + dmvector[1] - 1;
      DMV[1][0] = h3(mvx) + dmvector[0];
      DMV[1][1] = h3(mvy) + dmvector[1] + 1;
    } else {
      DMV[0][0] = h3(mvx) + dmvector[0];
      DMV[0][1] = h3(mvy) + dmvector[1] - 1;
      DMV[1][0] = h(mvx) + dmvector[0];
      DMV[1][1] = h(mvy) + dmvector[1] + 1;
    }
  } else {
    // A field picture has one opposite-parity vector, so DMV[1] is not written and must not be
    // read.
    DMV[0][0] = h(mvx) + dmvector[0];
    DMV[0][1] = h(mvy) + dmvector[1] + (dec->picture_structure == 2 ? 1 : -1);
  }
}

namespace {

// Holds what stays the same for the predictions of one macroblock, so that each call names just
// its area, vector and averaging.
struct PredCall {
  DecoderContext* dec;
  uint8_t* const* buffer;
  int32_t W, H;
  uint8_t* const* forward;  // frame 1's planes
  // This can happen in a B picture of a closed GOP, which decide() lets through without looking at
  // frame 1.
  bool forward_missing;     // frame 1 holds no decoded picture

  void operator()(int32_t dst_offset, int32_t dst_stride, uint8_t* const ref[3], int32_t src_offset,
                  int32_t src_stride, int32_t rows, int32_t x, int32_t y, int32_t dx, int32_t dy,
                  int32_t average, uint8_t* const* dst = nullptr) const {
    // Nothing predicts from a frame or field that was never decoded: a
    // stream that refers to one is in error (a cut or damaged stream); the
    // newest reference stands in, so that the macroblock stays defined.
    if (ref == forward && forward_missing) {
      // The match is on the address of frame 1's plane array, so callers must pass that very
      // pointer and not a copy of the planes.
      ref = dec->frame[0].planes;
      *dec->target.info |= DEC_INFO_ERRORS;
      dec->fault_flag = 1;
    }
    // Without a luma plane there is nothing to read, and the buffer keeps its contents.
    if (!ref[0]) {
      *dec->target.info |= DEC_INFO_ERRORS;
      return;
    }
    const uint8_t* const src[3] = {ref[0], ref[1], ref[2]};
    // Results are OR-ed in, so a later good block does not clear an earlier fault.
    dec->fault_flag |=
        dec->pred_block(dec->pred_kernels, dst ? dst : buffer, dst_offset, dst_stride, src,
                        src_offset, src_stride, W, H, rows, x, y, dx, dy, average);
  }
};

}  // namespace

// Builds the prediction of one macroblock in buffer: the forward part first, then the backward
// part averaged onto it. In PMV[r][s][t], r is the first or second vector, s forward or backward,
// t horizontal or vertical; field_select is indexed [r][s].
void form_predictions(DecoderContext* dec, uint8_t* const buffer[3], int32_t buffer_stride,
                      int32_t x, int32_t y, int32_t macroblock_type, int32_t motion_type,
                      const int32_t PMV[2][2][2], const int32_t field_select[2][2],
                      const int32_t dmvector[2], int32_t stwtype) {
  (void)buffer_stride;  // the buffer's luma rows are always 16 samples apart
  const int32_t W = dec->luma_width;
  uint8_t* const* backward = dec->frame[0].planes;
  uint8_t* const* forward = dec->frame[1].planes;
  const bool forward_missing = !dec->frame[1].flags || !forward[0];
  PredCall pred{dec, buffer, W, dec->luma_height, forward, forward_missing};
  const bool frame_picture = dec->picture_structure == 3;
  const int32_t cur = dec->picture_structure == 2 ? 1 : 0;
  // t governs the top field or the whole block, b the bottom field: 0 writes, 1 averages with what
  // the buffer holds, 2 skips the prediction. For example, stwtype 5 gives t = 2 and b = 1.
  int32_t t = stwtype % 3, b = stwtype / 3;
  const int32_t(*sel)[2] = field_select;

  // Buffer planes advanced to the lower half of a 16x8 prediction.
  const int32_t chroma_row8 = dec->store_chroma_format == 1   ? 4 * 8
                              : dec->store_chroma_format == 2 ? 8 * 8
                                                              : 8 * 16;
  // Eight luma rows down is 128 bytes. Chroma moves four rows of 8 in 4:2:0, eight rows of 8 in
  // 4:2:2 and eight rows of 16 in 4:4:4.
  uint8_t* const lower[3] = {buffer[0] + 8 * 16, buffer[1] + chroma_row8, buffer[2] + chroma_row8};

  // A P macroblock without the forward bit is still predicted from the reference, with PMV[0][0]
  // as passed in and motion_type ignored.
  if (macroblock_type & 0x08 || dec->picture_coding_type == PICTURE_TYPE_P) {
    if (frame_picture) {
      if (motion_type == 2 || !(macroblock_type & 0x08)) {
        if (t < 2) pred(0, 16, forward, 0, W, 16, x, y, PMV[0][0][0], PMV[0][0][1], t);
      } else if (motion_type == 1) {
        if (t < 2)
          pred(0, 32, forward, sel[0][0] ? W : 0, 2 * W, 8, x, y / 2, PMV[0][0][0],
               PMV[0][0][1] >> 1, t);
        if (b < 2)
          pred(16, 32, forward, sel[1][0] ? W : 0, 2 * W, 8, x, y / 2, PMV[1][0][0],
               PMV[1][0][1] >> 1, b);
      } else if (motion_type == 3) {
        int32_t DMV[2][2];
        dual_prime_arithmetic(dec, DMV, dmvector, PMV[0][0][0], PMV[0][0][1] >> 1);
        // The same-parity block must come first, because it overwrites the buffer and the
        // opposite-parity block is then averaged onto it.
        if (t < 2) {
          pred(0, 32, forward, 0, 2 * W, 8, x, y / 2, PMV[0][0][0], PMV[0][0][1] >> 1, 0);
          pred(0, 32, forward, W, 2 * W, 8, x, y / 2, DMV[0][0], DMV[0][1], 1);
        }
        if (b < 2) {
          pred(16, 32, forward, W, 2 * W, 8, x, y / 2, PMV[0][0][0], PMV[0][0][1] >> 1, 0);
          pred(16, 32, forward, 0, 2 * W, 8, x, y / 2, DMV[1][0], DMV[1][1], 1);
        }
      }
    } else {
      // The second field of a P frame may refer to the first field of the same frame, which lies
      // in frame 0. The field of its own parity there is the one being written, so that parity
      // comes from frame 1.
      auto ref = [&](int r) {
        return dec->picture_coding_type == PICTURE_TYPE_P && dec->second_field && sel[r][0] != cur
                   ? backward
                   : forward;
      };
      if (motion_type == 1 || !(macroblock_type & 0x08)) {
        if (t < 2)
          pred(0, 16, ref(0), sel[0][0] ? W : 0, 2 * W, 16, x, y, PMV[0][0][0], PMV[0][0][1], t);
      } else if (motion_type == 2) {
        if (t < 2) {
          pred(0, 16, ref(0), sel[0][0] ? W : 0, 2 * W, 8, x, y, PMV[0][0][0], PMV[0][0][1], t);
          // The lower half has its own vector and field selection, starts eight lines further down
          // and goes to the lower half of the buffer.
          pred(0, 16, ref(1), sel[1][0] ? W : 0, 2 * W, 8, x, y + 8, PMV[1][0][0], PMV[1][0][1], t,
               lower);
        }
      } else if (motion_type == 3) {
        int32_t DMV[2][2];
        dual_prime_arithmetic(dec, DMV, dmvector, PMV[0][0][0], PMV[0][0][1]);
        pred(0, 16, forward, cur ? W : 0, 2 * W, 16, x, y, PMV[0][0][0], PMV[0][0][1], 0);
        // The opposite parity is the field decoded just before: in frame 0 for a second field, in
        // frame 1 for a first.
        pred(0, 16, dec->second_field ? backward : forward, cur ? 0 : W, 2 * W, 16, x, y, DMV[0][0],
             DMV[0][1], 1);
      }
    }
    // From here on the buffer holds a forward prediction, so the backward one has to be averaged
    // with it.
    t = b = 1;
  }

  if (macroblock_type & 0x04) {
    if (frame_picture) {
      if (motion_type == 2) {
        if (t < 2) pred(0, 16, backward, 0, W, 16, x, y, PMV[0][1][0], PMV[0][1][1], t);
      } else {
        if (t < 2)
          pred(0, 32, backward, sel[0][1] ? W : 0, 2 * W, 8, x, y / 2, PMV[0][1][0],
               PMV[0][1][1] >> 1, t);
        if (b < 2)
          pred(16, 32, backward, sel[1][1] ? W : 0, 2 * W, 8, x, y / 2, PMV[1][1][0],
               PMV[1][1][1] >> 1, b);
      }
    } else if (motion_type == 1) {
      pred(0, 16, backward, sel[0][1] ? W : 0, 2 * W, 16, x, y, PMV[0][1][0], PMV[0][1][1], t);
    } else if (motion_type == 2) {
      pred(0, 16, backward, sel[0][1] ? W : 0, 2 * W, 8, x, y, PMV[0][1][0], PMV[0][1][1], t);
      pred(0, 16, backward, sel[1][1] ? W : 0, 2 * W, 8, x, y + 8, PMV[1][1][0], PMV[1][1][1], t,
           lower);
    } else {
      // No backward prediction is formed for other motion types in a field picture; the buffer
      // keeps what it had and the fault is raised.
      dec->fault_flag = 1;
    }
  }
}

}  // namespace tarnenc
