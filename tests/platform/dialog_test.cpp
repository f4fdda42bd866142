// The settings dialog module: exchange block, call and result rule.
// Labels of every test here: profile
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/context.h"
#include "foundation_printers.h"
#include "tarnenc/tarnenc.h"
#include "test_system.h"

namespace {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keep the module loaded so that its counters survive the dialog's unload.
    module_ = test_system::load_module(TARNENC_DIALOG_MODULE);
    // A failure here skips the test body but not TearDown, which is why TearDown checks module_
    // for null.
    ASSERT_NE(module_, nullptr) << test_system::module_error();
    // These pointers lead into the module's own data, so they hold only while module_ stays
    // loaded.
    calls_ = static_cast<int32_t*>(test_system::module_symbol(module_, "kqtarn_calls"));
    args_ = static_cast<int32_t*>(test_system::module_symbol(module_, "kqtarn_args"));
    block_ok_ = static_cast<int32_t*>(test_system::module_symbol(module_, "kqtarn_block_ok"));
    ASSERT_TRUE(calls_ && args_ && block_ok_);
    *calls_ = 0;
  }
  void TearDown() override {
    // Without this a result set by one test would carry over to the next, which may rely on the
    // default of 0.
    test_system::set_env("KQTARN_TEST_RESULT", nullptr);
    if (module_ != nullptr) test_system::unload_module(module_);
  }
  void* module_ = nullptr;
  int32_t* calls_ = nullptr;
  int32_t* args_ = nullptr;
  int32_t* block_ok_ = nullptr;
};

TEST_F(DialogTest, ResultZeroCopiesTheEditedRecordBack) {
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
  tarnenc::show_settings_dialog(&s);
  ASSERT_EQ(*calls_, 1);
  EXPECT_EQ(args_[0], 0);
  EXPECT_EQ(args_[1], 103);
  EXPECT_EQ(args_[2], 0);
  // The module sets this to 1 when the bytes around the marker at offset 1025 are zero and the
  // marker itself is -1.
  EXPECT_EQ(*block_ok_, 1);
  // The preset's type 4 plus the module's 1000. The unary plus makes a temporary value, because
  // EXPECT_EQ takes references and vertical_size lies at the unaligned offset 0x369.
  EXPECT_EQ(+s.video_type, 1004);
  EXPECT_EQ(+s.vertical_size, 1234);
}

// The module edits the block whatever it answers, so an unchanged record shows that the edits
// stayed in the block.
TEST_F(DialogTest, AnyOtherResultLeavesTheRecordUnchanged) {
  test_system::set_env("KQTARN_TEST_RESULT", "1");
  mpeg_v_settings s, before;
  tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
  before = s;
  tarnenc::show_settings_dialog(&s);
  ASSERT_EQ(*calls_, 1);
  EXPECT_EQ(0, std::memcmp(&s, &before, sizeof s));
}

TEST_F(DialogTest, TarnEncNewShowsItAfterTheImportWhenTheProfileAsks) {
  tarnenc_test::ScopedProfile profile("[TARNENC]\nDisplaySettings=1\n");
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
  // The settings are imported before the dialog opens, so its edits reach the caller's record but
  // not this context.
  EncoderContext* ctx = tarnEncNew(nullptr, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(*calls_, 1);
  EXPECT_EQ(+s.vertical_size, 1234);          // the host's record changed,
  EXPECT_EQ(ctx->params.vertical_size, 576);  // this instance did not
  EXPECT_EQ(ctx->params.video_type, 4);
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
}

TEST_F(DialogTest, NotShownWithoutTheProfileKey) {
  tarnenc_test::ScopedProfile profile("[TARNENC]\nDisplaySettings=0\n");
  mpeg_v_settings s;
  tarnEncDefaults(&s, TARNENC_PRESET_DVD, 1);
  EncoderContext* ctx = tarnEncNew(nullptr, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(*calls_, 0);
  tarnEncDone(ctx, 0);
  tarnEncFree(ctx);
}

}  // namespace

namespace {

// Through the shared library as a host loads it: no dialog module lies beside
// it, so asking for the dialog changes nothing and is silent.
TEST(DialogThroughTheSharedLibrary, AMissingModuleIsSilent) {
  tarnenc_test::ScopedProfile profile("[TARNENC]\nDisplaySettings=1\n");
  void* lib = test_system::load_module(TARNENC_SHARED_LIBRARY);
  ASSERT_NE(lib, nullptr) << test_system::module_error();
  auto symbol = [lib](const char* name) { return test_system::module_symbol(lib, name); };
  // decltype takes the signature from the header, so the pointer type follows the declaration
  // while the address comes from the loaded library.
  auto defaults = reinterpret_cast<decltype(&tarnEncDefaults)>(symbol("tarnEncDefaults"));
  auto create = reinterpret_cast<decltype(&tarnEncNew)>(symbol("tarnEncNew"));
  auto done = reinterpret_cast<decltype(&tarnEncDone)>(symbol("tarnEncDone"));
  auto release = reinterpret_cast<decltype(&tarnEncFree)>(symbol("tarnEncFree"));
  ASSERT_TRUE(defaults && create && done && release);
  EXPECT_EQ(symbol("show_settings_dialog"), nullptr);  // nothing but the exports is visible
  mpeg_v_settings s, before;
  EXPECT_STREQ(defaults(&s, TARNENC_PRESET_DVD, 1), "MPEG-2 DVD-Video PAL video");
  before = s;
  EncoderContext* ctx = create(nullptr, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(0, std::memcmp(&s, &before, sizeof s));
  EXPECT_EQ(done(ctx, 0), 0);
  // The instance must be released before the unload, since the code that frees it lives in the
  // library.
  release(ctx);
  test_system::unload_module(lib);
}

}  // namespace
