// Stand-ins for the picture pipeline's part of the lifecycle until the
// pipeline is built in: an instance can be created and finished, but Init
// refuses to start and frames are refused. The pipeline replaces this file.
#include "api/lifecycle.h"
#include "api/picture_services.h"

namespace tarnenc {

void read_adaptive_quant_settings(EncoderContext*) {}

int32_t start_pipeline(EncoderContext* ctx, bufstream*, const StartFrameRecord*) {
  ctx->host_services.err_printf("tarnEncInit: the picture pipeline is not built into this library.");
  return 2;
}

void finish_pipeline(EncoderContext* ctx) { release_user_data(ctx); }

}  // namespace tarnenc
