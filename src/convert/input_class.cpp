#include "convert/convert.h"

namespace tarnenc {

// The 3DNow class is taken only where the processor reports 3DNow!; no
// current x86-64 processor does, so this is the plain-MMX class in practice.
InputKernelClass input_kernel_class() { return InputKernelClass::mmx; }

}  // namespace tarnenc
