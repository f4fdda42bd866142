#include "platform/printers.h"

#include <cstdarg>
#include <cstdio>

namespace tarnenc {
namespace {

// Formats into buf (size bytes) and appends a line feed; a text that does not
// fit is cut so that the line feed and the terminator always have room.
void format_line(char* buf, int size, const char* format, va_list args) {
  int n = std::vsnprintf(buf, static_cast<size_t>(size - 1), format, args);
  if (n < 0) n = 0;
  if (n > size - 2) n = size - 2;
  buf[n] = '\n';
  buf[n + 1] = '\0';
}

// One line of at most Size bytes to the debugger output.
template <int Size>
void output_line(const char* format, va_list args) {
  char buf[Size];
  format_line(buf, Size, format, args);
  debugger_output(buf);
}

}  // namespace

int default_err_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  output_line<kErrPrintfBuffer>(format, args);
  va_end(args);
  return 0;
}

int default_wrn_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  output_line<kErrPrintfBuffer>(format, args);
  va_end(args);
  return 0;
}

int default_inf_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  output_line<kInfPrintfBuffer>(format, args);
  va_end(args);
  return 0;
}

int default_prg_printf(const char*, ...) { return 0; }

int silent_printf(const char*, ...) { return 0; }

}  // namespace tarnenc
