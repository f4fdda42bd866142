// The evaluation model shared by every group of settings rules, and the table form of the rules
// that are plain data (one field held against a set, a range or a limit).
//
// A rule fails -> its message is printed; the first failing rule's code is kept; without
// CHECK_REPORT_ALL evaluation stops at once. Every rule function returns true when the caller must
// stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "api/settings_import.h"
#include "api/validation/validation.h"
#include "common/video_type.h"

namespace tarnenc {

// One printed argument: "%d", "%.2f" or "%s".
struct PrintArg {
  enum Kind : uint8_t { Int, Real, Text } kind;
  int32_t i;
  double d;
  const char* s;
};

// Calls the printer with the format and up to six arguments of mixed kinds.
void print_with_args(CheckPrinter printer, const char* format, const PrintArg* args, int count);

class RuleChecker {
 public:
  RuleChecker(CheckPrinter printer, uint32_t options) : printer_(printer), options_(options) {}

  bool report_all() const { return (options_ & kCheckReportAll) != 0; }
  bool generic_only() const { return (options_ & kCheckGenericOnly) != 0; }
  uint32_t options() const { return options_; }
  CheckPrinter printer() const { return printer_; }
  bool stopped() const { return stopped_; }
  int32_t result() const { return first_code_; }

  // A rule failed: print its message with its arguments (int, double or const char*).
  template <class... Args>
  bool fail(int32_t code, const char* format, Args... args) {
    printer_(format, args...);
    return record(code);
  }
  bool fail_with(int32_t code, const char* format, const PrintArg* args, int count) {
    print_with_args(printer_, format, args, count);
    return record(code);
  }
  // Takes over the result of a sub-check that printed through the same printer.
  bool merge(int32_t code) { return code != 0 && record(code); }

 private:
  bool record(int32_t code) {
    if (first_code_ == 0) first_code_ = code;
    stopped_ = !report_all();
    return stopped_;
  }

  CheckPrinter printer_;
  uint32_t options_;
  int32_t first_code_ = 0;
  bool stopped_ = false;
};

// ---- Values of the record
// -------------------------------------------------------------------------

// frame_rate_of_code: the frame rate of codes 1..8, 0.0 for the forbidden code 0 and any code
// outside the table (which the frame rate code rule has already reported). truncate_to_int32: a bit
// rate as printed with "%d", truncated toward zero, saturated, NaN as 0. Both from
// settings_import.h.

// R of the bit-rate rules: the CBR bit rate, else the maximum bit rate.
double governing_rate(const mpeg_v_settings& s);

enum class TvStandard { Pal, Ntsc, Undetermined };
TvStandard tv_standard_of(const mpeg_v_settings& s);

// ---- Table rules
// ------------------------------------------------------------------------------------

// Facts about the record a table rule may require (all of its bits must hold).
enum Fact : uint32_t {
  kAny = 0,
  kMpeg1 = 1u << 0,
  kMpeg2 = 1u << 1,
  kCbr = 1u << 2,             // bitrate_mode == 1
  kNotCbr = 1u << 3,          // bitrate_mode != 1
  kDisplayExt = 1u << 4,      // display_extension != 0
  kPictureDisplay = 1u << 5,  // picture_display_extension != 0
  kPal = 1u << 6,
  kNtsc = 1u << 7,
  kSd = 1u << 8,  // what SD and HD mean is the preset's own matter
  kHd = 1u << 9,
};

uint32_t base_facts(const mpeg_v_settings& s);
// base_facts with kPal for PAL and kNtsc for everything else.
uint32_t standard_facts(const mpeg_v_settings& s);

inline bool is_one_of(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t x : set)
    if (v == x) return true;
  return false;
}

// Mask of video types (all below 64); 0 in a rule means every type.
constexpr uint64_t types() { return 0; }
template <class... T>
constexpr uint64_t types(int first, T... rest) {
  return (uint64_t{1} << first) | types(rest...);
}

// What a table rule reads or prints.
struct Value {
  enum Kind : uint8_t {
    Int,        // int32 field
    Real,       // double field (compared as a double, printed truncated)
    RealTrunc,  // double field compared truncated to an integer
    Rate,       // R: bit_rate for CBR, max_bit_rate otherwise
    FrameRate,  // the frame rate of frame_rate_code, printed "%.2f"
    Constant,   // printed only
    Text,       // printed only
  };
  Kind kind;
  uint16_t offset;
  int32_t constant;
  const char* text;
};

#define TV_INT(field) \
  ::tarnenc::Value { ::tarnenc::Value::Int, offsetof(mpeg_v_settings, field), 0, nullptr }
#define TV_REAL(field) \
  ::tarnenc::Value { ::tarnenc::Value::Real, offsetof(mpeg_v_settings, field), 0, nullptr }
#define TV_REAL_TRUNC(field) \
  ::tarnenc::Value { ::tarnenc::Value::RealTrunc, offsetof(mpeg_v_settings, field), 0, nullptr }
constexpr Value kRateR{Value::Rate, 0, 0, nullptr};
constexpr Value kFrameRate{Value::FrameRate, 0, 0, nullptr};
constexpr Value k(int32_t v) { return Value{Value::Constant, 0, v, nullptr}; }
constexpr Value text(const char* t) { return Value{Value::Text, 0, 0, t}; }

enum class Test : uint8_t {
  NotIn,    // fails unless the value is one of the list
  Outside,  // fails unless list[0] <= value <= list[1]
  Above,    // fails when value > list[0]
  Below,    // fails when value < list[0]
  Is,       // fails when the value equals list[0]
};

struct IntList;
// The integer form of a test.
bool fails_test(int32_t value, Test test, const IntList& limits);

struct IntList {
  int32_t v[8] = {};
  uint8_t n = 0;
  constexpr IntList(std::initializer_list<int32_t> list) {
    for (int32_t x : list) v[n++] = x;
  }
};

struct ArgList {
  Value a[6] = {};
  uint8_t n = 0;
  constexpr ArgList() = default;
  constexpr ArgList(std::initializer_list<Value> list) {
    for (const Value& x : list) a[n++] = x;
  }
};

// One rule of a table: when the facts and the video type apply, `field` is held against
// `test`/`limits`. A double compared against a limit fails also when it is not a number.
struct FieldRule {
  uint32_t when;
  uint64_t video_types;
  Value field;
  Test test;
  IntList limits;
  int32_t code;
  const char* message;
  ArgList args;
};

// Evaluates the rules in order; true when the caller must stop.
bool run_rules(RuleChecker& ck, const mpeg_v_settings& s, uint32_t facts, const FieldRule* rules,
               size_t count);

template <size_t N>
bool run_rules(RuleChecker& ck, const mpeg_v_settings& s, uint32_t facts,
               const FieldRule (&rules)[N]) {
  return run_rules(ck, s, facts, rules, N);
}

}  // namespace tarnenc
