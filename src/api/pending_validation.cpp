// Stand-ins for the settings-check exports until the rule set is built in.
// They check nothing beyond the NULL record; the settings-check subsystem
// replaces this file.
#include "platform/printers.h"
#include "tarnenc/tarnenc.h"

extern "C" {

int32_t tarnEncChkSettings(GetRcCallback get_rc, const mpeg_v_settings* settings, uint32_t /*options*/) {
  TarnPrintfFn print = get_rc != nullptr ? reinterpret_cast<TarnPrintfFn>(get_rc("err_printf")) : nullptr;
  if (print == nullptr) print = tarnenc::silent_printf;
  if (settings == nullptr) {
    print("V165:Invalid mpeg_v_settings parameter");
    return 2;
  }
  return 0;
}

int32_t tarnEncCheckSettings(const mpeg_v_settings* settings) { return tarnEncChkSettings(nullptr, settings, 0); }

int32_t tarnEncCheckFirst(GetRcCallback get_rc, const mpeg_v_settings* settings) {
  return tarnEncChkSettings(get_rc, settings, 0);
}

int32_t tarnEncCheckNext(void) { return 0; }

const char* tarnEncGetLastErrString(void) { return ""; }

}  // extern "C"
