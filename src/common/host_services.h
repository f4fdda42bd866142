// The host services of an instance: its allocator and printers.
#pragma once

#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// The host's allocator and printers (defaults where the host answered NULL).
struct HostServices {
  TarnPrintfFn err_printf;
  TarnPrintfFn wrn_printf;
  TarnPrintfFn inf_printf;
  TarnPrintfFn prg_printf;
  TarnDbgPrintfFn dbg_printf;
  TarnMallocFn malloc;
  TarnFreeFn free;
};

// The debug printer used when the host answers none: prints when the profile
// key "Trace" (unsigned) is at least level, formatting without adding a line
// feed, and hands the text to ctx's inf_printf.
int default_dbg_printf(EncoderContext* ctx, int32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace tarnenc
