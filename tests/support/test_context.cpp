#include "test_context.h"

#include <cstdlib>

#include "common/context.h"
#include "pipeline/stage_records.h"

namespace tarnenc_test {

::EncoderContext* new_test_context() {
  auto* ctx = static_cast<::EncoderContext*>(std::calloc(1, sizeof(::EncoderContext)));
  if (!ctx) std::abort();
  ctx->host_services.malloc = std::malloc;
  ctx->host_services.free = std::free;
  if (!tarnenc::allocate_stage_records(ctx)) std::abort();
  return ctx;
}

void free_test_context(::EncoderContext* ctx) {
  if (!ctx) return;
  // The records came from the C runtime, whatever the test set since.
  ctx->host_services.free = std::free;
  tarnenc::release_stage_records(ctx);
  std::free(ctx);
}

}  // namespace tarnenc_test
