/*
 * Resolves a format group, target mode and kernel class to one converter function through three
 * constant tables, one per class. The dispatcher asks here for the pixel size to find its start
 * column, then for the kernel, which it calls directly.
 */
#include "convert/input_kernels.h"

namespace tarnenc {
namespace {

// Columns must follow the order of InputMode: 420_frame, 420_field, 422.
#define TARNENC_KERNEL_ROW(group, cls)                                    \
  {                                                                       \
    group##_to_planar_420_frame_##cls, group##_to_planar_420_field_##cls, \
        group##_to_planar_422_##cls                                       \
  }
// Rows must follow the order of InputGroup; a swap still compiles, since all kernels share one
// signature.
#define TARNENC_KERNEL_TABLE(cls)                                                                \
  {                                                                                              \
    TARNENC_KERNEL_ROW(bgr4, cls), TARNENC_KERNEL_ROW(r32c, cls), TARNENC_KERNEL_ROW(bgr3, cls), \
        TARNENC_KERNEL_ROW(r24c, cls), TARNENC_KERNEL_ROW(vuya, cls),                            \
        TARNENC_KERNEL_ROW(yuy2, cls), TARNENC_KERNEL_ROW(yuy2_unclamped, cls),                  \
        TARNENC_KERNEL_ROW(uyvy, cls), TARNENC_KERNEL_ROW(uyvy_unclamped, cls)                   \
  }

// Indexed by InputGroup, then InputMode.
const InputConverterKernel kMmxKernels[kInputGroupCount][kInputModeCount] =
    TARNENC_KERNEL_TABLE(mmx);
const InputConverterKernel k3dnowKernels[kInputGroupCount][kInputModeCount] =
    TARNENC_KERNEL_TABLE(3dnow);
const InputConverterKernel kSseKernels[kInputGroupCount][kInputModeCount] =
    TARNENC_KERNEL_TABLE(sse);

#undef TARNENC_KERNEL_TABLE
#undef TARNENC_KERNEL_ROW

}  // namespace

int input_group_bytes_per_pixel(InputGroup group) {
  switch (group) {
    case InputGroup::bgr4:
    case InputGroup::r32c:
    case InputGroup::vuya:
      return 4;
    case InputGroup::bgr3:
    case InputGroup::r24c:
      return 3;
    // The four pixel-pair groups; convert_packed rounds the crop column up to even on a 2, so
    // column 3 becomes 4.
    default:
      return 2;
  }
}

InputConverterKernel input_converter_kernel(InputGroup group, InputMode mode,
                                            InputKernelClass cls) {
  // Any class other than k3dnow and sse gets the mmx table.
  const auto& table = cls == InputKernelClass::k3dnow ? k3dnowKernels
                      : cls == InputKernelClass::sse  ? kSseKernels
                                                      : kMmxKernels;
  // No range check: both values must be declared enumerators.
  return table[static_cast<int>(group)][static_cast<int>(mode)];
}

}  // namespace tarnenc
