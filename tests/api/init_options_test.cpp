// tarnEncInit up to the hand-over to the picture pipeline: profile overrides,
// the Init options and their option pointers, multipass set-up, user data.
// The pipeline's own steps are tested with the pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "case_names.h"
#include "common/context.h"
#include "foundation_printers.h"
#include "host_streams.h"
#include "tarnenc/tarnenc.h"

namespace {

using tarnenc_test::clear_printed_lines;
using tarnenc_test::printed_lines;
using tarnenc_test::recording_resolver;
using tarnenc_test::ScopedProfile;

// Owns one encoder instance and the in-memory stream it writes to. The constructor stops before
// tarnEncInit, so a test can still change ctx->params or prepare options and then make that call
// itself.
struct Instance {
  explicit Instance(int32_t bitrate_mode = 0) {
    tarnEncDefaults(&settings, TARNENC_PRESET_DVD, 1);
    settings.bitrate_mode = bitrate_mode;  // DVD: VBR (average rate set)
    if (bitrate_mode == 1)
      settings.fixed_vbv_delay = 0;  // a CBR stream carries real vbv_delay values
    ctx = tarnEncNew(recording_resolver, &settings, 0, 0, 0, 0);
    // Drops whatever tarnEncNew printed, so printed_lines() in a test starts with the output of
    // tarnEncInit; OnlyInVbr relies on this when it reads wrn[0].
    clear_printed_lines();
    // The fatal ASSERT macros return from the function and cannot be used in a constructor, so
    // this records the failure and goes on with ctx null.
    if (ctx == nullptr) ADD_FAILURE() << "tarnEncNew refused the record";
    output = tarnhost::memory_stream_open();
    stream = &output->bs;
  }
  // tarnEncDone once; the destructor runs it unless a test did.
  int32_t finish(int32_t abort) {
    // Set before the call so that the destructor does not run tarnEncDone a second time. The
    // context itself stays allocated, which lets tests read ctx after finish().
    finished = true;
    return tarnEncDone(ctx, abort);
  }
  // Shutdown comes first, then the release of the context, and the stream is closed last because
  // the instance was given a pointer into it.
  ~Instance() {
    if (!finished) tarnEncDone(ctx, 0);
    tarnEncFree(ctx);
    tarnhost::memory_stream_close(output);
  }
  mpeg_v_settings settings;
  EncoderContext* ctx;
  tarnhost::MemoryStream* output;
  // Points into output, so it has no release of its own and is valid only until output is closed.
  bufstream* stream;
  bool finished = false;
};

// Compares whole lines; a line that merely contains the text does not count.
bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l == text) return true;
  return false;
}

// Labels: profile
TEST(InitProfile, OverridesAreAppliedAndAnnounced) {
  // Declared before the instance so that the profile is in place during both tarnEncNew and
  // tarnEncInit, and is removed only after the instance is gone.
  ScopedProfile profile(
      "[TARNENC]\nMT_OFF=1\nDisplayQuality=1\nFORCE_CQT_STRICT=1\nCQT_I=4\nCQT_P=77\nCQT_B=-3\n");
  Instance in(2);  // CQT
  ASSERT_NE(in.ctx, nullptr);
  tarnEncInit(in.ctx, in.stream, 0, nullptr);
  const tarnenc::EncoderParams& p = in.ctx->params;
  EXPECT_NE(p.settings_flags & SETTINGS_SINGLE_THREADED, 0u);
  EXPECT_EQ(p.quality_report_level, 2);
  EXPECT_EQ(p.rate_control_mode, tarnenc::RC_CQT_STRICT);
  EXPECT_EQ(p.cqt_quant_i, 4);
  EXPECT_EQ(p.cqt_quant_p, 31);  // held to the quantiser range
  // Both ends are clamped: -3 rises to 1 here just as 77 falls to 31 above, while 4 lies in range
  // and passes unchanged.
  EXPECT_EQ(p.cqt_quant_b, 1);
  auto lines = printed_lines();
  EXPECT_TRUE(has_line(lines.inf, "Disabling multithreading"));
  EXPECT_TRUE(has_line(lines.inf, "Switching from CQT to CQT_STRICT"));
}

