// Entry of the output converter and its planar path ("I420", "YV12").
#include <emmintrin.h>

#include <algorithm>

#include "convert/convert.h"
#include "convert/output_kernels.h"
#include "convert/planar_copy.h"

namespace tarnenc {
namespace {

inline const uint8_t* row(const uint8_t* base, int32_t stride, int32_t r) {
  return base + static_cast<ptrdiff_t>(stride) * r;
}
inline uint8_t* row(uint8_t* base, int32_t stride, int32_t r) {
  return base + static_cast<ptrdiff_t>(stride) * r;
}

void copy_rows(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
               int32_t rows, int32_t width, int32_t src_row_step) {
  for (int32_t r = 0; r < rows; ++r)
    copy_row_aligned(row(dst, dst_stride, r), row(src, src_stride, src_row_step * r), width);
}

// Row 2k a copy of source row 2k, row 2k+1 the average of source rows 2k and
// 2k+2, while more than three rows remain; then one pair of copies of the next
// even row. No source row below rows - 2 is read, and no row at or beyond
// `rows` is written.
void line_double_rows(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
                      int32_t rows, int32_t width) {
  int32_t k = 0;
  for (int32_t n = rows; n > 3; n -= 2, ++k) {
    copy_row_aligned(row(dst, dst_stride, 2 * k), row(src, src_stride, 2 * k), width);
    const uint8_t* below = row(src, src_stride, 2 * k + 2);
    touch_row(below, width);
    uint8_t* out = row(dst, dst_stride, 2 * k + 1);
    const uint8_t* above = row(src, src_stride, 2 * k);
    for (int32_t i = 0; i < width; ++i) out[i] = uint8_t((above[i] + below[i] + 1) >> 1);
  }
  for (int32_t r = 2 * k; r < std::min(2 * k + 2, rows); ++r)
    copy_row_aligned(row(dst, dst_stride, r), row(src, src_stride, 2 * k), width);
}

void planar_output(OutputFrameDesc* desc, const YCbCrPlanes* planes, int32_t chroma_format,
                   int32_t mode, int32_t source_stride, int32_t w, int32_t h, bool cb_first) {
  const int32_t cs = source_stride >> 1;
  const uint8_t* p1 = cb_first ? planes->cb : planes->cr;
  const uint8_t* p2 = cb_first ? planes->cr : planes->cb;
  const bool line_double = mode == CONVERT_LINE_DOUBLE;
  if (line_double)
    line_double_rows(desc->plane[0], desc->stride[0], planes->y, source_stride, h, w);
  else
    copy_rows(desc->plane[0], desc->stride[0], planes->y, source_stride, h, w, 1);

  const int32_t cw = w >> 1;
  if (chroma_format == 1) {
    if (line_double) {
      line_double_rows(desc->plane[1], desc->stride[1], p1, cs, h >> 1, cw);
      line_double_rows(desc->plane[2], desc->stride[2], p2, cs, h >> 1, cw);
    } else {
      copy_rows(desc->plane[1], desc->stride[1], p1, cs, h >> 1, cw, 1);
      copy_rows(desc->plane[2], desc->stride[2], p2, cs, h >> 1, cw, 1);
    }
  } else if (chroma_format == 2) {
    if (mode == CONVERT_FIELD) {
      // Output chroma rows 2i, 2i+1 from source rows 4i, 4i+1: each field keeps its own chroma.
      for (int32_t i = 0; i < (h >> 2); ++i)
        for (int32_t f = 0; f < 2; ++f)
          copy_row_aligned(row(desc->plane[1], desc->stride[1], 2 * i + f), row(p1, cs, 4 * i + f),
                           cw);
      for (int32_t i = 0; i < (h >> 2); ++i)
        for (int32_t f = 0; f < 2; ++f)
          copy_row_aligned(row(desc->plane[2], desc->stride[2], 2 * i + f), row(p2, cs, 4 * i + f),
                           cw);
    } else {
      copy_rows(desc->plane[1], desc->stride[1], p1, cs, h >> 1, cw, 2);
      copy_rows(desc->plane[2], desc->stride[2], p2, cs, h >> 1, cw, 2);
    }
  }
  _mm_empty();
}

// A frame size of -1 (all bits set) asks for the whole picture. Any other
// negative size names no frame and is refused: taken as a huge number it
// would have the whole picture written into planes that hold nothing.
constexpr int32_t kWholePicture = -1;

int32_t output_extent(int32_t wanted, int32_t picture) {
  return wanted == kWholePicture ? picture : std::min(wanted, picture);
}

// The kernel group that writes a code, or false for codes no kernel writes.
bool output_group_of(uint32_t fourcc, OutputGroup* group) {
  switch (fourcc) {
    case FOURCC_BGR4:
    case FOURCC_BGRA:
      *group = OutputGroup::bgr4;
      return true;
    case FOURCC_R32C:
      *group = OutputGroup::r32c;
      return true;
    case FOURCC_BGR3:
      *group = OutputGroup::bgr3;
      return true;
    case FOURCC_R565:
      *group = OutputGroup::r565;
      return true;
    case FOURCC_R555:
      *group = OutputGroup::r555;
      return true;
    case FOURCC_YUY2:
    case FOURCC_YUYV:
      *group = OutputGroup::yuy2;
      return true;
    case FOURCC_YuYv:
      *group = OutputGroup::yuy2_unclamped;
      return true;
    case FOURCC_UYVY:
      *group = OutputGroup::uyvy;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool output_frame_has_size(const OutputFrameDesc* desc) {
  return desc->width >= kWholePicture && desc->height >= kWholePicture;
}

int32_t output_row_step(const OutputFrameDesc* desc, int32_t chroma_format, int32_t mode) {
  const bool planar = desc->fourcc == FOURCC_I420 || desc->fourcc == FOURCC_YV12;
  if (planar) return chroma_format == 2 && mode == CONVERT_FIELD ? 4 : 1;
  return chroma_format == 1 && (mode == CONVERT_FIELD || mode == CONVERT_LINE_DOUBLE) ? 4 : 1;
}

OutputKernelClass output_kernel_class(uint32_t cpu_flags) {
  return (cpu_flags & CPU_3DNOW) ? OutputKernelClass::k3dnow : OutputKernelClass::mmx;
}

bool convert_picture_to_output_with_class(OutputKernelClass cls, OutputFrameDesc* desc,
                                          const YCbCrPlanes* planes, int32_t chroma_format,
                                          int32_t mode, int32_t source_stride, int32_t max_width,
                                          int32_t max_height) {
  if (!output_frame_has_size(desc) || max_width < 0 || max_height < 0) return false;
  const int32_t w = output_extent(desc->width, max_width);
  const int32_t h = output_extent(desc->height, max_height);
  if (h < output_row_step(desc, chroma_format, mode)) return false;
  if (desc->fourcc == FOURCC_I420 || desc->fourcc == FOURCC_YV12) {
    planar_output(desc, planes, chroma_format, mode, source_stride, w, h,
                  desc->fourcc == FOURCC_I420);
    return true;
  }
  OutputGroup group;
  if (!output_group_of(desc->fourcc, &group)) return false;
  OutputMode kernel_mode;
  if (chroma_format == 1)
    kernel_mode = mode == CONVERT_FIELD         ? OutputMode::m420_field
                  : mode == CONVERT_LINE_DOUBLE ? OutputMode::m420_line_double
                                                : OutputMode::m420_frame;
  else if (chroma_format == 2)
    kernel_mode = OutputMode::m422;
  else
    return false;
  output_converter_kernel(group, kernel_mode, cls)(desc->plane[0], desc->stride[0], source_stride,
                                                   planes, w, h, 0);
  return true;
}

bool convert_picture_to_output(OutputFrameDesc* desc, const YCbCrPlanes* planes,
                               int32_t chroma_format, int32_t mode, int32_t source_stride,
                               int32_t max_width, int32_t max_height, uint32_t cpu_flags) {
  return convert_picture_to_output_with_class(output_kernel_class(cpu_flags), desc, planes,
                                              chroma_format, mode, source_stride, max_width,
                                              max_height);
}

}  // namespace tarnenc
