// DVD VOBU grouping of GOP lengths: units close greedily at the frame-rate
// limit, a unit shorter than 0.4 s is an error, and a GOP end that would leave
// such a unit is refused.
#include "pipeline/vobu_verifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tarnenc;

namespace {

VOBU_Verifier make(double rate, int mode = kVobuActiveMode) {
  VOBU_Verifier v;
  std::memset(&v, 0, sizeof v);
  vobu_init(&v, rate, mode);
  return v;
}

std::vector<int> pending(const VOBU_Verifier& v) {
  return std::vector<int>(v.pending, v.pending + v.count);
}

std::string g_reported;
int record_report(const char* format, ...) {
  g_reported += format;
  g_reported += '\n';
  return 0;
}

// Adds n and returns what was reported through the error printer (the
// library never writes to the process's standard output).
std::string add(VOBU_Verifier* v, int n, int* result) {
  g_reported.clear();
  testing::internal::CaptureStdout();
  *result = vobu_add_gop(v, n, record_report);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  return g_reported;
}

}  // namespace

TEST(VobuVerifier, LimitsFollowTheFrameRate) {
  const VOBU_Verifier pal = make(25);
  EXPECT_EQ(pal.max_len, 25);
  EXPECT_EQ(pal.min_len, 10);
  const VOBU_Verifier ntsc = make(30000.0 / 1001);
  EXPECT_EQ(ntsc.max_len, 29);
  EXPECT_EQ(ntsc.min_len, 12);
}

TEST(VobuVerifier, UnitsCloseGreedily) {
  VOBU_Verifier v = make(25);
  int r = 0;
  EXPECT_EQ(add(&v, 12, &r), "");
  EXPECT_EQ(r, 13);
  EXPECT_EQ(add(&v, 13, &r), "");  // 12 + 13 = 25 closes a unit exactly
  EXPECT_EQ(r, 25);
  EXPECT_TRUE(pending(v).empty());
  EXPECT_EQ(v.open_len, 0);
  add(&v, 12, &r);
  add(&v, 12, &r);
  EXPECT_EQ(add(&v, 12, &r), "");  // 36 > 25: the first two form a unit of 24
  EXPECT_EQ(pending(v), std::vector<int>{12});
  EXPECT_EQ(v.open_len, 12);
  EXPECT_EQ(r, 13);
}

TEST(VobuVerifier, TooShortUnitIsAnError) {
  VOBU_Verifier v = make(25);
  int r = 0;
  add(&v, 5, &r);
  EXPECT_EQ(add(&v, 25, &r), "VOBU_Verifier error\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(pending(v), std::vector<int>{25});
}

TEST(VobuVerifier, GopLongerThanAUnitStaysAndRepeatsTheError) {
  VOBU_Verifier v = make(25);
  int r = 0;
  EXPECT_EQ(add(&v, 30, &r), "VOBU_Verifier error\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(pending(v), std::vector<int>{30});
  EXPECT_EQ(add(&v, 12, &r), "VOBU_Verifier error\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(pending(v), (std::vector<int>{30, 12}));
}

TEST(VobuVerifier, CheckForbidsAnEndThatLeavesAShortUnit) {
  VOBU_Verifier v = make(25);
  int r = 0;
  add(&v, 18, &r);  // open unit of 18: 7 more fit
  struct Case {
    int n, expected;
  } cases[] = {{5, 0}, {6, 0}, {7, -1}, {9, -1}, {10, 0}, {25, 0}, {26, 1}};
  for (const Case& c : cases) EXPECT_EQ(vobu_check_gop(&v, c.n), c.expected) << c.n;
  VOBU_Verifier w = make(25);
  add(&w, 6, &r);  // open unit shorter than the minimum: any end is allowed
  EXPECT_EQ(vobu_check_gop(&w, 3), 0);
  EXPECT_EQ(vobu_check_gop(&w, 19), 1);
  EXPECT_EQ(vobu_check_gop(&w, 30), 1);
}

TEST(VobuVerifier, ResetClearsThePendingLengths) {
  VOBU_Verifier v = make(25);
  int r = 0;
  add(&v, 18, &r);
  vobu_reset(&v);
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.open_len, 0);
  EXPECT_EQ(vobu_check_gop(&v, 8), 0);
}

TEST(VobuVerifier, InactiveModeDoesNothing) {
  VOBU_Verifier v = make(25, 3);
  int r = 1;
  EXPECT_EQ(add(&v, 40, &r), "");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(vobu_check_gop(&v, 8), 0);
}

TEST(VobuVerifier, ManyShortGopsDoNotOverrunTheList) {
  VOBU_Verifier v = make(100);  // forced mode at a high rate: 99 units of 1 could pend
  int r = 0;
  for (int i = 0; i < 60; ++i) add(&v, 1, &r);
  EXPECT_LE(v.count, kVobuPendingSlots);
  EXPECT_GT(r, 0);
}
