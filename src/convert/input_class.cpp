#include "convert/convert.h"
#include "platform/cpu.h"

namespace tarnenc {

// The 3DNow class where the processor (or the profile's "CPUFeatures") reports
// 3DNow!, the plain-MMX class everywhere else. Asked on every call, so the
// profile is honoured as it stands.
InputKernelClass input_kernel_class() {
  return (detect_cpu_features() & CPU_3DNOW) ? InputKernelClass::k3dnow : InputKernelClass::mmx;
}

}  // namespace tarnenc
