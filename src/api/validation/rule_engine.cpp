/*
 * Runs tables of settings rules: each rule that applies has its field read by byte offset from the
 * record, tested as an integer or a double, and on failure printed with arguments taken from the
 * same record. The checker keeps the first code and decides whether the run stops, so rule order
 * determines the result. Rates stay doubles during the test and become integers only for printing,
 * which needs a correction near a limit. The helpers for facts and the television standard tell
 * callers which conditional rules can apply.
 */
#include "api/validation/rule_engine.h"

namespace tarnenc {

namespace {

// Builds the printer call one argument at a time; at most six arguments of three kinds.
template <class... Done>
void emit(CheckPrinter printer, const char* format, const PrintArg* args, int remaining,
          Done... done) {
  // Ends the compile-time recursion. Each level instantiates three further versions, so without
  // this bound the compiler would never finish; arguments beyond the sixth are not passed on.
  if constexpr (sizeof...(Done) >= 6) {
    printer(format, done...);
  } else {
    if (remaining <= 0) {
      printer(format, done...);
      return;
    }
    // The kind is known only at run time, so each case appends a value of its real static type.
    // The printer thus receives an int, double or pointer matching the format.
    switch (args->kind) {
      case PrintArg::Int:
        emit(printer, format, args + 1, remaining - 1, done..., args->i);
        break;
      case PrintArg::Real:
        emit(printer, format, args + 1, remaining - 1, done..., args->d);
        break;
      case PrintArg::Text:
        emit(printer, format, args + 1, remaining - 1, done..., args->s);
        break;
    }
  }
}

int32_t read_int(const mpeg_v_settings& s, uint16_t offset) {
  int32_t v;
  // Copying the bytes avoids an access through a pointer of the wrong type. The field at the
  // offset must really be an int32_t, since nothing here checks it.
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&s) + offset, sizeof v);
  return v;
}

double read_real(const mpeg_v_settings& s, uint16_t offset) {
  double v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&s) + offset, sizeof v);
  return v;
}

// RealTrunc is left out on purpose: it is a double field, but it is truncated first and then
// tested as an integer, so 8.9 counts as 8.
bool is_real(const Value& v) { return v.kind == Value::Real || v.kind == Value::Rate; }

double real_of(const mpeg_v_settings& s, const Value& v) {
  return v.kind == Value::Rate ? governing_rate(s) : read_real(s, v.offset);
}

int32_t int_of(const mpeg_v_settings& s, const Value& v) {
  switch (v.kind) {
    case Value::Int:
      return read_int(s, v.offset);
    // Needed for printing: run_rules tests Real and Rate fields as doubles and comes here only for
    // their "%d" arguments.
    case Value::Real:
      return truncate_to_int32(read_real(s, v.offset));
    case Value::RealTrunc:
      return truncate_to_int32(read_real(s, v.offset));
    case Value::Rate:
      return truncate_to_int32(governing_rate(s));
    case Value::FrameRate:
      return 0;
    case Value::Constant:
      return v.constant;
    case Value::Text:
      return 0;
  }
  return 0;
}

PrintArg print_arg_of(const mpeg_v_settings& s, const Value& v) {
  switch (v.kind) {
    case Value::FrameRate:
      return PrintArg{PrintArg::Real, 0, frame_rate_of_code(s.frame_rate_code), nullptr};
    case Value::Text:
      return PrintArg{PrintArg::Text, 0, 0.0, v.text};
    default:
      return PrintArg{PrintArg::Int, int_of(s, v), 0.0, nullptr};
  }
}

// Written so that a value that is not a number fails every bound.
bool fails_real(double x, Test test, const IntList& l) {
  switch (test) {
    case Test::NotIn:
      for (uint8_t i = 0; i < l.n; ++i)
        if (x == l.v[i]) return false;
      return true;
    case Test::Outside:
      // For a value that is not a number both comparisons are false and the negation makes it
      // fail; "x < low || x > high" would pass it.
      return !(x >= l.v[0] && x <= l.v[1]);
    case Test::Above:
      return !(x <= l.v[0]);
    case Test::Below:
      return !(x >= l.v[0]);
    case Test::Is:
      return x == l.v[0];
  }
  return false;
}

}  // namespace

// NotIn with an empty list fails every value. The other tests read fixed positions, so Outside
// needs two entries and the rest one.
bool fails_test(int32_t x, Test test, const IntList& l) {
  switch (test) {
    case Test::NotIn:
      for (uint8_t i = 0; i < l.n; ++i)
        if (x == l.v[i]) return false;
      return true;
    case Test::Outside:
      return x < l.v[0] || x > l.v[1];
    case Test::Above:
      return x > l.v[0];
    case Test::Below:
      return x < l.v[0];
    case Test::Is:
      return x == l.v[0];
  }
  return false;
}

