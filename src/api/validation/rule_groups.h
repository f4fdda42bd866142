// The groups of settings rules, each run in its fixed order under the evaluation model of
// RuleChecker. Every function returns true when evaluation must stop.
#pragma once

#include "api/validation/rule_engine.h"

namespace tarnenc {

// Syntax ranges and combinations of ISO/IEC 11172-2 and 13818-2 (run in every check).
bool check_pre_rules(RuleChecker& ck, const mpeg_v_settings& s);  // type, N, M
bool check_field_ranges(RuleChecker& ck,
                        const mpeg_v_settings& s);  // rates, VBV, display, motion_data
bool check_picture_size(RuleChecker& ck, const mpeg_v_settings& s);
bool check_mpeg1_rules(RuleChecker& ck,
                       const mpeg_v_settings& s);  // constrained parameters, MPEG-1 flags
bool check_profile_level(RuleChecker& ck,
                         const mpeg_v_settings& s);  // MPEG-2 profile and level limits
bool check_structure_rules(RuleChecker& ck,
                           const mpeg_v_settings& s);  // structure, VBV delay, search ranges
bool check_encoder_limits(RuleChecker& ck, const mpeg_v_settings& s);  // what this encoder can code

// The rules of the delivery formats.
bool check_vcd_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_svcd_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_dvd_rules(RuleChecker& ck, const mpeg_v_settings& s);        // DVD-Video and DVD-VR
bool check_mpeg1_dvd_rules(RuleChecker& ck, const mpeg_v_settings& s);  // MPEG-1 on DVD and DVD-VR
bool check_dvb_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_micromv_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_dvhs_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_atsc_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_hdv_hd1_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_hdv_hd2_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_cablelabs_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_d10_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_xdcam_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_hd_dvd_rules(RuleChecker& ck, const mpeg_v_settings& s);
bool check_bluray_rules(RuleChecker& ck, const mpeg_v_settings& s);

// One motion_data entry as eight integers in record order.
struct MotionEntry {
  enum : int { ForwHorFCode, ForwVertFCode, Sxf, Syf, BackHorFCode, BackVertFCode, Sxb, Syb };
  int32_t v[8];
};
MotionEntry motion_entry(const mpeg_v_settings& s, int index);

// Number of motion_data entries the loops cover: 0 .. M-1, never beyond the eight of the record.
int motion_entries_in_use(const mpeg_v_settings& s);

// A rule on one field of each motion_data entry; prints (entry index, value).
struct EntryRule {
  int field;
  bool backward;  // only for entries >= 1 (B pictures)
  uint32_t when;
  Test test;
  IntList limits;
  int32_t code;
  const char* message;
};
bool run_entry_rules(RuleChecker& ck, uint32_t facts, const MotionEntry& e, int index,
                     const EntryRule* rules, size_t count);

}  // namespace tarnenc
