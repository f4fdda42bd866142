// libFuzzer entry: the decoder driven picture by picture.
#include "decoder_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_decoder_pictures(data, size);
}
