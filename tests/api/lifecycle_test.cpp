// Creation, release and the argument checks of the instance exports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/context.h"
#include "foundation_printers.h"
#include "rate/rate_control.h"
#include "tarnenc/tarnenc.h"

namespace {

using tarnenc_test::clear_printed_lines;
using tarnenc_test::printed_lines;
using tarnenc_test::recording_resolver;

// Gives each test its own PAL DVD record of 720x576, which tarnEncNew accepts as it stands, so a
// refusal in a test comes from what that test changed.
mpeg_v_settings dvd_settings() {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
  return s;
}

// One forced cpu_mode with the flag word and the two information lines tarnEncNew must give for
// it. The lines are compared whole, so a trailing newline, present in some and absent in others,
// counts.
struct CpuModeCase {
  int32_t cpu_mode;
  uint32_t flags;
  const char* class_line;
  const char* feature_line;
};

class CpuModeTest : public ::testing::TestWithParam<CpuModeCase> {};

TEST_P(CpuModeTest, SetsFlagsAndPrintsClassAndFeatureLines) {
  const CpuModeCase& c = GetParam();
  mpeg_v_settings s = dvd_settings();
  // Lines left by an earlier call would shift the indexes used below, so the record is emptied
  // just before the call under test.
  clear_printed_lines();
  EncoderContext* ctx = tarnEncNew(recording_resolver, &s, 0, c.cpu_mode, 0, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->cpu_flags, c.flags);
  auto lines = printed_lines();
  // An ASSERT, because the next two lines index the vector and must not run on a shorter one.
  ASSERT_GE(lines.inf.size(), 2u);
  EXPECT_EQ(lines.inf[0], c.class_line);
  EXPECT_EQ(lines.inf[1], c.feature_line);
  EXPECT_TRUE(lines.err.empty());
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
}

// The flag words can be checked against the feature lines bit by bit: 0x20 goes with MMX, 0x40
// with CMOV, 0x80 with 3DNow, 0x100 with 3DNowExt, 0x200 with SSE and 0x2000 with SSE2. Mode 4 is
// 0x100 + 0x80 + 0x40 + 0x20 = 0x1e0. Modes 7 and -2 lie outside the known numbers and give the
// same result as mode 0.
INSTANTIATE_TEST_SUITE_P(
    EveryMode, CpuModeTest,
    ::testing::Values(CpuModeCase{0, 0, " Plain C/C++ Unsupported\n",
                                  "MMX:n SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:n"},
                      CpuModeCase{1, 0x20, " Vanilla MMX\n",
                                  "MMX:y SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:n"},
                      CpuModeCase{2, 0xa0, " 3DNOW\n",
                                  "MMX:y SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:y CMOV:n"},
                      CpuModeCase{3, 0x260, " Intel SSE\n",
                                  "MMX:y SSE:y SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:y"},
                      CpuModeCase{4, 0x1e0, " AMD 3DNOWEXT\n",
                                  "MMX:y SSE:n SSE2:n SSE3:n HT:0 3DNowExt:y 3DNow:y CMOV:y"},
                      CpuModeCase{5, 0x2260, " Unsupported MMX-Mode (5)",
                                  "MMX:y SSE:y SSE2:y SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:y"},
                      CpuModeCase{7, 0, " Plain C/C++ Unsupported\n",
                                  "MMX:n SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:n"},
                      CpuModeCase{-2, 0, " Plain C/C++ Unsupported\n",
                                  "MMX:n SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:n"}),
    [](const ::testing::TestParamInfo<CpuModeCase>& info) {
      int32_t m = info.param.cpu_mode;
      // A test name may hold only letters, digits and underscores, so the sign is spelled out: -2
      // becomes minus2.
      return m < 0 ? "minus" + std::to_string(-m) : "mode" + std::to_string(m);
    });

// Labels: profile
TEST(TarnEncNew, DetectionFollowsTheProfileOverrideAndItsClass) {
  // The profile has to be in place before tarnEncNew runs, as cpu_mode -1 reads it there. The
  // entry mixes a comma with blanks, so both must work as separators.
  tarnenc_test::ScopedProfile profile("[TARNENC]\nCPUFeatures=mmx, cmov sse2 ht\n");
  mpeg_v_settings s = dvd_settings();
  clear_printed_lines();
  EncoderContext* ctx = tarnEncNew(recording_resolver, &s, 0, -1, 0, 0);
  ASSERT_NE(ctx, nullptr);
  // The word contains 0x20, 0x40 and 0x2000 for mmx, cmov and sse2, whatever the machine running
  // the test offers. SSE was not listed, so it stays off although SSE2 is on, and the class line
  // remains that of plain MMX.
  EXPECT_EQ(ctx->cpu_flags, 0x6067u);
  auto lines = printed_lines();
  ASSERT_GE(lines.inf.size(), 2u);
  EXPECT_EQ(lines.inf[0], " Vanilla MMX\n");
  EXPECT_EQ(lines.inf[1], "MMX:y SSE:n SSE2:y SSE3:n HT:1 3DNowExt:n 3DNow:n CMOV:y");
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
}

// Even without settings the resolver is used: the refusal has to reach the host as exactly one
// error line besides the null result.
TEST(TarnEncNew, NullSettingsIsRefusedWithItsMessage) {
  clear_printed_lines();
  EXPECT_EQ(tarnEncNew(recording_resolver, nullptr, 0, 0, 0, 0), nullptr);
  auto lines = printed_lines();
  ASSERT_EQ(lines.err.size(), 1u);
  EXPECT_EQ(lines.err[0], "tarnEncNew: Invalid settings pointer.");
}

TEST(TarnEncNew, StoresFrameOffsetAndImportsTheRecord) {
  mpeg_v_settings s = dvd_settings();
  // The three numbers differ so that a mix-up of the arguments shows: only 77, the fifth, may
  // arrive as frame_offset. The height of 576 is 36 rows of 16 lines, so the coded height needs no
  // padding.
  EncoderContext* ctx = tarnEncNew(nullptr, &s, 12345, 0, 77, 99);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->params.frame_offset, 77);
  EXPECT_EQ(ctx->params.horizontal_size, 720);
  EXPECT_EQ(ctx->geometry.coded_height, 576);
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
}

