// The order of the rule groups, the dispatch of the delivery-format rules, and the five check
// exports.
#include "api/validation/rule_groups.h"
#include "platform/printers.h"

namespace tarnenc {

namespace {

using PresetRules = bool (*)(RuleChecker&, const mpeg_v_settings&);

// Delivery-format rules by video type; types without an entry (0, 2, 5 to 7, 16, 17, 38 and above,
// negative types) have none.
PresetRules preset_rules_of(int32_t video_type) {
  switch (video_type) {
    case VIDEO_TYPE_VCD:
      return check_vcd_rules;
    case VIDEO_TYPE_SVCD:
      return check_svcd_rules;
    case VIDEO_TYPE_DVD:
    case VIDEO_TYPE_DVD_VR:
      return check_dvd_rules;
    case VIDEO_TYPE_DVD_MPEG1:
    case VIDEO_TYPE_DVD_VR_MPEG1:
      return check_mpeg1_dvd_rules;
    case VIDEO_TYPE_DVB:
      return check_dvb_rules;
    case VIDEO_TYPE_MICROMV:
      return check_micromv_rules;
    case VIDEO_TYPE_DVHS:
      return check_dvhs_rules;
    case VIDEO_TYPE_ATSC:
    case VIDEO_TYPE_ATSC_HDR:
      return check_atsc_rules;
    case VIDEO_TYPE_HDV_HD1:
      return check_hdv_hd1_rules;
    case VIDEO_TYPE_HDV_HD2:
      return check_hdv_hd2_rules;
    // The D10 and XDCAM labels count up from a first constant, four consecutive values for each
    // D10 range and six for XDCAM. Moving a base constant moves its whole range, and ranges that
    // came to overlap would not compile, as duplicate case labels.
    case VIDEO_TYPE_D10_25:
    case VIDEO_TYPE_D10_25 + 1:
    case VIDEO_TYPE_D10_25 + 2:
    case VIDEO_TYPE_D10_25 + 3:
    case VIDEO_TYPE_D10_MATRIX_25:
    case VIDEO_TYPE_D10_MATRIX_25 + 1:
    case VIDEO_TYPE_D10_MATRIX_25 + 2:
    case VIDEO_TYPE_D10_MATRIX_25 + 3:
      return check_d10_rules;
    case VIDEO_TYPE_CABLELABS:
      return check_cablelabs_rules;
    case VIDEO_TYPE_XDCAM_FIRST:
    case VIDEO_TYPE_XDCAM_FIRST + 1:
    case VIDEO_TYPE_XDCAM_FIRST + 2:
    case VIDEO_TYPE_XDCAM_FIRST + 3:
    case VIDEO_TYPE_XDCAM_FIRST + 4:
    case VIDEO_TYPE_XDCAM_FIRST + 5:
      return check_xdcam_rules;
    case VIDEO_TYPE_HDDVD:
      return check_hd_dvd_rules;
    case VIDEO_TYPE_BD:
    case VIDEO_TYPE_BD_HD:
      return check_bluray_rules;
    default:
      return nullptr;
  }
}

// Returns true when a group asked to stop, false when the groups ran to the end. False does not
// mean that the record passed: a failure may let the check go on, and the verdict is then read
// from ck.
bool run_groups(RuleChecker& ck, const mpeg_v_settings& s) {
  if (check_pre_rules(ck, s) || check_field_ranges(ck, s) || check_picture_size(ck, s)) return true;
  // The type picks one of the two groups, so an MPEG-1 record is not measured against the profile
  // and level rules.
  if (is_mpeg1_type(s.video_type) ? check_mpeg1_rules(ck, s) : check_profile_level(ck, s))
    return true;
  if (check_structure_rules(ck, s) || check_encoder_limits(ck, s)) return true;
  if (ck.generic_only()) return false;
  const PresetRules preset = preset_rules_of(s.video_type);
  // The null test must stay in front of the call, since types without an entry yield nullptr.
  return preset != nullptr && preset(ck, s);
}

}  // namespace

int32_t check_settings(CheckPrinter printer, const mpeg_v_settings* settings, uint32_t options) {
  // Has to come before the test of the record, which already prints through this pointer.
  if (printer == nullptr) printer = silent_printf;
  if (settings == nullptr) {
    printer("V165:Invalid mpeg_v_settings parameter");
    return kCheckNoRecord;
  }
  RuleChecker ck(printer, options);
  // The stop flag is not needed here, because the outcome is taken from ck.
  run_groups(ck, *settings);
  return ck.result();
}

}  // namespace tarnenc

extern "C" {

int32_t tarnEncChkSettings(GetRcCallback get_rc, const mpeg_v_settings* settings,
                           uint32_t options) {
  tarnenc::CheckPrinter printer = tarnenc::silent_printf;
  if (get_rc != nullptr) {
    // A null callback or a null answer keeps silent_printf. Nothing checks the cast, so the
    // callback must answer with a function of the CheckPrinter signature.
    if (void* answer = get_rc("err_printf"))
      printer = reinterpret_cast<tarnenc::CheckPrinter>(answer);
  }
  return tarnenc::check_settings(printer, settings, options);
}

int32_t tarnEncCheckFirst(GetRcCallback get_rc, const mpeg_v_settings* settings) {
  return tarnEncChkSettings(get_rc, settings, 0);
}

int32_t tarnEncCheckSettings(const mpeg_v_settings* settings) {
  return tarnenc::check_settings(tarnenc::silent_printf, settings, 0);
}

// No iteration over failures exists: the check keeps no state between calls.
int32_t tarnEncCheckNext(void) { return 0; }

const char* tarnEncGetLastErrString(void) { return ""; }

}  // extern "C"
