// The printers the library is given, and the host's own messages on standard
// error.
#pragma once

namespace tool {

extern bool g_quiet;     // no information lines, no progress, no report
extern bool g_progress;  // the progress line is drawn (standard error is a terminal)

int print_err(const char* fmt, ...);
int print_wrn(const char* fmt, ...);
int print_inf(const char* fmt, ...);
int print_prg(const char* fmt, ...);

// The resolver handed to tarnEncNew: the four printers by name.
void* resolver(const char* name);

// The resolver of a settings check whose failures the user chose to code all
// the same (--force): its error lines are printed as warnings.
void* warning_resolver(const char* name);

}  // namespace tool
