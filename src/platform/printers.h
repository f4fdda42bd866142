// Built-in printers, used for every printer name the host's resolver does not
// answer. They keep no state and may be called from any thread at once.
#pragma once
#include <cstdint>

#include "tarnenc/tarnenc.h"

namespace tarnenc {

// Buffer sizes of the default printers, terminator and line feed included;
// longer texts are cut.
constexpr int kErrPrintfBuffer = 516;
constexpr int kInfPrintfBuffer = 8196;
constexpr int kDbgPrintfBuffer = 260;

// Format, append a line feed, send to the debugger output.
int default_err_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int default_wrn_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int default_inf_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Does nothing.
int default_prg_printf(const char* format, ...);
// The process's debugger output: on Windows OutputDebugStringA; elsewhere
// standard error when the environment variable TARNENC_DEBUG_OUTPUT is set,
// else nowhere.
void debugger_output(const char* text);

// A printer that does nothing (for checks without a host printer).
int silent_printf(const char* format, ...);

}  // namespace tarnenc
