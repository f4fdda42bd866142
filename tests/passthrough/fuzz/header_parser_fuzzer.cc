// libFuzzer entry: the header parser.
#include "decoder_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_header_parser(data, size);
}
