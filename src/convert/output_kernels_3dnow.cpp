// The 3DNow class of the output kernels: source rows prefetched (with the SSE
// prefetch instruction; no 3DNow! instruction is used).
#include "convert/output_kernel_list.h"
#include "convert/output_rows.h"

namespace tarnenc {

#define TARNENC_OUTPUT_CLASS_POLICY output_rows::PrefetchClass
TARNENC_OUTPUT_GROUPS(TARNENC_OUTPUT_GROUP_DEF, 3dnow)
#undef TARNENC_OUTPUT_CLASS_POLICY

}  // namespace tarnenc
