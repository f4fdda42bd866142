// Word waits over WaitOnAddress and WakeByAddressAll, looked up at the first
// use: the 32-bit DLL also runs on systems older than Windows 8, which have
// neither; there a wait yields the processor.
#ifdef _WIN32
#include <windows.h>

#include "platform/word_wait.h"

namespace tarnenc {
namespace {

using WaitOnAddressFn = BOOL(WINAPI*)(volatile VOID* address, PVOID compare, SIZE_T size,
                                      DWORD milliseconds);
using WakeByAddressFn = VOID(WINAPI*)(PVOID address);

struct AddressWait {
  WaitOnAddressFn wait = nullptr;
  WakeByAddressFn wake_all = nullptr;
};

const AddressWait& address_wait() {
  static const AddressWait functions = [] {
    AddressWait f;
    HMODULE module = GetModuleHandleA("kernelbase.dll");
    if (module == nullptr) module = LoadLibraryA("api-ms-win-core-synch-l1-2-0.dll");
    if (module != nullptr) {
      f.wait = reinterpret_cast<WaitOnAddressFn>(
          reinterpret_cast<void*>(GetProcAddress(module, "WaitOnAddress")));
      f.wake_all = reinterpret_cast<WakeByAddressFn>(
          reinterpret_cast<void*>(GetProcAddress(module, "WakeByAddressAll")));
    }
    if (f.wait == nullptr || f.wake_all == nullptr) f = AddressWait{};
    return f;
  }();
  return functions;
}

}  // namespace

void word_wait(const int32_t* word, int32_t expected) {
  const AddressWait& f = address_wait();
  if (f.wait != nullptr)
    f.wait(const_cast<int32_t*>(word), &expected, sizeof expected, INFINITE);
  else
    SwitchToThread();
}

void word_wake_all(const int32_t* word) {
  const AddressWait& f = address_wait();
  if (f.wake_all != nullptr) f.wake_all(const_cast<int32_t*>(word));
}

bool word_wait_sleeps() { return address_wait().wait != nullptr; }

}  // namespace tarnenc
#endif
