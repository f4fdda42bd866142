// The MMX class of the output kernels: source rows warmed by byte reads.
#include "convert/output_kernel_list.h"
#include "convert/output_rows.h"

namespace tarnenc {

#define TARNENC_OUTPUT_CLASS_POLICY output_rows::TouchClass
TARNENC_OUTPUT_GROUPS(TARNENC_OUTPUT_GROUP_DEF, mmx)
#undef TARNENC_OUTPUT_CLASS_POLICY

}  // namespace tarnenc
