// Default printers: bounded formatting, debugger output, the Trace level.
#include "platform/printers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "common/context.h"
#include "foundation_printers.h"
#include "hosts/host_streams.h"
#include "tarnenc/tarnenc.h"
#include "test_system.h"

namespace {

using tarnenc_test::clear_printed_lines;
using tarnenc_test::printed_lines;
using tarnenc_test::ScopedProfile;

// Checks where the encoder's messages go and how much of them survives. The fixture turns on the
// debugger output, which the tests capture as text, while a recording printer stands in for a
// host's information printer. Default printers are called directly to check cutting and the Trace
// level, then through tarnEncNew to check which printers an instance receives from its resolver.
// The closing tests run printers and whole instances on several threads at once.
class DebugOutput : public ::testing::Test {
 protected:
  void SetUp() override { test_system::set_env("TARNENC_DEBUG_OUTPUT", "1"); }
  void TearDown() override { test_system::set_env("TARNENC_DEBUG_OUTPUT", nullptr); }
};

// Labels: profile
TEST_F(DebugOutput, LongMessagesAreCutAndEndWithALineFeed) {
  const std::string long_text(10000, 'm');
  // kept counts the characters before the added line feed, so an error message of 10000 characters
  // comes out as 514 plus one.
  struct Case {
    TarnPrintfFn printer;
    size_t kept;
  } cases[] = {{tarnenc::default_err_printf, 514},
               {tarnenc::default_wrn_printf, 514},
               {tarnenc::default_inf_printf, 8194}};
  for (const Case& c : cases) {
    test_system::begin_debug_capture();
    c.printer("%s", long_text.c_str());
    std::string out = test_system::end_debug_capture();
    EXPECT_EQ(out, std::string(c.kept, 'm') + "\n");
  }
  // Through the format itself as well, not only through an argument.
  test_system::begin_debug_capture();
  // The text holds no percent sign, so it is a valid format that needs no arguments.
  tarnenc::default_err_printf(long_text.c_str());
  EXPECT_EQ(test_system::end_debug_capture().size(), 515u);
  // The progress printer prints nothing.
  test_system::begin_debug_capture();
  tarnenc::default_prg_printf("%s", long_text.c_str());
  EXPECT_EQ(test_system::end_debug_capture(), "");
}

// Labels: profile
TEST_F(DebugOutput, DebugPrinterCutsAndHandsTheTextToTheInstancesInformationPrinter) {
  // Trace 5 lets both messages below through, as their levels are 2 and 1.
  ScopedProfile profile("[TARNENC]\nTrace=5\n");
  EncoderContext ctx;
  // A zeroed context is enough here: the debug printer is given just the one host printer that it
  // hands its text to.
  std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
  ctx.host_services.inf_printf = tarnenc_test::record_inf_printf;
  clear_printed_lines();
  const std::string long_text(10000, 'd');
  tarnenc::default_dbg_printf(&ctx, 2, "%s", long_text.c_str());
  // Formatting yields "42%s". If that text were used as a format again, the %s would read an
  // argument that was not passed.
  tarnenc::default_dbg_printf(&ctx, 1, "%d%%s", 42);  // the text is never a format again
  auto lines = printed_lines();
  ASSERT_EQ(lines.inf.size(), 2u);
  // The debug printer has its own, shorter limit of 259 characters, and the host's printer gets
  // the text without a line feed. The debugger output below adds one.
  EXPECT_EQ(lines.inf[0], std::string(259, 'd'));
  EXPECT_EQ(lines.inf[1], "42%s");
  // Without an instance it still goes to the debugger output.
  test_system::begin_debug_capture();
  tarnenc::default_dbg_printf(nullptr, 1, "%s", long_text.c_str());
  EXPECT_EQ(test_system::end_debug_capture(), std::string(259, 'd') + "\n");
}

#ifndef _WIN32
// On Windows the debugger output is always the system's debug string channel.
TEST(DefaultPrinters, SilentWithoutTheDebugOutputVariable) {
  test_system::set_env("TARNENC_DEBUG_OUTPUT", nullptr);
  test_system::begin_debug_capture();
  tarnenc::default_err_printf("error %d", 1);
  tarnenc::default_inf_printf("info");
  EXPECT_EQ(test_system::end_debug_capture(), "");
}
#endif

// A null trace means a profile without the key, which differs from a key set to "0" even though
// both act as level 0.
struct TraceCase {
  const char* trace;
  int32_t level;
  bool printed;
};

// Minus signs are spelled out, so {"-1", -1} prints as "Trace minus1 level minus1". A null trace
// is replaced by a word because streaming a null char pointer is undefined.
void PrintTo(const TraceCase& c, std::ostream* os) {
  *os << "Trace "
      << (c.trace ? (c.trace[0] == '-' ? std::string("minus") + (c.trace + 1) : c.trace) : "unset")
      << " level " << (c.level < 0 ? "minus" : "") << (c.level < 0 ? -c.level : c.level);
}

class TraceTest : public ::testing::TestWithParam<TraceCase> {};

// Labels: profile
TEST_P(TraceTest, PrintsWhenTheTraceLevelReachesTheMessage) {
  const TraceCase& c = GetParam();
  ScopedProfile profile(c.trace != nullptr ? std::string("[TARNENC]\nTrace=") + c.trace + "\n"
                                           : "");
  EncoderContext ctx;
  std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
  ctx.host_services.inf_printf = tarnenc_test::record_inf_printf;
  clear_printed_lines();
  tarnenc::default_dbg_printf(&ctx, c.level, "level %d", c.level);
  EXPECT_EQ(printed_lines().inf.size(), c.printed ? 1u : 0u);
}

// The results fit an unsigned comparison of level with Trace. Trace -1 becomes the largest value
// and lets level 1000000 and level -1 through, while level -1 under Trace 0 is too large and is
// dropped. An unset key behaves as 0.
INSTANTIATE_TEST_SUITE_P(Levels, TraceTest,
                         ::testing::Values(TraceCase{"3", 4, false}, TraceCase{"3", 3, true},
                                           TraceCase{"3", 0, true}, TraceCase{"-1", 1000000, true},
                                           TraceCase{"-1", -1, true}, TraceCase{nullptr, 1, false},
                                           TraceCase{nullptr, 0, true}, TraceCase{"0", -1, false}),
                         tarnenc_test::ReadableName());

// A host's debug printer gets every debug line of an encode whatever "Trace"
// says: the level is compared with the profile only inside the default printer.
std::atomic<int> g_host_debug_lines{0};
// Only level 4 is counted, so debug lines of other levels do not disturb the expected total.
int count_host_debug_lines(EncoderContext*, int32_t level, const char*, ...) {
  if (level == 4) ++g_host_debug_lines;
  return 0;
}
// The encoder asks for its services by name; a null answer makes it fall back to its built-in one.
void* debug_printer_resolver(const char* name) {
  if (std::strcmp(name, "dbg_printf") == 0) return reinterpret_cast<void*>(&count_host_debug_lines);
  if (std::strcmp(name, "inf_printf") == 0)
    return reinterpret_cast<void*>(&tarnenc_test::record_inf_printf);
  return nullptr;
}

// Labels: profile
TEST(HostDebugPrinter, GetsEveryLineWhateverTheTrace) {
  // The default printer would drop level 4 lines under this setting, so the lines counted below
  // show that the host's printer is not filtered.
  ScopedProfile profile("[TARNENC]\nTrace=0\n");
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_MPEG2, 1);
  s.horizontal_size = 176;
  s.vertical_size = 144;
  EncoderContext* ctx = tarnEncNew(debug_printer_resolver, &s, 0, -1, 0, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->host_services.dbg_printf, &count_host_debug_lines);
  tarnhost::MemoryStream* out = tarnhost::memory_stream_open();
  ASSERT_EQ(tarnEncInit(ctx, &out->bs, 0, nullptr), 0);
  // Reset after tarnEncInit so that lines from the setup are left out of the count.
  g_host_debug_lines = 0;
  // An I420 picture takes width times height for luma and half as much again for the two chroma
  // planes: 176 * 144 * 3 / 2 = 38016 bytes. The value 128 makes it a flat grey.
  std::vector<uint8_t> frame(176 * 144 * 3 / 2, 128);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(tarnEncPutFrame(ctx, frame.data(), 176, 176, 144, TARNENC_FOURCC('I', '4', '2', '0'),
                              0, nullptr),
              0);
  // Finishing comes before the count is read, so lines issued while the encoder winds up are
  // included.
  EXPECT_EQ(tarnEncDone(ctx, 0), 0);
  tarnEncFree(ctx);
  // The encoder was given the stream's bs member, so the stream is closed after the instance is
  // gone.
  tarnhost::memory_stream_close(out);
  EXPECT_EQ(g_host_debug_lines.load(), 6);  // one buffer-fullness line per picture
}

