/*
 * Fills one function-pointer table per kernel class by expanding the shared group and mode lists,
 * then picks a converter by indexing the table of the requested class. The lookup uses the raw
 * enum values as indices, so the lists must expand in the same order as the enumerators, and group
 * and mode must be real enumerators.
 */
#include "convert/output_kernel_list.h"

namespace tarnenc {
namespace {

#define TARNENC_OUTPUT_TABLE_ENTRY(group, Core, mode, Mode, cls) planar_to_##group##_##mode##_##cls,
#define TARNENC_OUTPUT_TABLE_ROW(group, Core, cls) \
  {TARNENC_OUTPUT_MODES(TARNENC_OUTPUT_TABLE_ENTRY, group, Core, cls)},

// Indexed by OutputGroup, then OutputMode.
const OutputConverterKernel kMmxKernels[kOutputGroupCount][kOutputModeCount] = {
    TARNENC_OUTPUT_GROUPS(TARNENC_OUTPUT_TABLE_ROW, mmx)};
const OutputConverterKernel k3dnowKernels[kOutputGroupCount][kOutputModeCount] = {
    TARNENC_OUTPUT_GROUPS(TARNENC_OUTPUT_TABLE_ROW, 3dnow)};
const OutputConverterKernel kSseKernels[kOutputGroupCount][kOutputModeCount] = {
    TARNENC_OUTPUT_GROUPS(TARNENC_OUTPUT_TABLE_ROW, sse)};

#undef TARNENC_OUTPUT_TABLE_ROW
#undef TARNENC_OUTPUT_TABLE_ENTRY

}  // namespace

int output_group_bytes_per_pixel(OutputGroup group) {
  switch (group) {
    case OutputGroup::r32c:
    case OutputGroup::bgr4:
    case OutputGroup::vuya:
      return 4;
    case OutputGroup::bgr3:
    case OutputGroup::r24c:
      return 3;
    // The five remaining groups are r565, r555, yuy2, yuy2_unclamped and uyvy.
    default:
      return 2;
  }
}

OutputConverterKernel output_converter_kernel(OutputGroup group, OutputMode mode,
                                              OutputKernelClass cls) {
  // A class other than k3dnow or sse gets the mmx table.
  const auto& table = cls == OutputKernelClass::k3dnow ? k3dnowKernels
                      : cls == OutputKernelClass::sse  ? kSseKernels
                                                       : kMmxKernels;
  return table[static_cast<int>(group)][static_cast<int>(mode)];
}

}  // namespace tarnenc
