#include "common/host_services.h"

#include <cstdarg>
#include <cstdio>

#include "common/context.h"
#include "platform/printers.h"
#include "platform/profile.h"

namespace tarnenc {

int default_dbg_printf(EncoderContext* ctx, int32_t level, const char* format, ...) {
  uint32_t trace = static_cast<uint32_t>(read_profile_int("Trace", 0));
  if (trace < static_cast<uint32_t>(level)) return 0;
  char buf[kDbgPrintfBuffer];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) buf[0] = '\0';
  // The text goes on as an argument, never as a format of its own.
  TarnPrintfFn inf = ctx != nullptr ? ctx->host_services.inf_printf : nullptr;
  if (inf == nullptr) inf = default_inf_printf;
  inf("%s", buf);
  return 0;
}

}  // namespace tarnenc
