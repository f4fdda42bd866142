// Motion-compensated prediction (ISO/IEC 13818-2 clause 7.6) for frame
// pictures: frame, field and dual-prime motion, 4:2:0, 4:2:2 and 4:4:4.
#include "kernels/prediction/motion_comp.h"

#include "common/picture_type.h"

namespace tarnenc {

namespace {

// Builds the motion-compensated prediction of a macroblock by turning half-pel vectors into source
// addresses and calling a kernel chosen by the half-pel bits and the averaging flag.
// predict_macroblock picks the frame, field or dual-prime path and calls the block function held
// in PredSetup, which handles luma and chroma for one chroma format. The first prediction is
// written and a later one is averaged onto it, so the calls must keep their order. The clamped
// variants check a vector against the picture and the luma storage before using it, and report
// when they had to replace it.
inline int pred_index(int hx, int hy, int average) {
  return (hx & 1) * 4 + (hy & 1) * 2 + (average ? 1 : 0);
}

inline void luma_block(const PredKernelTable* k, uint8_t* dst, int dst_stride, const uint8_t* ref_y,
                       int ref_offset, int ref_stride, int rows, int x, int y, int dx, int dy,
                       int average) {
  // The shift rounds down, also for negative vectors, and the dropped bit selects interpolation:
  // dy = -3 gives row -2 plus half a row, which is -1.5.
  const uint8_t* src = ref_y + ref_offset + (y + (dy >> 1)) * ref_stride + x + (dx >> 1);
  // For dx = -3, dy = 2 and averaging, the index is 4 + 0 + 1 = 5: horizontal interpolation,
  // averaged onto the destination.
  PredKernelFn f = k->entry[pred_index(dx, dy, average)];
  f(src, dst, 16, rows, ref_stride, dst_stride);
}

// Chroma of the half-width formats. 4:2:0 halves both vector components
// (truncating toward zero, clause 7.6.3.7) and the rows; 4:2:2 only the
// horizontal one.
template <bool HalfHeight>
void chroma_blocks(const PredKernelTable* k, uint8_t* const dst[3], int dst_offset, int dst_stride,
                   const uint8_t* const ref[3], int ref_offset, int ref_stride, int rows, int x,
                   int y, int dx, int dy, int average) {
  // Division is used here because a shift would round down: dx = -3 becomes -1, not -2. The shift
  // on the result later splits it into whole and half samples.
  int cdx = dx / 2;
  int cdy = HalfHeight ? dy / 2 : dy;
  int crow = HalfHeight ? (y >> 1) + (cdy >> 1) : y + (cdy >> 1);
  // ref_offset is in luma bytes, so halving it turns a one-line field offset into one chroma line.
  // This relies on an even stride.
  int off = (x + ref_offset) / 2 + crow * (ref_stride / 2) + (cdx >> 1);
  int crows = HalfHeight ? rows / 2 : rows;
  // The half-pel bits come from the chroma vector, so luma and chroma of one block may use
  // different kernels.
  PredKernelFn f = k->entry[pred_index(cdx, cdy, average)];
  for (int c = 1; c <= 2; ++c)
    f(ref[c] + off, dst[c] + dst_offset / 2, 8, crows, ref_stride / 2, dst_stride / 2);
}

// Horizontal check of the clamped members, bounded by the picture width: a
// field stride is twice the width and would let a block run off the row.
inline int clamp_dx(int x, int dx, int picture_width) {
  // p is the left edge in half pixels, and its upper bound puts the 16-pixel block against the
  // right edge. With a width of 720, x = 704 and dx = 1, p is 1409, above 1408, so dx becomes 0.
  int p = 2 * x + dx;
  return (p < 0 || p > 2 * picture_width - 32) ? 0 : dx;
}

// Whether the displaced luma block lies within the luma storage [ref[0], ref[1]).
inline bool luma_fits(const uint8_t* const ref[3], int ref_offset, int ref_stride, int rows, int x,
                      int y, int dx, int dy) {
  // The luma size is taken from the distance between the first two plane pointers, so the second
  // plane must directly follow luma in the same buffer.
  long long size = static_cast<long long>(ref[1] - ref[0]);
  // The sum is done in 64 bits so that a very large vector cannot overflow before it is compared.
  long long o = static_cast<long long>(ref_offset) + x +
                static_cast<long long>(y + (dy >> 1)) * ref_stride + (dx >> 1);
  // The end is exclusive and counts the extra row and column that half-pel interpolation reads.
  // For stride 720, 16 rows, a block at the origin and dx = dy = 1, it is 16 * 720 + 16 + 1 =
  // 11537.
  long long end = o + static_cast<long long>(rows - 1 + (dy & 1)) * ref_stride + 16 + (dx & 1);
  return o >= 0 && end <= size;
}

}  // namespace

void pred_block_420(const PredKernelTable* k, uint8_t* const dst[3], int dst_offset, int dst_stride,
                    const uint8_t* const ref[3], int ref_offset, int ref_stride, int rows, int x,
                    int y, int dx, int dy, int average) {
  luma_block(k, dst[0] + dst_offset, dst_stride, ref[0], ref_offset, ref_stride, rows, x, y, dx, dy,
             average);
  chroma_blocks<true>(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride, rows, x, y, dx,
                      dy, average);
}

void pred_block_422(const PredKernelTable* k, uint8_t* const dst[3], int dst_offset, int dst_stride,
                    const uint8_t* const ref[3], int ref_offset, int ref_stride, int rows, int x,
                    int y, int dx, int dy, int average) {
  luma_block(k, dst[0] + dst_offset, dst_stride, ref[0], ref_offset, ref_stride, rows, x, y, dx, dy,
             average);
  chroma_blocks<false>(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride, rows, x, y, dx,
                       dy, average);
}

// Chroma has full resolution here, so all three planes go through the luma path with the same
// vector and 16-pixel width.
void pred_block_444(const PredKernelTable* k, uint8_t* const dst[3], int dst_offset, int dst_stride,
                    const uint8_t* const ref[3], int ref_offset, int ref_stride, int rows, int x,
                    int y, int dx, int dy, int average) {
  for (int c = 0; c < 3; ++c)
    luma_block(k, dst[c] + dst_offset, dst_stride, ref[c], ref_offset, ref_stride, rows, x, y, dx,
               dy, average);
}

namespace {

// Wraps one unchecked block function with the vector checks. It returns 1 when the vector was
// replaced by zero and 0 otherwise; a prediction is written in both cases.
template <PredBlockFn Member>
int clamped(const PredKernelTable* k, uint8_t* const dst[3], int dst_offset, int dst_stride,
            const uint8_t* const ref[3], int ref_offset, int ref_stride, int picture_width,
            int rows, int x, int y, int dx, int dy, int average) {
  // The horizontal clamp comes first, so the storage test sees the vector that will be used.
  // Clearing dx here is not reported in the return value and leaves dy as it was.
  dx = clamp_dx(x, dx, picture_width);
  int replaced = 0;
  if (!luma_fits(ref, ref_offset, ref_stride, rows, x, y, dx, dy)) {
    // Both components are dropped, which predicts from the same position in the reference. That
    // position is not tested again, so x, y and rows must describe a block inside the picture.
    dx = 0;
    dy = 0;
    replaced = 1;
  }
  Member(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride, rows, x, y, dx, dy, average);
  return replaced;
}

}  // namespace

// A plain function for each format gives install_decoder_pred an address to store in the setup.
int pred_block_clamped_420(const PredKernelTable* k, uint8_t* const dst[3], int dst_offset,
                           int dst_stride, const uint8_t* const ref[3], int ref_offset,
                           int ref_stride, int picture_width, int rows, int x, int y, int dx,
                           int dy, int average) {
  return clamped<pred_block_420>(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride,
                                 picture_width, rows, x, y, dx, dy, average);
}
int pred_block_clamped_422(const PredKernelTable* k, uint8_t* const dst[3], int dst_offset,
                           int dst_stride, const uint8_t* const ref[3], int ref_offset,
                           int ref_stride, int picture_width, int rows, int x, int y, int dx,
                           int dy, int average) {
  return clamped<pred_block_422>(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride,
                                 picture_width, rows, x, y, dx, dy, average);
}
int pred_block_clamped_444(const PredKernelTable* k, uint8_t* const dst[3], int dst_offset,
                           int dst_stride, const uint8_t* const ref[3], int ref_offset,
                           int ref_stride, int picture_width, int rows, int x, int y, int dx,
                           int dy, int average) {
  return clamped<pred_block_444>(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride,
                                 picture_width, rows, x, y, dx, dy, average);
}

int pred_block_clamped(const PredKernelTable* k, uint8_t* const dst[3], int dst_offset,
                       int dst_stride, const uint8_t* const ref[3], int ref_offset, int ref_stride,
                       int picture_width, int rows, int x, int y, int dx, int dy, int average,
                       int chroma_format) {
  switch (chroma_format) {
    case 1:
      return pred_block_clamped_420(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride,
                                    picture_width, rows, x, y, dx, dy, average);
    case 2:
      return pred_block_clamped_422(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride,
                                    picture_width, rows, x, y, dx, dy, average);
    case 3:
      return pred_block_clamped_444(k, dst, dst_offset, dst_stride, ref, ref_offset, ref_stride,
                                    picture_width, rows, x, y, dx, dy, average);
    default:
      // An unknown format writes nothing to dst and returns the same 1 as a replaced vector, so
      // the caller cannot tell the two apart by the result.
      return 1;
  }
}

void install_encoder_pred(PredSetup* setup, int chroma_format, uint32_t cpu_flags) {
  switch (chroma_format) {
    case 1:
      setup->pred_block = pred_block_420;
      break;
    case 2:
      setup->pred_block = pred_block_422;
      break;
    case 3:
      setup->pred_block = pred_block_444;
      break;
    default:
      // An unknown format leaves pred_block as the caller had it, while the kernels are still set
      // below.
      break;
  }
  setup->kernels = select_pred_kernels(cpu_flags);
}

// Mirrors install_encoder_pred with the checked functions, which also need the picture width and
// return a status; the decoder therefore has its own setup type.
void install_decoder_pred(DecoderPredSetup* setup, int chroma_format, uint32_t cpu_flags) {
  switch (chroma_format) {
    case 1:
      setup->pred_block = pred_block_clamped_420;
      break;
    case 2:
      setup->pred_block = pred_block_clamped_422;
      break;
    case 3:
      setup->pred_block = pred_block_clamped_444;
      break;
    default:
      break;
  }
  setup->kernels = select_pred_kernels(cpu_flags);
}

namespace {

// R(v, m) of the dual-prime derivation: m x v / 2 with halves rounded away
// from zero (clause 7.6.3.6).
inline int dp_scale(int v, int m) { return (m * v + (v > 0 ? 1 : 0)) >> 1; }

// Two 8-row field predictions into the even and odd destination rows.
void field_pair(const PredSetup& s, uint8_t* const dst[3], const uint8_t* const ref[3], int stride,
                int x, int y, const MbInfo& mb, int dir, int average) {
  for (int r = 0; r < 2; ++r) {
    // The odd field of the reference starts one line down, and the doubled stride below then steps
    // over the other field.
    int ref_offset = mb.field_select[r][dir] ? stride : 0;
    s.pred_block(s.kernels, dst, r * 16, 32, ref, ref_offset, 2 * stride, 8, x, y >> 1,
                 mb.vectors[r][dir][0], mb.vectors[r][dir][1] >> 1, average);
  }
}

void dual_prime(const PredSetup& s, uint8_t* const dst[3], const uint8_t* const ref[3], int stride,
                int x, int y, int topfirst, const MbInfo& mb) {
  int mvx = mb.vectors[0][0][0];
  // The vertical component is stored in frame units and halved to field units before it is scaled.
  int mvy = mb.vectors[0][0][1] >> 1;
  // The factor is the distance between the fields in field periods. With the top field first, the
  // top field lies one period after the reference's bottom field, and the bottom field three after
  // the reference's top field.
  int m_tb = topfirst ? 1 : 3;  // top field predicted from the bottom field
  int m_bt = topfirst ? 3 : 1;  // bottom field predicted from the top field
  // A vector of 5 scaled by 3 gives (15 + 1) >> 1 = 8, and -5 gives -15 >> 1 = -8. The -1 here and
  // +1 below allow for the vertical offset between lines of opposite parity.
  int tb_x = dp_scale(mvx, m_tb) + mb.dmvector[0], tb_y = dp_scale(mvy, m_tb) + mb.dmvector[1] - 1;
  int bt_x = dp_scale(mvx, m_bt) + mb.dmvector[0], bt_y = dp_scale(mvy, m_bt) + mb.dmvector[1] + 1;
  int fy = y >> 1, fs = 2 * stride;
  // The two same-parity predictions are written first with averaging off; the opposite-parity ones
  // that follow are averaged onto them. Reversing the order would overwrite the blended result.
  s.pred_block(s.kernels, dst, 0, 32, ref, 0, fs, 8, x, fy, mvx, mvy, 0);
  s.pred_block(s.kernels, dst, 16, 32, ref, stride, fs, 8, x, fy, mvx, mvy, 0);
  s.pred_block(s.kernels, dst, 0, 32, ref, stride, fs, 8, x, fy, tb_x, tb_y, 1);
  s.pred_block(s.kernels, dst, 16, 32, ref, 0, fs, 8, x, fy, bt_x, bt_y, 1);
}

}  // namespace

void predict_macroblock(const PredSetup& s, const uint8_t* const fwd[3],
                        const uint8_t* const bwd[3], uint8_t* const dst[3], int stride, int x,
                        int y, int me_picture_type, int topfirst, const MbInfo& mb) {
  // Intra macroblocks have no prediction, so dst keeps whatever it held.
  if (mb.macroblock_type & MB_INTRA) return;
  // In a P picture a macroblock without the forward flag is still predicted from the forward
  // reference, using the vector stored in mb.
  bool forward_part = (mb.macroblock_type & MB_FORWARD) || me_picture_type == PICTURE_TYPE_P;
  if (forward_part) {
    // Without the forward flag, motion_type is not consulted and frame prediction is used.
    if (mb.motion_type == MOTION_FRAME || !(mb.macroblock_type & MB_FORWARD)) {
      s.pred_block(s.kernels, dst, 0, 16, fwd, 0, stride, 16, x, y, mb.vectors[0][0][0],
                   mb.vectors[0][0][1], 0);
    } else if (mb.motion_type == MOTION_FIELD) {
      field_pair(s, dst, fwd, stride, x, y, mb, 0, 0);
    } else if (mb.motion_type == MOTION_DUAL_PRIME) {
      dual_prime(s, dst, fwd, stride, x, y, topfirst, mb);
    } else if (s.warn) {
      s.warn("V021:Invalid motion_type");
    }
  }
  if (mb.macroblock_type & MB_BACKWARD) {
    // Averaging is switched on when a forward prediction is due in dst; a backward-only macroblock
    // must overwrite instead, or old contents would leak into it.
    int average = forward_part ? 1 : 0;
    // In the backward direction, motion types other than frame are handled as field motion.
    if (mb.motion_type == MOTION_FRAME)
      s.pred_block(s.kernels, dst, 0, 16, bwd, 0, stride, 16, x, y, mb.vectors[0][1][0],
                   mb.vectors[0][1][1], average);
    else
      field_pair(s, dst, bwd, stride, x, y, mb, 1, average);
  }
}

}  // namespace tarnenc
