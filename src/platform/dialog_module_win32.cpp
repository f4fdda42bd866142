// The settings dialog module on Windows: kqtarn_pnl.dll from the directory of
// this library's own module file, loaded by its full path. The name is built
// from the prefix "kq" and the base name "tarn_pnl.dll".
#ifdef _WIN32
#include <windows.h>

#include "platform/dialog_module.h"

namespace tarnenc {
namespace {

// Full path of the module beside the one holding this code, in path (size
// bytes); false when the module's own name is unknown or the path would not fit.
bool dialog_module_path(char* path, DWORD size) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&open_dialog_module), &self))
    return false;
  DWORD n = GetModuleFileNameA(self, path, size);
  if (n == 0 || n >= size) return false;  // unknown, or cut short
  DWORD dir = n;
  while (dir > 0 && path[dir - 1] != '\\' && path[dir - 1] != '/') --dir;
  if (dir == 0) return false;  // not a full path: never fall back to a search
  static const char kPrefix[] = "kq";
  static const char kBaseName[] = "tarn_pnl.dll";
  if (dir + sizeof kPrefix - 1 + sizeof kBaseName > size) return false;
  path[dir] = '\0';
  lstrcatA(path, kPrefix);
  lstrcatA(path, kBaseName);
  return true;
}

}  // namespace

bool open_dialog_module(DialogModule* module) {
  *module = DialogModule{};
  char path[MAX_PATH];
  if (!dialog_module_path(path, sizeof path)) return false;
  HMODULE handle = LoadLibraryA(path);
  if (handle == nullptr) return false;
  PanelEntry entry =
      reinterpret_cast<PanelEntry>(reinterpret_cast<void*>(GetProcAddress(handle, "tarnPanel")));
  if (entry == nullptr) {
    FreeLibrary(handle);
    return false;
  }
  *module = DialogModule{handle, entry};
  return true;
}

void close_dialog_module(DialogModule* module) {
  if (module->handle != nullptr) FreeLibrary(static_cast<HMODULE>(module->handle));
  *module = DialogModule{};
}

}  // namespace tarnenc
#endif
