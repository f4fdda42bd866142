// The settings dialog module on POSIX systems: kqtarn_pnl.so beside the
// library (or beside the program that links the library in).
#ifndef _WIN32
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "platform/dialog_module.h"

namespace tarnenc {
namespace {

std::string dialog_module_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&open_dialog_module), &info) == 0 || info.dli_fname == nullptr)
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

bool open_dialog_module(DialogModule* module) {
  *module = DialogModule{};
  std::string path = dialog_module_path();
  if (path.empty()) return false;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  PanelEntry entry = reinterpret_cast<PanelEntry>(dlsym(handle, "tarnPanel"));
  if (entry == nullptr) {
    dlclose(handle);
    return false;
  }
  *module = DialogModule{handle, entry};
  return true;
}

void close_dialog_module(DialogModule* module) {
  if (module->handle != nullptr) dlclose(module->handle);
  *module = DialogModule{};
}

}  // namespace tarnenc
#endif