// A host allocator that counts its blocks.
std::atomic<int> host_blocks{0};
// Goes up with each allocation and never down, so it stays meaningful when blocks are released
// without passing through counting_free.
std::atomic<int> host_mallocs{0};
void* counting_malloc(size_t n) {
  ++host_blocks;
  ++host_mallocs;
  return std::malloc(n);
}
// Freeing null is legal and returns no block, so it must not lower the count.
void counting_free(void* p) {
  if (p != nullptr) --host_blocks;
  std::free(p);
}
void* allocator_resolver(const char* name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&counting_malloc);
  if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&counting_free);
  // Names other than the allocator pair go on to the recording resolver, so messages are still
  // captured.
  return recording_resolver(name);
}
// Answers null for free as well as for every other name, which forces the fallback for the missing
// half of the pair.
void* malloc_only_resolver(const char* name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&counting_malloc);
  return nullptr;
}

TEST(TarnEncNew, UsesTheHostAllocatorAndFreeReleasesThroughIt) {
  // The counters are shared by the tests of this file, so each test sets those it reads back to
  // zero.
  host_blocks = 0;
  host_mallocs = 0;
  mpeg_v_settings s = dvd_settings();
  EncoderContext* ctx = tarnEncNew(allocator_resolver, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(host_blocks.load(), 5);  // the context and the four stage records
  EXPECT_EQ(ctx->host_services.malloc, &counting_malloc);
  EXPECT_EQ(ctx->host_services.free, &counting_free);
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
  // Five blocks came from counting_malloc; a balance of zero shows that each went back through
  // counting_free and none through the runtime's free directly.
  EXPECT_EQ(host_blocks.load(), 0);
}

TEST(TarnEncNew, AMissingFreeAnswerFallsBackToTheRuntimeFree) {
  host_mallocs = 0;
  mpeg_v_settings s = dvd_settings();
  EncoderContext* ctx = tarnEncNew(malloc_only_resolver, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(host_mallocs.load(), 5);  // the context and the four stage records
  EXPECT_EQ(ctx->host_services.malloc, &counting_malloc);
  EXPECT_EQ(ctx->host_services.free, &std::free);
  tarnEncFree(ctx);  // host malloc is the C runtime's underneath, so free() matches
}

// Refuses the very first request, the one for the context itself; failures further on are covered
// by rationed_malloc.
void* failing_malloc(size_t) { return nullptr; }
void* failing_resolver(const char* name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&failing_malloc);
  return recording_resolver(name);
}

TEST(TarnEncNew, AFailedAllocationReturnsNullWithItsMessage) {
  mpeg_v_settings s = dvd_settings();
  clear_printed_lines();
  EXPECT_EQ(tarnEncNew(failing_resolver, &s, 0, 0, 0, 0), nullptr);
  auto lines = printed_lines();
  ASSERT_EQ(lines.err.size(), 1u);
  EXPECT_EQ(lines.err[0], "tarnEncNew: Cannot allocate memory for the encoder instance.");
  // No processor lines either: the call gives up before it prints them.
  EXPECT_TRUE(lines.inf.empty());
}

// One allocation of tarnEncNew fails, counted from the context's (call 1);
// every other one succeeds. Blocks given and not yet freed are counted.
int g_malloc_calls = 0;
// Number of the request to refuse. Zero refuses none, because the counter is raised before the
// comparison and so starts at 1.
int g_failing_call = 0;
int g_live_allocations = 0;
void* rationed_malloc(size_t n) {
  // A refused request returns before the live count goes up, so the balance covers only blocks
  // really handed out.
  if (++g_malloc_calls == g_failing_call) return nullptr;
  ++g_live_allocations;
  return std::malloc(n);
}
void counted_free(void* p) {
  if (p) --g_live_allocations;
  std::free(p);
}
void* rationed_resolver(const char* name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&rationed_malloc);
  if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&counted_free);
  return recording_resolver(name);
}
// Starts a new numbering from the context. Call it just before tarnEncNew, with the blocks of the
// previous instance already released, or their later frees would drive the live count below zero.
void ration_allocations(int failing_call) {
  g_malloc_calls = 0;
  g_failing_call = failing_call;
  g_live_allocations = 0;
}

