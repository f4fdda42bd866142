/*
 * Picks the input kernel class from one CPU feature bit.
 */
#include "convert/convert.h"

namespace tarnenc {

InputKernelClass input_kernel_class(uint32_t cpu_flags) {
  return (cpu_flags & CPU_3DNOW) ? InputKernelClass::k3dnow : InputKernelClass::mmx;
}

}  // namespace tarnenc
