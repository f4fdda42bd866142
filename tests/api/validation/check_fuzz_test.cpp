// Random records: no crash, every nonzero result comes with its message, and the three ways of
// running the check agree with each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "check_capture.h"

using checktest::preset_record;
using checktest::run_check;

namespace {

// Start records for random_record. Beginning from a preset keeps most fields consistent with each
// other, so a few changes can reach rules far down the check, where pure noise tends to fail at an
// early one. Each entry has the same chance of being picked.
const int32_t kPresets[] = {0,
                            2,
                            45,
                            TARNENC_PRESET_VCD,
                            TARNENC_PRESET_SVCD,
                            TARNENC_PRESET_DVD,
                            TARNENC_PRESET_DVD_MPEG1,
                            TARNENC_PRESET_DVD_VR,
                            TARNENC_PRESET_DVD_VR_MPEG1,
                            TARNENC_PRESET_DVB,
                            TARNENC_PRESET_MICROMV,
                            TARNENC_PRESET_DVHS,
                            TARNENC_PRESET_ATSC,
                            TARNENC_PRESET_ATSC_HDR,
                            TARNENC_PRESET_CABLELABS,
                            TARNENC_PRESET_HDV_HD1,
                            TARNENC_PRESET_HDV_HD2,
                            TARNENC_PRESET_D10_25,
                            TARNENC_PRESET_D10_MATRIX_50,
                            TARNENC_PRESET_HDDVD,
                            TARNENC_PRESET_BD,
                            TARNENC_PRESET_BD_HD,
                            TARNENC_PRESET_XDCAM_1440_CBR25,
                            TARNENC_PRESET_XDCAM_1440_VBR17,
                            TARNENC_PRESET_XDCAM_1440_HALF_VBR8,
                            TARNENC_PRESET_XDCAM_422_1920_CBR50};

// Offsets of the int32 fields the rules read, and of the doubles.
const size_t kIntFields[] = {offsetof(mpeg_v_settings, video_type),
                             offsetof(mpeg_v_settings, pulldown),
                             offsetof(mpeg_v_settings, constrained),
                             offsetof(mpeg_v_settings, N),
                             offsetof(mpeg_v_settings, M),
                             offsetof(mpeg_v_settings, fieldpic),
                             offsetof(mpeg_v_settings, aspect_ratio),
                             offsetof(mpeg_v_settings, frame_rate_code),
                             offsetof(mpeg_v_settings, max_quant),
                             offsetof(mpeg_v_settings, vbv_buffer_size),
                             offsetof(mpeg_v_settings, bitrate_mode),
                             offsetof(mpeg_v_settings, cqt_quant),
                             offsetof(mpeg_v_settings, profile),
                             offsetof(mpeg_v_settings, level),
                             offsetof(mpeg_v_settings, progressive_sequence),
                             offsetof(mpeg_v_settings, chroma_format),
                             offsetof(mpeg_v_settings, display_extension),
                             offsetof(mpeg_v_settings, display_horizontal_size),
                             offsetof(mpeg_v_settings, intra_dc_precision),
                             offsetof(mpeg_v_settings, topfirst),
                             offsetof(mpeg_v_settings, repeat_first_field),
                             offsetof(mpeg_v_settings, progressive_frame),
                             offsetof(mpeg_v_settings, fixed_vbv_delay),
                             offsetof(mpeg_v_settings, picture_display_extension),
                             offsetof(mpeg_v_settings, frame_centre_horizontal_offset),
                             offsetof(mpeg_v_settings, horizontal_size),
                             offsetof(mpeg_v_settings, vertical_size),
                             offsetof(mpeg_v_settings, color_primaries),
                             offsetof(mpeg_v_settings, write_sequence_header)};
// Kept apart from kIntFields because put() writes as many bytes as its value has: an int32 written
// at one of these offsets would change only half of the double.
const size_t kRealFields[] = {
    offsetof(mpeg_v_settings, bit_rate), offsetof(mpeg_v_settings, max_bit_rate),
    offsetof(mpeg_v_settings, avg_bit_rate), offsetof(mpeg_v_settings, min_bit_rate)};
const int32_t kIntValues[] = {0,
                              1,
                              2,
                              3,
                              4,
                              5,
                              6,
                              7,
                              8,
                              9,
                              10,
                              12,
                              15,
                              16,
                              31,
                              32,
                              44,
                              45,
                              240,
                              352,
                              480,
                              576,
                              608,
                              720,
                              1080,
                              1440,
                              1920,
                              4096,
                              16383,
                              16384,
                              -1,
                              -16,
                              std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()};
// NaN compares false with everything, so a range test written as two comparisons can let it
// through. The 1.0e300 values and the infinities do not fit any integer type, which matters
// wherever a rate is converted for a test or a message.
const double kRealValues[] = {0.0,
                              -1.0,
                              1.0e6,
                              1.5e7,
                              2.5e7,
                              3.0e8,
                              1.0e300,
                              -1.0e300,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};

// Overwrites sizeof(T) bytes at a byte offset. T comes from the argument alone, so the caller must
// pass an int32_t for an int field and a double for a rate, and must keep offset + sizeof(T)
// inside the record. memcpy makes the write valid whatever the alignment of the offset.
template <class T>
void put(mpeg_v_settings& s, size_t offset, T v) {
  std::memcpy(reinterpret_cast<unsigned char*>(&s) + offset, &v, sizeof v);
}

// One record in ten is pure noise; the others are a preset with one to six changes. Everything is
// drawn from rng, so the sequence of records follows from the seed and from the number of draws
// made before.
mpeg_v_settings random_record(std::mt19937& rng) {
  // Gives an index from 0 to n - 1; n must not be 0.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  mpeg_v_settings s;
  // Both branches fill the whole record, which starts out uninitialised: this one byte by byte,
  // the other by assigning a preset.
  if (pick(10) == 0) {  // bytes only
    unsigned char* p = reinterpret_cast<unsigned char*>(&s);
    for (size_t i = 0; i < sizeof s; ++i) p[i] = static_cast<unsigned char>(rng());
    return s;
  }
  s = preset_record(kPresets[pick(std::size(kPresets))], pick(2) == 0);
  // Changes may hit the same field, where the last one stays, or write the value already there. A
  // record can therefore come out valid, and the test below handles both outcomes.
  const size_t mutations = 1 + pick(6);
  for (size_t m = 0; m < mutations; ++m) {
    switch (pick(4)) {
      case 0:
        // Reaches bytes that the offset tables leave out, and single bytes inside an int or a
        // double.
        reinterpret_cast<unsigned char*>(&s)[pick(sizeof s)] = static_cast<unsigned char>(rng());
        break;
      case 1:
        put(s, kIntFields[pick(std::size(kIntFields))], kIntValues[pick(std::size(kIntValues))]);
        break;
      case 2:
        put(s, kRealFields[pick(std::size(kRealFields))],
            kRealValues[pick(std::size(kRealValues))]);
        break;
      case 3: {
        // Picks one of the eight motion_data entries, then one of the first eight int32 slots in
        // it: picks 2 and 3 write at 2 * sizeof(MotionData) + 12 from the start of the array. The
        // write stays in its entry only while MotionData holds at least eight int32 fields.
        const size_t entry = offsetof(mpeg_v_settings, motion_data) + sizeof(MotionData) * pick(8);
        put(s, entry + sizeof(int32_t) * pick(8), kIntValues[pick(std::size(kIntValues))]);
        break;
      }
    }
  }
  return s;
}

// Accepts "V", three digits, a colon and at least one character of text, so a bare "V130:" fails.
// The size test comes first and makes the indexes 1 to 4 valid. The casts are needed because
// isdigit is undefined for negative char values.
bool is_rule_line(const std::string& line) {
  return line.size() > 5 && line[0] == 'V' && isdigit(static_cast<unsigned char>(line[1])) &&
         isdigit(static_cast<unsigned char>(line[2])) &&
         isdigit(static_cast<unsigned char>(line[3])) && line[4] == ':';
}

TEST(CheckFuzz, RandomRecordsGiveConsistentCodesAndMessages) {
  // Fixed, so that a failure comes back on the next run; the trace below adds the record number to
  // it.
  const uint32_t seed = 20261226;
  std::mt19937 rng(seed);
  std::map<std::string, int32_t> code_of_rule;  // each rule has one code
  int failing = 0;
  for (int n = 0; n < 100000; ++n) {
    const mpeg_v_settings s = random_record(rng);
    const checktest::CheckRun first = run_check(s, 0);
    const checktest::CheckRun all = run_check(s, CHECK_REPORT_ALL);
    const checktest::CheckRun generic = run_check(s, CHECK_GENERIC_ONLY);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " record " << n);
    if (first.code == 0) {
      // The streamed lines[0] is evaluated only when the assertion fails, that is when a line
      // exists.
      ASSERT_TRUE(first.lines.empty()) << first.lines[0];
      ASSERT_TRUE(all.lines.empty()) << all.lines[0];
      ASSERT_EQ(generic.code, 0);
      continue;
    }
    ++failing;
    // Without CHECK_REPORT_ALL the check stops at its first violation, hence exactly one line. The
    // full report must begin with that line and return its code, as both runs take the rules in
    // the same order.
    ASSERT_EQ(first.lines.size(), 1u);
    ASSERT_TRUE(is_rule_line(first.lines[0])) << first.lines[0];
    ASSERT_EQ(all.code, first.code);
    ASSERT_FALSE(all.lines.empty());
    ASSERT_EQ(all.lines[0], first.lines[0]);
    for (const std::string& line : all.lines) ASSERT_TRUE(is_rule_line(line)) << line;
    // Generic-only stops at the same rule when that rule is generic; else nothing generic failed.
    ASSERT_TRUE(generic.code == 0 || generic.code == first.code) << std::hex << generic.code;
    // A generic code from the full check is one that tarnEncNew's check finds too.
    if (first.code >= 0x20000) {
      // For example 0x20007, a bad aspect ratio, must come back from the generic run too, while
      // 0x4002, a bad DVD width, lies below the bound and may leave that run at 0.
      ASSERT_EQ(generic.code, first.code) << first.lines[0];
    }
    // (A generic rule that a format demands beyond the generic check, as the
    // MPEG-1 DVD formats demand the constrained parameters, fails with the
    // format's code: one code per rule and phase.)
    const std::string phase = first.code < 0x20000 ? "/format" : "";
    // The key is the rule number, with "/format" added for codes below 0x20000, such as
    // "V130/format". emplace keeps an entry that is already there, so each later code is compared
    // with the first one seen for that key.
    const auto [it, inserted] =
        code_of_rule.emplace(first.lines[0].substr(0, 4) + phase, first.code);
    ASSERT_EQ(it->second, first.code) << first.lines[0];
  }
  // Guards the generator: if nearly all records passed, the assertions above would prove little.
  EXPECT_GT(failing, 10000);
  // Counts only rules that were the first to fail in some record; one seen in both phases counts
  // twice.
  EXPECT_GT(code_of_rule.size(), 100u);  // the mutations reach most rules
}

// The check keeps no state: threads checking at once get what one thread gets.
TEST(CheckFuzz, ConcurrentChecksAgreeWithSerialOnes) {
  std::mt19937 rng(7);
  std::vector<mpeg_v_settings> records;
  for (int n = 0; n < 2000; ++n) records.push_back(random_record(rng));
  std::vector<checktest::CheckRun> serial;
  for (const mpeg_v_settings& s : records) serial.push_back(run_check(s, CHECK_REPORT_ALL));
  // One slot per thread, so no lock is needed: different elements of a vector<int> may be written
  // at the same time. The threads only count, and the assertion waits for the main thread.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (size_t n = 0; n < records.size(); ++n) {
        const checktest::CheckRun run = run_check(records[n], CHECK_REPORT_ALL);
        // Adds 1 when code or lines differ. records and serial are complete before the first
        // thread starts and are only read here, and the captured lines are kept per thread.
        mismatches[t] += run.code != serial[n].code || run.lines != serial[n].lines;
      }
    });
  // Must come before mismatches is read, and before the vectors captured by reference go out of
  // scope.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