// The stage records are allocated after the context: whichever of them fails
// (the first, one in the middle, the last), tarnEncNew answers as for a
// failed context and releases the context and every record it got, those
// allocated after the failure too.
TEST(TarnEncNew, AFailedStageRecordReleasesTheContextAndReturnsNull) {
  mpeg_v_settings s = dvd_settings();
  // A run without a failure measures how many requests one instance makes, so the loop below
  // follows when a stage record is added or removed.
  ration_allocations(0);
  EncoderContext* ctx = tarnEncNew(rationed_resolver, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  const int allocations = g_malloc_calls;  // the context, then each record
  tarnEncFree(ctx);
  // tarnEncFree alone releases everything held by an instance that was never initialised.
  EXPECT_EQ(g_live_allocations, 0);
  ASSERT_GE(allocations, 3) << "a first and a last record after the context";
  // Starts at 2 because request 1 is the context. When request 3 is refused, for example, requests
  // 1 and 2 have been given and those from 4 on may be too, and all of them must come back.
  for (int failing = 2; failing <= allocations; ++failing) {
    SCOPED_TRACE(testing::Message()
                 << "allocation " << failing << " of " << allocations << " fails");
    clear_printed_lines();
    ration_allocations(failing);
    EXPECT_EQ(tarnEncNew(rationed_resolver, &s, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(g_live_allocations, 0);
    auto lines = printed_lines();
    ASSERT_EQ(lines.err.size(), 1u);
    EXPECT_EQ(lines.err[0], "tarnEncNew: Cannot allocate memory for the encoder instance.");
  }
}

TEST(TarnEncInit, NullStreamPrintsItsMessageAndReturns2) {
  mpeg_v_settings s = dvd_settings();
  EncoderContext* ctx = tarnEncNew(recording_resolver, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  // Cleared after the creation, so the single error line expected below can only come from
  // tarnEncInit.
  clear_printed_lines();
  EXPECT_EQ(tarnEncInit(ctx, nullptr, 0, nullptr), 2);
  auto lines = printed_lines();
  ASSERT_EQ(lines.err.size(), 1u);
  EXPECT_EQ(lines.err[0], "tarnEncInit: Invalid video bufstream.");
  // A refused init leaves the instance in a state that tarnEncDone accepts and answers with 0.
  EXPECT_EQ(tarnEncDone(ctx, 0), 0);
  tarnEncFree(ctx);
}

TEST(TarnEncExports, NullInstancesAreRefusedWithoutACrash) {
  bufstream stream{};
  EXPECT_EQ(tarnEncInit(nullptr, &stream, 0, nullptr), 2);  // refused before the stream is touched
  EXPECT_EQ(tarnEncDone(nullptr, 0), 2);
  tarnEncFree(nullptr);
  EXPECT_EQ(tarnEncPut(nullptr, nullptr), 2);
  EXPECT_EQ(tarnEncPutFrame(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr), 2);
  EXPECT_EQ(tarnEncPutFrameV(nullptr, nullptr, nullptr), 2);
  // This export returns a rate and no status, so a null instance reads as 0 instead of 2.
  EXPECT_EQ(tarnEncGetMaxBitrate(nullptr), 0);
}

TEST(TarnEncExports, MaxBitrateReportsTheStatisticsWord) {
  mpeg_v_settings s = dvd_settings();
  EncoderContext* ctx = tarnEncNew(nullptr, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  // Written straight into the rate stage, so nothing has to be coded first. 9800000 differs from
  // the 9500000 of the DVD preset, so the preset's own maximum could not pass for it.
  ctx->rate->rate_max = 9800000;
  EXPECT_EQ(tarnEncGetMaxBitrate(ctx), 9800000);
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
}

TEST(TarnEncGetAPIExt, Id1AnswersParameter3Only) {
  EXPECT_EQ(tarnEncGetAPIExt(0), nullptr);
  EXPECT_EQ(tarnEncGetAPIExt(2), nullptr);
  TarnApiExtFn query = tarnEncGetAPIExt(1);
  ASSERT_NE(query, nullptr);
  // The 7 tells a written answer from an untouched one: parameter 3 replaces it by 1 and returns
  // 0, while parameter 4 returns 1 and must leave it alone.
  int32_t value = 7;
  EXPECT_EQ(query(3, &value), 0);
  EXPECT_EQ(value, 1);
  value = 7;
  EXPECT_EQ(query(4, &value), 1);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(query(3, nullptr), 1);
}

}  // namespace

namespace {

int released = 0;
void count_release(PutFrameRecord*) { ++released; }

// The hook gives the host its frame back, so it has to run once per call whatever the put returns;
// otherwise a host would leak each refused frame. The record's stride of 2880 is 720 pixels of 4
// bytes.
TEST(TarnEncPutFrameV, CallsTheReleaseHookAlsoWhenThePutFails) {
  mpeg_v_settings s = dvd_settings();
  EncoderContext* ctx = tarnEncNew(recording_resolver, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  // Not initialised: the put is refused.
  PutFrameRecord record{nullptr, 2880, 720, 576, TARNENC_FOURCC_BGR4, 0, 0, count_release};
  released = 0;
  EXPECT_NE(tarnEncPutFrameV(ctx, &record, nullptr), 0);
  EXPECT_EQ(released, 1);
  // The hook is optional: with null the refused put must still return its error, and the count
  // stays at 1.
  record.release = nullptr;
  EXPECT_NE(tarnEncPutFrameV(ctx, &record, nullptr), 0);  // no hook: nothing to call
  EXPECT_EQ(released, 1);
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
}

}  // namespace