void print_with_args(CheckPrinter printer, const char* format, const PrintArg* args, int count) {
  emit(printer, format, args, count);
}

double governing_rate(const mpeg_v_settings& s) {
  return s.bitrate_mode == 1 ? s.bit_rate : s.max_bit_rate;
}

TvStandard tv_standard_of(const mpeg_v_settings& s) {
  const int32_t t = s.video_type, frc = s.frame_rate_code;
  // Both ranges rely on the numeric order of the video type constants, so a type inserted between
  // their ends joins the disc types.
  const bool disc_type = (t >= VIDEO_TYPE_MPEG1 && t <= VIDEO_TYPE_DVD) ||
                         (t >= VIDEO_TYPE_DVD_MPEG1 && t <= VIDEO_TYPE_DVD_VR_MPEG1);
  // Other types always get an answer, NTSC unless the rate is 25 or 50. A disc type at code 6
  // falls through to Undetermined instead.
  if (!disc_type) return frc == 3 || frc == 6 ? TvStandard::Pal : TvStandard::Ntsc;
  if (frc == 3) return TvStandard::Pal;
  if (frc == 4) return TvStandard::Ntsc;
  if (frc == 1 && (s.pulldown != 0 || t == VIDEO_TYPE_VCD)) return TvStandard::Ntsc;
  return TvStandard::Undetermined;
}

uint32_t base_facts(const mpeg_v_settings& s) {
  // Exactly one fact of each pair is set, MPEG-1 or MPEG-2 and CBR or not, so a rule can require
  // either side.
  uint32_t f = is_mpeg1_type(s.video_type) ? kMpeg1 : kMpeg2;
  f |= s.bitrate_mode == 1 ? kCbr : kNotCbr;
  if (s.display_extension != 0) f |= kDisplayExt;
  if (s.picture_display_extension != 0) f |= kPictureDisplay;
  return f;
}

uint32_t standard_facts(const mpeg_v_settings& s) {
  return base_facts(s) | (tv_standard_of(s) == TvStandard::Pal ? kPal : kNtsc);
}

namespace {

// The printed form of a failing real value: truncated toward zero, except
// where that would land on or inside the upper limit it exceeds.
int32_t printed_above_limit(double value, int32_t truncated, Test test, const IntList& limits) {
  const int upper = test == Test::Above ? 0 : test == Test::Outside ? 1 : -1;
  // The test of "upper" must come first, as -1 is no valid index. With limit 1856000, a value of
  // 1856000.4 truncates to the limit and is printed as 1856001, while 1856002.7 is printed as
  // 1856002.
  if (upper < 0 || !(value > limits.v[upper]) || truncated > limits.v[upper]) return truncated;
  return limits.v[upper] < INT32_MAX ? limits.v[upper] + 1 : truncated;
}

}  // namespace

bool run_rules(RuleChecker& ck, const mpeg_v_settings& s, uint32_t facts, const FieldRule* rules,
               size_t count) {
  const int32_t type = s.video_type;
  // A shift by 64 or more is undefined, so a type outside 0 to 63 gets no bit and meets only the
  // rules whose mask is 0.
  const uint64_t type_bit = type >= 0 && type < 64 ? uint64_t{1} << type : 0;
  for (size_t r = 0; r < count; ++r) {
    const FieldRule& rule = rules[r];
    // All required bits must be present: kCbr | kPal is skipped for a CBR stream without kPal,
    // while kAny always passes.
    if ((facts & rule.when) != rule.when) continue;
    if (rule.video_types != 0 && (rule.video_types & type_bit) == 0) continue;
    const bool failed = is_real(rule.field)
                            ? fails_real(real_of(s, rule.field), rule.test, rule.limits)
                            : fails_test(int_of(s, rule.field), rule.test, rule.limits);
    if (!failed) continue;
    PrintArg args[6];
    for (uint8_t i = 0; i < rule.args.n; ++i) args[i] = print_arg_of(s, rule.args.a[i]);
    // A rate a fraction above its upper limit would print as the limit itself
    // ("1856000 ... must be <= 1856000"): it prints rounded up instead.
    if (is_real(rule.field))
      for (uint8_t i = 0; i < rule.args.n; ++i)
        if (rule.args.a[i].kind == rule.field.kind && rule.args.a[i].offset == rule.field.offset)
          args[i].i =
              printed_above_limit(real_of(s, rule.field), args[i].i, rule.test, rule.limits);
    // False after a failure means that all failures are wanted, and the loop goes on to the next
    // rule.
    if (ck.fail_with(rule.code, rule.message, args, rule.args.n)) return true;
  }
  return false;
}

}  // namespace tarnenc
