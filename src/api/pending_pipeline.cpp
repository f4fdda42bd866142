// Stand-ins for the picture pipeline's part of the lifecycle until the
// pipeline is built in: an instance can be created and finished, but Init
// refuses to start and frames are refused. The pipeline replaces this file.
#include "api/lifecycle.h"
#include "api/picture_services.h"

namespace tarnenc {

int put_frame(EncoderContext* ctx, const void*, int32_t, int32_t, int32_t, uint32_t, uint32_t, void**) {
  ctx->host_services.err_printf("put_frame: frame input is not built into this library.");
  return 2;
}

void read_adaptive_quant_settings(EncoderContext*) {}

int32_t start_pipeline(EncoderContext* ctx, bufstream*, const StartFrameRecord*) {
  ctx->host_services.err_printf("tarnEncInit: the picture pipeline is not built into this library.");
  return 2;
}

void finish_pipeline(EncoderContext* ctx) { release_user_data(ctx); }

}  // namespace tarnenc