// Labels: profile
TEST(InitProfile, CqtStrictOnlyFromCqt) {
  ScopedProfile profile("[TARNENC]\nFORCE_CQT_STRICT=1\n");
  Instance in(0);  // VBR
  tarnEncInit(in.ctx, in.stream, 0, nullptr);
  EXPECT_EQ(in.ctx->params.rate_control_mode, tarnenc::RC_VBR);
  EXPECT_FALSE(has_line(printed_lines().inf, "Switching from CQT to CQT_STRICT"));
}

TEST(InitOptions, FieldPicturesOffGopBreakLengthAndReconMode) {
  Instance in;
  // Set by hand so that the 0 checked below must come from tarnEncInit and not from the defaults.
  in.ctx->params.fieldpic = 1;
  tarnEncInit(in.ctx, in.stream, INIT_RAW_DECODE_ON_REQUEST, nullptr);
  EXPECT_EQ(in.ctx->params.fieldpic, 0);
  EXPECT_EQ(in.ctx->break_gop_length, -1);
  EXPECT_EQ(in.ctx->recon_mode, 1);
  EXPECT_GE(in.ctx->cpu_count, 1);
}

// One row of the mapping: the strength placed in noise_level before tarnEncInit, and the level
// expected in the same field afterwards.
struct DenoiseCase {
  int32_t strength;
  int32_t noise_level;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DenoiseCase. The sign is spelled out, -1 giving "strength minus 1", because a minus sign is not
// allowed in a test name.
void PrintTo(const DenoiseCase& c, std::ostream* os) {
  *os << "strength " << (c.strength < 0 ? "minus" : "")
      << (c.strength < 0 ? -c.strength : c.strength);
}

class DenoiseTest : public ::testing::TestWithParam<DenoiseCase> {};

// noise_level is both input and output: tarnEncInit saves the strength in denoise_strength and
// then overwrites noise_level with the level.
TEST_P(DenoiseTest, MapsTheNoiseLevel) {
  Instance in;
  in.ctx->params.noise_level = GetParam().strength;
  tarnEncInit(in.ctx, in.stream, INIT_DENOISE, nullptr);
  EXPECT_EQ(in.ctx->params.denoise_strength, GetParam().strength);
  EXPECT_EQ(in.ctx->params.noise_level, GetParam().noise_level);
}

// The rows 3 and 4 sit on either side of a step from level 1 to 2. From 20 to 21 the level stays
// at 5, and a negative strength gets 5 as well.
INSTANTIATE_TEST_SUITE_P(Table, DenoiseTest,
                         ::testing::Values(DenoiseCase{0, 0}, DenoiseCase{3, 1}, DenoiseCase{4, 2},
                                           DenoiseCase{10, 3}, DenoiseCase{15, 4},
                                           DenoiseCase{20, 5}, DenoiseCase{21, 5},
                                           DenoiseCase{-1, 5}),
                         tarnenc_test::ReadableName());

TEST(InitOptions, DenoiseAlsoFromTheSettingsFlag) {
  Instance in;
  in.ctx->params.noise_level = 7;
  in.ctx->params.settings_flags |= SETTINGS_ADAPTIVE_DENOISE;
  tarnEncInit(in.ctx, in.stream, 0, nullptr);
  EXPECT_EQ(in.ctx->params.noise_level, 3);
  // The control case: with neither the option nor the flag, 7 stays a plain noise_level and
  // denoise_strength remains 0. With the flag, the same 7 became level 3.
  Instance plain;
  plain.ctx->params.noise_level = 7;
  tarnEncInit(plain.ctx, plain.stream, 0, nullptr);
  EXPECT_EQ(plain.ctx->params.noise_level, 7);
  EXPECT_EQ(plain.ctx->params.denoise_strength, 0);
}

TEST(InitOptions, OptionPointersAreTakenInTheirOrderAndUserDataIsNotConsumed) {
  Instance in;
  const uint8_t bytes[5] = {0xde, 0xad, 0xbe, 0xef, 0x01};
  TarnUserDataRecord user{{0, 0}, 5, bytes};
  GopBreakEntry breaks[] = {{10, 0}, {0xFFFFFFFFu, 0}};
  StartFrameRecord start{};
  // Not a valid object address: the slot of INIT_SKIP_PTR has to be stepped over without being
  // read.
  void* skipped = reinterpret_cast<void*>(0x1);
  // One slot per option, in the order tarnEncInit takes them. A slot taken out of turn would put
  // the wrong pointer in gop_breaks or the wrong bytes in the user data.
  void* opts[] = {skipped, breaks, &start, &user};
  tarnEncInit(in.ctx, in.stream,
              INIT_SKIP_PTR | INIT_GOP_BREAKS | INIT_START_FRAME | INIT_USER_DATA, opts);
  // The list is held by the caller's own address, whereas the user data below is compared by
  // content.
  EXPECT_EQ(in.ctx->params.gop_breaks, breaks);
  ASSERT_EQ(in.ctx->user_data.length, 5);
  EXPECT_EQ(0, std::memcmp(in.ctx->user_data.data, bytes, 5));
  EXPECT_EQ(in.ctx->user_data_placement, 0x10000u);
}

TEST(InitOptions, AlternativeUserDataPlacement) {
  Instance in;
  const uint8_t bytes[2] = {1, 2};
  TarnUserDataRecord user{{0, 0}, 2, bytes};
  void* opts[] = {&user};
  // This option takes its slot by itself, without INIT_USER_DATA, and differs in the placement
  // value: 0x20000 instead of 0x10000.
  tarnEncInit(in.ctx, in.stream, INIT_USER_DATA_ALT, opts);
  EXPECT_EQ(in.ctx->user_data_placement, 0x20000u);
}

// With a null array there is no slot to read, so options that need a pointer must leave their
// fields null even though their flags are set.
TEST(InitOptions, NoOptionArrayDropsThePointerOptions) {
  Instance in;
  tarnEncInit(in.ctx, in.stream,
              INIT_SKIP_PTR | INIT_GOP_BREAKS | INIT_USER_DATA | INIT_START_FRAME, nullptr);
  EXPECT_EQ(in.ctx->params.gop_breaks, nullptr);
  EXPECT_EQ(in.ctx->user_data.data, nullptr);
}

// A host multipass store that logs its commands.
struct StoreLog {
  bufstream stream{};
  std::vector<std::pair<int32_t, uint32_t>> calls;
  int32_t deletable = 3;  // files 0..2 exist
};

// It holds no files: closing and deleting succeed (deleting only for the first
// `deletable` indices), every other command fails.
int32_t store_notify(bufstream* bs, int32_t file, uint32_t command, void* info, int32_t size) {
  // The test must set private_state to its StoreLog before tarnEncInit, since the first commands
  // arrive during that call.
  StoreLog* log = static_cast<StoreLog*>(bs->private_state);
  log->calls.emplace_back(file, command);
  if (command == MP_CLOSE || command == MP_DELETE) {
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(size, 0);
  }
  if (command == MP_CLOSE) return 0;
  // The failing delete is what ends the clearing loop: with deletable at 3, files 0 to 2 succeed
  // and file 3 returns -1.
  if (command == MP_DELETE) return file < log->deletable ? 0 : -1;
  return -1;
}

// The calls made while tarnEncInit set multipass up (start-up may add more).
std::vector<std::pair<int32_t, uint32_t>> first_calls(const StoreLog& log, size_t n) {
  // The min keeps the range inside a log shorter than n; the comparison with the expected list
  // then fails on length instead of reading past the end.
  return {log.calls.begin(), log.calls.begin() + std::min(n, log.calls.size())};
}

TEST(InitMultipass, HostStoreFirstPassClearsItsFiles) {
  StoreLog log;  // outlives the instance: its shutdown closes the pass files
  Instance in;
  log.stream.notify = store_notify;
  log.stream.private_state = &log;
  void* opts[] = {&log.stream};
  tarnEncInit(in.ctx, in.stream, INIT_MULTIPASS | INIT_MULTIPASS_STORE, opts);
  EXPECT_EQ(in.ctx->multipass_mode, 1);
  EXPECT_EQ(in.ctx->multipass_submode, 0x900u);
  EXPECT_EQ(in.ctx->multipass_store, &log.stream);
  // File 0 is deleted once up front, then each index gets a close and a delete, until the delete
  // of file 3 fails.
  std::vector<std::pair<int32_t, uint32_t>> want = {{0, MP_DELETE}, {0, MP_CLOSE},  {0, MP_DELETE},
                                                    {1, MP_CLOSE},  {1, MP_DELETE}, {2, MP_CLOSE},
                                                    {2, MP_DELETE}, {3, MP_CLOSE},  {3, MP_DELETE}};
  EXPECT_EQ(first_calls(log, want.size()), want);
}

TEST(InitMultipass, AStoreThatDeletesForEverStopsAtALimit) {
  StoreLog log;  // outlives the instance: its shutdown closes the pass files
  Instance in;
  // No index the loop can reasonably reach fails to delete, so only the encoder's own limit can
  // stop it.
  log.deletable = 1 << 30;
  log.stream.notify = store_notify;
  log.stream.private_state = &log;
  void* opts[] = {&log.stream};
  tarnEncInit(in.ctx, in.stream, INIT_MULTIPASS | INIT_MULTIPASS_STORE, opts);
  EXPECT_EQ(in.ctx->multipass_mode, 1);
  size_t deletes = 0;
  for (const auto& call : log.calls) deletes += call.second == MP_DELETE;
  // The 1 is the single delete before the loop, the 256 the most the loop may add.
  EXPECT_LE(deletes, 1u + 256u);
}

TEST(InitMultipass, SecondPass) {
  StoreLog log;  // outlives the instance: its shutdown closes the pass files
  Instance in;
  log.stream.notify = store_notify;
  log.stream.private_state = &log;
  void* opts[] = {&log.stream};
  // 0xf00 is the 0x900 of the first-pass tests with 0x600 added, and it selects mode 2.
  tarnEncInit(in.ctx, in.stream, 0xf00, opts);
  EXPECT_EQ(in.ctx->multipass_mode, 2);
  EXPECT_EQ(in.ctx->multipass_submode, 0xf00u);
  for (const auto& call : log.calls)
    EXPECT_NE(call.second, MP_DELETE);  // a second pass keeps the files
}

TEST(InitMultipass, OnlyInVbr) {
  StoreLog log;
  Instance in(1);  // CBR
  log.stream.notify = store_notify;
  log.stream.private_state = &log;
  void* opts[] = {&log.stream};
  tarnEncInit(in.ctx, in.stream, INIT_MULTIPASS | INIT_MULTIPASS_STORE, opts);
  EXPECT_EQ(in.ctx->multipass_mode, 0);
  EXPECT_EQ(in.ctx->multipass_submode, 0u);
  EXPECT_EQ(in.ctx->multipass_store, nullptr);
  auto lines = printed_lines();
  ASSERT_FALSE(lines.wrn.empty());
  EXPECT_EQ(lines.wrn[0], "Multipass encoding is only supported in VBR mode. Turned off.");
  // The refusal comes before any contact with the store: not even a close is sent.
  EXPECT_TRUE(log.calls.empty());
}

TEST(InitMultipass, OtherSubModesLeaveMultipassOff) {
  Instance in;
  tarnEncInit(in.ctx, in.stream, INIT_MULTIPASS | 0x200, nullptr);
  EXPECT_EQ(in.ctx->multipass_mode, 0);
  // The sub-mode bits stay recorded although multipass is off, unlike in OnlyInVbr, where both are
  // cleared. A nonzero multipass_submode therefore does not mean that multipass runs.
  EXPECT_EQ(in.ctx->multipass_submode, 0xa00u);
}

TEST(InitThenDone, ReleasesTheUserDataAndLeaksNothing) {
  // Under the address sanitizer a leaked user-data block fails the run.
  for (int round = 0; round < 3; ++round) {
    Instance in;
    std::vector<uint8_t> bytes(1000, 7);
    TarnUserDataRecord user{{0, 0}, 1000, bytes.data()};
    void* opts[] = {&user};
    tarnEncInit(in.ctx, in.stream, INIT_USER_DATA, opts);
    EXPECT_EQ(in.ctx->user_data.capacity, 1000);
    EXPECT_EQ(in.finish(0), 0);
    // Readable because finish() leaves the context allocated; the destructor frees it at the end
    // of the round.
    EXPECT_EQ(in.ctx->user_data.data, nullptr);
  }
}

TEST(Done, StoresTheAbortFlag) {
  Instance in;
  // A nonzero abort value is stored as given and does not turn the return value into an error.
  EXPECT_EQ(in.finish(5), 0);
  EXPECT_EQ(in.ctx->abort_flag.load(), 5);
}

}  // namespace
