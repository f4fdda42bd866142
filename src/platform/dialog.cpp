#include "platform/dialog.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tarnenc {
namespace {

using PanelEntry = int32_t (*)(void* block, int32_t, int32_t, int32_t);

// The module is looked for only in the directory of the library itself, never
// along the loader's search path.
std::string dialog_module_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&show_settings_dialog), &info) == 0 ||
      info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  if (path.find('/') == std::string::npos) {
    // Linked into a program started through the search path: take its real location.
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    path.assign(exe, static_cast<size_t>(n));
  }
  size_t slash = path.rfind('/');
  path = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  return path + "kq" + "tarn_pnl" + ".so";
}

}  // namespace

void show_settings_dialog(mpeg_v_settings* settings) {
  if (settings == nullptr) return;
  std::string path = dialog_module_path();
  if (path.empty()) return;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return;
  PanelEntry entry = reinterpret_cast<PanelEntry>(dlsym(module, "tarnPanel"));
  if (entry != nullptr) {
    unsigned char block[kDialogBlockSize] = {};
    std::memcpy(block, settings, sizeof(mpeg_v_settings));
    const int32_t marker = -1;
    std::memcpy(block + 1025, &marker, sizeof marker);
    if (entry(block, 0, 103, 0) == 0) std::memcpy(settings, block, sizeof(mpeg_v_settings));
  }
  dlclose(module);
}

}  // namespace tarnenc
