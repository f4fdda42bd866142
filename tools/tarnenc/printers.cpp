/*
 * Prints the library's messages and the host's own on standard error, and gives out the printers
 * by name. g_quiet silences information lines and g_progress enables the progress line, while
 * errors and warnings appear whatever the two hold.
 */
#include "printers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tool {

bool g_quiet = false;
bool g_progress = false;

namespace {

// Adds the newline itself, so formats come without one.
void print_line(const char* prefix, const char* fmt, va_list ap) {
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
}

}  // namespace

int print_err(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_line("tarnenc: error: ", fmt, ap);
  va_end(ap);
  return 0;
}
int print_wrn(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_line("tarnenc: warning: ", fmt, ap);
  va_end(ap);
  return 0;
}
int print_inf(const char* fmt, ...) {
  if (g_quiet) return 0;
  va_list ap;
  va_start(ap, fmt);
  print_line("", fmt, ap);
  va_end(ap);
  return 0;
}
// One line on standard error, rewritten in place, and only when standard
// error is a terminal.
int print_prg(const char* fmt, ...) {
  if (!g_progress) return 0;
  va_list ap;
  va_start(ap, fmt);
  // The carriage return comes first and no newline follows, so the next text starts over the same
  // line.
  std::fputc('\r', stderr);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  return 0;
}

void* resolver(const char* name) {
  if (!std::strcmp(name, "err_printf")) return reinterpret_cast<void*>(print_err);
  if (!std::strcmp(name, "wrn_printf")) return reinterpret_cast<void*>(print_wrn);
  if (!std::strcmp(name, "inf_printf")) return reinterpret_cast<void*>(print_inf);
  if (!std::strcmp(name, "prg_printf")) return reinterpret_cast<void*>(print_prg);
  return nullptr;
}

// Swaps only the error printer; other names go through resolver, where an unknown one gives
// nullptr.
void* warning_resolver(const char* name) {
  if (!std::strcmp(name, "err_printf")) return reinterpret_cast<void*>(print_wrn);
  return resolver(name);
}

}  // namespace tool
