// The debugger output on Windows: the system's debug string channel, which a
// debugger (or a listener on it) shows.
#ifdef _WIN32
#include <windows.h>

#include "platform/printers.h"

namespace tarnenc {

void debugger_output(const char* text) { OutputDebugStringA(text); }

}  // namespace tarnenc
#endif
