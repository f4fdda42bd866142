// The output kernels by name, planar_to_<group>_<mode>_<class>, as X-macro
// lists: TARNENC_OUTPUT_GROUPS(X, cls) calls X(group, Core, cls) for every
// format group, TARNENC_OUTPUT_MODES(X, group, Core, cls) calls
// X(group, Core, mode, Mode, cls) for every row mode, in table order.
#pragma once
#include "convert/output_kernels.h"

// One list feeds both declarations and definitions, so a group added here gets both. The first
// name is pasted into function names; the second must name a type in output_pixels.
#define TARNENC_OUTPUT_GROUPS(X, cls)       \
  X(r32c, R32cCore, cls)                    \
  X(bgr4, Bgr4Core, cls)                    \
  X(bgr3, Bgr3Core, cls)                    \
  X(r24c, R24cCore, cls)                    \
  X(r565, R565Core, cls)                    \
  X(r555, R555Core, cls)                    \
  X(vuya, VuyaCore, cls)                    \
  X(yuy2, Yuy2Core, cls)                    \
  X(yuy2_unclamped, Yuy2UnclampedCore, cls) \
  X(uyvy, UyvyCore, cls)

// The mode is given twice because 420_frame can be pasted into the middle of a function name, but
// an enumerator cannot begin with a digit and needs the m420_frame form.
#define TARNENC_OUTPUT_MODES(X, group, Core, cls)                  \
  X(group, Core, 420_frame, m420_frame, cls)                       \
  X(group, Core, 420_half, m420_half, cls)                         \
  X(group, Core, 420_half_fields, m420_half_fields, cls)           \
  X(group, Core, 420_field, m420_field, cls)                       \
  X(group, Core, 420_line_double, m420_line_double, cls)           \
  X(group, Core, 420_line_double_copy, m420_line_double_copy, cls) \
  X(group, Core, 422, m422, cls)                                   \
  X(group, Core, 422_half, m422_half, cls)

// For example r32c, 420_frame and mmx give planar_to_r32c_420_frame_mmx. Core and Mode go unused
// here; they are accepted because the mode list passes the same five arguments to declarations and
// definitions alike.
#define TARNENC_OUTPUT_KERNEL_DECL(group, Core, mode, Mode, cls)                                 \
  void planar_to_##group##_##mode##_##cls(uint8_t* dst, int32_t dst_stride, int32_t src_stride,  \
                                          const YCbCrPlanes* src, int32_t width, int32_t height, \
                                          uint32_t field_flags);
// Adapts the three-argument call of the group list to the mode list, turning one group into eight
// declarations.
#define TARNENC_OUTPUT_GROUP_DECL(group, Core, cls) \
  TARNENC_OUTPUT_MODES(TARNENC_OUTPUT_KERNEL_DECL, group, Core, cls)

// Defines every kernel of one class over output_rows::planar_to_packed.
#define TARNENC_OUTPUT_KERNEL_DEF(group, Core, mode, Mode, cls)                                  \
  void planar_to_##group##_##mode##_##cls(uint8_t* dst, int32_t dst_stride, int32_t src_stride,  \
                                          const YCbCrPlanes* src, int32_t width, int32_t height, \
                                          uint32_t field_flags) {                                \
    output_rows::planar_to_packed<output_pixels::Core, TARNENC_OUTPUT_CLASS_POLICY,              \
                                  OutputMode::Mode>(dst, dst_stride, src_stride, src, width,     \
                                                    height, field_flags);                        \
  }
// Wherever this is expanded, TARNENC_OUTPUT_CLASS_POLICY must already name the class's policy,
// with output_rows and output_pixels visible, and the expansion must sit inside namespace tarnenc
// to match the declarations below.
#define TARNENC_OUTPUT_GROUP_DEF(group, Core, cls) \
  TARNENC_OUTPUT_MODES(TARNENC_OUTPUT_KERNEL_DEF, group, Core, cls)

namespace tarnenc {
// Ten groups by eight modes make 80 declarations per class. The semicolons come from the
// declaration macro, so none follow these lines.
TARNENC_OUTPUT_GROUPS(TARNENC_OUTPUT_GROUP_DECL, mmx)
TARNENC_OUTPUT_GROUPS(TARNENC_OUTPUT_GROUP_DECL, 3dnow)
TARNENC_OUTPUT_GROUPS(TARNENC_OUTPUT_GROUP_DECL, sse)
}  // namespace tarnenc
