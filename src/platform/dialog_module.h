// Loading of the settings dialog module, one implementation per system. The
// module is looked for only in the directory of the library itself, by full
// path, never along a search path that could include the current directory.
#pragma once
#include <cstdint>

namespace tarnenc {

// The dialog entry "tarnPanel": (exchange block, 0, 103, 0) -> 0 when the
// edited record is to be taken.
using PanelEntry = int32_t (*)(void* block, int32_t, int32_t, int32_t);

struct DialogModule {
  void* handle;
  PanelEntry entry;
};

// Loads the module beside the library and finds its entry; false (nothing
// held) when either is missing.
bool open_dialog_module(DialogModule* module);
void close_dialog_module(DialogModule* module);

}  // namespace tarnenc
