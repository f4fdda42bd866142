// A host printer that keeps what the settings check prints, and a resolver that hands it out.
#pragma once

#include <tarnenc/tarnenc.h>

#include <string>
#include <vector>

namespace checktest {

// Lines printed through capture_printf since the last clear_captured() (this thread only).
std::vector<std::string>& captured();
void clear_captured();
int capture_printf(const char* format, ...);

// Answers "err_printf" with capture_printf and every other name with NULL.
void* capture_get_rc(const char* name);

struct CheckRun {
  int32_t code;
  std::vector<std::string> lines;
};

// tarnEncChkSettings through the capturing resolver.
CheckRun run_check(const mpeg_v_settings& s, uint32_t options);

// A preset's record as tarnEncDefaults fills it.
mpeg_v_settings preset_record(int32_t preset, bool pal);

}  // namespace checktest
