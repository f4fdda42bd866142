// Entry of the input converter: centre crop, choice of kernel or planar copy,
// and the line-doubling pass.
#include <emmintrin.h>

#include <algorithm>

#include "convert/convert.h"
#include "convert/input_kernels.h"
#include "convert/planar_copy.h"

namespace tarnenc {
namespace {

bool packed_group_of(uint32_t fourcc, InputGroup* group) {
  switch (fourcc) {
    case FOURCC_BGR4:
    case FOURCC_BGRA:
      *group = InputGroup::bgr4;
      return true;
    case FOURCC_R32C:
      *group = InputGroup::r32c;
      return true;
    case FOURCC_BGR3:
      *group = InputGroup::bgr3;
      return true;
    case FOURCC_R24C:
      *group = InputGroup::r24c;
      return true;
    case FOURCC_VUYA:
      *group = InputGroup::vuya;
      return true;
    case FOURCC_YUY2:
    case FOURCC_YUYV:
      *group = InputGroup::yuy2;
      return true;
    case FOURCC_YuYv:
      *group = InputGroup::yuy2_unclamped;
      return true;
    case FOURCC_UYVY:
      *group = InputGroup::uyvy;
      return true;
    case FOURCC_UyVy:
      *group = InputGroup::uyvy_unclamped;
      return true;
    default:
      return false;
  }
}

inline const uint8_t* row(const uint8_t* base, int32_t stride, int32_t r) {
  return base + static_cast<ptrdiff_t>(stride) * r;
}
inline uint8_t* row(uint8_t* base, int32_t stride, int32_t r) {
  return base + static_cast<ptrdiff_t>(stride) * r;
}

// Converts one packed picture. With line doubling on a 4:2:0 target only the
// even rows are converted (frame chroma over them); the pass fills the rest.
void convert_packed(InputKernelClass cls, InputGroup group, int32_t m, const YCbCrPlanes* dst,
                    int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t w,
                    int32_t h, int32_t crop_x, int32_t crop_y, bool progressive, bool line_double) {
  const int bpp = input_group_bytes_per_pixel(group);
  // A pixel-pair format starts on a pair: the column offset rounds up to even.
  const int32_t column = bpp == 2 ? (crop_x + 1) & ~1 : crop_x;
  const uint8_t* start = row(src, src_stride, crop_y) + static_cast<ptrdiff_t>(column) * bpp;
  if (m == CHROMA_MODE_422) {
    input_converter_kernel(group, InputMode::m422, cls)(start, src_stride, dst_stride, dst, w, h);
    return;
  }
  if (!line_double) {
    const InputMode mode = progressive ? InputMode::m420_frame : InputMode::m420_field;
    input_converter_kernel(group, mode, cls)(start, src_stride, dst_stride, dst, w, h);
    return;
  }
  const InputConverterKernel frame = input_converter_kernel(group, InputMode::m420_frame, cls);
  const int32_t even_rows = h >> 1;
  frame(start, 2 * src_stride, 2 * dst_stride, dst, w, even_rows);
  if (even_rows & 1) {
    // An odd number of even rows (height 2 or 3 modulo 4) leaves the last even
    // row without a partner; convert it against itself so the pass does not
    // average with, and copy, a row the conversion never wrote.
    const int32_t last = even_rows - 1;
    // (luma row 2 x last; its chroma is the doubled view's chroma row last / 2)
    const YCbCrPlanes tail = {row(dst->y, 2 * dst_stride, last), row(dst->cb, dst_stride, last / 2),
                              row(dst->cr, dst_stride, last / 2)};
    frame(row(start, 2 * src_stride, last), 0, 0, &tail, w, 2);
  }
}

void line_double_plane(uint8_t* plane, int32_t stride, int32_t width, int32_t n) {
  if (n <= 0) return;
  for (int32_t k = 0; k + 1 < n; ++k)
    average_rows(row(plane, stride, 2 * k + 1), row(plane, stride, 2 * k),
                 row(plane, stride, 2 * k + 2), width);
  copy_row_aligned(row(plane, stride, 2 * n - 1), row(plane, stride, 2 * n - 2), width);
}

// Every odd row becomes the rounded average of the rows above and below; the
// last odd row a copy of the one above.
void line_double_pass(const YCbCrPlanes* dst, int32_t dst_stride, int32_t w, int32_t h, int32_t m) {
  line_double_plane(dst->y, dst_stride, w, h >> 1);
  const int32_t chroma_pairs = m == CHROMA_MODE_422 ? h >> 1 : h >> 2;
  line_double_plane(dst->cb, dst_stride >> 1, w >> 1, chroma_pairs);
  line_double_plane(dst->cr, dst_stride >> 1, w >> 1, chroma_pairs);
  _mm_empty();
}

int dispatch_input_conversion(InputKernelClass cls, const YCbCrPlanes* dst_planes,
                              int32_t dst_stride, uint32_t dst_width, uint32_t dst_height,
                              const uint8_t* src, int32_t src_stride, uint32_t src_width,
                              uint32_t src_height, uint32_t fourcc, int32_t chroma_mode,
                              int32_t crop_x, int32_t crop_y, int32_t progressive,
                              int32_t line_double) {
  const int32_t w = int32_t(std::min(dst_width, src_width));
  const int32_t h = int32_t(std::min(dst_height, src_height));
  const int32_t m = chroma_mode & 3;
  const PlanarCopyArgs planar = {dst_planes, dst_stride, dst_width,  dst_height, src,
                                 src_stride, src_width,  src_height, crop_x,     crop_y};
  InputGroup group;
  const bool packed = packed_group_of(fourcc, &group);
  // The planar codes find their chroma planes after the luma rows: a stride of
  // zero or less would address them outside the frame.
  if (!packed && src_stride <= 0) return 1;
  if (packed) {
    if (m == CHROMA_MODE_444) return 1;
    if (m != 0)
      convert_packed(cls, group, m, dst_planes, dst_stride, src, src_stride, w, h, crop_x, crop_y,
                     progressive != 0, line_double != 0);
  } else if (fourcc == FOURCC_I420 || fourcc == FOURCC_YV12) {
    const ChromaOrder order = fourcc == FOURCC_I420 ? ChromaOrder::cb_first : ChromaOrder::cr_first;
    if (m == CHROMA_MODE_444) return 1;
    if (m == CHROMA_MODE_420) copy_planar_420(planar, order);
    if (m == CHROMA_MODE_422) {
      if (progressive)
        copy_yv12_to_422(planar, order);
      else
        copy_yv12_to_422_interlaced(planar, order);
    }
  } else if (fourcc == FOURCC_YV16) {
    if (m == CHROMA_MODE_444) return 1;
    if (m == CHROMA_MODE_420) {
      if (line_double)
        copy_yv16_to_420_even_rows(planar);
      else
        copy_yv16_to_420(planar);
    }
    if (m == CHROMA_MODE_422) copy_yv16_to_422(planar);
  } else if (fourcc == FOURCC_ARGB) {
    if (m != 0) return 1;
  } else {
    return 1;
  }
  if (line_double) line_double_pass(dst_planes, dst_stride, w, h, m);
  return 0;
}

}  // namespace

const char* input_frame_refusal(uint32_t fourcc, int32_t src_stride, int32_t chroma_mode) {
  InputGroup group;
  const int32_t m = chroma_mode & 3;
  if (packed_group_of(fourcc, &group)) return m == CHROMA_MODE_444 ? "not coded in 4:4:4" : nullptr;
  if (fourcc == FOURCC_I420 || fourcc == FOURCC_YV12 || fourcc == FOURCC_YV16) {
    if (m == CHROMA_MODE_444) return "not coded in 4:4:4";
    return src_stride > 0 ? nullptr : "planar frames need a positive stride";
  }
  return "unsupported pixel format";
}

int convert_picture_from_input_with_class(InputKernelClass cls, const YCbCrPlanes* dst_planes,
                                          int32_t dst_stride, uint32_t dst_width,
                                          uint32_t dst_height, const uint8_t* src,
                                          int32_t src_stride, uint32_t src_width,
                                          uint32_t src_height, uint32_t fourcc,
                                          uint32_t /*put_flags*/, int32_t chroma_mode,
                                          int32_t progressive, int32_t line_double) {
  const int32_t crop_x = src_width > dst_width ? int32_t((src_width - dst_width) >> 1) : 0;
  // Half the excess, rounded up to even so the crop keeps the field order.
  const int32_t crop_y =
      src_height > dst_height ? int32_t((((src_height - dst_height) >> 1) + 1) & ~1u) : 0;
  return dispatch_input_conversion(cls, dst_planes, dst_stride, dst_width, dst_height, src,
                                   src_stride, src_width, src_height, fourcc, chroma_mode, crop_x,
                                   crop_y, progressive, line_double);
}

int convert_picture_from_input(const YCbCrPlanes* dst_planes, int32_t dst_stride,
                               uint32_t dst_width, uint32_t dst_height, const uint8_t* src,
                               int32_t src_stride, uint32_t src_width, uint32_t src_height,
                               uint32_t fourcc, uint32_t put_flags, int32_t chroma_mode,
                               int32_t progressive, int32_t line_double, uint32_t cpu_flags) {
  return convert_picture_from_input_with_class(
      input_kernel_class(cpu_flags), dst_planes, dst_stride, dst_width, dst_height, src, src_stride,
      src_width, src_height, fourcc, put_flags, chroma_mode, progressive, line_double);
}

}  // namespace tarnenc