// A host that answers only "inf_printf": errors still reach the debugger
// output through the built-in error printer.
void* inf_only_resolver(const char* name) {
  if (std::strcmp(name, "inf_printf") == 0)
    return reinterpret_cast<void*>(&tarnenc_test::record_inf_printf);
  return nullptr;
}

// Labels: profile
TEST_F(DebugOutput, AResolverAnsweringOnlySomeNamesGetsDefaultsForTheRest) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
  clear_printed_lines();
  test_system::begin_debug_capture();
  // Null settings make creation fail after the resolver has been asked, so the error already takes
  // the route chosen for err_printf.
  EXPECT_EQ(tarnEncNew(inf_only_resolver, nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(test_system::end_debug_capture(), "tarnEncNew: Invalid settings pointer.\n");
  EXPECT_EQ(printed_lines().inf.size(), 2u);  // the CPU lines went to the host's printer

  EncoderContext* ctx = tarnEncNew(inf_only_resolver, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  // The host's answer is kept for the one name it knows; the other services, including malloc and
  // free, are the defaults.
  EXPECT_EQ(ctx->host_services.inf_printf, &tarnenc_test::record_inf_printf);
  EXPECT_EQ(ctx->host_services.err_printf, &tarnenc::default_err_printf);
  EXPECT_EQ(ctx->host_services.wrn_printf, &tarnenc::default_wrn_printf);
  EXPECT_EQ(ctx->host_services.prg_printf, &tarnenc::default_prg_printf);
  EXPECT_EQ(ctx->host_services.dbg_printf, &tarnenc::default_dbg_printf);
  EXPECT_EQ(ctx->host_services.malloc, &std::malloc);
  EXPECT_EQ(ctx->host_services.free, &std::free);
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
}

// Labels: profile
TEST_F(DebugOutput, WithoutAResolverEveryPrinterIsTheDefault) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
  test_system::begin_debug_capture();
  // The fourth argument, 1, limits the instance to plain MMX, which makes the reported text the
  // same on different processors.
  EncoderContext* ctx = tarnEncNew(nullptr, &s, 0, 1, 0, 0);
  std::string out = test_system::end_debug_capture();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(out, " Vanilla MMX\n\nMMX:y SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:n\n");
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
}

}  // namespace

