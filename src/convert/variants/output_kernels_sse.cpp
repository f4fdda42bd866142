// The SSE class of the output kernels: source rows prefetched past the caches,
// the frame written with non-temporal stores wherever a 16-byte store is
// aligned, and a store fence on the way out of every kernel.
#include "convert/output_kernel_list.h"
#include "convert/output_rows.h"

namespace tarnenc {

#define TARNENC_OUTPUT_CLASS_POLICY output_rows::StreamingClass
TARNENC_OUTPUT_GROUPS(TARNENC_OUTPUT_GROUP_DEF, sse)
#undef TARNENC_OUTPUT_CLASS_POLICY

}  // namespace tarnenc
