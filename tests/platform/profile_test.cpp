// Profile options: section TARNENC of the file TARNENC_PROFILE names, or of
// win.ini on Windows.
// Labels of every test here: profile
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "foundation_printers.h"
#include "test_system.h"

namespace {

using tarnenc::read_profile_int;
using tarnenc::read_profile_string;
using tarnenc_test::ScopedProfile;

#ifdef _WIN32
// Checks how profile keys are looked up and converted. Each test points the reader at a temporary
// profile, or at none, and reads keys back as an integer or as text in a caller's buffer. Defaults
// apply when the key is not found in the TARNENC section, and values are read afresh on each call.
TEST(Profile, WithoutTheSectionEveryKeyIsItsDefault) {
  ScopedProfile profile("[other]\nTrace=3\n");
  EXPECT_EQ(read_profile_int("Trace", 7), 7);
  EXPECT_EQ(read_profile_int("MT_OFF", 0), 0);
  char buf[8];
  EXPECT_EQ(read_profile_string("CPUFeatures", "dflt", buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "dflt");
}
#else
TEST(Profile, WithoutTheVariableOrTheFileEveryKeyIsItsDefault) {
  test_system::set_env("TARNENC_PROFILE", nullptr);
  EXPECT_EQ(read_profile_int("Trace", 7), 7);
  test_system::set_env("TARNENC_PROFILE", "/nonexistent/tarnenc.ini");
  EXPECT_EQ(read_profile_int("MT_OFF", 0), 0);
  char buf[8];
  // The returned length leaves out the terminating zero: 4 for "dflt".
  EXPECT_EQ(read_profile_string("CPUFeatures", "dflt", buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "dflt");
  test_system::set_env("TARNENC_PROFILE", nullptr);
}
#endif

TEST(Profile, ReadsOnlyTheTarnencSectionWithoutRegardToCase) {
  ScopedProfile profile(
      "; comment\n[other]\nTrace=9\n\n[tarnenc]\n  trace = 3 \nCQT_I=-12abc\nMT_OFF=yes\n"
      "CPUFeatures = \"mmx cmov\"\n[more]\nCQT_P=5\n");
  EXPECT_EQ(read_profile_int("Trace", 0), 3);
  EXPECT_EQ(read_profile_int("TRACE", 0), 3);
  // Conversion stops at the first character that is not part of the number.
  EXPECT_EQ(read_profile_int("CQT_I", 0), -12);
  // The default of 1 is not used, because the key exists; text without a number converts to 0.
  EXPECT_EQ(read_profile_int("MT_OFF", 1), 0);  // present but not a number
  EXPECT_EQ(read_profile_int("CQT_P", 8), 8);   // in another section
  char buf[256];
  read_profile_string("CPUFeatures", "", buf, sizeof buf);
  // The surrounding quotes are removed from the value.
  EXPECT_STREQ(buf, "mmx cmov");
}

TEST(Profile, LongValuesAreCutToTheBuffer) {
  std::string value(1000, 'x');
  ScopedProfile profile("[TARNENC]\nCPUFeatures=" + value + "\n");
  char buf[256];
  // The last of the 256 bytes is kept for the terminating zero.
  EXPECT_EQ(read_profile_string("CPUFeatures", "", buf, sizeof buf), 255u);
  EXPECT_EQ(std::string(buf), value.substr(0, 255));
}

TEST(Profile, KeysAreReadAgainAtEveryCall) {
  ScopedProfile profile("[TARNENC]\nTrace=1\n");
  EXPECT_EQ(read_profile_int("Trace", 0), 1);
  // The temporary stream truncates the file and closes at the end of the statement, so the new
  // text is on disk before the next read.
  std::ofstream(profile.path()) << "[TARNENC]\nTrace=2\n";
  EXPECT_EQ(read_profile_int("Trace", 0), 2);
}

}  // namespace
