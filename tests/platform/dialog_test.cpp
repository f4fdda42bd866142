// The settings dialog module: exchange block, call and result rule.
#include "platform/dialog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/context.h"
#include "foundation_printers.h"
#include "tarnenc/tarnenc.h"

namespace {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keep the module loaded so that its counters survive the dialog's unload.
    module_ = dlopen(TARNENC_DIALOG_MODULE, RTLD_NOW);
    ASSERT_NE(module_, nullptr) << dlerror();
    calls_ = static_cast<int32_t*>(dlsym(module_, "kqtarn_calls"));
    args_ = static_cast<int32_t*>(dlsym(module_, "kqtarn_args"));
    block_ok_ = static_cast<int32_t*>(dlsym(module_, "kqtarn_block_ok"));
    ASSERT_TRUE(calls_ && args_ && block_ok_);
    *calls_ = 0;
  }
  void TearDown() override {
    unsetenv("KQTARN_TEST_RESULT");
    if (module_ != nullptr) dlclose(module_);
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
  EXPECT_EQ(*block_ok_, 1);
  EXPECT_EQ(+s.video_type, 1004);
  EXPECT_EQ(+s.vertical_size, 1234);
}

TEST_F(DialogTest, AnyOtherResultLeavesTheRecordUnchanged) {
  setenv("KQTARN_TEST_RESULT", "1", 1);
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
  void* lib = dlopen(TARNENC_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto defaults = reinterpret_cast<decltype(&tarnEncDefaults)>(dlsym(lib, "tarnEncDefaults"));
  auto create = reinterpret_cast<decltype(&tarnEncNew)>(dlsym(lib, "tarnEncNew"));
  auto done = reinterpret_cast<decltype(&tarnEncDone)>(dlsym(lib, "tarnEncDone"));
  auto release = reinterpret_cast<decltype(&tarnEncFree)>(dlsym(lib, "tarnEncFree"));
  ASSERT_TRUE(defaults && create && done && release);
  EXPECT_EQ(dlsym(lib, "show_settings_dialog"), nullptr);  // nothing but the exports is visible
  mpeg_v_settings s, before;
  EXPECT_STREQ(defaults(&s, TARNENC_PRESET_DVD, 1), "MPEG-2 DVD-Video PAL video");
  before = s;
  EncoderContext* ctx = create(nullptr, &s, 0, 0, 0, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(0, std::memcmp(&s, &before, sizeof s));
  EXPECT_EQ(done(ctx, 0), 0);
  release(ctx);
  dlclose(lib);
}

}  // namespace
