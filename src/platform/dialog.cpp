/*
 * Lets the dialog module edit a copy of the settings, so the caller's record stays unchanged
 * unless the entry answers 0.
 */
#include "platform/dialog.h"

#include <cstring>

#include "platform/dialog_module.h"

namespace tarnenc {

void show_settings_dialog(mpeg_v_settings* settings) {
  if (settings == nullptr) return;
  DialogModule module{};
  if (!open_dialog_module(&module)) return;
  unsigned char block[kDialogBlockSize] = {};
  std::memcpy(block, settings, sizeof(mpeg_v_settings));
  const int32_t marker = -1;
  // Fills bytes 1025 to 1028, within the 1037-byte block.
  std::memcpy(block + 1025, &marker, sizeof marker);
  if (module.entry(block, 0, 103, 0) == 0) std::memcpy(settings, block, sizeof(mpeg_v_settings));
  close_dialog_module(&module);
}

}  // namespace tarnenc
