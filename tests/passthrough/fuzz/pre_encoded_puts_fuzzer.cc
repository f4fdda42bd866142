// libFuzzer entry: pre-encoded pictures put through the public interface.
#include "put_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_pre_encoded_puts(data, size);
}