namespace {

TEST(DefaultPrinters, ManyThreadsAtOnce) {
  test_system::set_env("TARNENC_DEBUG_OUTPUT", nullptr);
  // 9000 characters exceed the limits of the three printers used here, the largest being 8194, so
  // each call goes through the cutting path.
  const std::string text(9000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&text] {
      for (int i = 0; i < 500; ++i) {
        tarnenc::default_err_printf("%s %d", text.c_str(), i);
        tarnenc::default_inf_printf("%s %d", text.c_str(), i);
        tarnenc::default_dbg_printf(nullptr, 1, "%s", text.c_str());
      }
    });
  // The threads hold text by reference, so they must end before it goes out of scope.
  for (std::thread& t : threads) t.join();
}

// Each thread uses its own preset, so the two set up different encoders side by side.
TEST(Instances, TwoAreCreatedAndFinishedOnTwoThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&created, t] {
      for (int i = 0; i < 20; ++i) {
        mpeg_v_settings s;
        tarnEncDefaults(&s, t == 0 ? TARNENC_PRESET_DVD : TARNENC_PRESET_VCD, 1);
        EncoderContext* ctx = tarnEncNew(nullptr, &s, 0, 0, 0, 0);
        // A failed creation is skipped without being counted, so it shows up as a total below 2 *
        // 20 = 40.
        if (ctx == nullptr) continue;
        ++created;
        tarnEncDone(ctx, 0);
        tarnEncFree(ctx);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(created.load(), 40);
}

}  // namespace
