// Settings validation: the MPEG-1/MPEG-2 syntax ranges, the profile and level limits, what this
// encoder can code, and the rules of the delivery formats. Internal interface; the exports are
// tarnEncChkSettings, tarnEncCheckFirst, tarnEncCheckSettings, tarnEncCheckNext and
// tarnEncGetLastErrString.
#pragma once

#include <tarnenc/tarnenc.h>

#include <cstdint>

namespace tarnenc {

// A printf-style printer; its result is ignored. Messages carry no trailing newline.
using CheckPrinter = TarnPrintfFn;

// Result codes (SettingsErrorCode): 0 every evaluated rule passed, 2 no record, else the first
// failed rule's code. Generic rules give 0x20000 + parameter number (tarnEncNew refuses every such
// code), the delivery formats a base of their own (0x100 VideoCD ... 0x19500 Blu-ray).
constexpr int32_t kCheckNoRecord = 2;

constexpr uint32_t kCheckGenericOnly = CHECK_GENERIC_ONLY;  // no preset rule runs
constexpr uint32_t kCheckReportAll = CHECK_REPORT_ALL;      // every failing rule prints

// Validates a record. Never writes it; re-entrant. A NULL record gives kCheckNoRecord with the V165
// line.
int32_t check_settings(CheckPrinter printer, const mpeg_v_settings* settings, uint32_t options);

// The MPEG-1 constrained-parameters rules alone (nothing when `constrained` is 0).
int32_t check_constrained_parameters(CheckPrinter printer, const mpeg_v_settings* settings,
                                     uint32_t options);

}  // namespace tarnenc
