// Input converter kernels: one per format group, target mode and class.
// A kernel converts width >> 1 pixel pairs of each row it uses into the first
// rows and columns of the planes; a width below 2 or a height below the mode's
// row group (2 rows 420_frame, 4 rows 420_field, 1 row 422) writes nothing.
// Kernels check nothing, keep nothing and clear the MMX state before returning.
#pragma once
#include <cstdint>

#include "convert/convert.h"

namespace tarnenc {

using InputConverterKernel = void (*)(const uint8_t* src, int32_t src_stride, int32_t dst_stride,
                                      const YCbCrPlanes* dst_planes, int32_t width, int32_t height);

enum class InputGroup { bgr4, r32c, bgr3, r24c, vuya, yuy2, yuy2_unclamped, uyvy, uyvy_unclamped };
constexpr int kInputGroupCount = 9;

// 420_frame: chroma row k from rows 2k, 2k+1; 420_field: chroma row 2g+f from
// rows 4g+f, 4g+2+f; 422: one chroma row per row.
enum class InputMode { m420_frame, m420_field, m422 };
constexpr int kInputModeCount = 3;

// Bytes per pixel of a packed group (2 for the 4:2:2 groups).
int input_group_bytes_per_pixel(InputGroup group);

InputConverterKernel input_converter_kernel(InputGroup group, InputMode mode, InputKernelClass cls);

#define TARNENC_INPUT_KERNEL_DECL(name)                                                         \
  void name(const uint8_t* src, int32_t src_stride, int32_t dst_stride, const YCbCrPlanes* dst, \
            int32_t width, int32_t height);
#define TARNENC_INPUT_KERNEL_GROUP(group, cls)                 \
  TARNENC_INPUT_KERNEL_DECL(group##_to_planar_420_frame_##cls) \
  TARNENC_INPUT_KERNEL_DECL(group##_to_planar_420_field_##cls) \
  TARNENC_INPUT_KERNEL_DECL(group##_to_planar_422_##cls)
#define TARNENC_INPUT_KERNEL_CLASS(cls)           \
  TARNENC_INPUT_KERNEL_GROUP(bgr4, cls)           \
  TARNENC_INPUT_KERNEL_GROUP(r32c, cls)           \
  TARNENC_INPUT_KERNEL_GROUP(bgr3, cls)           \
  TARNENC_INPUT_KERNEL_GROUP(r24c, cls)           \
  TARNENC_INPUT_KERNEL_GROUP(vuya, cls)           \
  TARNENC_INPUT_KERNEL_GROUP(yuy2, cls)           \
  TARNENC_INPUT_KERNEL_GROUP(yuy2_unclamped, cls) \
  TARNENC_INPUT_KERNEL_GROUP(uyvy, cls)           \
  TARNENC_INPUT_KERNEL_GROUP(uyvy_unclamped, cls)

TARNENC_INPUT_KERNEL_CLASS(3dnow)
TARNENC_INPUT_KERNEL_CLASS(mmx)
TARNENC_INPUT_KERNEL_CLASS(sse)

}  // namespace tarnenc
