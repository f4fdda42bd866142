// The optional settings dialog: a separate module beside the library
// (kqtarn_pnl.dll on Windows, kqtarn_pnl.so elsewhere), entry "tarnPanel".
#pragma once
#include "tarnenc/tarnenc.h"

namespace tarnenc {

// Size of the block exchanged with the dialog entry.
constexpr int kDialogBlockSize = 1037;

// Shows the dialog on the record; when the entry answers 0 the edited record
// is copied back. A missing module or entry is silent.
void show_settings_dialog(mpeg_v_settings* settings);

}  // namespace tarnenc
