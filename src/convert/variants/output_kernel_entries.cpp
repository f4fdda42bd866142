// The output kernel entry table: planar_to_<group>_<mode>_<class>_entry
// forwards its arguments unchanged to planar_to_<group>_<mode>_<class>.
#include "convert/output_kernel_list.h"

namespace tarnenc {

// The mode is pasted in whole, so (bgr4, 420_frame, mmx) defines
// planar_to_bgr4_420_frame_mmx_entry.
#define TARNENC_ENTRY(group, mode, cls)                                                            \
  void planar_to_##group##_##mode##_##cls##_entry(                                                 \
      uint8_t* dst, int32_t dst_stride, int32_t src_stride, const YCbCrPlanes* src, int32_t width, \
      int32_t height, uint32_t field_flags) {                                                      \
    planar_to_##group##_##mode##_##cls(dst, dst_stride, src_stride, src, width, height,            \
                                       field_flags);                                               \
  }
#define TARNENC_ENTRY_GROUP(group, cls) \
  TARNENC_ENTRY(group, 420_frame, cls)  \
  TARNENC_ENTRY(group, 420_field, cls)  \
  TARNENC_ENTRY(group, 422, cls)
// X expands once per group in this order, both to define the functions and to fill kEntries, so
// moving a line renumbers the table.
#define TARNENC_ENTRY_CLASS(X, cls) \
  X(bgr4, cls)                      \
  X(r32c, cls)                      \
  X(bgr3, cls)                      \
  X(r24c, cls)                      \
  X(vuya, cls)                      \
  X(yuy2, cls)                      \
  X(yuy2_unclamped, cls)            \
  X(uyvy, cls)

TARNENC_ENTRY_CLASS(TARNENC_ENTRY_GROUP, mmx)
TARNENC_ENTRY_CLASS(TARNENC_ENTRY_GROUP, sse)

namespace {

#define TARNENC_ENTRY_REF(group, cls)                                                       \
  planar_to_##group##_420_frame_##cls##_entry, planar_to_##group##_420_field_##cls##_entry, \
      planar_to_##group##_422_##cls##_entry,

// The index is 24 x class + 3 x group + mode, with mmx before sse: the sse yuy2 422 entry is 24 +
// 3 x 5 + 2 = 41. More initializers than kOutputKernelEntryCount fail to compile, while fewer
// leave null entries at the end.
const OutputConverterKernel kEntries[kOutputKernelEntryCount] = {
    TARNENC_ENTRY_CLASS(TARNENC_ENTRY_REF, mmx) TARNENC_ENTRY_CLASS(TARNENC_ENTRY_REF, sse)};

#undef TARNENC_ENTRY_REF

}  // namespace

// A number outside the table, negative ones included, gives nullptr.
OutputConverterKernel output_kernel_entry(int n) {
  return n >= 0 && n < kOutputKernelEntryCount ? kEntries[n] : nullptr;
}

}  // namespace tarnenc
